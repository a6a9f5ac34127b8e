#!/usr/bin/env python3
"""Plants single faults in the runtime and the component and runs the tests
against each, to see which faults the tests would let through.

Each variant changes one place on one line (a relational operator, a constant
moved by one, && and || swapped, + and - swapped, true and false swapped, a
statement dropped, another HRESULT returned), so line numbers, and with them
the report lines, stay where they are. Variants are drawn with a seeded
generator and spread over every `// ---- ` section of the sources; the same
seed, count and sources give the same variants. Each worker owns a copy of the
tree and a build directory under the work directory, rebuilds incrementally
(-j1) and runs ctest (-j1); a build that fails means the variant is not valid
C++ and it is left out of the score, a run that outlasts the timeout counts as
caught. The worktree itself is never written.

  tools/mutate.py [--seed S] [--count N] [--workers W]     sample and run
  tools/mutate.py --ids FILE                               run exactly the variants listed
  tools/mutate.py --list                                   print the variants, run nothing
  tools/mutate.py --sanitize ...                           the same under ASan + UBSan

A variant is named by FILE:LINE:COL:KIND:ARG (for example
vevor/vevor.cpp:1083:9:rel:<=); --ids reads such names, one a line, anything
after the first blank ignored, so the survivor lines this script prints can be
fed back to it after new tests. Not a CI gate: a sample of 200 takes minutes.
"""

import argparse
import concurrent.futures
import filecmp
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCES = ["vevor/vevor.cpp", "component/QUIRE.cpp"]
HRESULTS = ["S_OK", "S_FALSE", "E_NOTIMPL", "E_FAIL", "E_INVALIDARG", "E_OUTOFMEMORY",
            "CO_E_CLASSSTRING", "DISP_E_MEMBERNOTFOUND", "DISP_E_BADINDEX", "DISP_E_DIVBYZERO"]
# Replacements a caller would tell apart from the original.
HRESULT_SWAP = ["S_OK", "E_FAIL", "E_INVALIDARG", "E_OUTOFMEMORY", "E_NOTIMPL"]
REL = {"<": "<=", "<=": "<", ">": ">=", ">=": ">", "==": "!=", "!=": "=="}
DECL_START = {"const", "static", "unsigned", "signed", "long", "short", "int", "char", "bool",
              "double", "float", "auto", "size_t", "wchar_t", "constexpr", "inline", "struct",
              "class", "enum", "using", "typedef", "namespace", "template", "extern", "thread_local"}
STMT_KEYWORDS_SKIP = {"return", "case", "default", "else", "do", "for", "while", "switch",
                      "goto", "public", "private", "protected"}


def stable_hash(*parts):
    h = hashlib.sha256("\0".join(str(p) for p in parts).encode()).digest()
    return int.from_bytes(h[:8], "little")


# ---- Reading the sources: code with comments, strings and directives blanked


def code_mask(lines):
    """Each line with everything that is not code (comments, string and
    character literals, preprocessor lines) replaced by spaces, column for
    column."""
    out = []
    in_block = False
    in_directive = False
    for line in lines:
        chars = list(line)
        stripped = line.lstrip()
        if in_directive or (not in_block and stripped.startswith("#")):
            in_directive = line.rstrip("\n").endswith("\\")
            out.append(" " * len(line))
            continue
        i, n = 0, len(chars)
        while i < n:
            c = chars[i]
            if in_block:
                if line.startswith("*/", i):
                    chars[i] = chars[i + 1] = " "
                    in_block = False
                    i += 2
                    continue
                chars[i] = " "
                i += 1
            elif line.startswith("//", i):
                for j in range(i, n):
                    chars[j] = " "
                break
            elif line.startswith("/*", i):
                chars[i] = chars[i + 1] = " "
                in_block = True
                i += 2
            elif c in "\"'":
                # A literal, prefix letters (L, u8) left as code; quotes kept so
                # the shape of the line stays readable to the patterns below.
                j = i + 1
                while j < n and chars[j] != c:
                    j += 2 if chars[j] == "\\" else 1
                for k in range(i + 1, min(j, n)):
                    chars[k] = " "
                i = j + 1
            else:
                i += 1
        out.append("".join(chars))
    return out


