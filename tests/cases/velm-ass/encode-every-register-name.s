; Every register name, in either letter case and with or without '$', as rd, rs and rt.
        OR $zero, $zero, $zero
;; image: 00 00 00 25
        OR AT, AT, AT
;; image: 00 21 08 25
        OR $V0, $V0, $V0
;; image: 00 42 10 25
        OR v1, v1, v1
;; image: 00 63 18 25
        OR $A0, $A0, $A0
;; image: 00 84 20 25
        OR A1, A1, A1
;; image: 00 a5 28 25
        OR $a2, $a2, $a2
;; image: 00 c6 30 25
        OR A3, A3, A3
;; image: 00 e7 38 25
        OR $T0, $T0, $T0
;; image: 01 08 40 25
        OR t1, t1, t1
;; image: 01 29 48 25
        OR $T2, $T2, $T2
;; image: 01 4a 50 25
        OR T3, T3, T3
;; image: 01 6b 58 25
        OR $t4, $t4, $t4
;; image: 01 8c 60 25
        OR T5, T5, T5
;; image: 01 ad 68 25
        OR $T6, $T6, $T6
;; image: 01 ce 70 25
        OR t7, t7, t7
;; image: 01 ef 78 25
        OR $S0, $S0, $S0
;; image: 02 10 80 25
        OR S1, S1, S1
;; image: 02 31 88 25
        OR $s2, $s2, $s2
;; image: 02 52 90 25
        OR S3, S3, S3
;; image: 02 73 98 25
        OR $S4, $S4, $S4
;; image: 02 94 a0 25
        OR s5, s5, s5
;; image: 02 b5 a8 25
        OR $S6, $S6, $S6
;; image: 02 d6 b0 25
        OR S7, S7, S7
;; image: 02 f7 b8 25
        OR $t8, $t8, $t8
;; image: 03 18 c0 25
        OR T9, T9, T9
;; image: 03 39 c8 25
        OR $K0, $K0, $K0
;; image: 03 5a d0 25
        OR k1, k1, k1
;; image: 03 7b d8 25
        OR $GP, $GP, $GP
;; image: 03 9c e0 25
        OR SP, SP, SP
;; image: 03 bd e8 25
        OR $fp, $fp, $fp
;; image: 03 de f0 25
        OR S8, S8, S8
;; image: 03 de f0 25
        OR $RA, $RA, $RA
;; image: 03 ff f8 25
        OR r0, r0, r0
;; image: 00 00 00 25
        OR $R1, $R1, $R1
;; image: 00 21 08 25
        OR R2, R2, R2
;; image: 00 42 10 25
        OR $r3, $r3, $r3
;; image: 00 63 18 25
        OR R4, R4, R4
;; image: 00 84 20 25
        OR $R5, $R5, $R5
;; image: 00 a5 28 25
        OR r6, r6, r6
;; image: 00 c6 30 25
        OR $R7, $R7, $R7
;; image: 00 e7 38 25
        OR R8, R8, R8
;; image: 01 08 40 25
        OR $r9, $r9, $r9
;; image: 01 29 48 25
        OR R10, R10, R10
;; image: 01 4a 50 25
        OR $R11, $R11, $R11
;; image: 01 6b 58 25
        OR r12, r12, r12
;; image: 01 8c 60 25
        OR $R13, $R13, $R13
;; image: 01 ad 68 25
        OR R14, R14, R14
;; image: 01 ce 70 25
        OR $r15, $r15, $r15
;; image: 01 ef 78 25
        OR R16, R16, R16
;; image: 02 10 80 25
        OR $R17, $R17, $R17
;; image: 02 31 88 25
        OR r18, r18, r18
;; image: 02 52 90 25
        OR $R19, $R19, $R19
;; image: 02 73 98 25
        OR R20, R20, R20
;; image: 02 94 a0 25
        OR $r21, $r21, $r21
;; image: 02 b5 a8 25
        OR R22, R22, R22
;; image: 02 d6 b0 25
        OR $R23, $R23, $R23
;; image: 02 f7 b8 25
        OR r24, r24, r24
;; image: 03 18 c0 25
        OR $R25, $R25, $R25
;; image: 03 39 c8 25
        OR R26, R26, R26
;; image: 03 5a d0 25
        OR $r27, $r27, $r27
;; image: 03 7b d8 25
        OR R28, R28, R28
;; image: 03 9c e0 25
        OR $R29, $R29, $R29
;; image: 03 bd e8 25
        OR r30, r30, r30
;; image: 03 de f0 25
        OR $R31, $R31, $R31
;; image: 03 ff f8 25
        OR $0, $0, $0
;; image: 00 00 00 25
        OR $1, $1, $1
;; image: 00 21 08 25
        OR $2, $2, $2
;; image: 00 42 10 25
        OR $3, $3, $3
;; image: 00 63 18 25
        OR $4, $4, $4
;; image: 00 84 20 25
        OR $5, $5, $5
;; image: 00 a5 28 25
        OR $6, $6, $6
;; image: 00 c6 30 25
        OR $7, $7, $7
;; image: 00 e7 38 25
        OR $8, $8, $8
;; image: 01 08 40 25
        OR $9, $9, $9
;; image: 01 29 48 25
        OR $10, $10, $10
;; image: 01 4a 50 25
        OR $11, $11, $11
;; image: 01 6b 58 25
        OR $12, $12, $12
;; image: 01 8c 60 25
        OR $13, $13, $13
;; image: 01 ad 68 25
        OR $14, $14, $14
;; image: 01 ce 70 25
        OR $15, $15, $15
;; image: 01 ef 78 25
