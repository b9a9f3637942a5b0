        ORG later
        DS later
        EQU later
        DS
        ORG
        DC later
later:  NOP
;; stdout: Line 1: Symbol 'later' must be defined before use !
;; stdout: Line 2: Symbol 'later' must be defined before use !
;; stdout: Line 3: Symbol 'later' must be defined before use !
;; stdout: Error during assmbly
;; exit: 1
