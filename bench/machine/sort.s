; sort.s - insertion sort of 8000 pseudo-random words: branches that go either way.
_start: LI      $s0, 0x100000   ; the array
        LI      $s1, 8000       ; its length
        LI      $t0, 12345      ; the seed
        LI      $t9, 1103515245
        MOVE    $t1, $zero
fill:   MULTU   $t0, $t9
        MFLO    $t0
        ADDIU   $t0, $t0, 12345
        SLL     $t2, $t1, 2
        ADDU    $t2, $t2, $s0
        SRL     $t3, $t0, 8
        SW      $t3, 0($t2)
        ADDIU   $t1, $t1, 1
        BNE     $t1, $s1, fill

        LI      $t1, 1
outer:  SLL     $t2, $t1, 2
        ADDU    $t2, $t2, $s0   ; the place of a[i]
        LW      $t3, 0($t2)     ; the key
inner:  BEQ     $t2, $s0, place
        LW      $t4, -4($t2)
        SLTU    $t5, $t3, $t4
        BEQ     $t5, $zero, place
        SW      $t4, 0($t2)
        SUBIU   $t2, $t2, 4
        B       inner
place:  SW      $t3, 0($t2)
        ADDIU   $t1, $t1, 1
        BNE     $t1, $s1, outer

        MOVE    $t1, $zero      ; check the order: status 1 if two words are out of it
        SUBIU   $s1, $s1, 1
check:  LW      $t3, 0($s0)
        LW      $t4, 4($s0)
        SLTU    $t5, $t4, $t3
        BNE     $t5, $zero, wrong
        ADDIU   $s0, $s0, 4
        ADDIU   $t1, $t1, 1
        BNE     $t1, $s1, check
        SYSCALL 10
wrong:  LI      $a0, 1
        SYSCALL 17
