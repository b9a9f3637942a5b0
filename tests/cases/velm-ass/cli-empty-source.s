;; source-hex:
