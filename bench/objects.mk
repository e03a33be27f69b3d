# Compiles one generated program twice from the same sources with the same
# flags: to Mach-O x86_64 objects and to Linux ELF x86_64 objects.
#
#   make -f bench/objects.mk DIR=<program directory> -j$(nproc)
#
# DIR/src holds the sources written by gen.py; objects go to DIR/macho and
# DIR/elf. Only sources newer than their objects are compiled again.
CLANG ?= /usr/lib/llvm-14/bin/clang
CFLAGS ?= -O2 -ffreestanding -fno-builtin -fno-stack-protector -fcommon

ifndef DIR
$(error DIR is not set)
endif

SOURCES := $(sort $(wildcard $(DIR)/src/*.c))
MACHO := $(patsubst $(DIR)/src/%.c,$(DIR)/macho/%.o,$(SOURCES))
ELF := $(patsubst $(DIR)/src/%.c,$(DIR)/elf/%.o,$(SOURCES))

all: $(MACHO) $(ELF)

$(DIR)/macho/%.o: $(DIR)/src/%.c | $(DIR)/macho
	@$(CLANG) --target=x86_64-none-macho $(CFLAGS) -c $< -o $@

$(DIR)/elf/%.o: $(DIR)/src/%.c | $(DIR)/elf
	@$(CLANG) --target=x86_64-linux-gnu $(CFLAGS) -c $< -o $@

$(DIR)/macho $(DIR)/elf:
	@mkdir -p $@

.PHONY: all
