#!/usr/bin/env bash
# The benchmark: generates the inputs once into BUILD/bench-data, then times the programs
# against the floor of reading the same bytes, and prints one table.
#   bench/run.sh BUILD [RUNS]
# With BASELINE=path/to/another/velm-ass in the environment, the assembler's rows are timed for
# that one too, in the same run, and marked "before".
set -euo pipefail
build=${1:?usage: bench/run.sh BUILD [RUNS]}
runs=${2:-5}
data=$build/bench-data
mkdir -p "$data"
gen=$build/velm-gen
measure=$build/velm-measure
ass=$build/velm-ass
dump=$build/velm-dump
dis=$build/velm-dis
list=$build/velm-list

make_input() {  # name kind count
  [ -s "$data/$1" ] || "$gen" "$2" "$3" 7 > "$data/$1"
}

declare -A seconds
row() {  # label file program-args... ; the floor reads the input twice, as the two passes do
  local label=$1 file=$2; shift 2
  read -r t rss floor < <("$measure" "$runs" "$@" --vs cat "$file" "$file")
  seconds[$label]=$t
  local lines bytes
  lines=$(wc -l < "$file")
  bytes=$(stat -c %s "$file")
  awk -v l="$label" -v n="$lines" -v b="$bytes" -v t="$t" -v r="$rss" -v f="$floor" 'BEGIN {
    printf "%-22s %10d %9.1f %10.1f %12.0f %9.1f %8.1f %9.2f %7.1f\n",
      l, n, b / 1e6, t * 1000, n / t, b / 1e6 / t, r / 1024, f * 1000, t / f }'
}

make_input normal-1M.s normal 1000000
make_input normal-10M.s normal 10000000
make_input symbols-1M.s symbols 1000000
make_input symbols-10M.s symbols 10000000
make_input equ-1M.s equ 1000000
make_input errors-1M.s errors 1000000
make_input errors-10M.s errors 10000000
make_input crafted-200k.s crafted 200000
make_input symbols-200k.s symbols 200000
make_input symbols-100k.s symbols 100000
printf '        NOP\n' > "$data/one-line.s"
make_input image-100MB.img image 100000000
[ -s "$data/image-100MB.dump" ] || "$dump" "$data/image-100MB.img" "$data/image-100MB.dump"

echo "velm benchmark: nproc $(nproc), median of $runs runs; floor = cat FILE FILE > /dev/null"
printf "%-22s %10s %9s %10s %12s %9s %8s %9s %7s\n" input lines MB ms lines/s MB/s "RSS MB" "floor ms" ratio
assembler_rows="normal-1M normal-10M symbols-100k symbols-1M symbols-10M equ-1M errors-1M errors-10M one-line symbols-200k crafted-200k"
for name in $assembler_rows; do
  row "$name" "$data/$name.s" "$ass" "$data/$name.s" "$data/out.img"
done
if [ -n "${BASELINE:-}" ]; then
  for name in $assembler_rows; do
    row "$name before" "$data/$name.s" "$BASELINE" "$data/$name.s" "$data/out.img"
  done
fi

# The lister writes its listing to /dev/null; its floor is cat writing as many bytes there.
read -r t rss floor < <("$measure" "$runs" "$dump" "$data/image-100MB.img" /dev/null --vs cat "$data/image-100MB.dump")
awk -v t="$t" -v r="$rss" -v f="$floor" -v b="$(stat -c %s "$data/image-100MB.img")" 'BEGIN {
  printf "%-22s %10s %9.1f %10.1f %12s %9.1f %8.1f %9.2f %7.1f\n", "velm-dump 100MB", "-", b / 1e6, t * 1000, "-", b / 1e6 / t, r / 1024, f * 1000, t / f }'

# The disassembler against the lister on the same image, both to /dev/null: random bytes, and the
# image of the 10M-line program.
[ -s "$data/program.img" ] || "$ass" "$data/normal-10M.s" "$data/program.img"
for image in image-100MB program; do
  read -r t rss floor < <("$measure" "$runs" "$dis" -o /dev/null "$data/$image.img" --vs "$dump" "$data/$image.img" /dev/null)
  awk -v l="velm-dis $image" -v t="$t" -v r="$rss" -v f="$floor" -v b="$(stat -c %s "$data/$image.img")" 'BEGIN {
    printf "%-22s %10s %9.1f %10.1f %12s %9.1f %8.1f %9.2f %7.1f  (floor: velm-dump)\n", l, "-", b / 1e6, t * 1000, "-", b / 1e6 / t, r / 1024, f * 1000, t / f }'
done

# The listing tool against the assembler on the same 1M-line source, both to /dev/null, and the
# listing's warnings too.
read -r t rss floor < <("$measure" "$runs" "$list" -o /dev/null "$data/normal-1M.s" --vs "$ass" "$data/normal-1M.s" /dev/null 2>/dev/null)
awk -v t="$t" -v r="$rss" -v f="$floor" 'BEGIN {
  printf "%-22s %10s %9s %10.1f %12s %9s %8.1f %9.2f %7.1f  (floor: velm-ass)\n", "velm-list normal-1M", "-", "-", t * 1000, "-", "-", r / 1024, f * 1000, t / f }'

