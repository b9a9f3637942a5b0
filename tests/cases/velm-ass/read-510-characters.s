        NOP                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                   
FROB
;; stdout: Line 2: Unknown assembly instruction!
;; stdout: Error during assmbly
;; exit: 1
