        ADD $t0 $t1 $t2
        ADD $t0,$t1,$t2
        ADD $t0, $t1, $t2
        ADD	$t0,	$t1	$t2
        ADD $t0,   	$t1,$t2,
        ADD $t0, $t1, $t2, $t3
        LW $t0, 4($sp)
        LW $t0, 4 ($sp)
        LW $t0, 4($sp) extra
        LW $t0, 4($sp)x
        DB "ab" "cd" tail
;; image: 01 2a 40 20  01 2a 40 20  01 2a 40 20  01 2a 40 20  01 2a 40 20  01 2a 40 20
;; image: 8f a8 00 04  8f a8 00 04  8f a8 00 04  8f a8 00 04  61 62 00 00
