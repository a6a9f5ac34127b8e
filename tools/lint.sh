#!/usr/bin/env bash
# Format and static checks.
#   tools/lint.sh           check: clang-format on every C++ source, clang-tidy
#                           on the module and the tool; non-zero on any finding
#   tools/lint.sh --fix     rewrite the sources in the project's format first
# clang-tidy reads the compile commands of build-lint/ (configured here, not
# built; LINT_BUILD_DIR names another). CLANG_FORMAT and CLANG_TIDY name other
# binaries.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
clang_format=${CLANG_FORMAT:-clang-format}
clang_tidy=${CLANG_TIDY:-clang-tidy}
build=${LINT_BUILD_DIR:-build-lint}

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t sources < <(git ls-files -- '*.cpp' '*.h')
else
  mapfile -t sources < <(find vevor component tools tests examples -name '*.cpp' -o -name '*.h')
fi
tidy_sources=(vevor/vevor.cpp component/QUIRE.cpp tools/*.cpp)

status=0
if [ "${1:-}" = "--fix" ]; then
  "$clang_format" -i "${sources[@]}"
fi

echo "== clang-format (${#sources[@]} files)"
if ! "$clang_format" --dry-run -Werror "${sources[@]}"; then
  echo "formatting differs; tools/lint.sh --fix rewrites it"
  status=1
fi

echo "== clang-tidy (${tidy_sources[*]})"
# Without GCC's TLS dialect flag, which clang-tidy's clang may not know.
cmake -S . -B "$build" -DQUIRE_TESTS=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
  -DQUIRE_TLS_DESCRIPTORS=OFF >/dev/null
for f in "${tidy_sources[@]}"; do
  "$clang_tidy" -p "$build" --quiet "$f" || status=1
done

[ "$status" -eq 0 ] && echo "lint clean"
exit "$status"
