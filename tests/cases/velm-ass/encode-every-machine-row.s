; Every machine row assembled from source once, with operands that tell its fields apart.
; The shift amount 33 keeps its low 5 bits and leaves rd (even) alone.
        SLL $t0, $t1, 33
;; image: 00 09 40 40
        SRL $t2, $t3, 31
;; image: 00 0b 57 c2
        SRA $t4, $t5, 7
;; image: 00 0d 61 c3
        SLLV $t0, $t1, $t2
;; image: 01 49 40 04
        SRLV $t0, $t1, $t2
;; image: 01 49 40 06
        SRAV $t0, $t1, $t2
;; image: 01 49 40 07
        JR $ra
;; image: 03 e0 00 08
        JALR $t0, $t1
;; image: 01 20 40 09
        SYSCALL 0x12345
;; image: 00 48 d1 4c
        BREAK 1
;; image: 00 00 00 4d
        MFHI $t0
;; image: 00 00 40 10
        MTHI $t1
;; image: 01 20 00 11
        MFLO $t2
;; image: 00 00 50 12
        MTLO $t3
;; image: 01 60 00 13
        MULT $t0, $t1
;; image: 01 09 00 18
        MULTU $t0, $t1
;; image: 01 09 00 19
        DIV $t0, $t1
;; image: 01 09 00 1a
        DIVU $t0, $t1
;; image: 01 09 00 1b
        ADD $t0, $t1, $t2
;; image: 01 2a 40 20
        ADDU $t0, $t1, $t2
;; image: 01 2a 40 21
        SUB $t0, $t1, $t2
;; image: 01 2a 40 22
        SUBU $t0, $t1, $t2
;; image: 01 2a 40 23
        AND $t0, $t1, $t2
;; image: 01 2a 40 24
        OR $t0, $t1, $t2
;; image: 01 2a 40 25
        XOR $t0, $t1, $t2
;; image: 01 2a 40 26
        NOR $t0, $t1, $t2
;; image: 01 2a 40 27
        SLT $t0, $t1, $t2
;; image: 01 2a 40 2a
        SLTU $t0, $t1, $t2
;; image: 01 2a 40 2b
        BLTZ $t1, _start
;; image: 05 20 ff 90
        BGEZ $t1, _start
;; image: 05 21 ff 8c
        BLTZAL $t1, _start
;; image: 05 30 ff 88
        BGEZAL $t1, _start
;; image: 05 31 ff 84
        J end
;; image: 08 00 00 3a
        JAL end
;; image: 0c 00 00 3a
        BEQ $t0, $t1, _start
;; image: 11 09 ff 78
        BNE $t0, $t1, _start
;; image: 15 09 ff 74
        BLEZ $t2, _start
;; image: 19 40 ff 70
        BGTZ $t2, _start
;; image: 1d 40 ff 6c
        ADDI $t0, $t1, -2
;; image: 21 28 ff fe
        ADDIU $t0, $t1, -2
;; image: 25 28 ff fe
        SUBI $t0, $t1, -2
;; image: 29 28 ff fe
        SUBIU $t0, $t1, -2
;; image: 2d 28 ff fe
        ANDI $t0, $t1, -2
;; image: 31 28 ff fe
        ORI $t0, $t1, -2
;; image: 35 28 ff fe
        XORI $t0, $t1, -2
;; image: 39 28 ff fe
        LUI $t0, 0x1234
;; image: 3c 08 12 34
        LB $t0, -4($sp)
;; image: 83 a8 ff fc
        LH $t0, -4($sp)
;; image: 87 a8 ff fc
        LWL $t0, -4($sp)
;; image: 8b a8 ff fc
        LW $t0, -4($sp)
;; image: 8f a8 ff fc
        LBU $t0, -4($sp)
;; image: 93 a8 ff fc
        LHU $t0, -4($sp)
;; image: 97 a8 ff fc
        LWR $t0, -4($sp)
;; image: 9b a8 ff fc
        SB $t0, -4($sp)
;; image: a3 a8 ff fc
        SH $t0, -4($sp)
;; image: a7 a8 ff fc
        SWL $t0, -4($sp)
;; image: ab a8 ff fc
        SW $t0, -4($sp)
;; image: af a8 ff fc
        SWR $t0, -4($sp)
;; image: bb a8 ff fc
end:
