        NOP
X:      EQU 16
        ORG X
X:      EQU 32
here:   DC here
;; stdout: Line 3: Forward reference changes the size of this line !
;; stdout: Assembly error in Pass #2
;; image: 00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00
;; image: 00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 10
;; exit: 1