def sections_of(path, lines):
    """The section of every line: the latest `// ---- ` heading above it."""
    base = os.path.basename(path)
    name = base + " (head)"
    found = False
    names = []
    for line in lines:
        if line.startswith("// ---- "):
            title = line[len("// ---- "):].strip()
            name = base + ": " + re.split(r"[:(]", title)[0].strip()
            found = True
        names.append(name)
    if not found:
        names = [base] * len(lines)
    return names


# ---- Making variants


class Variant:
    __slots__ = ("file", "line", "col", "kind", "arg", "orig", "repl", "section", "text")

    def __init__(self, file, line, col, kind, arg, orig, repl, section, text):
        self.file, self.line, self.col, self.kind, self.arg = file, line, col, kind, arg
        self.orig, self.repl, self.section, self.text = orig, repl, section, text

    @property
    def id(self):
        return f"{self.file}:{self.line}:{self.col}:{self.kind}:{self.arg}"

    def apply(self, text_lines):
        """The source with this variant applied: one line changed, no line added or removed."""
        lines = list(text_lines)
        s = lines[self.line - 1]
        c = self.col - 1
        assert s[c:c + len(self.orig)] == self.orig, self.id
        lines[self.line - 1] = s[:c] + self.repl + s[c + len(self.orig):]
        return lines


def is_statement_line(masked, prev_code):
    """A whole statement on one line, safe to drop: it ends with ';' with its
    brackets balanced, the line before closes something (so the statement is
    not the body of an if or loop head above it), and it is no declaration."""
    s = masked.strip()
    if not s.endswith(";") or s == ";":
        return False
    if s.count("(") != s.count(")") or s.count("{") != s.count("}") or s.count("[") != s.count("]"):
        return False
    if prev_code is not None and not prev_code.rstrip().endswith((";", "{", "}", ":")):
        return False
    m = re.match(r"[A-Za-z_]\w*", s)
    if m:
        word = m.group(0)
        if word in STMT_KEYWORDS_SKIP or word in DECL_START:
            return False
        if word == "if":
            return True
        # Type then name: a declaration (Foo x = ..., Foo* p, Foo<T> v, a::B c).
        if re.match(r"[A-Za-z_][\w:]*(\s*<[^;]*?>)?[\s*&]+[A-Za-z_]\w*\s*(=|;|\(|\[|\{|,)", s) \
                and word not in ("delete",):
            return False
    elif not s.startswith(("*", "++", "--", "(")):
        return False
    return True


