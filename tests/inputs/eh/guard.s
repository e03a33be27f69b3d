# guard.cpp compiled for x86_64 Mach-O (clang 14, -O1, exceptions on, the three
# host -isystem flags), with its exception tables completed by hand: clang 14
# for this target drops the labels around each call that may throw, so every
# table it writes has one call-site entry without a landing pad, and every
# throw would end in std::terminate. The labels around those calls, the
# call-site entries and the action records are those clang writes for the
# same source and another object format.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	__Z7guardedPFviEi               ## -- Begin function _Z7guardedPFviEi
	.p2align	4, 0x90
__Z7guardedPFviEi:                      ## @_Z7guardedPFviEi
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
	pushq	%rbx
	pushq	%rax
	.cfi_offset %rbx, -24
	movq	%rdi, %rax
	xorl	%ebx, %ebx
	movl	%esi, %edi
Ltmp0:
	callq	*%rax
Ltmp1:
LBB0_1:
	movl	%ebx, %eax
	addq	$8, %rsp
	popq	%rbx
	popq	%rbp
	.cfi_def_cfa %rsp, 8
	retq
LBB0_2:
	.cfi_def_cfa %rbp, 16
Ltmp2:
	movq	%rax, %rbx
	cmpl	$2, %edx
	je	LBB0_3
## %bb.5:
	cmpl	$1, %edx
	jne	LBB0_8
## %bb.6:
	movq	%rbx, %rdi
	callq	___cxa_begin_catch
	movl	(%rax), %ebx
	leaq	L_.str(%rip), %rdi
	movl	%ebx, %esi
	xorl	%eax, %eax
	callq	_printf
	callq	___cxa_end_catch
	jmp	LBB0_1
LBB0_3:
	movq	%rbx, %rdi
	callq	___cxa_begin_catch
	movq	%rax, %rbx
	movl	8(%rax), %esi
	movl	12(%rax), %edx
	leaq	L_.str.1(%rip), %rdi
	xorl	%eax, %eax
	callq	_printf
	addl	$100, 12(%rbx)
Ltmp3:
	callq	___cxa_rethrow
Ltmp4:
## %bb.4:
	ud2
LBB0_7:
Ltmp5:
	movq	%rax, %rbx
Ltmp6:
	callq	___cxa_end_catch
Ltmp7:
LBB0_8:
	movq	%rbx, %rdi
	callq	__Unwind_Resume
LBB0_9:
Ltmp8:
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
	.byte	3                               ##   On action: 2
	.uleb128 Ltmp1-Lfunc_begin0           ## >> Call Site 2 <<
	.uleb128 Ltmp3-Ltmp1                  ##   Call between Ltmp1 and Ltmp3
	.byte	0                               ##     has no landing pad
	.byte	0                               ##   On action: cleanup
	.uleb128 Ltmp3-Lfunc_begin0           ## >> Call Site 3 <<
	.uleb128 Ltmp4-Ltmp3                  ##   Call between Ltmp3 and Ltmp4
	.uleb128 Ltmp5-Lfunc_begin0           ##     jumps to Ltmp5
	.byte	0                               ##   On action: cleanup
	.uleb128 Ltmp6-Lfunc_begin0           ## >> Call Site 4 <<
	.uleb128 Ltmp7-Ltmp6                  ##   Call between Ltmp6 and Ltmp7
	.uleb128 Ltmp8-Lfunc_begin0           ##     jumps to Ltmp8
	.byte	5                               ##   On action: 3
	.uleb128 Ltmp7-Lfunc_begin0           ## >> Call Site 5 <<
	.uleb128 Lfunc_end0-Ltmp7             ##   Call between Ltmp7 and Lfunc_end0
	.byte	0                               ##     has no landing pad
	.byte	0                               ##   On action: cleanup
Lcst_end0:
	.byte	1                               ## >> Action Record 1 <<
                                        ##   Catch TypeInfo 1
	.byte	0                               ##   No further actions
	.byte	2                               ## >> Action Record 2 <<
                                        ##   Catch TypeInfo 2
	.byte	125                             ##   Continue to action 1
	.byte	3                               ## >> Action Record 3 <<
                                        ##   Catch TypeInfo 3
	.byte	0                               ##   No further actions
	.p2align	2
                                        ## >> Catch TypeInfos <<
	.long	0                               ## TypeInfo 3
	.long	__ZTI10ParseError@GOTPCREL+4    ## TypeInfo 2
	.long	__ZTIi@GOTPCREL+4               ## TypeInfo 1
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
	.asciz	"guarded: int %d handled\n"

L_.str.1:                               ## @.str.1
	.asciz	"guarded: ParseError %d at line %d, rethrowing\n"

.subsections_via_symbols
