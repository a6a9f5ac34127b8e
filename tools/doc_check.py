#!/usr/bin/env python3
"""Runs the command blocks of the documents and compares the output they show.

    tools/doc_check.py [--keep] [--root DIR] [FILE.md ...]

FILE.md defaults to README.md and docs/porting.md, relative to DIR (default:
the project's root). Bad input (a block without a marker, a marker without a
block, an empty reason) is named with its file and line and fails the check;
nothing is guessed.

Every code block (indented by four spaces, or fenced with ```) carries a
marker on the nearest non-blank line above it:

  <!-- run -->            the block is run by bash.
  <!-- not run: REASON --> the block is not a command, or not one to run here.

A run block whose first line starts with "$ " is a transcript: each "$ " line
is a command (a trailing backslash continues it), and the lines after it, up
to the next "$ ", are what it prints, stdout and stderr together, compared
whole. It must exit with 0, unless the last of those lines is "[exit N]": then
it must exit with N. Any other run block is a script: it must exit with 0, and what it prints is
shown, not compared. In what a command prints, the working directory and the
home folder are written as $PWD and $HOME, and the line number of a
not-implemented line as "line N.".

Each document runs in order, in one bash session (a variable exported by one
block is seen by the next), in a scratch folder of its own: a copy of the
source tree (the files git tracks or would, as they are in the working tree) as the
working directory, HOME and TMPDIR inside it, REGISTRY unset. The scratch
folder is removed afterwards unless --keep is given.
"""
import argparse
import difflib
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

RUN = "<!-- run -->"
NOT_RUN = re.compile(r"^<!-- not run:(.*)-->$")
EXIT = re.compile(r"^\[exit ([0-9]+)\]$")
MARKER = re.compile(r"^<!-- (run|not run:.*) -->$|^<!-- not run:.*-->$")


class Bad(Exception):
    def __init__(self, line, what):
        super().__init__(what)
        self.line = line


def blocks(lines):
    """Yields (first line number, the nearest non-blank line above: its number and text, block lines)."""
    i, n = 0, len(lines)
    while i < n:
        text = lines[i]
        start = None
        if text.startswith("```"):
            start, i = i, i + 1
            body = []
            while i < n and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            i += 1
        elif text.startswith("    ") and (i == 0 or not lines[i - 1].strip()):
            start, body = i, []
            while i < n and (lines[i].startswith("    ") or not lines[i].strip()):
                body.append(lines[i][4:])
                i += 1
            while body and not body[-1].strip():
                body.pop()
        else:
            i += 1
            continue
        above = start - 1
        while above >= 0 and not lines[above].strip():
            above -= 1
        yield start + 1, above + 1, lines[above].strip() if above >= 0 else "", body


def parse(lines):
    """The marked blocks: ("run", line, body) or ("transcript", line, [(line, command, expected)])."""
    found = []
    claimed = set()
    for line, marker_at, marker, body in blocks(lines):
        if not MARKER.match(marker):
            raise Bad(line, "a code block with no <!-- run --> or <!-- not run: REASON --> above it")
        claimed.add(marker_at)
        if marker != RUN:
            if not NOT_RUN.match(marker).group(1).strip():
                raise Bad(marker_at, "a <!-- not run: --> marker without a reason")
            continue
        if body and body[0].startswith("$ "):
            found.append(("transcript", line, transcript(line, body)))
        else:
            found.append(("run", line, body))
    for number, text in enumerate(lines, 1):
        if MARKER.match(text.strip()) and number not in claimed:
            raise Bad(number, "a marker with no code block after it")
    return found


def transcript(line, body):
    steps, k = [], 0
    while k < len(body):
        first = line + k
        command = body[k][2:]
        k += 1
        while command.endswith("\\") and k < len(body):
            command += "\n" + body[k]
            k += 1
        expected = []
        while k < len(body) and not body[k].startswith("$ "):
            expected.append(body[k])
            k += 1
        steps.append((first, command, expected))
    return steps


def copy_tree(root, dest):
    tracked = subprocess.run(["git", "-C", root, "ls-files", "-z", "--cached", "--others", "--exclude-standard"], capture_output=True)
    if tracked.returncode == 0 and tracked.stdout:
        for rel in tracked.stdout.decode().split("\0"):
            if rel and os.path.lexists(os.path.join(root, rel)):
                os.makedirs(os.path.join(dest, os.path.dirname(rel)), exist_ok=True)
                shutil.copy2(os.path.join(root, rel), os.path.join(dest, rel), follow_symlinks=False)
    else:
        shutil.copytree(root, dest, symlinks=True, dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns("build", "build-*", ".git"))


