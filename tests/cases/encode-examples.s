        ADD     R3, R1, R2
        SLL     R1, R2, 4
        SLL     R1, R2, 36
        SRLV    R1, R2, R3
        JR      R31
        JALR    R31, R4
        MFHI    R2
        MTLO    R5
        MULT    R4, R5
        SYSCALL 0
        BREAK   5
        BREAK   0x100000
here:   BEQ     R8, R0, here
        BEQ     R8, R0, ahead
        BEQ     R8, R0, here
ahead:  BGEZAL  R4, later
        BLTZ    R4, later2
self:   BLEZ    R4, self
later:  BGTZ    R4, here
later2: J       0x400
        JAL     0x400
        J       0x402
        J       0x10000004
        ADDIU   R8, R9, -1
        ADDI    R8, R9, 5
        LUI     R8, 0x1234
        LW      R8, 4(R29)
        SW      R31, -8(R29)
        LB      R2, 0(R4)
        BNE     R8, R9, 0x174
;; image: 00 22 18 20  00 02 09 00  00 02 09 00  00 62 08 06  03 e0 00 08  00 80 f8 09
;; image: 00 00 10 10  00 a0 00 13  00 85 00 18  00 00 00 0c  00 00 01 4d  00 00 00 0d
;; image: 11 00 00 00  11 00 00 08  11 00 ff f8  04 91 00 0c  04 80 00 0c  18 80 00 00
;; image: 1c 80 ff e8  08 00 01 00  0c 00 01 00  08 00 01 00  08 00 00 01  25 28 ff ff
;; image: 21 28 00 05  3c 08 12 34  8f a8 00 04  af bf ff f8  80 82 00 00  15 09 01 00
