; copy.s - copy 64 KB word by word, 1100 times: 6 instructions a word.
_start: LI      $s0, 1100
again:  LI      $a0, 0x100000   ; from
        LI      $a1, 0x200000   ; to
        LI      $t0, 16384      ; words
copy:   LW      $t1, 0($a0)
        SW      $t1, 0($a1)
        ADDIU   $a0, $a0, 4
        ADDIU   $a1, $a1, 4
        SUBIU   $t0, $t0, 1
        BNE     $t0, $zero, copy
        SUBIU   $s0, $s0, 1
        BNE     $s0, $zero, again
        SYSCALL 10
