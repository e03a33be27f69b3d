# deep.cpp compiled for x86_64 Mach-O (clang 14, -O1, exceptions on, the three
# host -isystem flags), with its exception tables completed by hand: clang 14
# for this target drops the labels around each call that may throw, so every
# table it writes has one call-site entry without a landing pad, and every
# throw would end in std::terminate. The labels around those calls, the
# call-site entries and the action records are those clang writes for the
# same source and another object format.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	__Z4deepii                      ## -- Begin function _Z4deepii
	.p2align	4, 0x90
__Z4deepii:                             ## @_Z4deepii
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
	pushq	%r14
	pushq	%rbx
	.cfi_offset %rbx, -32
	.cfi_offset %r14, -24
	movl	%esi, %r14d
	movl	%edi, %ebx
	leaq	L_.str.2(%rip), %rdi
	leaq	L_.str(%rip), %rsi
	movl	%ebx, %edx
	xorl	%eax, %eax
	callq	_printf
	testl	%ebx, %ebx
	je	LBB0_1
## %bb.5:
	leal	-1(%rbx), %edi
	movl	%r14d, %esi
Ltmp0:
	callq	__Z4deepii
Ltmp1:
	jmp	LBB0_6
LBB0_1:
	leaq	__ZN12_GLOBAL__N_14stepEi(%rip), %rdi
	movl	%r14d, %esi
Ltmp3:
	callq	__Z7guardedPFviEi
Ltmp4:
## %bb.2:
	testl	%eax, %eax
	je	LBB0_6
## %bb.3:
	leaq	L_.str.1(%rip), %rdi
	movl	%eax, %esi
	xorl	%eax, %eax
	callq	_printf
LBB0_6:
	leaq	L_.str.4(%rip), %rdi
	leaq	L_.str(%rip), %rsi
	movl	%ebx, %edx
	xorl	%eax, %eax
	callq	_printf
	popq	%rbx
	popq	%r14
	popq	%rbp
	.cfi_def_cfa %rsp, 8
	retq
LBB0_4:
	.cfi_def_cfa %rbp, 16
Ltmp5:
	jmp	LBB0_8
LBB0_7:
Ltmp2:
LBB0_8:
	movq	%rax, %r14
	leaq	L_.str.4(%rip), %rdi
	leaq	L_.str(%rip), %rsi
	movl	%ebx, %edx
	xorl	%eax, %eax
	callq	_printf
	movq	%r14, %rdi
	callq	__Unwind_Resume
Lfunc_end0:
	.cfi_endproc
	.section	__TEXT,__gcc_except_tab
	.p2align	2
GCC_except_table0:
Lexception0:
	.byte	255                             ## @LPStart Encoding = omit
	.byte	255                             ## @TType Encoding = omit
	.byte	1                               ## Call site Encoding = uleb128
	.uleb128 Lcst_end0-Lcst_begin0
Lcst_begin0:
	.uleb128 Ltmp0-Lfunc_begin0           ## >> Call Site 1 <<
	.uleb128 Ltmp1-Ltmp0                  ##   Call between Ltmp0 and Ltmp1
	.uleb128 Ltmp2-Lfunc_begin0           ##     jumps to Ltmp2
	.byte	0                               ##   On action: cleanup
	.uleb128 Ltmp3-Lfunc_begin0           ## >> Call Site 2 <<
	.uleb128 Ltmp4-Ltmp3                  ##   Call between Ltmp3 and Ltmp4
	.uleb128 Ltmp5-Lfunc_begin0           ##     jumps to Ltmp5
	.byte	0                               ##   On action: cleanup
	.uleb128 Ltmp4-Lfunc_begin0           ## >> Call Site 3 <<
	.uleb128 Lfunc_end0-Ltmp4             ##   Call between Ltmp4 and Lfunc_end0
	.byte	0                               ##     has no landing pad
	.byte	0                               ##   On action: cleanup
Lcst_end0:
	.p2align	2
                                        ## -- End function
	.section	__TEXT,__text,regular,pure_instructions
	.p2align	4, 0x90                         ## -- Begin function _ZN12_GLOBAL__N_14stepEi
__ZN12_GLOBAL__N_14stepEi:              ## @_ZN12_GLOBAL__N_14stepEi
Lfunc_begin1:
	.cfi_startproc
	.cfi_personality 155, ___gxx_personality_v0
	.cfi_lsda 16, Lexception1
