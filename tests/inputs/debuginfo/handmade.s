# Two functions with hand-written DWARF: a compile unit (name, directory and
# line-program offset) and a version 2 line program with two include
# directories, absolute and relative file names, a file defined inside the
# program, and most standard opcodes. debuginfo.cmake makes variants of it:
# a line marked #@NAME is replaced by a variant's text for NAME.
	.section	__TEXT,__text,regular,pure_instructions
	.globl	_f
_f:
	.fill	16, 1, 0x90
	.globl	_g
_g:
	.fill	32, 1, 0x90

	.section	__DWARF,__debug_abbrev,regular,debug
	.byte	1		# abbreviation code
	.byte	0x11		#@TAG
	.byte	0		# no children
	.byte	0x03, 0x08	#@NAME_FORM
	.byte	0x1b, 0x08	#@COMP_DIR_FORM
	.byte	0x10, 0x06	#@STMT_LIST_FORM
	.byte	0, 0
	.byte	0

	.section	__DWARF,__debug_info,regular,debug	#@INFO_SECTION
	.long	Linfo_end - Linfo_start	#@INFO_LENGTH
Linfo_start:
	.short	2		#@INFO_VERSION
	.long	0		#@ABBREV_OFFSET
	.byte	8		# address size
	.byte	1		# abbreviation code
	.asciz	"a.c"		#@NAME
	.asciz	"/src"		#@COMP_DIR
	.long	0		#@STMT_LIST
Linfo_end:

	#@STRINGS

	.section	__DWARF,__debug_line,regular,debug
	.long	Lline_end - Lline_version	#@LINE_LENGTH
Lline_version:
	.short	2		#@LINE_VERSION
	.long	Lheader_end - Lheader_start
Lheader_start:
	.byte	1		# minimum instruction length
	.byte	1		# default_is_stmt
	.byte	-5		# line base
	.byte	14		#@LINE_RANGE
	.byte	13		# opcode base
	.byte	0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1
	.asciz	"/src/"		# directory 1
	.asciz	"/inc/."	# directory 2
	.byte	0
	.asciz	"a.c"		# file 1
	.byte	1, 0, 0
	.asciz	"b.h"		# file 2
	.byte	2, 0, 0
	.asciz	"/abs/c.h"	# file 3
	.byte	1, 0, 0		#@FILE_3_NUMBERS
	.byte	0		#@FILES_END
Lheader_end:
	.byte	0, 9, 2		#@SET_ADDRESS
	.quad	2		# address 2
	.byte	1		# copy: f+2, line 1, a.c
	.byte	3, 9		# advance_line 9
	.byte	2, 4		# advance_pc 4
	.byte	1		# copy: f+6, line 10
	.byte	4, 2		#@SET_FILE_2
	.byte	75		# special: address +4, line +1: f+10, line 11, b.h
	.byte	1		# copy at the same address: no new row
	.byte	4, 3		#@SET_FILE_3
	.byte	9		# fixed_advance_pc 6
	.short	6
	.byte	1		# copy: g+0, line 11, c.h
	.byte	0, 8, 3		# define_file 4: d.c in directory 1
	.asciz	"d.c"
	.byte	1, 0, 0
	.byte	4, 4		# set_file 4
	.byte	8		# const_add_pc: address +17
	.byte	1		# copy: g+17, line 11, d.c
	.byte	2, 15		# advance_pc 15
	.byte	0, 1, 1		# end_sequence at the end of g
Lline_end:

	.subsections_via_symbols
