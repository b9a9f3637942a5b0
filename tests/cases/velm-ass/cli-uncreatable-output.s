        NOP
;; args: prog.s nodir/out.img
;; stdout: Cannot create file 'nodir/out.img'
;; exit: 1
;; output-file: none
