#!/usr/bin/env bash
# Runs one of the porting profile's example programs with REGISTRY naming an
# empty registry of its own, and compares its whole stdout (line numbers of
# report lines masked) with the expected output; the program must exit 0.
#   run_example.sh PROGRAM EXPECTED
# In a cross build QUIRE_EMULATOR holds the words that run the program.
set -euo pipefail
program=$(readlink -f "$1") expected=$2
name=$(basename "$program")
registry=$(mktemp -d "${TMPDIR:-/tmp}/quire-example.XXXXXX")
trap 'rm -rf "$registry"' EXIT
status=0
# shellcheck disable=SC2086  # the emulator's words are meant to split
out=$(REGISTRY=$registry/ ${QUIRE_EMULATOR:-} "$program") || status=$?
masked=$(printf '%s\n' "$out" | sed -E 's/ line [0-9]+\./ line N./')
if [ "$masked" != "$(cat "$expected")" ]; then
  echo "$name printed something else:"
  diff <(printf '%s\n' "$masked") "$expected" || true
  exit 1
fi
[ "$status" -eq 0 ] || { echo "$name exited $status"; exit 1; }
echo "$name: output as expected"