def variants_of(path):
    with open(os.path.join(ROOT, path), encoding="utf-8") as f:
        lines = f.read().split("\n")
    masked = code_mask(lines)
    sections = sections_of(path, lines)
    out = []
    prev_code = None
    for no, (line, m) in enumerate(zip(lines, masked), start=1):
        sec = sections[no - 1]
        if not m.strip():
            continue

        def add(col, kind, arg, orig, repl):
            out.append(Variant(path, no, col + 1, kind, arg, orig, repl, sec, line))

        for mt in re.finditer(r"(?<![<>=!])(==|!=|<=|>=)(?![=>])", m):
            op = mt.group(1)
            if op in ("<=", ">=") and m[mt.start() - 1:mt.start()] in ("<", ">", "-"):
                continue
            add(mt.start(), "rel", REL[op], op, REL[op])
        # Bare < and > with blanks both sides are comparisons, not templates or shifts.
        for mt in re.finditer(r"(?<=\s)([<>])(?=\s)", m):
            add(mt.start(), "rel", REL[mt.group(1)], mt.group(1), REL[mt.group(1)])
        for mt in re.finditer(r"(?<=\s)(&&|\|\|)(?=\s)", m):
            r = "||" if mt.group(1) == "&&" else "&&"
            add(mt.start(), "logic", r, mt.group(1), r)
        for mt in re.finditer(r"(?<=\s)([+-])(?=\s)", m):
            r = "-" if mt.group(1) == "+" else "+"
            add(mt.start(), "arith", r, mt.group(1), r)
        for mt in re.finditer(r"\b(true|false)\b", m):
            r = "false" if mt.group(1) == "true" else "true"
            add(mt.start(), "bool", r, mt.group(1), r)
        for mt in re.finditer(r"(?<![\w.])(0[xX][0-9a-fA-F]+|\d+)([uUlL]*)(?![\w.'])", m):
            lit, suffix = mt.group(1), mt.group(2)
            value = int(lit, 16) if lit[:2].lower() == "0x" else int(lit, 8 if len(lit) > 1 and lit[0] == "0" else 10)
            step = 1 if value == 0 or stable_hash(path, no, mt.start()) % 2 else -1
            new = value + step
            if lit[:2].lower() == "0x":
                text = lit[:2] + format(new, "X" if any(ch.isupper() for ch in lit[2:]) else "x")
            elif len(lit) > 1 and lit[0] == "0":
                text = "0" + format(new, "o")
            else:
                text = str(new)
            add(mt.start(), "const", f"{step:+d}", lit + suffix, text + suffix)
        for mt in re.finditer(r"(?<![\w.])(\d+\.\d*)(?:[eE][-+]?\d+)?(?![\w.])", m):
            lit = mt.group(0)
            mant = mt.group(1)
            whole, frac = mant.split(".")
            text = str(int(whole) + 1) + "." + frac + lit[len(mant):]
            add(mt.start(), "const", "+1", lit, text)
        for mt in re.finditer(r"\b(" + "|".join(HRESULTS) + r")\b", m):
            name = mt.group(1)
            choices = [h for h in HRESULT_SWAP if h != name]
            r = choices[stable_hash(path, no, mt.start()) % len(choices)]
            add(mt.start(), "hresult", r, name, r)
        if is_statement_line(m, prev_code):
            start = len(m) - len(m.lstrip())
            stmt = line[start:len(m.rstrip())]
            add(start, "drop", "drop", stmt, "")
        prev_code = m
    return out


def all_variants():
    out = []
    for path in SOURCES:
        out.extend(variants_of(path))
    return out


def stratified_sample(variants, count, seed):
    """count variants spread over the sections: half shared out evenly, half in
    proportion to each section's number of candidates."""
    rng = random.Random(seed)
    by_section = {}
    for v in variants:
        by_section.setdefault(v.section, []).append(v)
    names = sorted(by_section)
    count = min(count, len(variants))
    quota = {s: 0 for s in names}
    even = count // 2
    while even > 0:
        open_names = [s for s in names if quota[s] < len(by_section[s])]
        if not open_names:
            break
        for s in open_names:
            if even == 0:
                break
            quota[s] += 1
            even -= 1
    left = count - sum(quota.values())
    total = len(variants)
    shares = sorted(names, key=lambda s: -(len(by_section[s]) * left / total) % 1)
    for s in names:
        quota[s] = min(len(by_section[s]), quota[s] + int(len(by_section[s]) * left / total))
    while sum(quota.values()) < count:
        for s in shares:
            if sum(quota.values()) < count and quota[s] < len(by_section[s]):
                quota[s] += 1
    picked = []
    for s in names:
        picked.extend(rng.sample(by_section[s], quota[s]))
    picked.sort(key=lambda v: (v.file, v.line, v.col, v.kind))
    return picked


def variants_by_id(ids):
    index = {v.id: v for v in all_variants()}
    out, stale = [], []
    for i in ids:
        (out if i in index else stale).append(index.get(i, i))
    return out, stale


# ---- Running


def run(cmd, cwd=None, timeout=None):
    """Runs cmd in its own process group; on timeout the whole group is killed.
    Returns (exit code or None on timeout, output)."""
    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         start_new_session=True)
    try:
        out, _ = p.communicate(timeout=timeout)
        return p.returncode, out.decode(errors="replace")
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, _ = p.communicate()
        return None, out.decode(errors="replace")


def tree_files():
    r = subprocess.run(["git", "ls-files", "-co", "--exclude-standard"], cwd=ROOT,
                       stdout=subprocess.PIPE, check=True)
    return [f for f in r.stdout.decode().split("\n") if f and os.path.isfile(os.path.join(ROOT, f))]


