        DC 1
;; args: prog.s other.img third
;; output-file: out.exe
;; image: 00 00 00 01
;; absent: other.img
