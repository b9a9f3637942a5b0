        NOP
_start: NOP
Loop:   DC _start
        DC loop
;; stdout: Unknown symbol: 'loop' Line 4: operand #1 unsuitable!
;; stdout: Assembly error in Pass #2
;; image: 00 00 00 00  00 00 00 00  00 00 00 04  00 00 00 00
;; exit: 1
