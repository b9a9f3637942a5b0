;; source-hex: 4e 4f 50 0d 0a 0d 0a 20 41 44 44 20 52 31 2c 20 52 32 2c 20 52 33 0d 0a 20 41 44 44 20 52 31 2c 20 52 32 2c 20 24 33 0d 0a
;; stdout: Line 1: Unknown assembly instruction!
;; stdout: Line 2: Unknown assembly instruction!
;; stdout: Line 3: operand #3 unsuitable !
;; stdout: Error during assmbly
;; exit: 1
