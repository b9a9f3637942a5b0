top:    B top
        BLT $t0, $t1, top
        BGT $t0, $t1, top
        BLE $t0, $t1, end
        BGE $t0, $t1, end
end:    B end
;; image: 10 00 00 00
;; image: 01 09 08 2a  14 20 ff f8
;; image: 01 28 08 2a  14 20 ff f0
;; image: 01 28 08 2a  10 20 00 0c
;; image: 01 09 08 2a  10 20 00 04
;; image: 10 00 00 00
