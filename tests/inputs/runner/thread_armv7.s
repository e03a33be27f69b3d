@ A static armv7 program entered in Thumb state through its thread state:
@ prints argv[1] and a newline with system calls of the host, and exits
@ with argc + 41.
	.text
	.syntax unified
	.thumb
	.globl _start
	.thumb_func _start
_start:
	ldr r6, [sp]
	ldr r1, [sp, #8]
	movs r2, #0
Lcount:
	ldrb r3, [r1, r2]
	cbz r3, Lwrite
	adds r2, #1
	b Lcount
Lwrite:
	movs r0, #1
	movs r7, #4
	svc #0
	movs r0, #1
	movw r1, :lower16:Lnewline
	movt r1, :upper16:Lnewline
	movs r2, #1
	movs r7, #4
	svc #0
	adds r0, r6, #41
	movs r7, #1
	svc #0
	.data
Lnewline:
	.ascii "\n"
.subsections_via_symbols
