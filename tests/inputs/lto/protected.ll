; A protected symbol, which the reader refuses.
target triple = "x86_64-none-macho"
@p = protected global i32 0
