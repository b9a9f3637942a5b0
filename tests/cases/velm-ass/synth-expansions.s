        MOVE R8, R9
;; image: 01 20 40 21
        NOP
;; image: 00 00 00 00
        LI R8, 0
;; image: 24 08 00 00
        LI R8, 65535
;; image: 24 08 ff ff
        LI R8, 32768
;; image: 24 08 80 00
        LI R8, 65536
;; image: 3c 08 00 01
;; image: 35 08 00 00
        LI R8, -1
;; image: 3c 08 ff ff
;; image: 35 08 ff ff
        LI R8, 0x12345678
;; image: 3c 08 12 34
;; image: 35 08 56 78
        LA R8, 0x12345678
;; image: 3c 08 12 34
;; image: 35 08 56 78
        LA $t0, here
;; image: 24 08 00 38
here:   LI $t0, here
;; image: 24 08 00 38
