#!/usr/bin/env python3
"""Holds the README's table of presets to CMakePresets.json.

    presets.py ROOT

Every configure preset has one row, with its directory; a preset that builds
the tests (QUIRE_TESTS not OFF) has a test preset of its name, on itself, and
the row says `ctest --preset NAME`; one that builds none has no test preset
and the row says none. A table or file it cannot read fails with its name.
"""
import json
import os
import sys

HEADER = "| Preset | Directory | Tests | What |"


def table(readme):
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    if HEADER not in lines:
        sys.exit(f"presets: README.md has no table headed {HEADER}")
    rows = {}
    for line in lines[lines.index(HEADER) + 2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip("|").split("|")]
        rows[cells[0].strip("`")] = (cells[1].strip("`"), cells[2])
    return rows


def main():
    root = sys.argv[1]
    with open(os.path.join(root, "CMakePresets.json"), encoding="utf-8") as f:
        presets = json.load(f)
    configure = {p["name"]: p for p in presets["configurePresets"]}
    tests = {p["name"]: p.get("configurePreset") for p in presets.get("testPresets", [])}
    rows = table(os.path.join(root, "README.md"))
    errors = []
    for name in rows.keys() - configure.keys():
        errors.append(f"README.md lists `{name}`, which CMakePresets.json does not configure")
    for name, preset in configure.items():
        directory = preset["binaryDir"].replace("${sourceDir}/", "")
        builds_tests = preset.get("cacheVariables", {}).get("QUIRE_TESTS", "ON") != "OFF"
        if builds_tests and tests.get(name) != name:
            errors.append(f"CMakePresets.json: `{name}` builds the tests but has no test preset `{name}` on it")
        if not builds_tests and name in tests:
            errors.append(f"CMakePresets.json: `{name}` builds no tests but has a test preset")
        if name not in rows:
            errors.append(f"README.md: the table of presets has no row for `{name}`")
            continue
        shown_dir, shown_tests = rows[name]
        if shown_dir != directory:
            errors.append(f"README.md: `{name}` builds in `{directory}`, the table says `{shown_dir}`")
        expected = f"`ctest --preset {name}`" if builds_tests else "none"
        if shown_tests != expected:
            errors.append(f"README.md: the tests of `{name}` are {expected}, the table says {shown_tests}")
    for name in sorted(tests.keys() - configure.keys()):
        errors.append(f"CMakePresets.json: test preset `{name}` has no configure preset of its name")
    for e in sorted(errors):
        print(f"presets: {e}", file=sys.stderr)
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
