; hello.s - print a greeting, then stop.
; The system calls used here: SYSCALL 4 prints the string at $a0, SYSCALL 10 stops.

_start: LA      $a0, greeting   ; the address of the text
        SYSCALL 4
        SYSCALL 10

greeting:
        DB      "Hello, Velm!\n"
