;; args:
;; stdout: Usage: velm-ass <input file> [<output file>]
;; exit: 1
;; output-file: none
;; absent: out.exe
