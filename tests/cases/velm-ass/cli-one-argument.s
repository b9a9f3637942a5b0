        DC 1
;; args: prog.s
;; output-file: out.exe
;; image: 00 00 00 01
