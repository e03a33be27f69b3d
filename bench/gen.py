#!/usr/bin/env python3
"""Writes a large synthetic C program for the link benchmark.

    gen.py --units N [--seed S] [--shape mixed|dense] --out DIR

DIR receives uNNNNN.c (one per translation unit) and start.c (the entry
point of the static program); dyn/commons.c and dyn/main.c (the dynamic
programs' commons and entry point, see dynamic_sources); with --units 1 also
one/one.c, the whole program as one translation unit. A file is only rewritten when its text changes, so a build driven by
make recompiles nothing after an identical second run.

The program is freestanding: no headers, no C library. Compile it with
-ffreestanding -fno-builtin -fno-stack-protector -fcommon. Its traits:
  - a few dozen functions per unit, some static, most global;
  - calls across units, directly and through tables of function pointers
    (the tables hold local and external functions);
  - string literals, most drawn from a pool shared by many units, so that the
    linker merges them;
  - static data that the functions update, global data read by other units,
    pointers to other units' data, zero-filled data;
  - tentative definitions of the same names in many units, a few of them
    also given an initial value in start.c;
  - weak helper functions defined, identically, in many units;
  - one entry point `_start` that runs every unit, mixes the results into a
    64-bit checksum and prints "checksum <16 hex digits>" with raw Linux system
    calls, then exits with status 0.

With --shape dense the units are symbol-dense instead (see DenseProgram):
each has about 41 global functions in about 6 KB of code, about 220
relocations, a table of pointers to its own functions, no strings, almost no
data, and two calls into other units; start.c and dyn/ are the same as for
the default shape (with no commons).

Every computation is on unsigned 64-bit values and never depends on an
address, so any correct link of the same sources prints the same checksum.
"""
import argparse
import os
import random
import sys

MASK = (1 << 64) - 1

# Size of the shared pools, as a function of the number of units.
def pool_sizes(units):
    return {
        "strings": max(64, units * 3),
        "weak": 24,
        "commons": 48,
    }

WORDS = ("alpha bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november "
         "oscar papa quebec romeo sierra tango uniform victor whiskey xray yankee zulu open close "
         "read write seek flush buffer index table entry record field value error warning note "
         "symbol section segment atom fixup image header command string pool hash count size").split()


def c_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def write_if_changed(path, text):
    try:
        with open(path, "r", encoding="ascii") as f:
            if f.read() == text:
                return False
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="ascii") as f:
        f.write(text)
    os.replace(tmp, path)
    return True


