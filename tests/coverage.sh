#!/usr/bin/env bash
# Line and branch coverage of the programs by the test suite and the fuzz corpora (gcov).
#   tests/coverage.sh BUILD [CORPUS...]
set -euo pipefail
build=$(cd "${1:?usage: tests/coverage.sh BUILD [CORPUS...]}" && pwd)
shift
top=$(cd "$(dirname "$0")/.." && pwd)
find "$build" -name '*.gcda' -delete
(cd "$build" && ctest -j "$(nproc)" >/dev/null) || { echo "tests failed"; exit 1; }
for corpus in "$@"; do
  corpus=$(cd "$corpus" 2>/dev/null && pwd) || continue
  [ -d "$corpus/assembler" ] && "$build/fuzz_assembler" "$corpus/assembler"
  [ -d "$corpus/operands" ] && "$build/fuzz_operands" "$corpus/operands"
  [ -d "$corpus/dump" ] && "$build/fuzz_dump" "$corpus/dump"
  [ -d "$corpus/dis" ] && "$build/fuzz_dis" "$corpus/dis"
  [ -d "$corpus/list" ] && "$build/fuzz_list" "$corpus/list"
  [ -d "$corpus/lsp" ] && "$build/fuzz_lsp" "$corpus/lsp"
done
report=$build/coverage
rm -rf "$report" && mkdir -p "$report"
cd "$report"
for src in "$top"/ass/core/*.cc "$top"/ass/velm-ass/*.cc "$top"/ass/common/*.cc "$top"/ass/velm-dump/*.cc; do
  name=$(basename "$src")
  gcda=$(find "$build/CMakeFiles" -name "$name.gcda" -path "*/ass/$(basename "$(dirname "$src")")/*" | head -n 1)
  [ -n "$gcda" ] || { echo "$name: not run"; continue; }
  gcov -b "$gcda" > "$name.txt" 2>/dev/null || true
  awk -v f="$(basename "$(dirname "$src")")/$name" -v want="$src" '
    /^File / { on = index($0, want) > 0 }
    on && /^(Lines|Branches|Taken)/ { printf "%-24s %s\n", f, $0 }' "$name.txt"
done
echo "annotated sources (*.gcov) are in $report"
