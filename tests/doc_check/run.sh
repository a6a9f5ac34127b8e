#!/usr/bin/env bash
# The document checker on small documents: a good one whose blocks all run in
# a scratch copy and match, and one bad document per fault, each with the
# whole message it must give.
#   run.sh DOC_CHECK
set -euo pipefail
doc_check=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/quire-doc-check-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# Runs the checker on a document given on stdin; sets status, out, err.
check_doc() {
  rm -rf "$work/doc" && mkdir "$work/doc"
  cat > "$work/doc/README.md"
  status=0
  "$doc_check" --root "$work/doc" README.md > "$work/out" 2> "$work/err" || status=$?
  out=$(cat "$work/out") err=$(cat "$work/err")
}

check_doc <<'DOC'
# A document whose blocks all hold

<!-- run -->

    export NAME=world
    touch made-in-scratch
    cp README.md copied.md

Text between blocks.

<!-- run -->

    $ echo "hello, $NAME from $PWD in $HOME"
    hello, world from $PWD in $HOME
    $ sh -c 'echo out; echo err >&2; exit 3'
    out
    err
    [exit 3]
    $ echo "###VarAdd: Implement here 'vevor.cpp' line 412. (vt:3->3)"
    ###VarAdd: Implement here 'vevor.cpp' line N. (vt:3->3)
    $ echo one \
        two
    one two
    $ test -f copied.md && echo the source is copied
    the source is copied

<!-- not run: an example, not a command -->

    touch not-run-was-run

<!-- not run: a fenced example -->
```
false
```

<!-- run -->

    $ ls not-run-was-run 2>/dev/null || echo absent
    absent
DOC
[ "$status" -eq 0 ] || fail "the good document: exit $status, stderr: $err"
[ -z "$err" ] || fail "the good document: stderr: $err"
for f in made-in-scratch copied.md not-run-was-run; do
  [ ! -e "$work/doc/$f" ] || fail "the good document wrote $f beside itself, not in its scratch copy"
done

# A bad document, its whole message on stderr, exit 1.
expect() {  # WHAT MESSAGE
  [ "$status" -eq 1 ] || fail "$1: exit $status"
  [ "$err" = "$2" ] || fail "$1: stderr was:
$err
expected:
$2"
}

check_doc <<'DOC'
Text

    echo unmarked
DOC
expect "an unmarked block" \
  "doc check: README.md:3: a code block with no <!-- run --> or <!-- not run: REASON --> above it"

check_doc <<'DOC'
<!-- not run: -->

    echo no reason
DOC
expect "a not-run marker without a reason" \
  "doc check: README.md:1: a <!-- not run: --> marker without a reason"

check_doc <<'DOC'
<!-- run -->

Only text follows.
DOC
expect "a marker without a block" "doc check: README.md:1: a marker with no code block after it"

check_doc <<'DOC'
<!-- run -->

    true
    false && echo never
    echo not reached
DOC
expect "a failing command, the first of an && list" \
  "doc check: README.md:4: the command failed with exit status 1"
case $out in *"not reached"*) fail "a command after the failing one ran" ;; esac

check_doc <<'DOC'
<!-- run -->

    $ echo hi
    hello
    $ echo same
    same
DOC
expect "a transcript printing something else" "doc check: README.md:3: \`echo hi\` printed something else:
--- expected
+++ printed
@@ -1 +1 @@
-hello
+hi"

check_doc <<'DOC'
<!-- run -->

    $ ls no-such-file > /dev/null 2>&1
    $ true
    [exit 2]
DOC
expect "transcript commands whose exit status is not the one shown" \
  "doc check: README.md:3: \`ls no-such-file > /dev/null 2>&1\` exited with 2, the document says 0
doc check: README.md:4: \`true\` exited with 0, the document says 2"

[ "$failed" -eq 0 ] && echo "doc check: every case as expected"
exit "$failed"
