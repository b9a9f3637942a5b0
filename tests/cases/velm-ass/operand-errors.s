        ADD $t0 , $t1, $t2
        JR $ra, $t0
        NOP 1
        MULT $t0, $t1, $t2
        ADD $t0, $t1
        LW $t0, 4
        DB
        ADD $t0, $99, $t2
        LW $t0, 4 $sp
        LW $t0, 4( $sp)
        ADD $16, $t1, $t2
        DB "a;b"
        DB "no end
        DB no quote
        DB "ends in \
        MOVE 5, $t0
        JR $ 5
        JR $	5
;; stdout: Line 1: operand #2 unsuitable !
;; stdout: Line 1: operand #3 unsuitable !
;; stdout: Line 2: unexpected operand!
;; stdout: Line 2: unexpected operand!
;; stdout: Line 3: unexpected operand!
;; stdout: Line 3: unexpected operand!
;; stdout: Line 3: unexpected operand!
;; stdout: Line 4: unexpected operand!
;; stdout: Line 5: operand #3 unsuitable !
;; stdout: Line 6: '(' expected !
;; stdout: Line 7: Bad string !
;; stdout: Line 8: operand #2 unsuitable !
;; stdout: Line 8: operand #3 unsuitable !
;; stdout: Line 9: '(' expected !
;; stdout: Line 10: operand #3 unsuitable !
;; stdout: Line 11: operand #1 unsuitable !
;; stdout: Line 11: operand #2 unsuitable !
;; stdout: Line 11: operand #3 unsuitable !
;; stdout: Line 12: Bad string !
;; stdout: Line 13: Bad string !
;; stdout: Line 14: Bad string !
;; stdout: Line 15: Bad string !
;; stdout: Line 16: operand #1 unsuitable !
;; stdout: Line 16: operand #2 unsuitable !
;; stdout: Line 17: operand #1 unsuitable !
;; stdout: Line 18: operand #1 unsuitable !
;; stdout: Error during assmbly
;; exit: 1
