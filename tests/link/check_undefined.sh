#!/bin/sh
# Lists the symbols of a module that nothing it loads defines.
#   check_undefined.sh MODULE                      the host's loader, by ldd -r
#   check_undefined.sh MODULE LOADER [EMULATOR...] the target's loader LOADER,
#                                                  run under EMULATOR if given
# The loader binds every reference now (LD_BIND_NOW, as ldd -r has it). Under
# qemu-user its settings go to the guest through QEMU_SET_ENV: set plainly
# they would steer the emulator's own loader instead. A loader that does not
# list the module has not read it, and the check fails rather than pass on
# nothing. A sanitizer's runtime comes with the executable, so its names do
# not count; anything else fails.
set -eu
module=$1
shift
out=$(mktemp)
names=$(mktemp)
trap 'rm -f "$out" "$names"' EXIT

status=0
if [ $# -eq 0 ]; then
  ldd -r "$module" >"$out" 2>&1 || status=$?
elif [ -z "$1" ]; then
  echo "cannot read $module: no loader of the target was given (QUIRE_TARGET_LOADER)"
  exit 2
elif [ $# -eq 1 ]; then
  LD_TRACE_LOADED_OBJECTS=1 LD_WARN=yes LD_BIND_NOW=yes "$1" "$module" >"$out" 2>&1 || status=$?
else
  loader=$1
  shift
  QEMU_SET_ENV=LD_TRACE_LOADED_OBJECTS=1,LD_WARN=yes,LD_BIND_NOW=yes \
    "$@" "$loader" "$module" >"$out" 2>&1 || status=$?
fi

# What a loader lists: the libraries the module needs, or that it needs none.
tab=$(printf '\t')
if [ "$status" -ne 0 ] || ! grep -Eq "^${tab}(statically linked|[^ ]+ => |/[^ ]+ \\(0x)" "$out"; then
  echo "cannot read $module with the loader (exit status $status):"
  sed 's/^/  /' "$out"
  exit 2
fi
if grep -q " => not found" "$out"; then
  echo "libraries not found:"
  sed -n 's/^[ 	]*\([^ ]*\) => not found.*/  \1/p' "$out"
  exit 1
fi

sed -n 's/^undefined symbol: \([^ 	]*\).*/\1/p' "$out" |
  grep -Ev '^__(asan|ubsan|tsan|lsan|msan|sanitizer|llvm_profile)_' | LC_ALL=C sort -u >"$names" || true
if [ -s "$names" ]; then
  echo "unresolved:"
  sed 's/^/  /' "$names"
  exit 1
fi
echo "every symbol resolved"