# The build path: velm-list --image with no listing. On normal-1M (whose ANDI, ORI and XORI of
# negative values draw warnings) it reads the file again with the listing's observer; on a quiet
# copy (those values made positive; no DB, EQU, ORG, DS or LI of a hexadecimal number), the run
# in parts stands. Against velm-ass on the same source, with one job and with all of them.
[ -s "$data/quiet-1M.s" ] || sed -E '/(ANDI|ORI|XORI)/s/, -([0-9]+)$/, \1/' "$data/normal-1M.s" |
  grep -v 'DB\|EQU\|ORG\|DS\|LI .*0x' > "$data/quiet-1M.s"
for input in normal-1M quiet-1M; do
  for jobs in 1 "$(nproc)"; do
    read -r t rss floor < <("$measure" "$runs" "$list" -j "$jobs" --no-listing --image "$data/out2.img" "$data/$input.s" --vs "$ass" "$data/$input.s" "$data/out.img" 2>/dev/null)
    awk -v l="list -j$jobs $input" -v t="$t" -v r="$rss" -v f="$floor" 'BEGIN {
      printf "%-22s %10s %9s %10.1f %12s %9s %8.1f %9.2f %7.2f  (floor: velm-ass)\n", l, "-", "-", t * 1000, "-", "-", r / 1024, f * 1000, t / f }'
  done
done

# Round trips: a 1 MB random image and the 1M-line program come back byte for byte.
head -c 1000000 "$data/image-100MB.img" > "$data/random-1MB.img"
"$ass" "$data/normal-1M.s" "$data/normal-1M.img"
for image in random-1MB normal-1M; do
  "$dis" -o "$data/$image.dis.s" "$data/$image.img"
  "$ass" "$data/$image.dis.s" "$data/$image.again.img"
  cmp -s "$data/$image.img" "$data/$image.again.img" || { echo "round trip of $image: the bytes differ"; exit 1; }
  echo "round trip of $image: $(stat -c %s "$data/$image.img") bytes, the same"
done

# Against a two-pass assembler of another kind: 64tass (Debian's package, installed here when
# missing and the benchmark runs as root) on a program of the same shape in its syntax
# (velm-gen peer), both on one core (taskset -c 0) and on all of them.
if ! command -v 64tass > /dev/null && [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y 64tass > "$data/apt.log" 2>&1 ||
    { apt-get update > "$data/apt.log" 2>&1 && DEBIAN_FRONTEND=noninteractive apt-get install -y 64tass >> "$data/apt.log" 2>&1; } || true
fi
if command -v 64tass > /dev/null && command -v taskset > /dev/null; then
  make_input peer-1M.s peer 1000000
  peer=(64tass -q -X --flat -Wno-wrap-pc -b -o "$data/peer.bin" "$data/peer-1M.s")
  read -r one _ peer_one < <("$measure" "$runs" taskset -c 0 "$ass" "$data/normal-1M.s" "$data/out.img" --vs taskset -c 0 "${peer[@]}")
  read -r all _ peer_all < <("$measure" "$runs" "$list" --no-listing --image "$data/out.img" "$data/quiet-1M.s" --vs "${peer[@]}")
  awk -v a="$one" -v b="$peer_one" -v c="$all" -v d="$peer_all" -v n="$(nproc)" 'BEGIN {
    printf "against 64tass on the same shape: velm-ass normal-1M on one core %.1f ms / %.1f ms = %.3f; velm-list quiet-1M on all %d cores %.1f ms / %.1f ms = %.3f\n",
      a * 1000, b * 1000, a / b, n, c * 1000, d * 1000, c / d }'
else
  echo "normal-1M against 64tass: skipped (64tass or taskset is not installed)"
fi

summary() {  # suffix: "" or " before"
  local s=$1
  awk -v c="${seconds[crafted-200k$s]}" -v s="${seconds[symbols-200k$s]}" -v l="$s" 'BEGIN {
    printf "crafted names against as many ordinary ones%s: %.2f times the time\n", l, c / s }'
  awk -v e="${seconds[equ-1M$s]}" -v n="${seconds[normal-1M$s]}" -v l="$s" 'BEGIN {
    printf "equ against normal at 1M lines%s: %.2f times the time\n", l, e / n }'
  awk -v a="${seconds[normal-10M$s]}" -v b="${seconds[normal-1M$s]}" -v c="${seconds[symbols-10M$s]}" -v d="${seconds[symbols-1M$s]}" \
      -v e="${seconds[errors-10M$s]}" -v f="${seconds[errors-1M$s]}" -v g="${seconds[symbols-100k$s]}" -v l="$s" 'BEGIN {
    printf "scaling time(10M)/time(1M)%s: normal %.2f, symbols %.2f, errors %.2f; symbols time(1M)/time(100k) %.2f\n",
      l, a / b, c / d, e / f, d / g }'
}
summary ""
[ -z "${BASELINE:-}" ] || summary " before"

echo
"$(dirname "$0")/machine/run.sh" "$build" "$runs"

echo
"$(dirname "$0")/grading/run.sh" "$build" "$runs"

if [ -x "$build/velm-parsers-bench" ]; then
  echo
  "$build/velm-parsers-bench" --benchmark_min_time=0.2 2>/dev/null | grep -E '^(BM_|Benchmark|-)'
fi
