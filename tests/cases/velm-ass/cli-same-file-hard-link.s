        NOP
;; link: twin.s prog.s
;; args: prog.s twin.s
;; stdout: Cannot create file 'twin.s' (it is the input file)
;; exit: 1
;; output-file: none
