#!/usr/bin/env bash
# Packaging as a user meets it: build and install into a temporary prefix,
# build the examples against that prefix alone (CMake and pkg-config), register
# with the installed quire into a temporary registry and run them; then the
# uninstall target must leave nothing of the install, not even the prefix it
# created.
#   tools/package_check.sh            (from anywhere; leaves nothing behind)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/quire-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
jobs=$(nproc)

step() { echo "== $*"; }
die() { echo "package check failed: $*" >&2; exit 1; }

step "build and install into a temporary prefix"
cmake -S "$root" -B "$work/build" -DQUIRE_TESTS=OFF -DQUIRE_WERROR=ON >/dev/null
cmake --build "$work/build" -j"$jobs" >/dev/null
prefix=$work/prefix
# Installed with --prefix, not configured with it: the package must relocate.
cmake --install "$work/build" --prefix "$prefix" >/dev/null
module=$(find "$prefix" -name QUIRE.so -type f)
[ -n "$module" ] || die "no QUIRE.so installed"
libdir=$(dirname "$module")
quire=$prefix/bin/quire
for f in "$quire" "$prefix/include/quire/vevor.h" "$prefix/include/quire/vevor_compat.h" \
         "$prefix/include/quire/vevor_helpers.h" "$libdir/libquire_wmain.a" \
         "$libdir/cmake/Quire/QuireConfig.cmake" \
         "$libdir/cmake/Quire/QuireConfigVersion.cmake" "$libdir/pkgconfig/quire.pc" \
         "$prefix/share/man/man1/quire.1" "$prefix/share/doc/quire/README.md" \
         "$prefix/share/doc/quire/porting.md"; do
  [ -f "$f" ] || die "not installed: ${f#"$prefix"/}"
done
# Nothing of the source or build tree may be needed from here on.
mv "$work/build" "$work/build.moved"

# The examples are copied out of the source tree and see only the prefix.
cp -R "$root/examples" "$work/examples"
warnings="-Wall -Wextra -Werror"
cmake_isolated=(-DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
                -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF -DCMAKE_CXX_FLAGS="$warnings")

step "empty_recordset with find_package(Quire)"
cmake -S "$work/examples/empty_recordset" -B "$work/er-cmake" "${cmake_isolated[@]}" >/dev/null
cmake --build "$work/er-cmake" >/dev/null

step "empty_recordset with pkg-config"
pc() { PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_PATH="" pkg-config "$@"; }

step "the install names its profile: exact, everywhere"
grep -qx '#define QUIRE_PORTING_PROFILE 0' "$prefix/include/quire/quire_profile.h" ||
  die "quire_profile.h does not say the exact profile"
[ "$(pc --variable=porting quire)" = 0 ] || die "quire.pc: porting=$(pc --variable=porting quire)"
[ "$("$quire" --version)" = "quire $(pc --modversion quire)" ] || die "quire --version: $("$quire" --version)"
mkdir "$work/profile"
printf '%s\n' 'cmake_minimum_required(VERSION 3.16)' 'project(profile NONE)' \
  'find_package(Quire CONFIG REQUIRED)' 'message(STATUS "QUIRE_PORTING=${QUIRE_PORTING}")' \
  > "$work/profile/CMakeLists.txt"
configured=$(cmake -S "$work/profile" -B "$work/profile/build" "${cmake_isolated[@]}")
grep -qx -- '-- QUIRE_PORTING=OFF' <<<"$configured" || die "the CMake package does not say QUIRE_PORTING=OFF"
# shellcheck disable=SC2046,SC2086  # the flags are meant to split
c++ -std=c++17 $warnings -o "$work/er-pkgconfig" "$work/examples/empty_recordset/main.cpp" \
    $(pc --cflags --libs quire) -Wl,-rpath,"$(pc --variable=libdir quire)"

step "class_module with find_package(Quire)"
cmake -S "$work/examples/class_module" -B "$work/cm" "${cmake_isolated[@]}" >/dev/null
cmake --build "$work/cm" >/dev/null

step "ported host, report and class module with find_package(Quire)"
cmake -S "$work/examples/ported" -B "$work/ported" "${cmake_isolated[@]}" >/dev/null
cmake --build "$work/ported" >/dev/null

step "register with the installed quire"
export REGISTRY=$work/registry/
mkdir -p "$REGISTRY"
unset LD_LIBRARY_PATH
# Without MODULE, the installed tool names the installed module, even while
# it runs with another QUIRE.so.
mkdir "$work/other" && cp "$module" "$work/other/QUIRE.so"
LD_LIBRARY_PATH=$work/other "$quire" register Quire.Connection
"$quire" register Example.Greeter "$work/cm/Greeter.so"
"$quire" register Ported.Calculator "$work/ported/Calculator.so" \
    --clsid '{5D1C4E2A-7B3F-4A8E-9C60-2F1B8D4E7A93}'
linked=$(readlink -f "$REGISTRY/$("$quire" resolve Quire.Connection).so")
[ "$linked" = "$(readlink -f "$module")" ] || die "Quire.Connection is linked to $linked"
"$quire" list

expected_host="activated new:Quire.Connection
opened the connection
executed the command
records read: 0
released the record set
released the connection"
for host in "$work/er-cmake/empty_recordset" "$work/er-pkgconfig"; do
  step "run ${host#"$work"/}"
  out=$("$host") || die "${host#"$work"/} exited $?: $out"
  echo "$out"
  [ "$out" = "$expected_host" ] || die "${host#"$work"/} printed something else"
done

step "activate the class module through the registry"
out=$("$quire" call new:Example.Greeter greeting) || die "quire call exited $?: $out"
echo "$out"
[ "$out" = "Hello from a class module" ] || die "the class module answered something else"

step "run the ported host against both components"
status=0
out=$("$work/ported/ported_host") || status=$?
echo "$out"
# Report lines carry the runtime's source line; the expectation says "line N".
masked=$(printf '%s\n' "$out" | sed -E 's/ line [0-9]+\./ line N./')
[ "$masked" = "$(cat "$work/examples/ported/expected_output.txt")" ] ||
  die "the ported host printed something else"
[ "$status" -eq 0 ] || die "the ported host exited $status"

step "run the ported report with an argument beyond ASCII"
status=0
out=$("$work/ported/ported_report" 'Grüße') || status=$?
echo "$out"
masked=$(printf '%s\n' "$out" | sed -E 's/ line [0-9]+\./ line N./')
[ "$masked" = "$(cat "$work/examples/ported/report_expected.txt")" ] ||
  die "the ported report printed something else"
[ "$status" -eq 0 ] || die "the ported report exited $status"

step "uninstall: nothing of the install is left"
mv "$work/build.moved" "$work/build"
mapfile -t installed < "$work/build/uninstall_files.txt"
printf '%s\n' "${installed[@]}" | grep -qxF "$quire" || die "the uninstall record lacks $quire"
cmake --build "$work/build" --target uninstall >/dev/null
for f in "${installed[@]}"; do
  if [ -e "$f" ] || [ -L "$f" ]; then die "left after uninstall: $f"; fi
done
[ ! -e "$prefix" ] || die "left after uninstall: $(find "$prefix" | head -5)"

step "package check passed"
