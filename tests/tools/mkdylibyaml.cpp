// mkdylibyaml DESC OUT : writes the yaml2obj description of a small dylib (or
// stub, executable or bundle) from a line-based description. Test tooling
// only: it computes the command sizes, the file layout and the export trie so
// that the description files stay short.
//
// Description lines ('#' starts a comment):
//   arch x86_64|i386|armv7          filetype dylib|stub|execute|bundle
//   flags <hex>                     header flags (default 0x85)
//   no_commands                     no load commands at all
//   id <path> [current [compat]]    versions as x.y.z
//   load|weak_load|reexport|lazy_load|upward_load <path>
//   sub_framework|sub_client|sub_umbrella|sub_library <name>
//   version_min tarnos|quillos <x.y[.z]>
//   compressed                      exports go into an export trie
//   export <name> [weak] [tlv] [addr=<hex>] [resolver=<hex>] [reexport=<ordinal>[,<import name>]]
//   undefined <name>
//   objc_imageinfo <size> <version> <flags>
//   signature <hex>                 code-signature data (implies compressed)
//   no_symtab | no_dysymtab
// Exports become nlist entries in the order given (re-exports excepted) and,
// with `compressed`, trie entries whose nodes follow the order given.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ExportTrieBuilder.h"

namespace {

// Turns a line-based description into YAML in three steps: parse fills a Desc, main lays out the
// link-edit data, and then the load commands are written with the offsets that layout gave. The
// command text is buffered while its count and byte size are summed, because the file header comes
// first in the output and quotes both. The order of symbols, strings and signature bytes must be
// the same in the layout and in the final output, since the offsets are computed and not read
// back. Errors in the description end the program through fail before the output file is opened.
[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "mkdylibyaml: %s\n", text.c_str());
    std::exit(1);
}

// Packs x.y.z as 16, 8 and 8 bits, with absent parts zero: "10.9" becomes 0xA0900. The parts are
// not masked, so y and z must stay below 256.
uint32_t parseVersion(const std::string& s) {
    unsigned x = 0, y = 0, z = 0;
    if (std::sscanf(s.c_str(), "%u.%u.%u", &x, &y, &z) < 1)
        fail("bad version " + s);
    return x << 16 | y << 8 | z;
}

// Base 0 lets the prefix choose: "0x10" is sixteen, "10" is ten and "010" is eight. Addresses and
// flags therefore need their 0x, while ordinals and sizes can be plain decimal. Text that is no
// number gives 0.
uint64_t parseHex(const std::string& s) { return std::strtoull(s.c_str(), nullptr, 0); }

std::string hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)v);
    return buf;
}

