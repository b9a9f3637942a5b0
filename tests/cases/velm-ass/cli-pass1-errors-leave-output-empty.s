        NOP
        FROB R1
        ADD R1, R2
        NOP 1
;; before: out.img 55 55
;; stdout: Line 2: Unknown assembly instruction!
;; stdout: Line 3: operand #3 unsuitable !
;; stdout: Line 4: unexpected operand!
;; stdout: Line 4: unexpected operand!
;; stdout: Line 4: unexpected operand!
;; stdout: Error during assmbly
;; exit: 1
