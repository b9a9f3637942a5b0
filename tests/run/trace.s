; A short program whose trace is compared with trace.golden: a store, a load, a branch taken and
; not, a product in HI and LO, and the exit.
_start: LI      $t0, 3
        LA      $t1, cell
loop:   SW      $t0, 0($t1)
        LB      $t2, 3($t1)
        SUBIU   $t0, $t0, 1
        BNE     $t0, $zero, loop
        MULT    $t2, $t2
        LI      $a0, 7
        SYSCALL 17
cell:   DC      0
