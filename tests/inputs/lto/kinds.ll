; One symbol of every kind a bitcode file can hold: regular, tentative, weak,
; hidden, automatically hidden, static, undefined and weak undefined, plus
; DTrace probe names that the reader leaves out.
target triple = "x86_64-none-macho"

@regular_data = global i32 1, align 4
@common_data = common global i32 0, align 8
@weak_data = weak global i32 2, align 4
@hidden_data = hidden global i32 3, align 16
@auto_hide = linkonce_odr unnamed_addr constant i32 4, align 4
@static_data = internal global i32 5, align 4
@undef_data = external global i32
@weak_undef_data = extern_weak global i32
@"\01___dtrace_probe$p$f$v1" = global i32 0
declare void @"__dtrace_isenabled$p$f$v1"()

define i32 @use() {
  call void @"__dtrace_isenabled$p$f$v1"()
  %a = load i32, i32* @undef_data
  %b = load i32, i32* @weak_undef_data
  %c = load i32, i32* @static_data
  %d = load i32, i32* @auto_hide
  %s1 = add i32 %a, %b
  %s2 = add i32 %s1, %c
  %s3 = add i32 %s2, %d
  ret i32 %s3
}
