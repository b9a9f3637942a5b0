        NOP
        ORG 0x7ffffffc
        NOP
        DC 1
;; stdout: Line 3: Location counter overflow !
;; stdout: Line 4: Location counter overflow !
;; stdout: Error during assmbly
;; exit: 1
