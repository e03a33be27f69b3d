# main.cpp compiled for x86_64 Mach-O (clang 14, -O1, exceptions on, the three
# host -isystem flags), with its exception tables completed by hand: clang 14
# for this target drops the labels around each call that may throw, so every
# table it writes has one call-site entry without a landing pad, and every
# throw would end in std::terminate. The labels around those calls, the
# call-site entries and the action records are those clang writes for the
# same source and another object format.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_main                           ## -- Begin function main
	.p2align	4, 0x90
_main:                                  ## @main
Lfunc_begin0:
	.cfi_startproc
	.cfi_personality 155, ___gxx_personality_v0
	.cfi_lsda 16, Lexception0
## %bb.0:
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	pushq	%r15
	pushq	%r14
	pushq	%r13
	pushq	%r12
	pushq	%rbx
	pushq	%rax
	.cfi_offset %rbx, -56
	.cfi_offset %r12, -48
	.cfi_offset %r13, -40
	.cfi_offset %r14, -32
	.cfi_offset %r15, -24
	leaq	L_.str(%rip), %rbx
	leaq	L_.str.3(%rip), %r12
	leaq	L_.str.2(%rip), %r13
	leaq	L_.str.1(%rip), %r14
	xorl	%r15d, %r15d
	.p2align	4, 0x90
LBB0_1:                                 ## =>This Inner Loop Header: Depth=1
	movl	$2, %edi
	movl	%r15d, %esi
Ltmp0:
	callq	__Z4deepii
Ltmp1:
## %bb.2:                               ##   in Loop: Header=BB0_1 Depth=1
	movq	%rbx, %rdi
	movl	%r15d, %esi
	xorl	%eax, %eax
	callq	_printf
LBB0_8:                                 ##   in Loop: Header=BB0_1 Depth=1
	addl	$1, %r15d
	cmpl	$9, %r15d
	jne	LBB0_1
	jmp	LBB0_9
LBB0_3:                                 ##   in Loop: Header=BB0_1 Depth=1
Ltmp2:
	movq	%rdx, -48(%rbp)                 ## 8-byte Spill
	cmpl	$5, %edx
	jne	LBB0_10
## %bb.4:                               ##   in Loop: Header=BB0_1 Depth=1
	movq	%rax, %rdi
	callq	___cxa_begin_catch
	movl	8(%rax), %ecx
	movl	%ecx, -48(%rbp)                 ## 4-byte Spill
	movq	(%rax), %rcx
	movq	%rax, %rdi
Ltmp8:
	callq	*16(%rcx)
Ltmp9:
## %bb.5:                               ##   in Loop: Header=BB0_1 Depth=1
	leaq	L_.str.5(%rip), %rdi
LBB0_6:                                 ##   in Loop: Header=BB0_1 Depth=1
	movl	%r15d, %esi
	movl	-48(%rbp), %edx                 ## 4-byte Reload
	movq	%rax, %rcx
	xorl	%eax, %eax
	callq	_printf
	jmp	LBB0_7
LBB0_10:                                ##   in Loop: Header=BB0_1 Depth=1
	cmpl	$4, -48(%rbp)                   ## 4-byte Folded Reload
	jne	LBB0_12
## %bb.11:                              ##   in Loop: Header=BB0_1 Depth=1
	movq	%rax, %rdi
	callq	___cxa_begin_catch
	movl	8(%rax), %edx
	movl	12(%rax), %ecx
	leaq	L_.str.4(%rip), %rdi
	movl	%r15d, %esi
	xorl	%eax, %eax
	callq	_printf
LBB0_7:                                 ##   in Loop: Header=BB0_1 Depth=1
	callq	___cxa_end_catch
	jmp	LBB0_8
LBB0_12:                                ##   in Loop: Header=BB0_1 Depth=1
	cmpl	$3, -48(%rbp)                   ## 4-byte Folded Reload
	jne	LBB0_15
## %bb.13:                              ##   in Loop: Header=BB0_1 Depth=1
	movq	%rax, %rdi
	callq	___cxa_begin_catch
	movl	8(%rax), %ecx
	movl	%ecx, -48(%rbp)                 ## 4-byte Spill
	movq	(%rax), %rcx
	movq	%rax, %rdi
Ltmp3:
	callq	*16(%rcx)
Ltmp4:
## %bb.14:                              ##   in Loop: Header=BB0_1 Depth=1
	movq	%r12, %rdi
	jmp	LBB0_6
LBB0_15:                                ##   in Loop: Header=BB0_1 Depth=1
	movq	%rax, %rdi
	callq	___cxa_begin_catch
	cmpl	$2, -48(%rbp)                   ## 4-byte Folded Reload
	jne	LBB0_17
## %bb.16:                              ##   in Loop: Header=BB0_1 Depth=1
	movq	%r13, %rdi
	movl	%r15d, %esi
	movq	%rax, %rdx
	xorl	%eax, %eax
	callq	_printf
	jmp	LBB0_7
