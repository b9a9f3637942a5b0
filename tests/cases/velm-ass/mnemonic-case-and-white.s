        add R3, R1, R2
        Add R3, R1, R2
        ADD	R3,	R1,	R2
        nop
        jal 0x400
        org 24
        Org 24
        bltzal R4, 0
;; image: 00 22 18 20  00 22 18 20  00 22 18 20  00 00 00 00  0c 00 01 00
;; image: 00 00 00 00  04 90 ff e8
