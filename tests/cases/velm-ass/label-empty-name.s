        NOP
: NOP
        J
        LW $t0, ($sp)
;; image: 00 00 00 00  00 00 00 00  08 00 00 01  8f a8 00 04