## %bb.0:
	pushq	%rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq	%rsp, %rbp
	.cfi_def_cfa_register %rbp
	pushq	%r14
	pushq	%rbx
	.cfi_offset %rbx, -32
	.cfi_offset %r14, -24
	movl	%edi, %ebx
	leaq	L_.str.2(%rip), %rdi
	leaq	L_.str.3(%rip), %rsi
	movl	%ebx, %edx
	xorl	%eax, %eax
	callq	_printf
	cmpl	$7, %ebx
	je	LBB1_1
## %bb.4:
	movl	%ebx, %edi
Ltmp6:
	callq	__Z8failWithi
Ltmp7:
## %bb.5:
	leaq	L_.str.4(%rip), %rdi
	leaq	L_.str.3(%rip), %rsi
	movl	%ebx, %edx
	xorl	%eax, %eax
	callq	_printf
	popq	%rbx
	popq	%r14
	popq	%rbp
	.cfi_def_cfa %rsp, 8
	retq
LBB1_1:
	.cfi_def_cfa %rbp, 16
	movl	$16, %edi
	callq	___cxa_allocate_exception
	movl	$70, 8(%rax)
	movq	__ZTV7IoError@GOTPCREL(%rip), %rcx
	addq	$16, %rcx
	movq	%rcx, (%rax)
	movq	__ZTI7IoError@GOTPCREL(%rip), %rsi
	movq	__ZN5ErrorD2Ev@GOTPCREL(%rip), %rdx
	movq	%rax, %rdi
Ltmp8:
	callq	___cxa_throw
Ltmp9:
## %bb.2:
	ud2
LBB1_3:
Ltmp10:
	movq	%rax, %r14
	leaq	L_.str.4(%rip), %rdi
	leaq	L_.str.3(%rip), %rsi
	movl	%ebx, %edx
	xorl	%eax, %eax
	callq	_printf
	movq	%r14, %rdi
	callq	__Unwind_Resume
Lfunc_end1:
	.cfi_endproc
	.section	__TEXT,__gcc_except_tab
	.p2align	2
GCC_except_table1:
Lexception1:
	.byte	255                             ## @LPStart Encoding = omit
	.byte	255                             ## @TType Encoding = omit
	.byte	1                               ## Call site Encoding = uleb128
	.uleb128 Lcst_end1-Lcst_begin1
Lcst_begin1:
	.uleb128 Ltmp6-Lfunc_begin1           ## >> Call Site 1 <<
	.uleb128 Ltmp7-Ltmp6                  ##   Call between Ltmp6 and Ltmp7
	.uleb128 Ltmp10-Lfunc_begin1          ##     jumps to Ltmp10
	.byte	0                               ##   On action: cleanup
	.uleb128 Ltmp7-Lfunc_begin1           ## >> Call Site 2 <<
	.uleb128 Ltmp8-Ltmp7                  ##   Call between Ltmp7 and Ltmp8
	.byte	0                               ##     has no landing pad
	.byte	0                               ##   On action: cleanup
	.uleb128 Ltmp8-Lfunc_begin1           ## >> Call Site 3 <<
	.uleb128 Ltmp9-Ltmp8                  ##   Call between Ltmp8 and Ltmp9
	.uleb128 Ltmp10-Lfunc_begin1          ##     jumps to Ltmp10
	.byte	0                               ##   On action: cleanup
	.uleb128 Ltmp9-Lfunc_begin1           ## >> Call Site 4 <<
	.uleb128 Lfunc_end1-Ltmp9             ##   Call between Ltmp9 and Lfunc_end1
	.byte	0                               ##     has no landing pad
	.byte	0                               ##   On action: cleanup
Lcst_end1:
	.p2align	2
                                        ## -- End function
	.section	__TEXT,__cstring,cstring_literals
L_.str:                                 ## @.str
	.asciz	"deep"

L_.str.1:                               ## @.str.1
	.asciz	"deep: guarded handled %d\n"

L_.str.2:                               ## @.str.2
	.asciz	"enter %s %d\n"

L_.str.3:                               ## @.str.3
	.asciz	"step"

L_.str.4:                               ## @.str.4
	.asciz	"leave %s %d\n"

.subsections_via_symbols
