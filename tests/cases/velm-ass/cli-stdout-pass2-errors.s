        DC 0x41424344
        J nowhere
        DC 0x45464748
;; args: prog.s -
;; output-file: none
;; stdout-hex: 41 42 43 44
;; stdout: Unknown symbol: 'nowhere' Line 2: operand #1 unsuitable!
;; stdout-hex: 08 00 00 00 45 46 47 48
;; stdout: Assembly error in Pass #2
;; exit: 1
