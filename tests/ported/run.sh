#!/usr/bin/env bash
# Runs the ported host against a registry made by hand for the data-access
# component and the ported class module, and compares its whole stdout (line
# numbers of report lines masked) with the expected output.
#   run.sh HOST CLASS_MODULE QUIRE_SO EXPECTED
# In a cross build QUIRE_EMULATOR holds the words that run the program.
set -euo pipefail
host=$(readlink -f "$1") module=$(readlink -f "$2") quire_so=$(readlink -f "$3") expected=$4
registry=$(mktemp -d "${TMPDIR:-/tmp}/quire-ported.XXXXXX")
trap 'rm -rf "$registry"' EXIT
add() {  # PROGID_IN_CAPITALS CLSID MODULE
  printf '%s' "$2" > "$registry/$1.clsid"
  ln -s "$3" "$registry/$2.so"
}
add QUIRE.CONNECTION '{BA003D58-A2E6-4602-A378-828DEF676ED0}' "$quire_so"
add PORTED.CALCULATOR '{5D1C4E2A-7B3F-4A8E-9C60-2F1B8D4E7A93}' "$module"
status=0
# shellcheck disable=SC2086  # the emulator's words are meant to split
out=$(REGISTRY=$registry/ ${QUIRE_EMULATOR:-} "$host") || status=$?
masked=$(printf '%s\n' "$out" | sed -E 's/ line [0-9]+\./ line N./')
if [ "$masked" != "$(cat "$expected")" ]; then
  echo "the ported host printed something else:"
  diff <(printf '%s\n' "$masked") "$expected" || true
  exit 1
fi
[ "$status" -eq 0 ] || { echo "the ported host exited $status"; exit 1; }
echo "ported host: output as expected"
