" Velm sources: comments start with ';' (or '#'), and :make runs velm-list on the file, whose
" errors and warnings fill the quickfix list.
if exists("b:did_ftplugin")
  finish
endif
let b:did_ftplugin = 1

setlocal comments=:;,:# commentstring=;\ %s
compiler velm

let b:undo_ftplugin = "setlocal comments< commentstring< makeprg< errorformat< | unlet! b:current_compiler"
