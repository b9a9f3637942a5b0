        NOP
        EQU 5
;; stdout: Line 2: EQU must be preceeded by a label !
;; stdout: Error during assmbly
;; exit: 1
