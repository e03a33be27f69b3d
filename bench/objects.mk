# Compiles one generated program from the same sources with the same flags:
# to Mach-O x86_64 objects and to Linux ELF x86_64 objects.
#
#   make -f bench/objects.mk DIR=<program directory> [DYNAMIC=1] [NO_ELF=1] -j$(nproc)
#
# DIR/src holds the sources written by gen.py. The units and start.c go to
# DIR/macho and DIR/elf (NO_ELF=1: to DIR/macho only). With DYNAMIC=1 the
# dynamic programs' objects are made too: DIR/src/dyn/*.c to DIR/macho/dyn (Mach-O x86_64 code is always
# position independent), and the units with DIR/src/dyn/*.c, compiled with
# -fPIC for gold's -pie and -shared links, to DIR/pic and DIR/pic/dyn. The
# one-object program (DIR/src/one/one.c, written for one unit) goes to
# DIR/macho/one and DIR/elf/one. Only what is older than its sources is
# compiled again.
CLANG ?= /usr/lib/llvm-14/bin/clang
CFLAGS ?= -O2 -ffreestanding -fno-builtin -fno-stack-protector -fcommon

ifndef DIR
$(error DIR is not set)
endif

SOURCES := $(sort $(wildcard $(DIR)/src/*.c))
DYNSOURCES := $(sort $(wildcard $(DIR)/src/dyn/*.c))
ONESOURCES := $(sort $(wildcard $(DIR)/src/one/*.c))
MACHO := $(patsubst $(DIR)/src/%.c,$(DIR)/macho/%.o,$(SOURCES) $(ONESOURCES))
ELF := $(patsubst $(DIR)/src/%.c,$(DIR)/elf/%.o,$(SOURCES) $(ONESOURCES))
ifdef NO_ELF
ELF :=
endif
ifdef DYNAMIC
MACHO += $(patsubst $(DIR)/src/%.c,$(DIR)/macho/%.o,$(DYNSOURCES))
PIC := $(patsubst $(DIR)/src/%.c,$(DIR)/pic/%.o,$(filter-out %/start.c,$(SOURCES)) $(DYNSOURCES))
endif

all: $(MACHO) $(ELF) $(PIC)

# The units are compiled BATCH at a time, one compiler run per batch in the
# object directory: starting the compiler costs more than compiling a unit.
# A batch is compiled again when any of its sources is newer than its objects.
BATCH ?= 100
UNITS := $(filter-out %/start.c,$(SOURCES))
upto = $(shell echo $$(( $(1) + $(BATCH) - 1 )))
# $(call batch,<object dir>,<flags>,<sources>)
define batch
$(patsubst $(DIR)/src/%.c,$(DIR)/$(1)/%.o,$(3)) &: $(3)
	@mkdir -p $(DIR)/$(1)
	@cd $(DIR)/$(1) && $(CLANG) $(2) -c $(abspath $(3))
endef
batches = $(foreach s,$(shell seq 1 $(BATCH) $(words $(1))),$(eval $(call batch,$(2),$(3),$(wordlist $(s),$(call upto,$(s)),$(1)))))
$(call batches,$(UNITS),macho,--target=x86_64-none-macho $(CFLAGS))
ifndef NO_ELF
$(call batches,$(UNITS),elf,--target=x86_64-linux-gnu $(CFLAGS))
endif
ifdef DYNAMIC
$(call batches,$(UNITS),pic,--target=x86_64-linux-gnu $(CFLAGS) -fPIC)
endif

# start.c, dyn/*.c and one/one.c one at a time.
$(DIR)/macho/%.o: $(DIR)/src/%.c
	@mkdir -p $(dir $@)
	@$(CLANG) --target=x86_64-none-macho $(CFLAGS) -c $< -o $@

$(DIR)/elf/%.o: $(DIR)/src/%.c
	@mkdir -p $(dir $@)
	@$(CLANG) --target=x86_64-linux-gnu $(CFLAGS) -c $< -o $@

$(DIR)/pic/%.o: $(DIR)/src/%.c
	@mkdir -p $(dir $@)
	@$(CLANG) --target=x86_64-linux-gnu $(CFLAGS) -fPIC -c $< -o $@

.PHONY: all
