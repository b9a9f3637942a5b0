        DC 0x61626364
        NOP
;; args: prog.s -
;; output-file: none
;; stdout-hex: 61 62 63 64 00 00 00 00
