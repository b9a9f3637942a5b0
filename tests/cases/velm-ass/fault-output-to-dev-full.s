        DC 1
;; args: prog.s /dev/full
;; stdout: Cannot write file '/dev/full'
;; exit: 1
;; output-file: none
