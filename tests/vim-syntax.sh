#!/usr/bin/env bash
# Vim, in batch mode, detects an example as Velm, loads the syntax and the compiler file, and
# says nothing else. Skipped where vim is not installed.
#   tests/vim-syntax.sh SOURCE
set -euo pipefail
top=$1
if ! command -v vim >/dev/null; then
  echo "vim is not installed: skipped"
  exit 0
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/check.vim" <<VIM
set rtp^=$top/editors/vim
filetype on
syntax on
edit $top/examples/sum.s
redir! > $dir/said
echo &filetype
echo exists("b:current_syntax") ? b:current_syntax : "none"
compiler velm
echo &makeprg
redir END
qa!
VIM
vim -Nu NONE -i NONE -es -S "$dir/check.vim" </dev/null > "$dir/output" 2>&1 || true
said=$(tr -s '\n' ' ' < "$dir/said" | sed 's/ *$//')
[ "$said" = " velm velm velm-list -o /dev/null %" ] || { echo "vim said: '$said'"; cat "$dir/output"; exit 1; }
[ ! -s "$dir/output" ] || { echo "vim printed:"; cat "$dir/output"; exit 1; }
echo "vim syntax: ok"