class Program:
    def __init__(self, units, seed):
        self.units = units
        self.rng = random.Random(seed * 1000003 + units)
        sizes = pool_sizes(units)
        r = self.rng
        # The shared string pool: a few words each, plus a number, so that
        # strings differ but share tails and prefixes as real ones do.
        self.strings = []
        for k in range(sizes["strings"]):
            n = r.randint(1, 5)
            self.strings.append(" ".join(r.choice(WORDS) for _ in range(n)) + " #%d" % k)
        self.weak = sizes["weak"]
        self.commons = sizes["commons"]
        # Which commons start.c initialises (a real definition beside the
        # tentative ones).
        self.initialised_commons = {k: r.randint(1, 1 << 30) for k in range(0, self.commons, 5)}
        # Function list of every unit: (count, set of static indices).
        self.unit_funcs = []
        for u in range(units):
            count = r.randint(24, 40)
            statics = {j for j in range(count) if r.random() < 0.3}
            self.unit_funcs.append((count, statics))
        self.data_len = 8

    def global_funcs(self, u):
        count, statics = self.unit_funcs[u]
        return [j for j in range(count) if j not in statics]

    def pick_external_function(self, r, u):
        """A global function of some other unit (or of this unit if alone)."""
        for _ in range(16):
            v = r.randrange(self.units)
            if v == u and self.units > 1:
                continue
            g = self.global_funcs(v)
            if g:
                return v, r.choice(g)
        g = self.global_funcs(u)
        return (u, g[0]) if g else None

    def pick_string(self, r):
        # Skewed towards the front of the pool, so that some strings are
        # shared by a great many units and most by a few.
        k = int(len(self.strings) * (r.random() ** 2.5))
        return min(k, len(self.strings) - 1)

    # Weak helpers have one body each, written the same in every unit that
    # defines them, so whichever definition the linker keeps gives the same
    # result.
    def weak_helper(self, h):
        r = random.Random(h * 7919 + 17)
        a, b = r.getrandbits(63) | 1, r.getrandbits(62)
        s = r.randint(7, 29)
        return ("__attribute__((weak)) unsigned long wk_help%d(unsigned long x)\n"
                "{\n"
                "    x = x * 0x%xUL + 0x%xUL;\n"
                "    return x ^ (x >> %d);\n"
                "}\n" % (h, a, b, s))

    STRMIX = ("__attribute__((weak)) unsigned long wk_strmix(const char *s, unsigned long h)\n"
              "{\n"
              "    while (*s)\n"
              "        h = (h ^ (unsigned char)*s++) * 0x100000001b3UL;\n"
              "    return h;\n"
              "}\n")

    def unit_source(self, u):
        r = random.Random(self.rng.getrandbits(64) ^ u)
        count, statics = self.unit_funcs[u]
        p = "u%d_" % u
        out = ["/* Generated by bench/gen.py: translation unit %d of %d. */\n" % (u, self.units)]
        out.append("typedef unsigned long (*op_fn)(unsigned long, int);\n\n")

        # What this unit uses from elsewhere.
        commons = sorted(r.sample(range(self.commons), r.randint(2, 6)))
        weak = sorted(r.sample(range(self.weak), r.randint(2, 6)))
        calls = {}   # function index -> list of (unit, function)
        externs = set()
        for j in range(count):
            lst = []
            for _ in range(r.randint(0, 2)):
                e = self.pick_external_function(r, u)
                if e:
                    lst.append(e)
            calls[j] = lst
            externs.update(e for e in lst if e[0] != u)
        table = []
        for _ in range(r.randint(4, 12)):
            if r.random() < 0.5:
                table.append((u, r.randrange(count)))
            else:
                e = self.pick_external_function(r, u)
                if e:
                    table.append(e)
        if not table:
            table.append((u, 0))
        externs.update(e for e in table if e[0] != u)
        data_refs = sorted({r.randrange(self.units) for _ in range(r.randint(1, 3))} - {u})
        strings = sorted({self.pick_string(r) for _ in range(r.randint(4, 12))})

        # Declarations.
        for (v, j) in sorted(externs):
            out.append("unsigned long u%d_f%d(unsigned long, int);\n" % (v, j))
        for v in data_refs:
            out.append("extern unsigned long u%d_g[%d];\n" % (v, self.data_len))
        out.append("unsigned long wk_strmix(const char *, unsigned long);\n")
        for j in range(count):
            storage = "static " if j in statics else ""
            out.append("%sunsigned long %sf%d(unsigned long, int);\n" % (storage, p, j))
        out.append("\n")

        # Tentative definitions shared with other units.
        for k in commons:
            out.append("unsigned long cm_%d;\n" % k)
        # Global data read by other units.
        vals = ", ".join("0x%xUL" % r.getrandbits(64) for _ in range(self.data_len))
        out.append("unsigned long %sg[%d] = { %s };\n" % (p, self.data_len, vals))
        # Static data the functions update, and zero-filled data.
        vals = ", ".join("0x%xUL" % r.getrandbits(48) for _ in range(8))
        out.append("static unsigned long %sstate[8] = { %s };\n" % (p, vals))
        out.append("static unsigned long %sscratch[32];\n" % p)
        # Pointers to other units' data.
        if data_refs:
            ptrs = ", ".join("&u%d_g[%d]" % (v, r.randrange(self.data_len)) for v in data_refs)
            out.append("static unsigned long *const %sdata_refs[%d] = { %s };\n" % (p, len(data_refs), ptrs))
        # Strings: shared ones, and one of the unit's own.
        strs = [c_string(self.strings[k]) for k in strings]
        strs.append(c_string("unit %d: %s" % (u, r.choice(WORDS))))
        out.append("static const char *const %sstrings[%d] = {\n    %s\n};\n" % (p, len(strs), ",\n    ".join(strs)))
        # The table of function pointers.
        out.append("static const op_fn %stable[%d] = {\n    %s\n};\n\n"
                   % (p, len(table), ",\n    ".join("u%d_f%d" % e for e in table)))

        # Weak helpers.
        out.append(self.STRMIX)
        for h in weak:
            out.append(self.weak_helper(h))
        for h in weak:
            out.append("unsigned long wk_help%d(unsigned long);\n" % h)
        out.append("\n")

        # The functions.
        for j in range(count):
            storage = "static " if j in statics else ""
            a, b = r.getrandbits(63) | 1, r.getrandbits(64)
            body = ["%sunsigned long %sf%d(unsigned long x, int d)\n{\n" % (storage, p, j)]
            body.append("    x = x * 0x%xUL + 0x%xUL;\n" % (a, b))
            body.append("    x ^= x >> %d;\n" % r.randint(5, 40))
            kind = r.randrange(6)
            if kind == 0:
                body.append("    x = wk_strmix(%sstrings[x %% %d], x);\n" % (p, len(strs)))
            elif kind == 1:
                body.append("    %sstate[x & 7] += x;\n    x += %sstate[(x >> 3) & 7];\n" % (p, p))
            elif kind == 2:
                body.append("    %sscratch[x & 31] ^= x;\n    x -= %sscratch[(x >> 5) & 31];\n" % (p, p))
            elif kind == 3:
                body.append("    x = wk_help%d(x);\n" % r.choice(weak))
            elif kind == 4:
                body.append("    cm_%d += x;\n    x ^= cm_%d;\n" % (r.choice(commons), r.choice(commons)))
            elif data_refs:
                body.append("    x += *%sdata_refs[x %% %d];\n" % (p, len(data_refs)))
            if calls[j] or r.random() < 0.3:
                body.append("    if (d > 0) {\n")
                for (v, k) in calls[j]:
                    body.append("        x += u%d_f%d(x ^ 0x%xUL, d - 1);\n" % (v, k, r.getrandbits(32)))
                if r.random() < 0.4:
                    body.append("        x ^= %stable[x %% %d](x, d - 1);\n" % (p, len(table)))
                body.append("    }\n")
            body.append("    return x;\n}\n")
            out.append("".join(body))

        # The unit's entry, called by _start.
        out.append("\nunsigned long %srun(unsigned long seed)\n{\n" % p)
        out.append("    unsigned long h = seed;\n")
        out.append("    for (int i = 0; i < %d; i++)\n" % len(strs))
        out.append("        h = wk_strmix(%sstrings[i], h);\n" % p)
        for j in range(count):
            out.append("    h = h * 31 + %sf%d(h, %d);\n" % (p, j, 1 + (j % 2)))
        out.append("    for (int i = 0; i < %d; i++)\n" % len(table))
        out.append("        h ^= %stable[i](h + i, 1);\n" % p)
        out.append("    for (int i = 0; i < 8; i++)\n        h += %sstate[i] ^ %sg[i];\n" % (p, p))
        out.append("    return h;\n}\n")
        return "".join(out)

    def commons_source(self):
        out = []
        for k in range(self.commons):
            if k in self.initialised_commons:
                out.append("unsigned long cm_%d = %dUL;\n" % (k, self.initialised_commons[k]))
            else:
                out.append("unsigned long cm_%d;\n" % k)
        return "".join(out)

    def runs_table(self):
        n = self.units
        out = []
        for u in range(n):
            out.append("unsigned long u%d_run(unsigned long);\n" % u)
        out.append("\nstatic unsigned long (*const runs[%d])(unsigned long) = {\n" % n)
        for u in range(n):
            out.append("    u%d_run,\n" % u)
        out.append("};\n\n")
        return "".join(out)

    def checksum_loop(self, seed):
        """The body shared by both entry points: runs every unit and mixes the
        results and the commons into h, then formats `text`."""
        out = ["    unsigned long h = 0x%xUL;\n"
               "    for (int i = 0; i < %d; i++)\n"
               "        h = (h ^ runs[i](h + i)) * 0x9e3779b97f4a7c15UL;\n" % (seed, self.units)]
        for k in range(self.commons):
            out.append("    h = h * 131 + cm_%d;\n" % k)
        return "".join(out)

    def dynamic_sources(self, seed):
        """The dynamic programs' own files: commons.c holds the definitions
        start.c gives the commons (it joins the units in the dylib and in the
        position-independent executable), main.c the entry point `main`, which
        prints the checksum through the system library (puts, exit)."""
        n = self.units
        commons = ["/* Generated by bench/gen.py: the commons of a %d-unit program. */\n" % n,
                   self.commons_source()]
        main = ["/* Generated by bench/gen.py: the dynamic entry point of a %d-unit program. */\n" % n,
                "int puts(const char *);\n",
                "void exit(int) __attribute__((noreturn));\n"]
        for k in range(self.commons):
            main.append("extern unsigned long cm_%d;\n" % k)
        main.append(self.runs_table())
        main.append(
            "/* Entered as main by the loader, or straight from the ELF entry point:\n"
            "   it never returns. */\n"
            "__attribute__((noreturn, force_align_arg_pointer)) int main(void)\n"
            "{\n")
        main.append(self.checksum_loop(seed))
        main.append(
            "    char text[] = \"checksum 0000000000000000\";\n"
            "    for (int i = 0; i < 16; i++)\n"
            "        text[9 + i] = \"0123456789abcdef\"[(h >> (60 - 4 * i)) & 15];\n"
            "    puts(text);\n"
            "    exit(0);\n"
            "}\n")
        return "".join(commons), "".join(main)

    def start_source(self, seed):
        n = self.units
        out = ["/* Generated by bench/gen.py: the entry point of a %d-unit program. */\n" % n]
        for u in range(n):
            out.append("unsigned long u%d_run(unsigned long);\n" % u)
        out.append("\n")
        out.append(self.commons_source())
        out.append("\nstatic unsigned long (*const runs[%d])(unsigned long) = {\n" % n)
        for u in range(n):
            out.append("    u%d_run,\n" % u)
        out.append("};\n\n")
        out.append(
            "static long sys_write(long fd, const void *buf, unsigned long len)\n"
            "{\n"
            "    long ret;\n"
            "    __asm__ volatile(\"syscall\" : \"=a\"(ret) : \"a\"(1L), \"D\"(fd), \"S\"(buf), \"d\"(len)\n"
            "                     : \"rcx\", \"r11\", \"memory\");\n"
            "    return ret;\n"
            "}\n\n"
            "__attribute__((noreturn)) static void sys_exit(long status)\n"
            "{\n"
            "    for (;;)\n"
            "        __asm__ volatile(\"syscall\" : : \"a\"(60L), \"D\"(status) : \"rcx\", \"r11\", \"memory\");\n"
            "}\n\n"
            "/* The same symbol name on every target: no leading underscore is added. */\n"
            "void bench_start(void) __asm__(\"_start\");\n\n"
            "__attribute__((noreturn, force_align_arg_pointer)) void bench_start(void)\n"
            "{\n")
        out.append(self.checksum_loop(seed))
        out.append(
            "    char text[] = \"checksum 0000000000000000\\n\";\n"
            "    for (int i = 0; i < 16; i++)\n"
            "        text[9 + i] = \"0123456789abcdef\"[(h >> (60 - 4 * i)) & 15];\n"
            "    sys_write(1, text, sizeof text - 1);\n"
            "    sys_exit(0);\n"
            "}\n")
        return "".join(out)


