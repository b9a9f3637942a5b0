; a comment

   # another, after blanks
	; after a tab
