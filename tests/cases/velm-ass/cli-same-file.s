        NOP
;; args: prog.s prog.s
;; stdout: Cannot create file 'prog.s' (it is the input file)
;; exit: 1
;; output-file: none
