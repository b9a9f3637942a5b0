        NOP
;; symlink: twin.s prog.s
;; args: twin.s prog.s
;; stdout: Cannot create file 'prog.s' (it is the input file)
;; exit: 1
;; output-file: none
