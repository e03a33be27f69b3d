# eh_main.cpp compiled for x86_64 Mach-O (clang 14, -O1, exceptions on, the
# three host -isystem flags), with its exception tables completed by hand:
# clang 14 for this target drops the labels around each call that may
# throw, so every table it writes has one call-site entry without a landing
# pad, and every throw would end in std::terminate. The labels around those
# calls, the call-site entries and the action records are those clang writes
# for the same source and another object format.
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
	pushq	%rbx
	pushq	%rax
	.cfi_offset %rbx, -40
	.cfi_offset %r14, -32
	.cfi_offset %r15, -24
	movl	$10, %ebx
	leaq	L_.str(%rip), %r14
	leaq	L_.str.1(%rip), %r15
	.p2align	4, 0x90
LBB0_1:                                 ## =>This Inner Loop Header: Depth=1
	addl	$-7, %ebx
Ltmp0:
	movl	%ebx, %edi
	callq	__Z7checkedi
Ltmp1:
## %bb.2:                               ##   in Loop: Header=BB0_1 Depth=1
	movq	%r14, %rdi
	movl	%eax, %esi
	xorl	%eax, %eax
	callq	_printf
	cmpl	$2, %ebx
	jg	LBB0_1
	jmp	LBB0_6
LBB0_3:                                 ##   in Loop: Header=BB0_1 Depth=1
Ltmp2:
	movq	%rax, %rdi
	cmpl	$1, %edx
	jne	LBB0_7
## %bb.4:                               ##   in Loop: Header=BB0_1 Depth=1
	callq	___cxa_begin_catch
	movl	(%rax), %esi
	movq	%r15, %rdi
	xorl	%eax, %eax
	callq	_printf
	callq	___cxa_end_catch
	cmpl	$2, %ebx
	jg	LBB0_1
LBB0_6:
	movl	$5, %edi
	callq	__Z7doubledi
	leaq	L_.str.2(%rip), %rdi
	movl	%eax, %esi
	xorl	%eax, %eax
	callq	_printf
	xorl	%eax, %eax
	addq	$8, %rsp
	popq	%rbx
	popq	%r14
	popq	%r15
	popq	%rbp
	.cfi_def_cfa %rsp, 8
	retq
LBB0_7:
	.cfi_def_cfa %rbp, 16
	callq	__Unwind_Resume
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
	.uleb128 Lfunc_end0-Ltmp1             ##   Call between Ltmp1 and Lfunc_end0
	.byte	0                               ##     has no landing pad
	.byte	0                               ##   On action: cleanup
Lcst_end0:
	.byte	0                               ## >> Action Record 1 <<
                                        ##   Cleanup
	.byte	0                               ##   No further actions
	.byte	1                               ## >> Action Record 2 <<
                                        ##   Catch TypeInfo 1
	.byte	125                             ##   Continue to action 1
	.p2align	2
                                        ## >> Catch TypeInfos <<
	.long	__ZTIi@GOTPCREL+4               ## TypeInfo 1
Lttbase0:
	.p2align	2
                                        ## -- End function
	.section	__TEXT,__text,regular,pure_instructions
	.globl	__Z7checkedi                    ## -- Begin function _Z7checkedi
	.weak_def_can_be_hidden	__Z7checkedi
	.p2align	4, 0x90
__Z7checkedi:                           ## @_Z7checkedi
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
	testl	%edi, %edi
	js	LBB1_1
## %bb.4:
	leal	(%rbx,%rbx), %r14d
	leaq	L_.str.3(%rip), %rdi
	movl	%ebx, %esi
	xorl	%eax, %eax
	callq	_printf
	movl	%r14d, %eax
	popq	%rbx
	popq	%r14
	popq	%rbp
	.cfi_def_cfa %rsp, 8
	retq
LBB1_1:
	.cfi_def_cfa %rbp, 16
	movl	$4, %edi
	callq	___cxa_allocate_exception
	movl	%ebx, (%rax)
Ltmp4:
	movq	__ZTIi@GOTPCREL(%rip), %rsi
	movq	%rax, %rdi
	xorl	%edx, %edx
	callq	___cxa_throw
Ltmp6:
## %bb.2:
	ud2
LBB1_3:
Ltmp5:
	movq	%rax, %r14
	leaq	L_.str.3(%rip), %rdi
	movl	%ebx, %esi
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
	.uleb128 Lfunc_begin1-Lfunc_begin1    ## >> Call Site 1 <<
	.uleb128 Ltmp4-Lfunc_begin1           ##   Call between Lfunc_begin1 and Ltmp4
	.byte	0                               ##     has no landing pad
	.byte	0                               ##   On action: cleanup
	.uleb128 Ltmp4-Lfunc_begin1           ## >> Call Site 2 <<
	.uleb128 Ltmp6-Ltmp4                  ##   Call between Ltmp4 and Ltmp6
	.uleb128 Ltmp5-Lfunc_begin1           ##     jumps to Ltmp5
	.byte	0                               ##   On action: cleanup
	.uleb128 Ltmp6-Lfunc_begin1           ## >> Call Site 3 <<
	.uleb128 Lfunc_end1-Ltmp6             ##   Call between Ltmp6 and Lfunc_end1
	.byte	0                               ##     has no landing pad
	.byte	0                               ##   On action: cleanup
Lcst_end1:
	.p2align	2
                                        ## -- End function
	.section	__TEXT,__cstring,cstring_literals
L_.str:                                 ## @.str
	.asciz	"checked %d\n"

L_.str.1:                               ## @.str.1
	.asciz	"caught %d\n"

L_.str.2:                               ## @.str.2
	.asciz	"doubled %d\n"

L_.str.3:                               ## @.str.3
	.asciz	"leave checked %d\n"

.subsections_via_symbols
