#!/bin/sh
# Compares the dynamic symbols QUIRE.so defines with the committed list.
#   check_exports.sh MODULE EXPORTS_TXT
# Fails on any symbol exported and not listed, or listed and not exported.
# A sanitizer build adds one __odr_asan.NAME marker per exported variable;
# those count as part of NAME, so both builds check against the one list.
# clang's function sanitizer adds the type information of function types
# (_ZTIF..., _ZTSF...), and clang's coverage its profile runtime; those do
# not count either.
# After a deliberate change of the interface, regenerate the list from a
# plain build:  nm -D --defined-only QUIRE.so | awk '{print $3}' | LC_ALL=C sort
set -eu
module=$1
expected=$2
nm=${NM:-nm}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$nm" -D --defined-only "$module" | awk 'NF >= 3 {print $3}' | LC_ALL=C sort -u > "$tmp/all"
grep -Ev '^(__odr_asan\.|_ZT[IS]F|__llvm_profile_|__(start|stop)___llvm_prf_|lprof)' "$tmp/all" > "$tmp/actual" || true
LC_ALL=C sort -u "$expected" > "$tmp/expected"

status=0
sed -n 's/^__odr_asan\.//p' "$tmp/all" | while read -r name; do
  grep -qxF "$name" "$tmp/expected" || echo "$name"
done > "$tmp/stray_markers"
if [ -s "$tmp/stray_markers" ]; then
  echo "sanitizer markers for symbols not in the list:"
  sed 's/^/  __odr_asan./' "$tmp/stray_markers"
  status=1
fi

LC_ALL=C comm -13 "$tmp/expected" "$tmp/actual" > "$tmp/extra"
LC_ALL=C comm -23 "$tmp/expected" "$tmp/actual" > "$tmp/missing"
if [ -s "$tmp/extra" ]; then
  echo "exported but not in $expected:"
  sed 's/^/  + /' "$tmp/extra"
  status=1
fi
if [ -s "$tmp/missing" ]; then
  echo "in $expected but not exported:"
  sed 's/^/  - /' "$tmp/missing"
  status=1
fi
if [ "$status" -eq 0 ]; then
  echo "$(wc -l < "$tmp/actual") exports, exactly the list"
fi
exit "$status"
