        J
        BEQ $t0, $t1 , done
        LW $t0, nowhere($sp)
        J nowhere
        LW $t0, ($sp)
done:   JR $ra
;; stdout: Unknown symbol: '' Line 1: operand #1 unsuitable!
;; stdout: Unknown symbol: '' Line 2: operand #3 unsuitable!
;; stdout: Unknown symbol: 'nowhere' Line 3: operand #2 unsuitable!
;; stdout: Line 3: '(' expected !
;; stdout: Unknown symbol: 'nowhere' Line 4: operand #1 unsuitable!
;; stdout: Unknown symbol: '' Line 5: operand #2 unsuitable!
;; stdout: Line 5: '(' expected !
;; stdout: Assembly error in Pass #2
;; image: 08 00 00 00  11 09 ff fc  8c 08 00 00  08 00 00 00  8c 08 00 00  03 e0 00 08
;; exit: 1