class Worker:
    def __init__(self, base, index, args):
        self.dir = os.path.join(base, f"w{index}")
        self.src = os.path.join(self.dir, "src")
        self.build = os.path.join(self.dir, "build-sanitize" if args.sanitize else "build")
        self.args = args
        self.mtime = time.time_ns()

    def sync(self, files):
        """Copies the worktree's files into the worker's tree, only those that
        differ, so an existing build stays incremental."""
        for f in files:
            a, b = os.path.join(ROOT, f), os.path.join(self.src, f)
            if os.path.exists(b) and filecmp.cmp(a, b, shallow=False):
                continue
            os.makedirs(os.path.dirname(b), exist_ok=True)
            shutil.copy2(a, b)

    def touch(self, path):
        # Strictly later each time, whatever the clock's resolution.
        self.mtime = max(self.mtime + 1_000_000, time.time_ns())
        os.utime(path, ns=(self.mtime, self.mtime))

    def prepare(self):
        os.makedirs(self.build, exist_ok=True)
        if not os.path.exists(os.path.join(self.build, "CMakeCache.txt")):
            flags = ["-DQUIRE_SANITIZE=ON", "-DCMAKE_BUILD_TYPE=Debug"] if self.args.sanitize \
                else ["-DCMAKE_BUILD_TYPE=RelWithDebInfo"]
            rc, out = run(["cmake", "-S", self.src, "-B", self.build] + flags)
            if rc != 0:
                raise SystemExit(f"mutate: configuring {self.build} failed:\n{out}")
        rc, out = run(["cmake", "--build", self.build, f"-j{self.args.jobs}"])
        if rc != 0:
            raise SystemExit(f"mutate: the unchanged tree does not build in {self.build}:\n{out[-4000:]}")
        rc, out = self.ctest()
        if rc != 0:
            raise SystemExit(f"mutate: the tests fail on the unchanged tree ({self.build}):\n{out[-4000:]}")

    def ctest(self):
        return run(["ctest", "--test-dir", self.build, "-j1", "--stop-on-failure",
                    "--timeout", str(self.args.test_timeout)], timeout=self.args.timeout)

    def try_variant(self, v, originals):
        path = os.path.join(self.src, v.file)
        original = originals[v.file]
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(v.apply(original)))
            self.touch(path)
            start = time.time()
            rc, out = run(["cmake", "--build", self.build, f"-j{self.args.jobs}"], timeout=self.args.timeout)
            if rc != 0:
                return "invalid", time.time() - start
            rc, out = self.ctest()
            if rc is None:
                return "timeout", time.time() - start
            return ("caught" if rc != 0 else "survived"), time.time() - start
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write("\n".join(original))
            self.touch(path)


def run_variants(variants, args):
    base = args.workdir
    os.makedirs(base, exist_ok=True)
    files = tree_files()
    originals = {}
    for path in SOURCES:
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            originals[path] = f.read().split("\n")
    workers = [Worker(base, i, args) for i in range(args.workers)]
    for w in workers:
        w.sync(files)
        # A previous run stopped by force may have left a variant behind.
        for path in SOURCES:
            p = os.path.join(w.src, path)
            with open(p, encoding="utf-8") as f:
                if f.read().split("\n") != originals[path]:
                    shutil.copy2(os.path.join(ROOT, path), p)
    print(f"mutate: preparing {len(workers)} trees in {base}", file=sys.stderr)
    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(lambda w: w.prepare(), workers))
    free = list(workers)
    lock = threading.Lock()
    results = {}
    done = [0]

    def one(v):
        with lock:
            w = free.pop()
        try:
            outcome, secs = w.try_variant(v, originals)
        finally:
            with lock:
                free.append(w)
        with lock:
            results[v.id] = outcome
            done[0] += 1
            print(f"[{done[0]}/{len(variants)}] {outcome:8} {v.id}  ({secs:.1f} s)", file=sys.stderr)
        return outcome

    with concurrent.futures.ThreadPoolExecutor(len(workers)) as pool:
        list(pool.map(one, variants))
    return results


