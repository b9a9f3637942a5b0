;; args: missing.s out.img
;; before: out.img 01 02 03 04
;; stdout: Cannot open file 'missing.s'
;; exit: 1
