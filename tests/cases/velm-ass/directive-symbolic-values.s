big:    EQU 0x10000
count:  EQU 2
place:  EQU 24
        LI $t0, big
        DS count
        ORG place
        DC _start
        DC 0x11
;; image: 3c 08 00 01  35 08 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00
;; image: 00 00 00 00  00 00 00 11
