        NOP
;; args: prog.s prog.s/out.img
;; stdout: Cannot create file 'prog.s/out.img'
;; exit: 1
;; output-file: none
