; A module whose only symbol is a static function.
target triple = "x86_64-none-macho"

@llvm.used = appending global [1 x i8*] [i8* bitcast (i32 ()* @only to i8*)], section "llvm.metadata"

define internal i32 @only() {
  ret i32 1
}
