; A BREAK in the middle: the debugger stops there and goes on.
_start: LI      $a0, 3
        BREAK   1
        ADDIU   $a0, $a0, 4
        SYSCALL 17
