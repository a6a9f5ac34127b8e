#!/bin/sh
# Lists the symbols of a module that nothing it loads defines.
#   check_undefined.sh MODULE
# The loader binds every reference now (ldd -r). A sanitizer's runtime comes
# with the executable, so its names do not count; anything else fails.
set -eu
module=$1
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT

ldd -r "$module" 2>&1 | sed -n 's/^undefined symbol: \([^ 	]*\).*/\1/p' |
  grep -Ev '^__(asan|ubsan|tsan|lsan|msan|sanitizer|llvm_profile)_' | LC_ALL=C sort -u > "$tmp" || true
if [ -s "$tmp" ]; then
  echo "unresolved:"
  sed 's/^/  /' "$tmp"
  exit 1
fi
echo "every symbol resolved"