def logical(line, body):
    """(line number, command) for each command of a block; a trailing backslash continues one."""
    k = 0
    while k < len(body):
        first, command = line + k, body[k]
        k += 1
        while command.endswith("\\") and k < len(body):
            command += "\n" + body[k]
            k += 1
        if command.strip():
            yield first, command


def script_for(name, found, state):
    """One bash script: each command of a run block must succeed; each of a transcript writes a file."""
    out = ["set -o pipefail", "exec < /dev/null"]
    for kind, line, body in found:
        steps = logical(line, body) if kind == "run" else ((f, c) for f, c, _ in body)
        for first, command in steps:
            out.append(f"echo {first} > {state}/current")
            out.append("echo " + shlex.quote(f"== {name}:{first}: {first_line(command)}"))
            if kind == "run":
                out.append(command)
                out.append('__rc=$?; [ "$__rc" -eq 0 ] || exit "$__rc"')
            else:
                path = f"{state}/command-{first}.sh"
                with open(path, "w") as f:
                    f.write(command + "\n")
                out.append(f"{{ . {path}; }} > {state}/out-{first} 2>&1 < /dev/null")
                out.append(f"echo $? > {state}/rc-{first}")
                out.append(f"pwd > {state}/pwd-{first}")
    out.append(f"echo done > {state}/current")
    return "\n".join(out) + "\n"


def first_line(command):
    return command.split("\n")[0]


def normalise(text, cwd, home):
    for path, name in sorted([(cwd, "$PWD"), (home, "$HOME")], key=lambda p: -len(p[0])):
        text = text.replace(path, name)
    return re.sub(r" line [0-9]+\.", " line N.", text)


def check(root, doc, keep):
    name = os.path.relpath(doc, root)
    with open(doc, encoding="utf-8") as f:
        lines = f.read().split("\n")
    try:
        found = parse(lines)
    except Bad as bad:
        return [f"{name}:{bad.line}: {bad}"]
    scratch = tempfile.mkdtemp(prefix="quire-doc-check.")
    try:
        return run(root, name, found, scratch)
    finally:
        if keep:
            print(f"== kept {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)


def run(root, name, found, scratch):
    src, home, tmp, state = (os.path.join(scratch, d) for d in ("src", "home", "tmp", "state"))
    for d in (home, tmp, state):
        os.makedirs(d)
    copy_tree(root, src)
    env = {k: v for k, v in os.environ.items() if k != "REGISTRY"}
    env.update(HOME=home, TMPDIR=tmp)
    print(f"== {name} in {src}", flush=True)
    status = subprocess.run(["bash", "-c", script_for(name, found, state)], cwd=src, env=env).returncode
    with open(os.path.join(state, "current")) as f:
        reached = f.read().strip()
    errors = []
    if reached != "done":
        errors.append(f"{name}:{reached}: the command failed with exit status {status}")
    for kind, _, body in found:
        if kind != "transcript":
            continue
        for first, command, expected in body:
            out_file = os.path.join(state, f"out-{first}")
            if not os.path.exists(out_file):
                return errors
            with open(out_file, encoding="utf-8", errors="replace") as f:
                printed = f.read()
            with open(os.path.join(state, f"pwd-{first}")) as f:
                cwd = f.read().strip()
            with open(os.path.join(state, f"rc-{first}")) as f:
                exited = int(f.read())
            wanted = 0
            if expected and EXIT.match(expected[-1]):
                wanted, expected = int(EXIT.match(expected[-1]).group(1)), expected[:-1]
            if exited != wanted:
                errors.append(f"{name}:{first}: `{first_line(command)}` exited with {exited}, "
                              f"the document says {wanted}")
            got = normalise(printed, cwd, home).split("\n")
            if got and got[-1] == "":
                got.pop()
            if got != expected:
                diff = difflib.unified_diff(expected, got, "expected", "printed", lineterm="")
                errors.append(f"{name}:{first}: `{first_line(command)}` printed something else:\n"
                              + "\n".join(diff))
    return errors


def main():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description="Run the documents' command blocks.")
    parser.add_argument("--root", default=here)
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("docs", nargs="*", default=["README.md", "docs/porting.md"])
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    errors = []
    for doc in args.docs:
        errors += check(root, os.path.join(root, doc), args.keep)
    for e in errors:
        print(f"doc check: {e}", file=sys.stderr)
    if not errors:
        print("doc check: every run block ran and every shown output matched")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
