        DC 7
;; source-name: -
;; args: - out.img
;; image: 00 00 00 07
