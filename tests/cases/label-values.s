start:
        NOP
twice:  NOP
a:NOP
   b:	NOP
twice:  NOP
alone:
also:
        DC twice
        DC a
        DC b
        DC start
        DC _start
        DC alone
        DC also
;; image: 00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00
;; image: 00 00 00 10  00 00 00 08  00 00 00 0c  00 00 00 00  00 00 00 00
;; image: 00 00 00 14  00 00 00 14
