#!/usr/bin/env bash
# The Debian package as a user meets it: cpack -G DEB, dpkg -i, the ported
# examples built against /usr alone (find_package and pkg-config, no prefix
# path), registered with /usr/bin/quire into a temporary registry and run,
# then dpkg -r, after which no file of the package may be left.
#   tools/deb_check.sh            (as root; CI runs it)
# Refuses to run where a quire package is installed already, or where a file
# of the package exists outside dpkg (an install into /usr would be
# overwritten, then removed); removes what it installed, however it ends.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
step() { echo "== $*"; }
die() { echo "deb check failed: $*" >&2; exit 1; }

[ "$(id -u)" = 0 ] || die "dpkg -i needs root"
status=$(dpkg-query -W -f='${Status}' quire 2>/dev/null || true)
case $status in
  "" | *" not-installed" | *" config-files") ;;
  *) die "a quire package is already installed ($status); this check installs its own: dpkg -r quire first" ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/quire-deb.XXXXXX")
ours=0
cleanup() {
  if [ "$ours" = 1 ]; then dpkg -r quire >/dev/null || echo "deb check: dpkg -r quire failed" >&2; fi
  # What dpkg keeps of a removed package: its entry, no file.
  if [ "$ours" != 0 ]; then dpkg --purge quire >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

step "build the package"
cmake -S "$root" -B "$work/build" -DQUIRE_TESTS=OFF -DQUIRE_WERROR=ON >/dev/null
cmake --build "$work/build" -j"$jobs" >/dev/null
(cd "$work/build" && cpack -G DEB >/dev/null)
deb=$(find "$work/build" -maxdepth 1 -name 'quire_*.deb')
[ -f "$deb" ] || die "cpack made no quire_*.deb"

step "package metadata"
field() { dpkg-deb -f "$deb" "$1"; }
version=$("$work/build/quire" --version)
[ "$(field Package)" = quire ] || die "Package: $(field Package)"
[ "quire $(field Version)" = "$version" ] || die "Version: $(field Version), the tool says $version"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] || die "Architecture: $(field Architecture)"
[ -n "$(field Maintainer)" ] || die "no Maintainer"
for dep in libc6 libstdc++6; do
  field Depends | tr ',' '\n' | sed -E 's/^ *//; s/ .*//' | grep -qxF "$dep" ||
    die "Depends lacks $dep: $(field Depends)"
done
dpkg-deb -f "$deb" Package Version Architecture Depends

# No file of the package may exist before: dpkg would take it over, and
# dpkg -r would then remove a file this check did not bring.
while read -r path; do
  if [ -e "$path" ] || [ -L "$path" ]; then
    die "$path exists already; it would be overwritten and removed"
  fi
done < <(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\./, "", $6); print $6 }')

step "dpkg -i"
ours=1
dpkg -i "$deb" >/dev/null
mapfile -t files < <(dpkg -L quire)
for f in /usr/bin/quire /usr/include/quire/vevor.h /usr/include/quire/vevor_helpers.h \
         /usr/include/quire/vevor_compat.h /usr/include/quire/quire_profile.h \
         /usr/share/man/man1/quire.1 /usr/share/doc/quire/README.md /usr/share/doc/quire/porting.md; do
  printf '%s\n' "${files[@]}" | grep -qxF "$f" || die "the package lacks $f"
done
for name in QUIRE.so libquire_wmain.a cmake/Quire/QuireConfig.cmake pkgconfig/quire.pc; do
  printf '%s\n' "${files[@]}" | grep -qE "^/usr/lib/(.*/)?$name\$" || die "the package lacks $name"
done

# The examples are copied out of the source tree and see only /usr.
cp -R "$root/examples" "$work/examples"
unset CMAKE_PREFIX_PATH PKG_CONFIG_PATH PKG_CONFIG_LIBDIR LD_LIBRARY_PATH
warnings="-Wall -Wextra -Werror"
cmake_system=(-DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF
              -DCMAKE_CXX_FLAGS="$warnings")

step "empty_recordset and the ported examples with find_package(Quire)"
cmake -S "$work/examples/empty_recordset" -B "$work/er-cmake" "${cmake_system[@]}" >/dev/null
cmake --build "$work/er-cmake" >/dev/null
cmake -S "$work/examples/ported" -B "$work/ported" "${cmake_system[@]}" >/dev/null
cmake --build "$work/ported" >/dev/null

step "empty_recordset with pkg-config"
# shellcheck disable=SC2046,SC2086  # the flags are meant to split
c++ -std=c++17 $warnings -o "$work/er-pkgconfig" "$work/examples/empty_recordset/main.cpp" \
    $(pkg-config --cflags --libs quire)

step "register with /usr/bin/quire"
export REGISTRY=$work/registry/
mkdir -p "$REGISTRY"
/usr/bin/quire register Quire.Connection
/usr/bin/quire register Ported.Calculator "$work/ported/Calculator.so" \
    --clsid '{5D1C4E2A-7B3F-4A8E-9C60-2F1B8D4E7A93}'
linked=$(readlink -f "$REGISTRY/$(/usr/bin/quire resolve Quire.Connection).so")
[ "$linked" = "$(readlink -f "$(printf '%s\n' "${files[@]}" | grep '/QUIRE\.so$')")" ] ||
  die "Quire.Connection is linked to $linked"

expected_host="activated new:Quire.Connection
opened the connection
executed the command
records read: 0
released the record set
released the connection"
for host in "$work/er-cmake/empty_recordset" "$work/er-pkgconfig"; do
  step "run ${host#"$work"/}"
  out=$("$host") || die "${host#"$work"/} exited $?: $out"
  [ "$out" = "$expected_host" ] || die "${host#"$work"/} printed: $out"
done

# expect_run EXPECTED-FILE PROGRAM [ARG...]: exit 0, report lines' source
# line masked as in the expectation
expect_run() {
  local expected=$1 code=0 out
  shift
  step "run ${1#"$work"/}"
  out=$("$@") || code=$?
  [ "$(printf '%s\n' "$out" | sed -E 's/ line [0-9]+\./ line N./')" = "$(cat "$expected")" ] ||
    die "${1#"$work"/} printed: $out"
  [ "$code" -eq 0 ] || die "${1#"$work"/} exited $code"
}
expect_run "$work/examples/ported/expected_output.txt" "$work/ported/ported_host"
expect_run "$work/examples/ported/report_expected.txt" "$work/ported/ported_report" 'Grüße'

step "dpkg -r: no file of the package is left"
dpkg -r quire >/dev/null
ours=removed
for f in "${files[@]}"; do
  if [ -d "$f" ] && [ ! -L "$f" ]; then
    # A folder may stay only as another package's or holding others' files.
    if [ -z "$(ls -A "$f")" ] && ! dpkg -S "$f" >/dev/null 2>&1; then die "left after dpkg -r: $f/"; fi
  elif [ -e "$f" ] || [ -L "$f" ]; then
    die "left after dpkg -r: $f"
  fi
done
step "deb check passed"
