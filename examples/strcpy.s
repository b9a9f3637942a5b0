; strcpy.s - copy a string byte by byte, then count how long it was.

_start: LA      $a0, copy       ; destination
        LA      $a1, text       ; source
        MOVE    $v0, $zero      ; length so far
next:   LB      $t0, 0($a1)
        SB      $t0, 0($a0)
        BLE     $t0, $zero, end ; the NUL (or a byte above 127) ends it
        ADDIU   $a0, $a0, 1
        ADDIU   $a1, $a1, 1
        ADDIU   $v0, $v0, 1
        B       next
end:    LI      $t1, 64
        BLT     $v0, $t1, fits
        BREAK   1               ; longer than the room for it
fits:   SYSCALL 10

text:   DB      "copy me\tplease\n"
copy:   DS      16              ; 64 bytes of room
