#!/usr/bin/env python3
"""The preset table check on the project's own files, and on copies with one
fault each, every message matched whole.

    presets_test.py ROOT
"""
import json
import os
import subprocess
import sys
import tempfile

root = sys.argv[1]
check = os.path.join(os.path.dirname(os.path.abspath(__file__)), "presets.py")
with open(os.path.join(root, "CMakePresets.json"), encoding="utf-8") as f:
    PRESETS = f.read()
with open(os.path.join(root, "README.md"), encoding="utf-8") as f:
    README = f.read()


def without_test_preset(name):
    def edit(p):
        p["testPresets"] = [t for t in p["testPresets"] if t["name"] != name]
    return edit


def with_test_preset(name):
    def edit(p):
        p["testPresets"].append({"name": name, "configurePreset": name})
    return edit


def without_configure_preset(name):
    def edit(p):
        p["configurePresets"] = [c for c in p["configurePresets"] if c["name"] != name]
        p["buildPresets"] = [b for b in p["buildPresets"] if b["name"] != name]
    return edit


def readme_without_row(name):
    return lambda text: "\n".join(l for l in text.split("\n") if not l.startswith(f"| `{name}` |"))


def readme_replace(old, new):
    return lambda text: text.replace(old, new)


CASES = [  # what, edit of CMakePresets.json, edit of README.md, expected stderr
    ("the project's files", None, None, ""),
    ("a preset with tests, its test preset gone", without_test_preset("coverage"), None,
     "presets: CMakePresets.json: `coverage` builds the tests but has no test preset `coverage` on it"),
    ("a test preset for the preset without tests", with_test_preset("release"), None,
     "presets: CMakePresets.json: `release` builds no tests but has a test preset"),
    ("a configure preset gone, its row kept", without_configure_preset("fuzz"), None,
     "presets: README.md lists `fuzz`, which CMakePresets.json does not configure"),
    ("a row gone", None, readme_without_row("tsan"),
     "presets: README.md: the table of presets has no row for `tsan`"),
    ("a row's directory wrong", None,
     readme_replace("| `porting` | `build-porting` |", "| `porting` | `build-port` |"),
     "presets: README.md: `porting` builds in `build-porting`, the table says `build-port`"),
]

failed = 0
for what, edit_presets, edit_readme, expected in CASES:
    with tempfile.TemporaryDirectory() as d:
        presets = json.loads(PRESETS)
        if edit_presets:
            edit_presets(presets)
        with open(os.path.join(d, "CMakePresets.json"), "w", encoding="utf-8") as f:
            json.dump(presets, f)
        with open(os.path.join(d, "README.md"), "w", encoding="utf-8") as f:
            f.write(edit_readme(README) if edit_readme else README)
        done = subprocess.run([sys.executable, check, d], capture_output=True, text=True)
    status = 0 if not expected else 1
    if done.stderr.rstrip("\n") != expected or done.returncode != status:
        print(f"FAIL: {what}: exit {done.returncode}, stderr:\n{done.stderr}expected:\n{expected}")
        failed = 1
sys.exit(failed)
