" Velm sources: *.velm, and a *.s file with a word only Velm has in its first 200 lines: a
" directive written without a dot (ORG, EQU, DC, DS, DB) or SUBI/SUBIU, as a line's mnemonic,
" after a label or not. Vim has taken the *.s file for another assembly by then, and that
" file type's plugin leaves b:did_ftplugin behind without a way to undo it: it goes, so that
" Velm's plugin loads.
autocmd BufRead,BufNewFile *.velm setfiletype velm
autocmd BufRead,BufNewFile *.s
      \ if match(getline(1, 200), '\c^\s*\([^ \t;#:]\+:\)\=\s*\(ORG\|EQU\|DC\|DS\|DB\|SUBIU\=\)\(\s\|$\|[;#]\)') >= 0
      \ | unlet! b:did_ftplugin | set filetype=velm | endif
