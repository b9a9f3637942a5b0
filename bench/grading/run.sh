#!/usr/bin/env bash
# velm-test's benchmark: 300 submissions of the example assignment (its model and wrong
# solutions, each made a file of its own), 5 cases each, graded on all cores and on one; the
# table gives the median wall time of the whole run and the time per case.
#   bench/grading/run.sh BUILD [RUNS]
set -euo pipefail
build=${1:?usage: bench/grading/run.sh BUILD [RUNS]}
runs=${2:-5}
top=$(cd "$(dirname "$0")/../.." && pwd)
velm_test=$build/velm-test
measure=$build/velm-measure
data=$build/bench-data/grading
mkdir -p "$data"
assignment=$top/examples/assignment
for i in $(seq 1 300); do
  # Two model solutions for each wrong one, as a class might hand in.
  if ((i % 3 == 0)); then from=wrong.s; else from=model.s; fi
  { echo "; submission $i"; cat "$assignment/$from"; } > "$data/s$i.s"
done
# The default memory of 16 MB, as a test file that names none gets, and the example's own 64 KB.
sed '/^memory = /d' "$assignment/sum.toml" > "$data/sum-16M.toml"
cp "$assignment/sum.toml" "$data/sum-64K.toml"
submissions=()
for i in $(seq 1 300); do submissions+=("$data/s$i.s"); done
cases=$((300 * 5))
echo "velm-test: 300 submissions x 5 cases of examples/assignment, median of $runs runs, nproc $(nproc)"
printf "%-28s %8s %10s %12s\n" run threads ms "us/case"
for memory in 16M 64K; do
  for threads in "$(nproc)" 1; do
    pin=()
    [ "$threads" = 1 ] && command -v taskset >/dev/null && pin=(taskset -c 0)
    read -r t _ _ < <("$measure" "$runs" "${pin[@]}" "$velm_test" --format=json -j "$threads" "$data/sum-$memory.toml" "${submissions[@]}" --vs true)
    awk -v m="$memory" -v j="$threads" -v t="$t" -v c="$cases" 'BEGIN {
      printf "%-28s %8d %10.1f %12.1f\n", "memory " m, j, t * 1000, t * 1e6 / c }'
  done
done
