start:
        NOP
;; image: 00 00 00 00
twice:  NOP
;; image: 00 00 00 00
a:NOP
;; image: 00 00 00 00
   b:	NOP
;; image: 00 00 00 00
twice:  NOP
;; image: 00 00 00 00
alone:
also:
        DC twice
;; image: 00 00 00 10
        DC a
;; image: 00 00 00 08
        DC b
;; image: 00 00 00 0c
        DC start
;; image: 00 00 00 00
        DC _start
;; image: 00 00 00 00
        DC alone
;; image: 00 00 00 14
        DC also
;; image: 00 00 00 14
