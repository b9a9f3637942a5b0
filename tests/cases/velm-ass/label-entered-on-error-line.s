here:   FROB
        DS here
;; stdout: Line 1: Unknown assembly instruction!
;; stdout: Error during assmbly
;; exit: 1
