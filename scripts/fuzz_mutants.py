#!/usr/bin/env python3
"""Makes structure-aware mutants of Mach-O objects, for the link fuzz targets.

Usage: fuzz_mutants.py [-n COUNT] [-s SEED] OUT_DIR OBJECT...

Each object (a little-endian Mach-O object of 32 or 64 bits) is parsed into
its fields: the header, every load command (segments and their sections,
the symbol table, the dynamic symbol table, the link-edit data commands),
the relocation entries of every section (plain and scattered, field by
field), the symbol entries, the indirect symbol table, and the contents of
__eh_frame (record lengths, CIE pointers, pc ranges), __compact_unwind
(start, length, encoding, personality, LSDA) and the objc sections (pointer
words, the image info). Each mutant changes one to three of these fields to
a value chosen for that kind of field (a boundary, the file's size, a
neighbour's value, a bit flipped, an enumerated value), and sometimes cuts
the file short. COUNT mutants in all (default 41000) are spread evenly over
the objects (those of at most 1 MiB, as for the seed corpus: larger ones
slow every link down) and written to OUT_DIR as <n>-<object name>; the same SEED
(default 1) makes the same mutants.
"""
import argparse
import os
import random
import struct
import sys

MAX_SEED = 1 << 20  # as in fuzz_corpus.py
LC_SEGMENT, LC_SEGMENT_64, LC_SYMTAB, LC_DYSYMTAB = 0x1, 0x19, 0x2, 0xB
LINKEDIT_DATA = {0x26, 0x29, 0x2B, 0x2E, 0x1D, 0x1E, 0x34, 0x80000033, 0x80000034}
S_REGULAR_TYPES = list(range(0x16))
# kinds whose values are offsets, sizes, addresses, counts or indexes
NUMERIC = ("offset", "size", "addr", "raddr", "count", "strx", "index")


class Field:
    """A field of the file: where it is, its width in bytes (or a bit range
    of a 32-bit word) and the kind of values that make sense for it."""

    def __init__(self, off, size, kind, bits=None):
        self.off, self.size, self.kind, self.bits = off, size, kind, bits


def u32(data, off):
    return struct.unpack_from("<I", data, off)[0]


