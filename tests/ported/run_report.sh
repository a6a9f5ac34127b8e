#!/usr/bin/env bash
# Runs the ported report against a registry made by hand for the data-access
# component, with one argument beyond ASCII, and compares its whole stdout
# (line numbers of report lines masked) with the expected output.
#   run_report.sh REPORT QUIRE_SO EXPECTED
# In a cross build QUIRE_EMULATOR holds the words that run the program.
set -euo pipefail
report=$(readlink -f "$1") quire_so=$(readlink -f "$2") expected=$3
registry=$(mktemp -d "${TMPDIR:-/tmp}/quire-report.XXXXXX")
trap 'rm -rf "$registry"' EXIT
clsid='{BA003D58-A2E6-4602-A378-828DEF676ED0}'
printf '%s' "$clsid" > "$registry/QUIRE.CONNECTION.clsid"
ln -s "$quire_so" "$registry/$clsid.so"
status=0
# shellcheck disable=SC2086  # the emulator's words are meant to split
out=$(REGISTRY=$registry/ ${QUIRE_EMULATOR:-} "$report" 'Grüße') || status=$?
masked=$(printf '%s\n' "$out" | sed -E 's/ line [0-9]+\./ line N./')
if [ "$masked" != "$(cat "$expected")" ]; then
  echo "the ported report printed something else:"
  diff <(printf '%s\n' "$masked") "$expected" || true
  exit 1
fi
[ "$status" -eq 0 ] || { echo "the ported report exited $status"; exit 1; }
echo "ported report: output as expected"
