        MOVE R8, R9
        NOP
        LI R8, 0
        LI R8, 65535
        LI R8, 32768
        LI R8, 65536
        LI R8, -1
        LI R8, 0x12345678
        LA R8, 0x12345678
        LA $t0, here
here:   LI $t0, here
;; image: 01 20 40 21  00 00 00 00  24 08 00 00  24 08 ff ff  24 08 80 00
;; image: 3c 08 00 01  35 08 00 00  3c 08 ff ff  35 08 ff ff  3c 08 12 34  35 08 56 78
;; image: 3c 08 12 34  35 08 56 78  24 08 00 38  24 08 00 38