def parse(data):
    """The fields of a little-endian Mach-O object, or None."""
    if len(data) < 28 or data[:4] not in (b"\xce\xfa\xed\xfe", b"\xcf\xfa\xed\xfe"):
        return None
    is64 = data[3] == 0xFE
    ptr = 8 if is64 else 4
    fields = [Field(16, 4, "count"), Field(20, 4, "size"), Field(24, 4, "flags"), Field(8, 4, "subtype")]
    ncmds = u32(data, 16)
    off = 32 if is64 else 28
    sections = []
    symtab = None
    for _ in range(min(ncmds, 64)):
        if off + 8 > len(data):
            break
        cmd, cmdsize = struct.unpack_from("<II", data, off)
        fields += [Field(off, 4, "cmd"), Field(off + 4, 4, "size")]
        if cmd in (LC_SEGMENT, LC_SEGMENT_64) and off + (72 if is64 else 56) <= len(data):
            p = off + 24
            for _k in ("vmaddr", "vmsize", "fileoff", "filesize"):
                fields.append(Field(p, ptr, "addr" if _k.startswith("vm") else "offset"))
                p += ptr
            fields += [Field(p, 4, "prot"), Field(p + 4, 4, "prot"), Field(p + 8, 4, "count"), Field(p + 12, 4, "flags")]
            nsects = u32(data, p + 8)
            s = p + 16
            ssize = 80 if is64 else 68
            for _i in range(min(nsects, 256)):
                if s + ssize > len(data):
                    break
                sectname = data[s:s + 16].split(b"\0")[0]
                segname = data[s + 16:s + 32].split(b"\0")[0]
                q = s + 32
                fields += [Field(q, ptr, "addr"), Field(q + ptr, ptr, "size")]
                q += 2 * ptr
                fields += [Field(q, 4, "offset"), Field(q + 4, 4, "align"), Field(q + 8, 4, "offset"),
                           Field(q + 12, 4, "count"), Field(q + 16, 1, "secttype"), Field(q + 17, 3, "flags"),
                           Field(q + 20, 4, "index"), Field(q + 24, 4, "index")]
                if is64:
                    addr, size = struct.unpack_from("<QQ", data, s + 32)
                else:
                    addr, size = struct.unpack_from("<II", data, s + 32)
                offset, align, reloff, nreloc, flags = struct.unpack_from("<IIIII", data, q)
                sections.append((segname, sectname, addr, size, offset, reloff, nreloc, flags))
                s += ssize
        elif cmd == LC_SYMTAB and off + 24 <= len(data):
            fields += [Field(off + 8, 4, "offset"), Field(off + 12, 4, "count"), Field(off + 16, 4, "offset"),
                       Field(off + 20, 4, "size")]
            symtab = struct.unpack_from("<IIII", data, off + 8)
        elif cmd == LC_DYSYMTAB and off + 80 <= len(data):
            fields += [Field(off + 8 + 4 * i, 4, "index" if i < 6 else ("offset" if i % 2 == 0 else "count"))
                       for i in range(18)]
            indoff, nind = struct.unpack_from("<II", data, off + 56)
            for i in range(min(nind, 4096)):
                if indoff + 4 * i + 4 <= len(data):
                    fields.append(Field(indoff + 4 * i, 4, "index"))
        elif cmd in LINKEDIT_DATA and off + 16 <= len(data):
            fields += [Field(off + 8, 4, "offset"), Field(off + 12, 4, "size")]
        elif cmdsize >= 16 and off + 16 <= len(data):
            # build versions, version minimums and the rest: their words
            fields += [Field(off + 8, 4, "flags"), Field(off + 12, 4, "flags")]
        if cmdsize < 8:
            break
        off += cmdsize

    # relocation entries, field by field
    for (_seg, _sect, _addr, _size, _offset, reloff, nreloc, _flags) in sections:
        for i in range(min(nreloc, 8192)):
            r = reloff + 8 * i
            if r + 8 > len(data):
                break
            w0 = u32(data, r)
            if w0 & 0x80000000:
                fields += [Field(r, 4, "raddr", (0, 24)), Field(r, 4, "rtype", (24, 4)),
                           Field(r, 4, "rlength", (28, 2)), Field(r, 4, "bit", (30, 1)),
                           Field(r, 4, "bit", (31, 1)), Field(r + 4, 4, "addr")]
            else:
                fields += [Field(r, 4, "raddr"), Field(r + 4, 4, "index", (0, 24)), Field(r + 4, 4, "bit", (24, 1)),
                           Field(r + 4, 4, "rlength", (25, 2)), Field(r + 4, 4, "bit", (27, 1)),
                           Field(r + 4, 4, "rtype", (28, 4)), Field(r, 4, "bit", (31, 1))]

    # symbol entries
    if symtab:
        symoff, nsyms, _stroff, _strsize = symtab
        nsize = 16 if is64 else 12
        for i in range(min(nsyms, 4096)):
            n = symoff + nsize * i
            if n + nsize > len(data):
                break
            fields += [Field(n, 4, "strx"), Field(n + 4, 1, "ntype"), Field(n + 5, 1, "index"),
                       Field(n + 6, 2, "ndesc"), Field(n + 8, ptr, "addr")]

    # section contents that the readers take apart
    for (seg, sect, addr, size, offset, _reloff, _nreloc, flags) in sections:
        if offset == 0 or offset + size > len(data) or flags & 0xFF in (1, 0xC, 0x12):
            continue
        if sect == b"__eh_frame":
            p = offset
            while p + 8 <= offset + size:
                length = u32(data, p)
                fields += [Field(p, 4, "size"), Field(p + 4, 4, "offset")]
                if u32(data, p + 4) != 0 and p + 8 + 2 * ptr <= len(data):
                    fields += [Field(p + 8, ptr, "addr"), Field(p + 8 + ptr, ptr, "size")]
                    if p + 8 + 2 * ptr < len(data):
                        fields.append(Field(p + 8 + 2 * ptr, 1, "size"))
                else:
                    # version, augmentation string, encodings
                    for k in range(8, min(length + 4, 24)):
                        fields.append(Field(p + k, 1, "byte"))
                if length == 0 or length == 0xFFFFFFFF:
                    break
                p += 4 + length
        elif sect == b"__compact_unwind":
            esize = 32 if is64 else 20
            for e in range(offset, offset + size - esize + 1, esize):
                fields += [Field(e, ptr, "addr"), Field(e + ptr, 4, "size"), Field(e + ptr + 4, 4, "encoding"),
                           Field(e + ptr + 8, ptr, "addr"), Field(e + 2 * ptr + 8, ptr, "addr")]
        elif seg in (b"__OBJC", b"__DATA", b"__DATA_CONST") and (sect.startswith(b"__objc") or seg == b"__OBJC"):
            step = 4 if sect == b"__objc_imageinfo" else ptr
            for w in range(offset, offset + size - step + 1, step):
                fields.append(Field(w, step, "flags" if step == 4 else "addr"))
        elif flags & 0xFF == 2 and size:
            # a C string section: its terminators
            for k in range(offset, offset + size):
                if data[k] == 0:
                    fields.append(Field(k, 1, "byte"))
    return fields, len(data)