// Works only for an alignment that is a power of two: 0x100D aligned to 8 gives 0x1010, and an
// aligned value stays as it is.
uint64_t alignUp(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

// One load command that is written from a keyword. For a version_min line the kind is
// "version_min_" plus the platform word, the text stays empty and current carries the version. The
// default 0x10000 is version 1.0.0.
struct StringCommand {
    std::string kind;  // description keyword
    std::string text;
    uint32_t current = 0x10000, compat = 0x10000;
};

struct Desc {
    std::string arch = "x86_64";
    std::string filetype = "dylib";
    uint64_t flags = 0x85;
    bool noCommands = false;
    bool compressed = false;
    bool symtab = true;
    bool dysymtab = true;
    std::vector<StringCommand> commands;  // id, dylib references, sub_*, version_min, in order
    std::vector<katest::TrieExport> exports;
    std::vector<std::string> undefs;
    bool objc = false;
    uint32_t objcSize = 0, objcVersion = 0, objcFlags = 0;
    std::vector<uint8_t> signature;
};

Desc parse(const char* path) {
    std::ifstream in(path);
    if (!in)
        fail(std::string("cannot read ") + path);
    Desc d;
    std::string line;
    while (std::getline(in, line)) {
        // The cut comes before the line is split, so a '#' inside a name or path also starts a
        // comment.
        const size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream ls(line);
        std::string key;
        if (!(ls >> key))
            continue;
        std::vector<std::string> args;
        for (std::string a; ls >> a;)
            args.push_back(a);
        // Checks the minimum only; surplus words on a line are ignored by the keywords that don't
        // read them.
        auto need = [&](size_t n) {
            if (args.size() < n)
                fail("too few arguments: " + line);
        };
        if (key == "arch") {
            need(1);
            d.arch = args[0];
        } else if (key == "filetype") {
            need(1);
            d.filetype = args[0];
        } else if (key == "flags") {
            need(1);
            d.flags = parseHex(args[0]);
        } else if (key == "no_commands") {
            d.noCommands = true;
        } else if (key == "compressed") {
            d.compressed = true;
        } else if (key == "no_symtab") {
            d.symtab = false;
        } else if (key == "no_dysymtab") {
            d.dysymtab = false;
        } else if (key == "id" || key == "load" || key == "weak_load" || key == "reexport" || key == "lazy_load" ||
                   key == "upward_load") {
            need(1);
            StringCommand c{key, args[0]};
            if (args.size() > 1)
                c.current = parseVersion(args[1]);
            if (args.size() > 2)
                c.compat = parseVersion(args[2]);
            d.commands.push_back(c);
        } else if (key == "sub_framework" || key == "sub_client" || key == "sub_umbrella" || key == "sub_library") {
            need(1);
            d.commands.push_back(StringCommand{key, args[0]});
        } else if (key == "version_min") {
            need(2);
            StringCommand c{"version_min_" + args[0], ""};
            c.current = parseVersion(args[1]);
            d.commands.push_back(c);
        } else if (key == "export") {
            need(1);
            katest::TrieExport e;
            e.name = args[0];
            // Attributes may come in any order and their flag bits add up: "weak tlv" gives 0x05.
            // A resolver and a re-export share the field `other`, as an address or as a dylib
            // ordinal, so the later of the two on a line sets it.
            for (size_t i = 1; i < args.size(); ++i) {
                const std::string& a = args[i];
                if (a == "weak") {
                    e.flags |= 0x04;
                } else if (a == "tlv") {
                    e.flags |= 0x01;
                } else if (a.rfind("addr=", 0) == 0) {
                    e.address = parseHex(a.substr(5));
                } else if (a.rfind("resolver=", 0) == 0) {
                    e.flags |= 0x10;
                    e.other = parseHex(a.substr(9));
                } else if (a.rfind("reexport=", 0) == 0) {
                    e.flags |= 0x08;
                    const std::string v = a.substr(9);
                    // "reexport=2,_bar" gives ordinal 2 and import name "_bar". Without a comma,
                    // substr up to npos takes the whole value and the import name is left unset.
                    const size_t comma = v.find(',');
                    e.other = parseHex(v.substr(0, comma));
                    if (comma != std::string::npos)
                        e.importName = v.substr(comma + 1);
                } else {
                    fail("bad export attribute " + a);
                }
            }
            d.exports.push_back(e);
        } else if (key == "undefined") {
            need(1);
            d.undefs.push_back(args[0]);
        } else if (key == "objc_imageinfo") {
            need(3);
            d.objc = true;
            d.objcSize = uint32_t(parseHex(args[0]));
            d.objcVersion = uint32_t(parseHex(args[1]));
            d.objcFlags = uint32_t(parseHex(args[2]));
        } else if (key == "signature") {
            need(1);
            // The signature bytes are later written as rebase opcodes, and the command that gives
            // their offset is only emitted for a compressed file.
            d.compressed = true;
            // The words are joined first, so the digits may be grouped freely with blanks; only
            // the total must be even. A second signature line appends to the bytes of the first.
            std::string all;
            for (const std::string& a : args)
                all += a;
            if (all.size() % 2)
                fail("odd number of hex digits: " + line);
            for (size_t i = 0; i < all.size(); i += 2)
                d.signature.push_back(uint8_t(std::strtoul(all.substr(i, 2).c_str(), nullptr, 16)));
        } else {
            fail("unknown line: " + line);
        }
    }
    return d;
}

std::string hexBytes(const std::vector<uint8_t>& bytes) {
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        s += buf;
    }
    return s;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkdylibyaml DESC OUT\n");
        return 1;
    }
    const Desc d = parse(argv[1]);
    const bool is64 = d.arch == "x86_64";
    uint32_t cputype = 0, cpusubtype = 0;
    if (d.arch == "x86_64") {
        cputype = 0x01000007;
        cpusubtype = 3;
    } else if (d.arch == "i386") {
        cputype = 7;
        cpusubtype = 3;
    } else if (d.arch == "armv7") {
        cputype = 12;
        cpusubtype = 9;
    } else {
        fail("unknown arch " + d.arch);
    }
    uint32_t filetype = 6;
    if (d.filetype == "stub")
        filetype = 9;
    else if (d.filetype == "execute")
        filetype = 2;
    else if (d.filetype == "bundle")
        filetype = 8;
    else if (d.filetype != "dylib")
        fail("unknown filetype " + d.filetype);

    // Alignment of command sizes, then the sizes of the Mach-O segment command, section header and
    // symbol entry for this word size. The cmdsize values and link-edit offsets are built from
    // these, so they must match the structures yaml2obj writes.
    const uint64_t ptrAlign = is64 ? 8 : 4;
    const uint64_t segSize = is64 ? 72 : 56;
    const uint64_t sectSize = is64 ? 80 : 68;
    const uint64_t nlistSize = is64 ? 16 : 12;
    const char* segCmd = is64 ? "LC_SEGMENT_64" : "LC_SEGMENT";

    // Linkedit layout.
    const uint64_t linkedit = d.objc ? 0x2000 : 0x1000;
    katest::ExportTrieBuilder trie(d.exports, katest::ExportTrieBuilder::Encoding::yaml2objSleb);
    // A file offset that moves past the export trie, the symbols, the strings and the signature in
    // turn. It starts at the page after __TEXT, or one page later when an Objective-C image info
    // segment lies between.
    uint64_t cursor = linkedit;
    // yaml2obj always writes the trie's root node; an empty list is
    // declared with export_size 0.
    const uint64_t exportOff = cursor;
    const uint64_t exportSize = d.compressed && !d.exports.empty() ? trie.size() : 0;
    // Advances by the trie's own size and not by exportSize, so the root node of an empty list
    // still gets its room and the symbols don't overlap it.
    if (d.compressed)
        cursor = alignUp(cursor + trie.size(), 8);

    struct Sym {
        std::string name;
        uint32_t type, sect, desc;
        uint64_t value;
    };
    std::vector<Sym> syms;
    // Re-exports (0x08) are skipped, as they have no definition in this image and live in the trie
    // only. The others become external symbols defined in section 1, with 0x80 in desc marking a
    // weak definition.
    for (const katest::TrieExport& e : d.exports)
        if (!(e.flags & 0x08))
            syms.push_back(Sym{e.name, 0x0f, 1, (e.flags & 0x04) ? 0x80u : 0u, e.address});
    // Taken between the two loops because it is both the count of defined symbols and the index of
    // the first undefined one, which LC_DYSYMTAB needs. With two defined and three undefined
    // symbols it is 2, and the undefined ones are 2 to 4.
    const uint32_t nextdef = uint32_t(syms.size());
    for (const std::string& u : d.undefs)
        syms.push_back(Sym{u, 0x01, 0, 0, 0});
    std::vector<uint32_t> strx;
    uint64_t strsize = 2;  // " " and its NUL
    // Each offset is where the name will start in the string table. For "_a" and "_bc" the offsets
    // are 2 and 5, and the table ends up 9 bytes long.
    for (const Sym& s : syms) {
        strx.push_back(uint32_t(strsize));
        strsize += s.name.size() + 1;
    }
    const uint64_t symoff = syms.empty() ? 0 : cursor;
    cursor += syms.size() * nlistSize;
    const uint64_t stroff = cursor;
    cursor += strsize;
    // Stays 0 without a signature. The value is used twice below, as the signature's dataoff and
    // as rebase_off, and the two must agree for the bytes to land where LC_CODE_SIGNATURE points.
    const uint64_t sigOff = d.signature.empty() ? 0 : alignUp(cursor, 16);
    if (!d.signature.empty())
        cursor = sigOff + d.signature.size();
    const uint64_t linkeditEnd = cursor;

    std::ostringstream cmds;
    uint32_t ncmds = 0;
    uint64_t sizeofcmds = 0;
    // Appends a segment command and counts it. The sections text must hold exactly nsects entries,
    // because cmdsize comes from that number: 72 + 80 = 152 for one section in a 64-bit file. The
    // memory size is the file size rounded up to a page, and at least one page.
    auto segment = [&](const char* name, uint64_t vmaddr, uint64_t fileoff, uint64_t filesize, uint32_t prot,
                       const std::string& sections, unsigned nsects) {
        const uint64_t size = segSize + nsects * sectSize;
        cmds << "  - cmd: " << segCmd << "\n    cmdsize: " << size << "\n    segname: " << name
             << "\n    vmaddr: " << hex(vmaddr) << "\n    vmsize: " << hex(alignUp(filesize ? filesize : 1, 0x1000))
             << "\n    fileoff: " << fileoff << "\n    filesize: " << filesize << "\n    maxprot: " << prot
             << "\n    initprot: " << prot << "\n    nsects: " << nsects << "\n    flags: 0\n"
             << sections;
        ++ncmds;
        sizeofcmds += size;
    };
    // Only returns text, to be passed to segment. The result includes the "Sections:" key itself,
    // so a segment can take just one such result.
    auto section = [&](const char* seg, const char* sect, uint64_t addr, uint64_t size, uint64_t offset,
                       const std::string& content) {
        std::ostringstream s;
        s << "    Sections:\n      - sectname: " << sect << "\n        segname: " << seg << "\n        addr: "
          << hex(addr) << "\n        size: " << size << "\n        offset: " << hex(offset)
          << "\n        align: 0\n        reloff: 0\n        nreloc: 0\n        flags: 0\n        reserved1: 0\n"
             "        reserved2: 0\n";
        if (is64)
            s << "        reserved3: 0\n";
        s << "        content: '" << content << "'\n";
        return s.str();
    };

    if (!d.noCommands) {
        segment("__TEXT", 0, 0, 0x1000, 5, "", 0);
        if (d.objc) {
            const char* seg = d.arch == "i386" ? "__OBJC" : "__DATA";
            const char* sect = d.arch == "i386" ? "__image_info" : "__objc_imageinfo";
            std::vector<uint8_t> content;
            // Two little-endian words, version and then flags, 8 bytes in all. The resize then
            // applies the size from the description: 4 drops the flags, and 12 adds four zero
            // bytes.
            for (uint32_t w : {d.objcVersion, d.objcFlags})
                for (int i = 0; i < 4; ++i)
                    content.push_back(uint8_t(w >> (8 * i)));
            content.resize(d.objcSize);
            segment(seg, 0x1000, 0x1000, 0x1000, 3, section(seg, sect, 0x1000, d.objcSize, 0x1000, hexBytes(content)),
                    1);
        }
        // Runs from the start of the link-edit data to the cursor's last position, so it has to be
        // written after the whole layout is known.
        segment("__LINKEDIT", linkedit, linkedit, linkeditEnd - linkedit, 1, "", 0);

        for (const StringCommand& c : d.commands) {
            // These commands have a fixed 16 bytes and no string, so they skip the sizing and
            // naming below.
            if (c.kind.rfind("version_min_", 0) == 0) {
                cmds << "  - cmd: " << (c.kind == "version_min_tarnos" ? "0x24" : "0x25")
                     << "\n    cmdsize: 16\n    version: " << hex(c.current) << "\n    sdk: 0\n";
                ++ncmds;
                sizeofcmds += 16;
                continue;
            }
            const bool isDylib = c.kind == "id" || c.kind == "load" || c.kind == "weak_load" ||
                                 c.kind == "reexport" || c.kind == "lazy_load" || c.kind == "upward_load";
            // The length of the fixed part is also the offset of the string within the command,
            // written below as "name: 24" or as 12 for the sub_ commands. Change them together.
            const uint64_t fixed = isDylib ? 24 : 12;
            // The extra 1 is the terminating NUL. In a 64-bit file a 20-character path needs 24 +
            // 20 + 1 = 45 bytes, rounded up to 48; ZeroPadBytes is then 4, which covers the NUL
            // and the padding.
            const uint64_t size = alignUp(fixed + c.text.size() + 1, ptrAlign);
            std::string name;
            if (c.kind == "id")
                name = "LC_ID_DYLIB";
            else if (c.kind == "load")
                name = "LC_LOAD_DYLIB";
            else if (c.kind == "weak_load")
                name = "LC_LOAD_WEAK_DYLIB";
            else if (c.kind == "reexport")
                name = "LC_REEXPORT_DYLIB";
            else if (c.kind == "lazy_load")
                name = "LC_LAZY_LOAD_DYLIB";
            else if (c.kind == "upward_load")
                name = "LC_LOAD_UPWARD_DYLIB";
            else if (c.kind == "sub_framework")
                name = "LC_SUB_FRAMEWORK";
            else if (c.kind == "sub_client")
                name = "LC_SUB_CLIENT";
            else if (c.kind == "sub_umbrella")
                name = "LC_SUB_UMBRELLA";
            else
                name = "LC_SUB_LIBRARY";
            cmds << "  - cmd: " << name << "\n    cmdsize: " << size << "\n";
            if (isDylib) {
                cmds << "    dylib:\n      name: 24\n      timestamp: 2\n      current_version: " << hex(c.current)
                     << "\n      compatibility_version: " << hex(c.compat) << "\n";
            } else {
                const char* field = c.kind == "sub_framework"  ? "umbrella"
                                    : c.kind == "sub_client"   ? "client"
                                    : c.kind == "sub_umbrella" ? "sub_umbrella"
                                                               : "sub_library";
                cmds << "    " << field << ": 12\n";
            }
            cmds << "    Content: '" << c.text << "'\n    ZeroPadBytes: " << (size - fixed - c.text.size()) << "\n";
            ++ncmds;
            sizeofcmds += size;
        }
        if (d.compressed) {
            // The rebase offset points at the signature while the size stays 0: the opcodes that
            // carry the signature are placed there, yet the command declares no rebase
            // information.
            cmds << "  - cmd: 0x80000022\n    cmdsize: 48\n    rebase_off: " << sigOff << "\n    rebase_size: 0\n"
                    "    bind_off: 0\n    bind_size: 0\n    weak_bind_off: 0\n    weak_bind_size: 0\n"
                    "    lazy_bind_off: 0\n    lazy_bind_size: 0\n    export_off: "
                 << exportOff << "\n    export_size: " << exportSize << "\n";
            ++ncmds;
            sizeofcmds += 48;
        }
        if (d.symtab) {
            cmds << "  - cmd: LC_SYMTAB\n    cmdsize: 24\n    symoff: " << symoff << "\n    nsyms: " << syms.size()
                 << "\n    stroff: " << stroff << "\n    strsize: " << strsize << "\n";
            ++ncmds;
            sizeofcmds += 24;
        }
        if (d.dysymtab) {
            cmds << "  - cmd: LC_DYSYMTAB\n    cmdsize: 80\n    ilocalsym: 0\n    nlocalsym: 0\n    iextdefsym: 0\n"
                    "    nextdefsym: "
                 << nextdef << "\n    iundefsym: " << nextdef << "\n    nundefsym: " << d.undefs.size()
                 << "\n    tocoff: 0\n    ntoc: 0\n    modtaboff: 0\n    nmodtab: 0\n    extrefsymoff: 0\n"
                    "    nextrefsyms: 0\n    indirectsymoff: 0\n    nindirectsyms: 0\n    extreloff: 0\n"
                    "    nextrel: 0\n    locreloff: 0\n    nlocrel: 0\n";
            ++ncmds;
            sizeofcmds += 80;
        }
        if (!d.signature.empty()) {
            cmds << "  - cmd: LC_CODE_SIGNATURE\n    cmdsize: 16\n    dataoff: " << sigOff
                 << "\n    datasize: " << d.signature.size() << "\n";
            ++ncmds;
            sizeofcmds += 16;
        }
    }
    // The commands follow the header of 32 or 28 bytes, and the next data starts at offset 0x1000.
    // A 64-bit file therefore has room for 4064 bytes of commands.
    if (sizeofcmds + (is64 ? 32 : 28) > 0x1000)
        fail("load commands do not fit in the first page");

    std::ostringstream out;
    out << "--- !mach-o\nFileHeader:\n  magic: " << (is64 ? "0xFEEDFACF" : "0xFEEDFACE") << "\n  cputype: "
        << hex(cputype) << "\n  cpusubtype: " << hex(cpusubtype) << "\n  filetype: " << hex(filetype)
        << "\n  ncmds: " << ncmds << "\n  sizeofcmds: " << sizeofcmds << "\n  flags: " << hex(d.flags) << "\n";
    if (is64)
        out << "  reserved: 0\n";
    // With no commands nothing gives an offset for link-edit data, so exports, symbols and
    // signature from the description are left out as well.
    if (ncmds == 0) {
        out << "LoadCommands: []\n...\n";
    } else {
        out << "LoadCommands:\n" << cmds.str() << "LinkEditData:\n";
        if (!d.signature.empty()) {
            // yaml2obj has no raw link-edit data; rebase opcodes without
            // operands are written one byte each, so they carry the bytes.
            out << "  RebaseOpcodes:\n";
            // Each byte is split into its high and low half, which the opcode encoding joins
            // again: 0xFA is written as opcode 0xF0 with immediate 10.
            for (uint8_t b : d.signature)
                out << "    - Opcode: " << hex(b & 0xF0) << "\n      Imm: " << (b & 0x0F) << "\n";
        }
        if (d.compressed)
            out << "  ExportTrie:\n" << trie.yaml(4);
        if (!syms.empty()) {
            out << "  NameList:\n";
            // strx runs parallel to syms, so the index pairs each symbol with its name's offset.
            for (size_t i = 0; i < syms.size(); ++i)
                out << "    - n_strx: " << strx[i] << "\n      n_type: " << hex(syms[i].type)
                    << "\n      n_sect: " << syms[i].sect << "\n      n_desc: " << syms[i].desc
                    << "\n      n_value: " << hex(syms[i].value) << "\n";
        }
        // The blank string comes first because the offsets start at 2, after it and its NUL. The
        // names must follow in the order of syms, or each n_strx would point into another name.
        out << "  StringTable:\n    - ' '\n";
        for (const Sym& s : syms)
            out << "    - '" << s.name << "'\n";
        out << "...\n";
    }
    std::ofstream o(argv[2]);
    o << out.str();
    return o ? 0 : 1;
}