class DenseProgram(Program):
    """The symbol-dense shape: many small global functions and many
    relocations per unit, almost nothing else. Each unit has 38 to 44 global
    functions (about 6 KB of code), each calling three others of its unit (so
    each call is a relocation to a global name); a global table of pointers
    to all of them; the unit's entry, which calls each function directly and
    through the table; two calls into other units; and one static word of
    state. With 5,000 units that is about 215,000 global names and 1.1
    million relocations, and a position-independent executable exports every
    one."""

    def __init__(self, units, seed):
        self.units = units
        self.rng = random.Random(seed * 1000003 + units + 0x5eed)
        r = self.rng
        self.strings = []
        self.weak = 0
        self.commons = 0
        self.initialised_commons = {}
        self.unit_funcs = [(r.randint(38, 44), set()) for _ in range(units)]

    def unit_source(self, u):
        r = random.Random(self.rng.getrandbits(64) ^ u)
        count, _ = self.unit_funcs[u]
        p = "u%d_" % u
        out = ["/* Generated by bench/gen.py: symbol-dense translation unit %d of %d. */\n" % (u, self.units)]
        out.append("typedef unsigned long (*op_fn)(unsigned long, int);\n\n")
        # Two calls into other units, from two of this unit's functions.
        external = {}
        for j in r.sample(range(count), 2):
            e = self.pick_external_function(r, u)
            if e and e[0] != u:
                external[j] = e
        for (v, k) in sorted(set(external.values())):
            out.append("unsigned long u%d_f%d(unsigned long, int);\n" % (v, k))
        for j in range(count):
            out.append("__attribute__((noinline)) unsigned long %sf%d(unsigned long, int);\n" % (p, j))
        out.append("\nextern const op_fn %stable[%d];\n" % (p, count))
        out.append("static unsigned long %sstate;\n\n" % p)
        for j in range(count):
            a, b = r.getrandbits(30) | 1, r.getrandbits(30)
            callees = r.sample([k for k in range(count) if k != j], 3)
            body = ["unsigned long %sf%d(unsigned long x, int d)\n{\n" % (p, j)]
            body.append("    x = (x ^ (x >> %d)) * 0x%xUL + 0x%xUL;\n" % (r.randint(5, 40), a, b))
            body.append("    if (d > 0) {\n        x = %sf%d(x, d - 1) ^ %sf%d(x + %d, d - 1);\n"
                        % (p, callees[0], p, callees[1], r.getrandbits(8)))
            if j in external:
                body.append("        x += u%d_f%d(x, 0);\n" % external[j])
            body.append("    } else if (d == 0) {\n        x += %sf%d(x >> %d, -1);\n    }\n"
                        % (p, callees[2], r.randint(1, 9)))
            if r.random() < 0.5:
                body.append("    %sstate += x;\n" % p)
            body.append("    return x;\n}\n")
            out.append("".join(body))
        out.append("\nconst op_fn %stable[%d] = {\n    %s\n};\n" % (
            p, count, ",\n    ".join("%sf%d" % (p, j) for j in range(count))))
        out.append("\nunsigned long %srun(unsigned long seed)\n{\n" % p)
        out.append("    unsigned long h = seed;\n")
        for j in range(count):
            out.append("    h = h * 31 + %sf%d(h, %d);\n" % (p, j, 1 + (j % 2)))
        out.append("    for (int i = 0; i < %d; i++)\n        h ^= %stable[i](h + i, 0);\n" % (count, p))
        out.append("    return h ^ %sstate;\n}\n" % p)
        return "".join(out)


