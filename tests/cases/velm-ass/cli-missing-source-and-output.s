;; args: missing.s nodir/out.img
;; stdout: Cannot open file 'missing.s'
;; exit: 1
;; output-file: none
