#!/usr/bin/env bash
# The simulator's loop benchmark: each program of bench/machine runs to its end in velm-run; the
# table gives the instructions it ran (from the report), the median wall time, and simulated
# instructions per second.
#   bench/machine/run.sh BUILD [RUNS]
set -euo pipefail
build=${1:?usage: bench/machine/run.sh BUILD [RUNS]}
runs=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
run=$build/velm-run
measure=$build/velm-measure
report=$(mktemp)
trap 'rm -f "$report"' EXIT
echo "velm-run loop benchmark: median of $runs runs, one core"
printf "%-10s %12s %10s %14s\n" program instructions ms "instructions/s"
for name in arith copy calls sort; do
  source=$here/$name.s
  "$run" --report="$report" "$source" >/dev/null || { echo "$name: velm-run failed"; exit 1; }
  steps=$(sed -n 's/^  "steps": \([0-9]*\),$/\1/p' "$report")
  read -r t _ _ < <("$measure" "$runs" "$run" "$source" --vs true)
  awk -v n="$name" -v s="$steps" -v t="$t" 'BEGIN { printf "%-10s %12d %10.1f %14.0f\n", n, s, t * 1000, s / t }'
done
