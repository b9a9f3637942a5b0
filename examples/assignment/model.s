; A model solution of sum.toml: reads a count and as many numbers, prints their sum.
_start: SYSCALL 5               ; the count
        MOVE    $s0, $v0
        LA      $s1, list
        MOVE    $s2, $zero
read:   BEQ     $s2, $s0, add   ; all read
        SYSCALL 5
        SW      $v0, 0($s1)
        ADDIU   $s1, $s1, 4
        ADDIU   $s2, $s2, 1
        J       read
add:    MOVE    $a0, $s0
        JAL     sum
        MOVE    $a0, $v0
        SYSCALL 1               ; the sum
        LI      $a0, 10
        SYSCALL 11              ; and a newline
        SYSCALL 10

; sum: the sum of the first $a0 words at list, in $v0. Uses only $t0 and $t1.
sum:    MOVE    $v0, $zero
        LA      $t0, list
next:   BLEZ    $a0, done
        LW      $t1, 0($t0)
        ADDU    $v0, $v0, $t1
        ADDIU   $t0, $t0, 4
        ADDIU   $a0, $a0, -1
        J       next
done:   JR      $ra

list:   DS      64