def main():
    ap = argparse.ArgumentParser(description="Write a synthetic C program for the link benchmark.")
    ap.add_argument("--units", type=int, required=True, help="number of translation units besides start.c")
    ap.add_argument("--seed", type=int, default=1, help="seed of the generator (default 1)")
    ap.add_argument("--shape", choices=("mixed", "dense"), default="mixed",
                    help="mixed (the default) or dense: symbol-dense units, see DenseProgram")
    ap.add_argument("--out", required=True, help="directory to write the sources to")
    args = ap.parse_args()
    if args.units < 1:
        sys.exit("gen.py: --units must be at least 1")
    os.makedirs(args.out, exist_ok=True)
    prog = (DenseProgram if args.shape == "dense" else Program)(args.units, args.seed)
    wanted = {"start.c"}
    # The checksum's starting value, drawn before the units.
    seed = prog.rng.getrandbits(64)
    units = [prog.unit_source(u) for u in range(args.units)]
    changed = write_if_changed(os.path.join(args.out, "start.c"), prog.start_source(seed))
    for u, text in enumerate(units):
        name = "u%05d.c" % u
        wanted.add(name)
        changed += write_if_changed(os.path.join(args.out, name), text)
    os.makedirs(os.path.join(args.out, "dyn"), exist_ok=True)
    commons, main = prog.dynamic_sources(seed)
    changed += write_if_changed(os.path.join(args.out, "dyn", "commons.c"), commons)
    changed += write_if_changed(os.path.join(args.out, "dyn", "main.c"), main)
    if args.units == 1:
        # The one-object program: the unit and start.c as one translation
        # unit, for the smallest link.
        os.makedirs(os.path.join(args.out, "one"), exist_ok=True)
        one = units[0] + prog.start_source(seed)
        changed += write_if_changed(os.path.join(args.out, "one", "one.c"), one)
    # Drop sources left by an earlier, larger run into the same directory.
    for name in os.listdir(args.out):
        if name.endswith(".c") and name not in wanted:
            os.remove(os.path.join(args.out, name))
    print("gen.py: %d %sunits, seed %d, %d files rewritten, in %s" % (
        args.units, "symbol-dense " if args.shape == "dense" else "", args.seed, changed, args.out))


if __name__ == "__main__":
    main()