LBB0_17:                                ##   in Loop: Header=BB0_1 Depth=1
	movq	%r14, %rdi
	movl	%r15d, %esi
	xorl	%eax, %eax
	callq	_printf
	jmp	LBB0_7
LBB0_9:
	movl	$1, %edi
Ltmp13:
	callq	__Z8failWithi
Ltmp14:
LBB0_28:
	xorl	%eax, %eax
	addq	$8, %rsp
	popq	%rbx
	popq	%r12
	popq	%r13
	popq	%r14
	popq	%r15
	popq	%rbp
	.cfi_def_cfa %rsp, 8
	retq
LBB0_20:
	.cfi_def_cfa %rbp, 16
Ltmp10:
	movq	%rax, %r14
Ltmp11:
	callq	___cxa_end_catch
Ltmp12:
	jmp	LBB0_19
LBB0_18:
Ltmp5:
	movq	%rax, %r14
Ltmp6:
	callq	___cxa_end_catch
Ltmp7:
LBB0_19:
	movq	%r14, %rdi
	callq	__Unwind_Resume
LBB0_21:
Ltmp15:
	movq	%rdx, %rbx
	movq	%rax, %r14
	cmpl	$3, %ebx
	je	LBB0_22
LBB0_26:
	cmpl	$5, %ebx
	jne	LBB0_19
## %bb.27:
	movq	%r14, %rdi
	callq	___cxa_begin_catch
	movl	8(%rax), %esi
	leaq	L_.str.7(%rip), %rdi
	xorl	%eax, %eax
	callq	_printf
	callq	___cxa_end_catch
	jmp	LBB0_28
LBB0_22:
	movq	%r14, %rdi
	callq	___cxa_begin_catch
	movq	%rax, %rbx
	movq	(%rax), %rax
	movq	%rbx, %rdi
Ltmp16:
	callq	*16(%rax)
Ltmp17:
## %bb.23:
	movl	8(%rbx), %edx
	leaq	L_.str.6(%rip), %rdi
	movq	%rax, %rsi
	xorl	%eax, %eax
	callq	_printf
Ltmp18:
	callq	___cxa_rethrow
Ltmp19:
## %bb.24:
	ud2
LBB0_25:
Ltmp20:
	movq	%rdx, %rbx
	movq	%rax, %r14
Ltmp21:
	callq	___cxa_end_catch
Ltmp22:
	jmp	LBB0_26
LBB0_29:
Ltmp23:
	movq	%rax, %rdi
	callq	___clang_call_terminate
Lfunc_end0:
	.cfi_endproc
	.section	__TEXT,__gcc_except_tab
	.p2align	2
GCC_except_table0:
Lexception0:
	.byte	255                             ## @LPStart Encoding = omit
	.byte	155                             ## @TType Encoding = indirect pcrel sdata4
	.uleb128 Lttbase0-Lttbaseref0
Lttbaseref0:
	.byte	1                               ## Call site Encoding = uleb128
	.uleb128 Lcst_end0-Lcst_begin0
Lcst_begin0:
	.uleb128 Ltmp0-Lfunc_begin0           ## >> Call Site 1 <<
	.uleb128 Ltmp1-Ltmp0                  ##   Call between Ltmp0 and Ltmp1
	.uleb128 Ltmp2-Lfunc_begin0           ##     jumps to Ltmp2
	.byte	13                              ##   On action: 7
	.uleb128 Ltmp1-Lfunc_begin0           ## >> Call Site 2 <<
	.uleb128 Ltmp8-Ltmp1                  ##   Call between Ltmp1 and Ltmp8
	.byte	0                               ##     has no landing pad
	.byte	0                               ##   On action: cleanup
	.uleb128 Ltmp8-Lfunc_begin0           ## >> Call Site 3 <<
	.uleb128 Ltmp9-Ltmp8                  ##   Call between Ltmp8 and Ltmp9
	.uleb128 Ltmp10-Lfunc_begin0          ##     jumps to Ltmp10
	.byte	0                               ##   On action: cleanup
	.uleb128 Ltmp9-Lfunc_begin0           ## >> Call Site 4 <<
	.uleb128 Ltmp3-Ltmp9                  ##   Call between Ltmp9 and Ltmp3
	.byte	0                               ##     has no landing pad
	.byte	0                               ##   On action: cleanup
	.uleb128 Ltmp3-Lfunc_begin0           ## >> Call Site 5 <<
	.uleb128 Ltmp4-Ltmp3                  ##   Call between Ltmp3 and Ltmp4
	.uleb128 Ltmp5-Lfunc_begin0           ##     jumps to Ltmp5
	.byte	0                               ##   On action: cleanup
	.uleb128 Ltmp4-Lfunc_begin0           ## >> Call Site 6 <<
	.uleb128 Ltmp13-Ltmp4                 ##   Call between Ltmp4 and Ltmp13
	.byte	0                               ##     has no landing pad
	.byte	0                               ##   On action: cleanup
	.uleb128 Ltmp13-Lfunc_begin0          ## >> Call Site 7 <<
	.uleb128 Ltmp14-Ltmp13                ##   Call between Ltmp13 and Ltmp14
	.uleb128 Ltmp15-Lfunc_begin0          ##     jumps to Ltmp15
	.byte	17                              ##   On action: 9
	.uleb128 Ltmp11-Lfunc_begin0          ## >> Call Site 8 <<
	.uleb128 Ltmp7-Ltmp11                 ##   Call between Ltmp11 and Ltmp7
	.uleb128 Ltmp23-Lfunc_begin0          ##     jumps to Ltmp23
	.byte	5                               ##   On action: 3
	.uleb128 Ltmp7-Lfunc_begin0           ## >> Call Site 9 <<
	.uleb128 Ltmp16-Ltmp7                 ##   Call between Ltmp7 and Ltmp16
	.byte	0                               ##     has no landing pad
	.byte	0                               ##   On action: cleanup
	.uleb128 Ltmp16-Lfunc_begin0          ## >> Call Site 10 <<
	.uleb128 Ltmp19-Ltmp16                ##   Call between Ltmp16 and Ltmp19
	.uleb128 Ltmp20-Lfunc_begin0          ##     jumps to Ltmp20
	.byte	3                               ##   On action: 2
	.uleb128 Ltmp21-Lfunc_begin0          ## >> Call Site 11 <<
	.uleb128 Ltmp22-Ltmp21                ##   Call between Ltmp21 and Ltmp22
	.uleb128 Ltmp23-Lfunc_begin0          ##     jumps to Ltmp23
	.byte	5                               ##   On action: 3
