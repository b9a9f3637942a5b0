        J nowhere
;; args: prog.s /dev/full
;; stdout: Unknown symbol: 'nowhere' Line 1: operand #1 unsuitable!
;; stdout: Assembly error in Pass #2
;; stdout: Cannot write file '/dev/full'
;; exit: 1
;; output-file: none
