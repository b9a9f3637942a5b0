#!/usr/bin/env bash
# Three shards of velm-test under GNU parallel, joined in order, give byte for byte the output
# of one run over all the submissions, in JSON Lines and in Gradescope's form.
#   tests/shards.sh SOURCE VELM-TEST
set -euo pipefail
top=$1 velm_test=$2
if ! parallel --version 2>/dev/null | grep -q 'GNU parallel'; then
  echo "GNU parallel is not installed (Debian: apt-get install parallel): skipped"
  exit 0
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
export HOME=$dir     # parallel keeps its own files under the home folder
cp "$top/examples/assignment/sum.toml" course.toml
# Twenty submissions of every kind: right, wrong, not assembling, unreadable.
for i in $(seq 10 29); do
  case $((i % 4)) in
  0) cp "$top/examples/assignment/model.s" "s$i.s" ;;
  1) cp "$top/examples/assignment/wrong.s" "s$i.s" ;;
  2) { cat "$top/examples/assignment/model.s"; echo "  FROB"; } > "s$i.s" ;;
  3) ;;  # missing
  esac
done
seq 10 29 | sed 's/^/s/; s/$/.s/' > list.txt
for format in json gradescope; do
  status=0
  "$velm_test" --format=$format course.toml $(cat list.txt) > whole.out || status=$?
  [ $status -eq 1 ] || { echo "one run ended with status $status, not 1"; exit 1; }
  [ "$(wc -l < whole.out)" -eq 20 ] || { echo "one run wrote $(wc -l < whole.out) lines, not 20"; exit 1; }
  seq 1 3 | parallel --will-cite -k "'$velm_test' --format=$format -j 1 --shard {}/3 course.toml \$(cat list.txt); [ \$? -le 1 ]" > merged.out
  cmp whole.out merged.out || { echo "$format: the shards under parallel differ from one run"; exit 1; }
  # The same shards into files of their own, joined in shard order afterwards.
  seq 1 3 | parallel --will-cite "'$velm_test' --format=$format --shard {}/3 course.toml \$(cat list.txt) > shard-{}.out; [ \$? -le 1 ]"
  cat shard-1.out shard-2.out shard-3.out | cmp whole.out - || { echo "$format: the shards' files joined differ from one run"; exit 1; }
done
echo "shards: ok"