def choose(rng, field, old, filesize, others):
    """A new value for the field."""
    width = field.bits[1] if field.bits else field.size * 8
    top = (1 << width) - 1
    kind = field.kind
    if kind == "bit":
        return old ^ 1
    if kind == "rlength":
        return rng.choice([v for v in range(4) if v != old] or [0])
    if kind == "rtype":
        return rng.randrange(16)
    if kind == "secttype":
        return rng.choice(S_REGULAR_TYPES)
    if kind == "ntype":
        return rng.choice([0x0, 0x1, 0xE, 0xF, 0x2, 0x3, 0xA, 0xC, 0x10, 0x11, 0x1E, 0x1F, 0x24, 0x64, 0x66,
                           old ^ 0x01, old ^ 0x0E, old ^ 0x10, rng.randrange(256)])
    if kind == "ndesc":
        return rng.choice([old ^ (1 << rng.randrange(16)), 0x0080, 0x0100, 0x0200, 0x0010, 0x0020, 0x0040,
                           0x0008, 0xFF00, 0, top])
    if kind == "align":
        return rng.choice([0, 1, 2, 3, 4, 12, 15, 16, 31, 32, 63, 64, 255, top])
    candidates = [0, 1, top, top >> 1, (top >> 1) + 1, (old + 1) & top, (old - 1) & top, (old * 2) & top,
                  (old + rng.choice([2, 4, 8, 16, 4096])) & top, old >> 1, rng.randrange(top + 1)]
    if kind in NUMERIC:
        candidates += [filesize & top, (filesize - 1) & top, (filesize + 1) & top, min(old, top) ^ 0x80]
        candidates += [o & top for o in others]
    if kind in ("flags", "encoding", "byte", "prot", "subtype"):
        candidates += [old ^ (1 << rng.randrange(width))] * 4
    if kind == "encoding":
        candidates += [(old & 0x00FFFFFF) | (m << 24) for m in (0x01, 0x02, 0x03, 0x04, 0x40, 0x80)]
    if kind == "cmd":
        candidates += [0x1, 0x2, 0xB, 0x19, 0x24, 0x25, 0x26, 0x29, 0x32, 0x80000022]
    return rng.choice(candidates)


def put(data, field, value):
    if field.bits:
        lo, width = field.bits
        mask = ((1 << width) - 1) << lo
        word = u32(data, field.off)
        struct.pack_into("<I", data, field.off, (word & ~mask) | ((value << lo) & mask))
    else:
        data[field.off:field.off + field.size] = (value & ((1 << (8 * field.size)) - 1)).to_bytes(field.size, "little")


def get(data, field):
    if field.bits:
        lo, width = field.bits
        return (u32(data, field.off) >> lo) & ((1 << width) - 1)
    return int.from_bytes(data[field.off:field.off + field.size], "little")


def mutate(rng, original, fields, filesize):
    data = bytearray(original)
    for _ in range(rng.choice([1, 1, 1, 2, 2, 3])):
        f = rng.choice(fields)
        if f.off + f.size > len(data):
            continue
        others = [get(data, rng.choice(fields)) for _k in range(2)] if f.kind in NUMERIC else []
        put(data, f, choose(rng, f, get(data, f), filesize, others))
    if rng.random() < 0.03:
        del data[rng.randrange(28, len(data)):]
    return bytes(data)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("-n", type=int, default=41000)
    ap.add_argument("-s", type=int, default=1)
    ap.add_argument("out")
    ap.add_argument("objects", nargs="+")
    args = ap.parse_args()
    seeds = []
    for path in sorted(args.objects):
        with open(path, "rb") as f:
            data = f.read()
        if len(data) > MAX_SEED:
            continue
        parsed = parse(data)
        if parsed and parsed[0]:
            seeds.append((os.path.basename(path), data, parsed[0], parsed[1]))
    if not seeds:
        sys.exit("no Mach-O objects among the inputs")
    os.makedirs(args.out, exist_ok=True)
    rng = random.Random(args.s)
    made = set()
    n = 0
    attempts = 0
    while n < args.n and attempts < args.n * 4:
        name, data, fields, filesize = seeds[attempts % len(seeds)]
        attempts += 1
        m = mutate(rng, data, fields, filesize)
        if m == data or m in made:
            continue
        made.add(m)
        with open(os.path.join(args.out, "%06d-%s" % (n, name)), "wb") as f:
            f.write(m)
        n += 1
    print("%d mutants of %d objects in %s" % (n, len(seeds), args.out))


if __name__ == "__main__":
    main()
