a: b: NOP
loop : NOP
        NOP ; x: is in a comment
        FROB
;; stdout: Line 1: Unknown assembly instruction!
;; stdout: Line 2: Unknown assembly instruction!
;; stdout: Line 4: Unknown assembly instruction!
;; stdout: Error during assmbly
;; exit: 1
