; arith.s - a loop of register arithmetic: 7 instructions a turn, 15 million turns.
_start: LI      $t0, 15000000
loop:   ADDU    $t1, $t1, $t0
        XOR     $t2, $t2, $t1
        SLL     $t3, $t2, 3
        SUBU    $t4, $t3, $t1
        ORI     $t5, $t4, 0x55
        ADDIU   $t0, $t0, -1
        BNE     $t0, $zero, loop
        MOVE    $a0, $t5
        SYSCALL 1
        SYSCALL 10
