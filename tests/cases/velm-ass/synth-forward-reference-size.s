        LI $t0, small
        LI $t0, big
        DC after
small:  EQU 100
big:    EQU 0x10000
after:  DC 0
;; stdout: Line 2: Forward reference changes the size of this line !
;; stdout: Assembly error in Pass #2
;; image: 24 08 00 64  3c 08 00 01  35 08 00 00  00 00 00 0c  00 00 00 00
;; exit: 1
