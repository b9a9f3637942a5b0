;; args: . out.img
;; stdout: Cannot read file '.'
;; exit: 1
