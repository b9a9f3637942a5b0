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

# A string ends at its quote, at the end of its line, or where a comment begins (also inside it).
printf 'x:      DB "a;b"\n        DB "abc\n        NOP\n        DB "d\\"e" ; f\n' > "$dir/strings.velm"
cat > "$dir/strings.vim" <<VIM
set rtp^=$top/editors/vim
filetype on
syntax on
edit $dir/strings.velm
redir! > $dir/said
for [l, c] in [[1, 13], [1, 15], [3, 9], [4, 16], [4, 20]]
  echo synIDattr(synID(l, c, 1), "name")
endfor
redir END
qa!
VIM
vim -Nu NONE -i NONE -es -S "$dir/strings.vim" </dev/null >/dev/null 2>&1 || true
said=$(tr -s '\n' ' ' < "$dir/said")
[ "$said" = " velmString velmComment velmSynthetic velmString velmComment" ] || { echo "vim's string colours: '$said'"; exit 1; }

# A *.s file is Velm when one of its first 200 lines has a word only Velm has as its mnemonic.
detected() {  # source text; prints the file type Vim gives it as a .s file
  printf "$1" > "$dir/t.s"
  printf 'set rtp^=%s/editors/vim\nfiletype on\nedit %s/t.s\nredir! > %s/said\nsilent echo &filetype\nredir END\nqa!\n' \
    "$top" "$dir" "$dir" > "$dir/detect.vim"
  vim -Nu NONE -i NONE -es -S "$dir/detect.vim" </dev/null >/dev/null 2>&1 || true
  tr -d '\n' < "$dir/said"
}
while IFS='|' read -r want text; do
  got=$(detected "$text")
  [ "$got" = "$want" ] || { echo "vim took '$text' for '$got', not '$want'"; exit 1; }
done <<'CASES'
velm|fact:   SUBIU   $sp, $sp, 8\n
velm|        subi $t0, $t0, 1\n
velm|copy:DS 16\n
velm|        org 0x100\n
velm|COUNT:  EQU     5               ; words\n
velm|        DC\t3\n
velm|        ADDIU $t0, $t0, 1\n        J start\n        DB "x"\n
asm|        ADDIU $t0, $t0, 1\n        J start\n
asm|        .globl main\nmain:   movl %eax, %ebx\n
asm|        .org 0x100\n        .ds 4\n
asm|; DS and EQU in a comment\n        nop\n
asm|dsx:    nop\n        orgy\n
CASES
echo "vim syntax: ok"
