        NOP                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                                    
FROB
;; stdout: Line 3: Unknown assembly instruction!
;; stdout: Error during assmbly
;; exit: 1
