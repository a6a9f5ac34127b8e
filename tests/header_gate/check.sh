#!/bin/sh
# vevor.h on a compiler or target it cannot serve: exactly one error line, the
# header's own, and nothing of the records after it.
#   check.sh CXX INCLUDE_DIR...
# CXX_TARGET (optional) is the compiler's --target=... of a cross build.
# The -m32 case runs only where the compiler builds a trivial 32-bit file.
set -eu
cxx=$1
shift
includes=""
for d in "$@"; do includes="$includes -I$d"; done
work=$(mktemp -d "${TMPDIR:-/tmp}/quire-header-gate.XXXXXX")
trap 'rm -rf "$work"' EXIT
printf '#include <vevor.h>\nint main(void) { return 0; }\n' >"$work/host.c"
printf 'int main(void) { return 0; }\n' >"$work/trivial.c"

cxx_line='vevor.h is a C++17 header: compile the file that includes it as C++ (c++, g++ or clang++)'
lp64_line='vevor.h needs a 64-bit LP64 target with a 4-byte wchar_t (no -m32, -mx32 or -fshort-wchar)'
failed=0

# expect NAME EXPECTED-LINE FLAGS...: one error, whose message is EXPECTED-LINE
expect() {
  name=$1
  want=$2
  shift 2
  # shellcheck disable=SC2086  # the include flags are meant to split
  if "$cxx" ${CXX_TARGET:-} "$@" $includes -fsyntax-only "$work/host.c" >"$work/out" 2>&1; then
    echo "FAIL $name: compiled"
    failed=1
    return
  fi
  errors=$(grep -E '(^|: )(fatal )?error' "$work/out" | grep -c . || true)
  got=$(grep -E ': (fatal )?error: ' "$work/out" | sed -E 's/^.*: (fatal )?error: (#error )?//; s/^"//; s/"$//')
  if [ "$errors" != 1 ] || [ "$got" != "$want" ]; then
    echo "FAIL $name: $errors error lines, wanted one saying: $want"
    cat "$work/out"
    failed=1
  else
    echo "ok   $name: $got"
  fi
}

expect "as C" "$cxx_line" -x c
expect "wchar_t of 2 bytes" "$lp64_line" -x c++ -std=c++17 -fshort-wchar
if "$cxx" ${CXX_TARGET:-} -m32 -x c -fsyntax-only "$work/trivial.c" >/dev/null 2>&1; then
  expect "32-bit target" "$lp64_line" -x c++ -std=c++17 -m32
fi
# shellcheck disable=SC2086
if ! "$cxx" ${CXX_TARGET:-} -x c++ -std=c++17 $includes -fsyntax-only "$work/host.c" >"$work/out" 2>&1; then
  echo "FAIL C++17 on this target: does not compile"
  cat "$work/out"
  failed=1
fi
exit "$failed"
