; factorial.s - n! by recursion, with the return address and n saved on the stack.
;
; fact takes n in $a0 and returns n! in $v0. The stack grows down from STACK. Every immediate
; is below 0x8000 and none is negative, so the program means the same whether the processor
; extends immediates with their sign or with zeros.

STACK:  EQU     0x7000

_start: LI      $sp, STACK
        LI      $a0, 6
        JAL     fact
        MOVE    $a0, $v0        ; print the result
        SYSCALL 1
        SYSCALL 10

fact:   SUBIU   $sp, $sp, 8     ; room for $ra and n
        SW      $ra, 4($sp)
        SW      $a0, 0($sp)
        LI      $t0, 2
        BGE     $a0, $t0, recur ; n >= 2: n * (n - 1)!
        LI      $v0, 1          ; 0! = 1! = 1
        B       done
recur:  SUBIU   $a0, $a0, 1
        JAL     fact
        LW      $a0, 0($sp)
        MULT    $a0, $v0
        MFLO    $v0
done:   LW      $ra, 4($sp)
        ADDIU   $sp, $sp, 8
        JR      $ra
