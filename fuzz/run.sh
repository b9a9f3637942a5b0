#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each, from corpora seeded with the golden cases and the
# examples. Exits non-zero when a target finds a crash, a sanitizer report, a leak or a time-out;
# what it found is left in BUILD/fuzz-artifacts.
#   fuzz/run.sh BUILD SECONDS
set -uo pipefail
build=${1:?usage: fuzz/run.sh BUILD SECONDS}
seconds=${2:-60}
top=$(cd "$(dirname "$0")/.." && pwd)
corpus=$build/fuzz-corpus
artifacts=$build/fuzz-artifacts
mkdir -p "$corpus/assembler" "$corpus/operands" "$corpus/dump" "$corpus/dis" "$corpus/list" "$corpus/run" "$corpus/lsp" "$corpus/course" "$artifacts"

for f in "$top"/tests/cases/velm-ass/*.s "$top"/examples/*.s; do
  cp -n "$f" "$corpus/assembler/" 2>/dev/null || true
  cp -n "$f" "$corpus/list/" 2>/dev/null || true
  cp -n "$f" "$corpus/lsp/" 2>/dev/null || true
  # Each source line is a seed for the operand parsers.
  n=0
  while IFS= read -r line && [ $n -lt 40 ]; do
    printf '%s' "$line" > "$corpus/operands/$(basename "$f")-$n"
    n=$((n + 1))
  done < "$f"
done
for f in "$top"/tests/cases/velm-dump/*.case; do cp -n "$f" "$corpus/dump/" 2>/dev/null || true; done
# The disassembler starts from the examples' images, where the assembler can make them.
for f in "$top"/examples/*.s; do
  [ -x "$build/velm-ass" ] && "$build/velm-ass" "$f" "$corpus/dis/$(basename "$f" .s).img" >/dev/null 2>&1 &&
    cp "$corpus/dis/$(basename "$f" .s).img" "$corpus/run/"
  cp -n "$f" "$corpus/dis/" 2>/dev/null || true
done

# velm-test's reader of test files starts from the example assignment's.
cp -n "$top"/examples/assignment/*.toml "$corpus/course/" 2>/dev/null || true

status=0
# The simulator starts from the examples' images too, and from a few bytes.
printf '\0\0\0\x0c' > "$corpus/run/syscall"
for target in assembler operands dump dis list run lsp course; do
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/fuzz_$target" "$corpus/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
       -max_len=65536 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
       -close_fd_mask=1 2> "$build/fuzz_$target.log"; then
    echo "fuzz_$target FAILED; see $build/fuzz_$target.log and $artifacts"
    tail -30 "$build/fuzz_$target.log"
    status=1
  fi
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|Done [0-9]+ runs' "$build/fuzz_$target.log" || true
done
exit $status
