#!/usr/bin/env bash
# Line and branch coverage of the module by the test suite, per family: each
# `// ---- ` section of vevor/vevor.cpp, component/QUIRE.cpp, and each header
# under vevor/. Builds the coverage preset (clang source-based coverage),
# runs ctest, and prints one table. Figures, not a gate: exits 0 unless the
# build or a test fails.
#   tools/coverage.sh                       build, test, print the table
#   tools/coverage.sh --uncovered [WORD]    also list every line and branch
#                                           not run, of the families whose
#                                           name contains WORD (default all)
#   tools/coverage.sh --no-run ...          report on the last run's profiles
# COVERAGE_BUILD_DIR names another build directory (default build-coverage).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${COVERAGE_BUILD_DIR:-$root/build-coverage}
run=1 uncovered=0 word=
while [ $# -gt 0 ]; do
  case $1 in
    --no-run) run=0; shift ;;
    --uncovered) uncovered=1; shift
                 if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then word=$1; shift; fi ;;
    *) echo "usage: tools/coverage.sh [--no-run] [--uncovered [WORD]]" >&2; exit 2 ;;
  esac
done

llvm_tool() {  # the LLVM tool of the clang that built the preset
  local v
  v=$(sed -n 's/^CMAKE_CXX_COMPILER_VERSION:[^=]*=\([0-9]*\).*/\1/p' "$out/CMakeCache.txt" 2>/dev/null)
  command -v "$1-$v" 2>/dev/null || command -v "$1"
}

if [ "$run" = 1 ]; then
  (cd "$root" && cmake --preset coverage -B "$out" >/dev/null)
  cmake --build "$out" -j"$(nproc)" >"$out/coverage-build.log" || { tail -n 40 "$out/coverage-build.log"; exit 1; }
  # The build bakes the profile path in (out/profiles/%m.profraw), so a test's
  # child processes count whatever environment they are given.
  rm -rf "$out/profiles"
  ctest --test-dir "$out" -j"$(nproc)" --output-on-failure >"$out/coverage-ctest.log" ||
    { tail -n 40 "$out/coverage-ctest.log"; exit 1; }
fi
"$(llvm_tool llvm-profdata)" merge -sparse "$out"/profiles/*.profraw -o "$out/coverage.profdata"
# Functions of vevor.h that the module never instantiates are in the test
# programs' profiles only; llvm-cov warns about them and counts nothing.
"$(llvm_tool llvm-cov)" export "$out/QUIRE.so" -instr-profile="$out/coverage.profdata" \
  -format=lcov "$root/vevor" "$root/component" 2>/dev/null >"$out/coverage.lcov"

# Section starts of vevor.cpp, then the lcov records. The table goes to
# stdout, what was not run to coverage-uncovered.txt (family, line, text).
grep -n '^// ---- ' "$root/vevor/vevor.cpp" |
  awk -v root="$root/" -v word="$word" -v missed="$out/coverage-uncovered.txt" '
  function family(file, line,   i, f) {
    if (file == "vevor/vevor.cpp") {
      f = "vevor.cpp (top)"
      for (i = 1; i <= nsec; ++i) if (line >= sec_line[i]) f = "vevor.cpp " sec_name[i]
    } else f = file
    if (!(f in seen)) { seen[f] = 1; order[++nfam] = f }
    return f
  }
  function src(file, line,   l, n, t) {
    if (!(file in loaded)) {
      loaded[file] = 1; n = 0
      while ((getline t < (root file)) > 0) text[file, ++n] = t
      close(root file)
    }
    l = text[file, line]; sub(/^[ \t]+/, "", l)
    return length(l) > 80 ? substr(l, 1, 77) "..." : l
  }
  function miss(f, file, line, what) {
    if (word == "" || index(f, word))
      printf "%d\t%d\t%s:%d: %s%s\n", order_of(f), line, file, line, what, src(file, line) > missed
  }
  function order_of(f,   i) { for (i = 1; i <= nfam; ++i) if (order[i] == f) return i }
  function pct(h, n) { return n ? sprintf("%5.1f%%", 100 * h / n) : "     -" }
  function row(f, lh, l, bh, b) {
    printf "%-38s %6d/%-6d %s %6d/%-6d %s\n", f, lh, l, pct(lh, l), bh, b, pct(bh, b)
  }
  FNR == NR {  # grep -n output: LINE:// ---- Name: rest
    split($0, p, ":"); sec_line[++nsec] = p[1] + 0
    name = substr($0, length(p[1]) + 2); sub(/^\/\/ ---- /, "", name); sub(/:.*/, "", name)
    sec_name[nsec] = name
    next
  }
  /^SF:/ { file = substr($0, 4); if (index(file, root) == 1) file = substr(file, length(root) + 1); next }
  /^DA:/ {
    split(substr($0, 4), d, ","); f = family(file, d[1] + 0)
    ++lines[f]; ++all_l
    if (d[2] + 0 > 0) { ++lhit[f]; ++all_lh } else miss(f, file, d[1], "")
    next
  }
  /^BRDA:/ {
    split(substr($0, 6), b, ","); f = family(file, b[1] + 0)
    ++br[f]; ++all_b; key = file SUBSEP b[1]
    ++br_line[key]; br_fam[key] = f
    if (b[4] != "-" && b[4] + 0 > 0) { ++bhit[f]; ++all_bh } else ++br_miss[key]
    next
  }
  END {
    printf "" > missed
    for (key in br_miss) {
      split(key, k, SUBSEP)
      miss(br_fam[key], k[1], k[2] + 0, sprintf("[%d of %d branch outcomes not taken] ",
                                                br_miss[key], br_line[key]))
    }
    printf "%-38s %20s %20s\n", "family", "lines", "branches"
    for (i = 1; i <= nfam; ++i) row(order[i], lhit[order[i]], lines[order[i]], bhit[order[i]], br[order[i]])
    row("total", all_lh, all_l, all_bh, all_b)
    for (i = 1; i <= nfam; ++i) print i "\t" order[i] > (missed ".names")
  }' - "$out/coverage.lcov"

if [ "$uncovered" = 1 ]; then
  sort -t "$(printf '\t')" -k1,1n -k2,2n "$out/coverage-uncovered.txt" |
    awk -F '\t' -v names="$out/coverage-uncovered.txt.names" '
      BEGIN { while ((getline l < names) > 0) { split(l, p, "\t"); name[p[1]] = p[2] } }
      $1 != last { printf "\n%s: not run\n", name[$1]; last = $1 }
      { print "  " $3 }'
fi
