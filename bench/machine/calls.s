; calls.s - Fibonacci by recursion: a deep chain of calls, each saving $ra on the stack.
_start: LI      $a0, 33
        JAL     fib
        MOVE    $a0, $v0
        SYSCALL 1
        SYSCALL 10

fib:    LI      $t0, 2
        SLT     $t1, $a0, $t0
        BEQ     $t1, $zero, rec
        MOVE    $v0, $a0        ; fib(0) = 0, fib(1) = 1
        JR      $ra
rec:    SUBIU   $sp, $sp, 12
        SW      $ra, 8($sp)
        SW      $a0, 4($sp)
        SUBIU   $a0, $a0, 1
        JAL     fib
        SW      $v0, 0($sp)
        LW      $a0, 4($sp)
        SUBIU   $a0, $a0, 2
        JAL     fib
        LW      $t0, 0($sp)
        ADDU    $v0, $v0, $t0
        LW      $ra, 8($sp)
        ADDIU   $sp, $sp, 12
        JR      $ra
