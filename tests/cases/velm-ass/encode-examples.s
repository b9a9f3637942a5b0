        ADD     R3, R1, R2
;; image: 00 22 18 20
        SLL     R1, R2, 4
;; image: 00 02 09 00
        SLL     R1, R2, 36
;; image: 00 02 09 00
        SRLV    R1, R2, R3
;; image: 00 62 08 06
        JR      R31
;; image: 03 e0 00 08
        JALR    R31, R4
;; image: 00 80 f8 09
        MFHI    R2
;; image: 00 00 10 10
        MTLO    R5
;; image: 00 a0 00 13
        MULT    R4, R5
;; image: 00 85 00 18
        SYSCALL 0
;; image: 00 00 00 0c
        BREAK   5
;; image: 00 00 01 4d
        BREAK   0x100000
;; image: 00 00 00 0d
here:   BEQ     R8, R0, here
;; image: 11 00 00 00
        BEQ     R8, R0, ahead
;; image: 11 00 00 08
        BEQ     R8, R0, here
;; image: 11 00 ff f8
ahead:  BGEZAL  R4, later
;; image: 04 91 00 0c
        BLTZ    R4, later2
;; image: 04 80 00 0c
self:   BLEZ    R4, self
;; image: 18 80 00 00
later:  BGTZ    R4, here
;; image: 1c 80 ff e8
later2: J       0x400
;; image: 08 00 01 00
        JAL     0x400
;; image: 0c 00 01 00
        J       0x402
;; image: 08 00 01 00
        J       0x10000004
;; image: 08 00 00 01
        ADDIU   R8, R9, -1
;; image: 25 28 ff ff
        ADDI    R8, R9, 5
;; image: 21 28 00 05
        LUI     R8, 0x1234
;; image: 3c 08 12 34
        LW      R8, 4(R29)
;; image: 8f a8 00 04
        SW      R31, -8(R29)
;; image: af bf ff f8
        LB      R2, 0(R4)
;; image: 80 82 00 00
        BNE     R8, R9, 0x174
;; image: 15 09 01 00
