        DS 0x7fffffff
        DS 0x20000000
        NOP
        ORG 0x7ffffff8
        DB "abcd"
        LI $t0, -1
        DS 1
        DS 1
;; stdout: Line 1: Location counter overflow !
;; stdout: Line 2: Location counter overflow !
;; stdout: Line 5: Location counter overflow !
;; stdout: Line 6: Location counter overflow !
;; stdout: Line 8: Location counter overflow !
;; stdout: Error during assmbly
;; exit: 1
