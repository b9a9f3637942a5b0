" :compiler velm, then :make: velm-list assembles the file and reports FILE:LINE: error:,
" warning: and note: lines (with a column after the line where it gives one), which the
" quickfix list jumps to; the source and caret lines after each are passed over.
if exists("current_compiler")
  finish
endif
let current_compiler = "velm"
CompilerSet makeprg=velm-list\ -o\ /dev/null\ %
CompilerSet errorformat=%f:%l:%c:\ %trror:\ %m,%f:%l:%c:\ %tarning:\ %m,%f:%l:%c:\ %tote:\ %m,%f:%l:\ %trror:\ %m,%f:%l:\ %tarning:\ %m,%-G%.%#
