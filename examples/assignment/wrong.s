; A wrong solution of sum.toml: it keeps its total in $s0 and never puts it back, forgets the
; newline and loops one word too far.
_start: SYSCALL 5
        MOVE    $s0, $v0
        LA      $s1, list
        MOVE    $s2, $zero
read:   BEQ     $s2, $s0, add
        SYSCALL 5
        SW      $v0, 0($s1)
        ADDIU   $s1, $s1, 4
        ADDIU   $s2, $s2, 1
        J       read
add:    MOVE    $a0, $s0
        JAL     sum
        MOVE    $a0, $v0
        SYSCALL 1
        SYSCALL 10

sum:    MOVE    $s0, $zero
        LA      $t0, list
next:   BLTZ    $a0, done
        LW      $t1, 0($t0)
        ADDU    $s0, $s0, $t1
        ADDIU   $t0, $t0, 4
        ADDIU   $a0, $a0, -1
        J       next
done:   MOVE    $v0, $s0
        JR      $ra

list:   DS      64
