        ORIGIN 4
        ADDX R1, R2, R3
        JALRX R1
        NOP,
        ADD,R1,R2,R3
        ADD(R1)
        ADD1 R1
        SYSCALLX
;; stdout: Line 1: Unknown assembly instruction!
;; stdout: Line 2: Unknown assembly instruction!
;; stdout: Line 3: Unknown assembly instruction!
;; stdout: Line 4: Unknown assembly instruction!
;; stdout: Line 5: Unknown assembly instruction!
;; stdout: Line 6: Unknown assembly instruction!
;; stdout: Line 7: Unknown assembly instruction!
;; stdout: Line 8: Unknown assembly instruction!
;; stdout: Error during assmbly
;; exit: 1
