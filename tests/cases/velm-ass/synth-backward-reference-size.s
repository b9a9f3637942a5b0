big:    EQU 0x10000
        LI $t0, big
top:    DS words
words:  EQU 2
        DC top
;; stdout: Line 3: Symbol 'words' must be defined before use !
;; stdout: Error during assmbly
;; exit: 1
