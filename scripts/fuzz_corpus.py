#!/usr/bin/env python3
"""Gathers the seed corpus of each fuzz target from the test inputs.

Usage: fuzz_corpus.py INPUTS_DIR OUT_DIR

Every file under INPUTS_DIR is sorted by what it is (Mach-O object, image,
dylib, archive, universal file, bitcode) into OUT_DIR/<target>/, one copy per
distinct content; export tries are cut out of the images that carry one.
"""
import hashlib
import os
import struct
import sys

MAX_SEED = 1 << 20  # larger inputs slow every mutation down

# Mach-O file types
MH_OBJECT, MH_EXECUTE, MH_DYLIB, MH_BUNDLE, MH_DYLIB_STUB = 1, 2, 6, 8, 9


def classify(data):
    """A set of kinds for the bytes: object, image, dylib, archive, universal, bitcode."""
    if data.startswith(b"!<arch>\n"):
        return {"archive"}
    if len(data) >= 8 and data[:4] == b"\xca\xfe\xba\xbe":
        return {"universal"}
    if data[:4] in (b"\xde\xc0\x17\x0b", b"BC\xc0\xde"):
        return {"bitcode"}
    if len(data) >= 28 and data[:4] in (b"\xce\xfa\xed\xfe", b"\xcf\xfa\xed\xfe", b"\xfe\xed\xfa\xce",
                                         b"\xfe\xed\xfa\xcf"):
        big = data[0] == 0xFE
        filetype = struct.unpack(">I" if big else "<I", data[12:16])[0]
        if filetype == MH_OBJECT:
            return {"object"}
        if filetype in (MH_DYLIB, MH_DYLIB_STUB, MH_BUNDLE):
            return {"image", "dylib"}
        return {"image"}
    return set()


def export_trie(data):
    """The export trie of a little-endian image, or None."""
    if len(data) < 32 or data[:4] not in (b"\xce\xfa\xed\xfe", b"\xcf\xfa\xed\xfe"):
        return None
    is64 = data[:4] == b"\xcf\xfa\xed\xfe"
    ncmds, sizeofcmds = struct.unpack("<II", data[16:24])
    offset = 32 if is64 else 28
    end = min(len(data), offset + sizeofcmds)
    for _ in range(ncmds):
        if offset + 8 > end:
            return None
        cmd, cmdsize = struct.unpack("<II", data[offset:offset + 8])
        if cmdsize < 8:
            return None
        if cmd in (0x22, 0x80000022) and offset + 48 <= end:
            off, size = struct.unpack("<II", data[offset + 40:offset + 48])
        elif cmd == 0x80000033 and offset + 16 <= end:
            off, size = struct.unpack("<II", data[offset + 8:offset + 16])
        else:
            offset += cmdsize
            continue
        if size and off + size <= len(data):
            return data[off:off + size]
        return None
    return None


# Which kinds feed which target.
TARGETS = {
    "object_reader": {"object"},
    "archive_reader": {"archive"},
    "dylib_reader": {"dylib", "image"},
    "export_trie": set(),  # cut out below
    "bitcode_wrapper": {"bitcode"},
    "input_file": {"universal", "object", "dylib", "archive", "bitcode"},
    "atomprint": {"object", "bitcode"},
    "frameprint": {"image", "object", "universal"},
    "rebase": {"dylib", "universal"},
    "imageprint": {"image", "dylib", "universal"},
    "imagelint": {"image", "dylib", "universal"},
    # Whole links of one object (fuzz/link.cpp): every object of the test
    # inputs, C, C++ with call frames and LSDAs, thread-local variables,
    # Objective-C categories, of each architecture.
    "link_static": {"object"},
    "link_pie": {"object"},
    "link_dylib": {"object"},
    "link_relocatable": {"object"},
}


def main():
    inputs, out = sys.argv[1], sys.argv[2]
    counts = {t: 0 for t in TARGETS}
    for root, _, files in os.walk(inputs):
        for name in sorted(files):
            path = os.path.join(root, name)
            try:
                with open(path, "rb") as f:
                    data = f.read(MAX_SEED + 1)
            except OSError:
                continue
            if len(data) > MAX_SEED:
                continue
            kinds = classify(data)
            seeds = {t: data for t, wanted in TARGETS.items() if kinds & wanted}
            trie = export_trie(data)
            if trie:
                seeds["export_trie"] = trie
            for target, seed in seeds.items():
                d = os.path.join(out, target)
                os.makedirs(d, exist_ok=True)
                seed_path = os.path.join(d, hashlib.sha1(seed).hexdigest())
                if not os.path.exists(seed_path):
                    with open(seed_path, "wb") as f:
                        f.write(seed)
                    counts[target] += 1
    for target, n in counts.items():
        print(f"{target}: {n} seeds")


if __name__ == "__main__":
    main()
