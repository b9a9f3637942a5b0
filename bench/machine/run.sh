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

# The same loop with something watching it: --stats, the debugger's continue past one breakpoint
# and past 5,000 that are never met, and a watched word that is never written, each against a
# plain run, the two alternating (velm-measure), and --trace (to /dev/null) over the first 2
# million instructions against a plain run of as many.
commands=$(mktemp -d)
trap 'rm -f "$report"; rm -rf "$commands"' EXIT
printf 'break *0x00100000\ncontinue\n' > "$commands/one"
{ for ((i = 0; i < 5000; ++i)); do printf 'break *0x%08x\n' $((0x100000 + 4 * i)); done; echo continue; } > "$commands/many"
printf 'watch *0x00fff000\ncontinue\n' > "$commands/watch"
echo
echo "watched runs against a plain one: median of $runs runs each, alternating"
printf "%-10s %-22s %10s %10s %7s\n" program mode ms "plain ms" ratio
for name in arith copy calls sort; do
  source=$here/$name.s
  for mode in stats one many watch trace; do
    case $mode in
      stats) label="--stats";                 args=(--stats "$source");                         plain=("$source") ;;
      one)   label="debug, 1 breakpoint";     args=(--debug-commands "$commands/one" "$source");  plain=("$source") ;;
      many)  label="debug, 5000 breakpoints"; args=(--debug-commands "$commands/many" "$source"); plain=("$source") ;;
      watch) label="debug, watch *ADDR";      args=(--debug-commands "$commands/watch" "$source"); plain=("$source") ;;
      trace) label="--trace, 2M steps";       args=(--max-steps=2000000 --trace=/dev/null "$source"); plain=(--max-steps=2000000 "$source") ;;
    esac
    read -r t _ p < <("$measure" "$runs" "$run" "${args[@]}" --vs "$run" "${plain[@]}" 2>/dev/null)
    awk -v n="$name" -v l="$label" -v t="$t" -v p="$p" 'BEGIN { printf "%-10s %-22s %10.1f %10.1f %7.2f\n", n, l, t * 1000, p * 1000, t / p }'
  done
done
