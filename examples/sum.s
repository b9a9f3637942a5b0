; sum.s - add up an array of words and keep the total.
;
; Registers: $t0 walks the array, $t1 counts the words left, $v0 holds the sum.

COUNT:  EQU     5               ; words in the array

_start: LA      $t0, numbers    ; first word
        LI      $t1, COUNT
        MOVE    $v0, $zero
loop:   LW      $t2, 0($t0)     ; next word
        ADDU    $v0, $v0, $t2
        ADDIU   $t0, $t0, 4
        SUBIU   $t1, $t1, 1
        BNE     $t1, $zero, loop
        LA      $t3, total
        SW      $v0, 0($t3)     ; store the sum
        SYSCALL 10              ; stop

numbers:
        DC      3
        DC      14
        DC      15
        DC      92
        DC      -65
total:  DS      1               ; the result goes here
