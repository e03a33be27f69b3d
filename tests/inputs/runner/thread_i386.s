# A static i386 program entered through its thread state: prints argv[1]
# and a newline with system calls of the host, and exits with argc + 41.
	.text
	.globl _start
_start:
	movl (%esp), %esi
	movl 8(%esp), %ecx
	xorl %edx, %edx
Lcount:
	cmpb $0, (%ecx,%edx)
	je Lwrite
	incl %edx
	jmp Lcount
Lwrite:
	movl $4, %eax
	movl $1, %ebx
	int $0x80
	movl $4, %eax
	movl $1, %ebx
	movl $Lnewline, %ecx
	movl $1, %edx
	int $0x80
	movl $1, %eax
	leal 41(%esi), %ebx
	int $0x80
	.data
Lnewline:
	.ascii "\n"
.subsections_via_symbols
