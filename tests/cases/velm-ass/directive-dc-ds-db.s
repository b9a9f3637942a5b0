        DC 0x102
        DC -2
        DS 3
        DS 0
        DS -3
        DB ""
        DB "abc"
        DB "abcd"
        DB "a\n"
        DB "a\"b\\\0\q\r\t\b" ignored
        DB "é"
;; image: 00 00 01 02  ff ff ff fe  00 00 00 00  00 00 00 00  00 00 00 00
;; image: 00 00 00 00  61 62 63 00  61 62 63 64  00 00 00 00  61 0a 00 00
;; image: 61 22 62 5c  30 71 0d 09  08 00 00 00  c3 a9 00 00
