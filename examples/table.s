; table.s - a jump table at a fixed address, with named constants.
;
; The code stands at 0; the table is placed at TABLE with ORG, so its address does not move
; when the code above it grows.

TABLE:  EQU     0x100
CHOICE: EQU     2               ; which handler to run

_start: LI      $t0, CHOICE
        SLL     $t0, $t0, 2     ; times 4, the bytes of an entry
        LA      $t1, TABLE
        ADDU    $t1, $t1, $t0
        LW      $t2, 0($t1)     ; the handler's address
        JR      $t2

zero:   LI      $v0, 100
        SYSCALL 10
one:    LI      $v0, 101
        SYSCALL 10
two:    LI      $v0, 102
        SYSCALL 10

        ORG     TABLE
handlers:
        DC      zero
        DC      one
        DC      two
        DC      0xFFFFFFFF      ; end of the table
