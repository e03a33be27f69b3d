# One data word; LOCAL: named by a local symbol, else by none.
    .data
.if LOCAL
_word:
.endif
    .long 5
    .subsections_via_symbols
