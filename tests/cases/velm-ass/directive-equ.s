        EQU 5
SIZE:   EQU 100
        DC SIZE
        DC _start
A:
        EQU 7
X:      EQU 1
Y:      EQU 2
        DC A
        DC X
        DC Y
;; image: 00 00 00 64  00 00 00 05  00 00 00 07  00 00 00 01  00 00 00 02