# ---- Reporting


def show(v):
    """file:line: original -> mutant, and the line as the variant has it."""
    c = v.col - 1
    mutated = (v.text[:c] + v.repl + v.text[c + len(v.orig):]).strip()
    where = f"{v.file}:{v.line}: {v.orig} \u2192 {v.repl or '(nothing)'}"
    return where if v.kind == "drop" else f"{where}   [{mutated}]"


def report(variants, results, out):
    rows = {}
    for v in variants:
        r = rows.setdefault(v.section, {"caught": 0, "timeout": 0, "survived": 0, "invalid": 0})
        r[results[v.id]] += 1
    print(f"{'section':44} {'variants':>8} {'invalid':>7} {'caught':>6} {'of which hung':>13} {'not caught':>10}", file=out)
    tot = {"caught": 0, "timeout": 0, "survived": 0, "invalid": 0}
    for s in sorted(rows, key=lambda s: min(v.line for v in variants if v.section == s) + (10**6 if "QUIRE" in s else 0)):
        r = rows[s]
        for k in tot:
            tot[k] += r[k]
        n = sum(r.values())
        print(f"{s:44} {n:8} {r['invalid']:7} {r['caught'] + r['timeout']:6} {r['timeout']:13} {r['survived']:10}", file=out)
    caught = tot["caught"] + tot["timeout"]
    valid = caught + tot["survived"]
    score = 100.0 * caught / valid if valid else 0.0
    print(f"{'all':44} {sum(tot.values()):8} {tot['invalid']:7} {caught:6} {tot['timeout']:13} {tot['survived']:10}", file=out)
    print(f"\nscore: {caught} of {valid} valid variants caught ({score:.1f}%)", file=out)
    survivors = [v for v in variants if results[v.id] == "survived"]
    if survivors:
        print("\nnot caught (feed these lines to --ids to run them again):", file=out)
        for v in survivors:
            print(f"{v.id}  {show(v)}", file=out)
    return survivors


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=200)
    ap.add_argument("--workers", type=int, default=4)
    ap.add_argument("--jobs", type=int, default=1, help="build jobs per worker")
    ap.add_argument("--timeout", type=int, default=300, help="seconds per variant for build or tests; a test run past it counts as caught")
    ap.add_argument("--test-timeout", type=int, default=60, help="seconds per test (ctest --timeout)")
    ap.add_argument("--workdir", default=f"/tmp/quire-mutate-{os.getuid()}")
    ap.add_argument("--ids", metavar="FILE", help="run exactly the variants named in FILE ('-' for stdin)")
    ap.add_argument("--list", action="store_true", help="print the variants (the sample, or all with --count 0) and stop")
    ap.add_argument("--json", metavar="FILE", help="write every result to FILE")
    ap.add_argument("--sanitize", action="store_true",
                    help="build with AddressSanitizer + UndefinedBehaviorSanitizer, as CI's second run")
    args = ap.parse_args()
    if args.sanitize:
        os.environ.setdefault("ASAN_OPTIONS", "detect_leaks=1:abort_on_error=1")
        os.environ.setdefault("UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1")

    if args.ids:
        text = sys.stdin.read() if args.ids == "-" else open(args.ids, encoding="utf-8").read()
        ids = [l.split()[0] for l in text.splitlines() if l.strip() and not l.startswith("#")]
        variants, stale = variants_by_id(ids)
        for s in stale:
            print(f"mutate: {s} no longer matches the sources; skipped", file=sys.stderr)
    else:
        pool = all_variants()
        variants = pool if args.count == 0 else stratified_sample(pool, args.count, args.seed)
        print(f"mutate: {len(variants)} of {len(pool)} variants, seed {args.seed}", file=sys.stderr)
    if args.list:
        for v in variants:
            print(f"{v.id}  {show(v)}")
        return 0
    results = run_variants(variants, args)
    report(variants, results, sys.stdout)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump([{"id": v.id, "section": v.section, "orig": v.orig, "mutant": v.repl,
                        "result": results[v.id]} for v in variants], f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
