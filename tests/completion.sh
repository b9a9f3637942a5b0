#!/usr/bin/env bash
# The bash completion offers sources to velm-ass and velm-list, any file to velm-dump and
# velm-dis, and the options and warning kinds of the new programs.
#   tests/completion.sh SOURCE
set -euo pipefail
top=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"
touch a.s b.s c.img
source "$top/editors/bash/velm"
# Outside a completion, compopt only records what the function asked for.
compopt() { [ "$*" = "-o nospace" ] && nospace="(no space)"; }
offer() {  # command word... ; prints the sorted offers for the last word, and "(no space)" when
           # no blank is to follow the one offer
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  local f=_${1//-/_} nospace=
  "$f"
  printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
  printf '%s' "$nospace"
}
check() {  # expected actual
  [ "$1" = "$2" ] || { echo "expected '$1', got '$2'"; exit 1; }
}
check "a.s b.s " "$(offer velm-ass '')"
check "a.s b.s c.img " "$(offer velm-ass a.s '')"
check "a.s b.s c.img " "$(offer velm-dump '')"
check "--addresses " "$(offer velm-dis --a)"
check "a.s b.s c.img " "$(offer velm-dis -o '')"
check "-Wno-shift -Wno-suffix " "$(offer velm-list -Wno-s)"
check "a.s b.s " "$(offer velm-list -Werror '')"
# An option that takes its value after '=', or a prefix of further words, gets no space.
check "--output= (no space)" "$(offer velm-dis --ou)"
check "--output= (no space)" "$(offer velm-list --out)"
check "-Wno- -Wno-error= " "$(offer velm-list -Wn)"
check "-Wno-shift " "$(offer velm-list -Wno-sh)"
check "--addresses " "$(offer velm-dis --addr)"
# Bash hands --output=FILE over as three words; the file after '=' is completed.
check "a.s b.s c.img " "$(offer velm-dis --output =)"
check "c.img " "$(offer velm-dis --output = c)"
check "a.s " "$(offer velm-list --image = a)"
check "-Werror -Werror= " "$(offer velm-list -Werr)"
check "-Wno-error= -Wno-extension " "$(offer velm-list -Wno-e)"
check "-Wno-error= (no space)" "$(offer velm-list -Wno-er)"
check "extension " "$(offer velm-list -Werror = ext)"
check "jump " "$(offer velm-list -Wno-error = ju)"
check "always auto " "$(offer velm-list --color = a)"
check "sarif " "$(offer velm-list --diagnostics-format = s)"
check "-Werror=extension " "$(offer velm-list -Werror=ext)"
check "--debug --debug-commands --delay-slots --dump-memory " "$(offer velm-run --d)"
check " " "$(offer velm-run --memory '')"   # a size: nothing to offer
check "a.s b.s c.img " "$(offer velm-run --stats '')"
check "--debug --debug-commands " "$(offer velm-run --deb)"
check "a.s b.s c.img " "$(offer velm-run --debug-commands '')"
touch t.toml
check "t.toml " "$(offer velm-test '')"
check "t.toml " "$(offer velm-test --format=json '')"
check "a.s b.s " "$(offer velm-test t.toml '')"
check "a.s b.s " "$(offer velm-test -j 4 t.toml a.s '')"
check "t.toml " "$(offer velm-test --shard 1/3 '')"
check "gradescope " "$(offer velm-test --format = g)"
check "--format=json --format=junit " "$(offer velm-test --format=j)"
check "--shard= (no space)" "$(offer velm-test --sh)"
check "--stdio " "$(offer velm-lsp --s)"
for w in velm-ass velm-dump velm-dis velm-list velm-run velm-test velm-lsp; do
  complete -p "$w" >/dev/null
done
echo "completion: ok"
