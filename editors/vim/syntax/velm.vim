" Vim syntax for Velm assembly: mnemonics, register names, directives, labels, numbers, strings
" and comments. Mnemonics and register names match in any letter case.
if exists("b:current_syntax")
  finish
endif
syntax case ignore

syntax keyword velmInstruction SLL SRL SRA SLLV SRLV SRAV JR JALR SYSCALL BREAK MFHI MTHI MFLO MTLO MULT MULTU DIV DIVU ADD ADDU SUB SUBU AND OR XOR NOR SLT SLTU BLTZ BGEZ BLTZAL BGEZAL J JAL BEQ BNE BLEZ BGTZ ADDI ADDIU SUBI SUBIU ANDI ORI XORI LUI LB LH LWL LW LBU LHU LWR SB SH SWL SW SWR
syntax keyword velmSynthetic MOVE NOP LI LA B BLT BGT BLE BGE
syntax keyword velmDirective ORG EQU DC DS DB
syntax match velmRegister "\$\?\<\(zero\|at\|v[01]\|a[0-3]\|t[0-9]\|s[0-8]\|k[01]\|gp\|sp\|fp\|ra\|r[12][0-9]\|r3[01]\|r[0-9]\)\>"
syntax match velmRegister "\$\(1[0-5]\|[0-9]\)\>"
syntax match velmNumber "[-+]\?\<\(0[xX]\x\+\|\d\+\)\>"
syntax match velmLabel "^[^ \t;#:]\+:"
" A comment begins at the first ; or #, also inside a string.
syntax region velmString start=+"+ skip=+\\[^;#]+ end=+"\|[;#]\@=+ oneline
syntax match velmComment "[;#].*$"

highlight default link velmInstruction Statement
highlight default link velmSynthetic Statement
highlight default link velmDirective PreProc
highlight default link velmRegister Identifier
highlight default link velmNumber Number
highlight default link velmLabel Label
highlight default link velmString String
highlight default link velmComment Comment

let b:current_syntax = "velm"
