        LA $t0, data
        LI $t1, limit
        J main
main:   NOP
limit:  EQU 0xffff
data:   DC 1
;; image: 24 08 00 10  24 09 ff ff  08 00 00 03  00 00 00 00  00 00 00 01
