" Velm sources: *.velm, and a *.s file whose first lines use a directive only Velm has.
autocmd BufRead,BufNewFile *.velm setfiletype velm
autocmd BufRead,BufNewFile *.s
      \ if match(getline(1, 200), '\c^\s*\(\S\+:\)\=\s*\(DB\|DC\|DS\|EQU\)\s') >= 0 | set filetype=velm | endif