Lcst_end0:
	.byte	0                               ## >> Action Record 1 <<
                                        ##   Cleanup
	.byte	0                               ##   No further actions
	.byte	5                               ## >> Action Record 2 <<
                                        ##   Catch TypeInfo 5
	.byte	125                             ##   Continue to action 1
	.byte	1                               ## >> Action Record 3 <<
                                        ##   Catch TypeInfo 1
	.byte	0                               ##   No further actions
	.byte	2                               ## >> Action Record 4 <<
                                        ##   Catch TypeInfo 2
	.byte	125                             ##   Continue to action 3
	.byte	3                               ## >> Action Record 5 <<
                                        ##   Catch TypeInfo 3
	.byte	125                             ##   Continue to action 4
	.byte	4                               ## >> Action Record 6 <<
                                        ##   Catch TypeInfo 4
	.byte	125                             ##   Continue to action 5
	.byte	5                               ## >> Action Record 7 <<
                                        ##   Catch TypeInfo 5
	.byte	125                             ##   Continue to action 6
	.byte	5                               ## >> Action Record 8 <<
                                        ##   Catch TypeInfo 5
	.byte	0                               ##   No further actions
	.byte	3                               ## >> Action Record 9 <<
                                        ##   Catch TypeInfo 3
	.byte	125                             ##   Continue to action 8
	.p2align	2
                                        ## >> Catch TypeInfos <<
	.long	__ZTI7IoError@GOTPCREL+4        ## TypeInfo 5
	.long	__ZTI10ParseError@GOTPCREL+4    ## TypeInfo 4
	.long	__ZTI5Error@GOTPCREL+4          ## TypeInfo 3
	.long	__ZTIPKc@GOTPCREL+4             ## TypeInfo 2
	.long	0                               ## TypeInfo 1
Lttbase0:
	.p2align	2
                                        ## -- End function
	.section	__TEXT,__text,regular,pure_instructions
	.private_extern	___clang_call_terminate ## -- Begin function __clang_call_terminate
	.globl	___clang_call_terminate
	.weak_def_can_be_hidden	___clang_call_terminate
	.p2align	4, 0x90
___clang_call_terminate:                ## @__clang_call_terminate
## %bb.0:
	pushq	%rax
	callq	___cxa_begin_catch
	callq	__ZSt9terminatev
                                        ## -- End function
	.section	__TEXT,__cstring,cstring_literals
L_.str:                                 ## @.str
	.asciz	"case %d: no exception\n"

L_.str.1:                               ## @.str.1
	.asciz	"case %d: something else\n"

L_.str.2:                               ## @.str.2
	.asciz	"case %d: text \"%s\"\n"

L_.str.3:                               ## @.str.3
	.asciz	"case %d: Error %d (%s)\n"

L_.str.4:                               ## @.str.4
	.asciz	"case %d: ParseError %d at line %d\n"

L_.str.5:                               ## @.str.5
	.asciz	"case %d: IoError %d (%s)\n"

L_.str.6:                               ## @.str.6
	.asciz	"inner: %s %d, rethrowing\n"

L_.str.7:                               ## @.str.7
	.asciz	"outer: IoError %d\n"

.subsections_via_symbols
