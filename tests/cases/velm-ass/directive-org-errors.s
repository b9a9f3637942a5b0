        ORG 6
        DC 1
        DC 2
        ORG 4
        ORG 0x80000000
        ORG 7
;; stdout: Line 1: Origin must be aligned !
;; stdout: Line 4: Cant go backwards with ORG !
;; stdout: Line 5: Cant go backwards with ORG !
;; stdout: Line 6: Origin must be aligned !
;; stdout: Error during assmbly
;; exit: 1
