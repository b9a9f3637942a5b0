;; source-hex: 74 6f 70 3a 20 41 44 44 20 52 31 2c 20 52 32 2c 20 24 33 0d 0a 20 44 43 20 30 78 31 30 0d 0a 20 4a 20 74 6f 70 0d 0a
;; stdout: Unknown symbol: 'top' Line 3: operand #1 unsuitable!
;; stdout: Assembly error in Pass #2
;; image: 00 43 08 20  00 00 00 10  08 00 00 00
;; exit: 1
