// imagelint: valid images of each output kind and architecture pass, and a
// change of one field of a valid image gives the failure for that field;
// the driver goes on after a failing file and reports each file once.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Architectures.hpp"
#include "ExportTrieBuilder.h"
#include "ImageTestSupport.h"
#include "MachOConstants.hpp"
#include "MachOViews.hpp"
#include "RunProcess.h"
#include "TestFiles.h"

namespace {

using katest::ProcessResult;
using katest::readFile;
using katest::runProcess;
using katest::TempDir;
using katest::writeFile;

// Both directories arrive as macros that the build must define as string literals. The constants
// are read at run time, when the suite links its images, so their order against other static
// objects does not matter.
const std::string kInputs = KA_TEST_INPUTS_DIR;
const std::string kImagelint = std::string(KA_BINARY_DIR) + "/imagelint";

// Runs imagelint as a separate process, so the tests judge its exit status, standard output and
// standard error as a user would see them. The arguments keep their order, which matters because
// -progress affects just the files named after it.
ProcessResult lint(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kImagelint};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv);
}

// The failure line imagelint writes for a file.
std::string failureLine(const std::string& path, const std::string& message) {
    // The path stands twice: for /t/m0 and the message "no __TEXT segment" the line reads
    // "imagelint failed: /t/m0 no __TEXT segment in /t/m0". Tests compare the whole of standard
    // error with this text, so a change of wording or spacing in the tool has to be made here as
    // well.
    return "imagelint failed: " + path + " " + message + " in " + path + "\n";
}

// One-field edits of an image through the Mach-O views of its own layout,
// big-endian ones included. Each editing call finds its record and hands a
// typed view of it (and the image's first byte) to a generic callback.
class Editor {
public:
    // Keeps a reference to the caller's bytes rather than a copy, so the vector must outlive the
    // editor and must not be resized while a callback holds a view into it. It must hold at least
    // the four bytes of the magic, which are read here without a length check.
    explicit Editor(std::vector<uint8_t>& bytes) : _b(bytes) {
        // The magic is read as little-endian whatever the image's own order is. A big-endian
        // 32-bit image starts with the bytes FE ED FA CE, which read this way give 0xCEFAEDFE,
        // that is MH_CIGAM, and so mark the image as big-endian.
        const uint32_t magic = LittleEndian::get32(static_cast<const void*>(bytes.data()));
        _big = magic == MH_CIGAM || magic == MH_CIGAM_64;
        _is64 = magic == MH_MAGIC_64 || magic == MH_CIGAM_64;
    }

    // A value the expected text of the edit needs (printed with %llu).
    uint64_t noted = 0;

    // The callback gets a pointer whose type depends on the image, so callers pass a lambda with
    // an auto parameter. The header sits at offset 0 and needs no lookup, hence there is no
    // failure path here, unlike in the calls below.
    template <typename F>
    void header(F f) {
        // The argument p carries no data; its type alone selects the pointer width and byte order
        // for the views inside the lambda.
        layout([&](auto p) {
            using P = decltype(p);
            f(reinterpret_cast<macho_header<P>*>(_b.data()));
        });
    }

    // The `nth` load command of kind `kind`, as View<P>.
    template <template <typename> class View, typename F>
    void command(uint32_t kind, F f) {
        layout([&](auto p) {
            using P = decltype(p);
            // Returning the callback's result leaves the lambda, so FAIL is reached just when no
            // command matches. The callback has to return void, because FAIL also returns from
            // this lambda and both returns must deduce the same type. FAIL ends the lambda but not
            // the test: the statements after the call in the row still run.
            if (View<P>* c = find<P, View>(kind))
                return f(c, _b.data());
            FAIL() << "no load command 0x" << std::hex << kind;
        });
    }

    // The load command at `index`.
    template <typename F>
    void commandAt(uint32_t index, F f) {
        layout([&](auto p) {
            using P = decltype(p);
            // The index counts from 0 in file order, the same numbering imagelint prints: the row
            // that edits index 2 expects "load command #2".
            const auto all = commands<P>();
            ASSERT_LT(index, all.size());
            f(reinterpret_cast<macho_load_command<P>*>(all[index]), _b.data());
        });
    }

    template <typename F>
    void segment(const char* name, F f) {
        layout([&](auto p) {
            using P = decltype(p);
            if (auto* seg = findSegment<P>(name))
                return f(seg, _b.data());
            FAIL() << "no segment " << name;
        });
    }

    template <typename F>
    void section(const char* segName, const char* sectName, F f) {
        layout([&](auto p) {
            using P = decltype(p);
            // The section is looked up inside the first segment with the given name. Names are
            // compared over 16 characters at most, because Mach-O stores them in fixed 16-byte
            // fields and a name that fills its field has no terminating zero.
            if (auto* seg = findSegment<P>(segName))
                for (uint32_t i = 0; i < seg->nsects(); ++i)
                    if (std::strncmp(seg->sections()[i].sectname(), sectName, 16) == 0)
                        return f(&seg->sections()[i], _b.data());
            FAIL() << "no section " << segName << "," << sectName;
        });
    }

    // Symbol `index` of the symbol table.
    template <typename F>
    void symbol(uint32_t index, F f) {
        layout([&](auto p) {
            using P = decltype(p);
            auto* symtab = find<P, macho_symtab_command>(LC_SYMTAB);
            ASSERT_NE(symtab, nullptr);
            ASSERT_LT(index, symtab->nsyms());
            // The symbol table command is handed over along with the symbol, so that a callback
            // can derive a value from it, as the row does that sets n_strx to strsize, the first
            // index past the string pool.
            f(reinterpret_cast<macho_nlist<P>*>(_b.data() + symtab->symoff()) + index, symtab);
        });
    }

    // The first symbol named `name`.
    template <typename F>
    void symbolNamed(const char* name, F f) {
        layout([&](auto p) {
            using P = decltype(p);
            auto* symtab = find<P, macho_symtab_command>(LC_SYMTAB);
            ASSERT_NE(symtab, nullptr);
            // The search reads the image as it stands now, including earlier edits. Once a row has
            // changed a symbol's n_strx, the symbol is found under its new name and no longer
            // under the old one.
            auto* symbols = reinterpret_cast<macho_nlist<P>*>(_b.data() + symtab->symoff());
            const char* strings = reinterpret_cast<const char*>(_b.data() + symtab->stroff());
            for (uint32_t i = 0; i < symtab->nsyms(); ++i)
                if (std::strcmp(strings + symbols[i].n_strx(), name) == 0)
                    return f(&symbols[i], symtab);
            FAIL() << "no symbol " << name;
        });
    }

    // Record `index` of the local (or external) relocation table.
    template <typename F>
    void relocation(bool external, uint32_t index, F f) {
        layout([&](auto p) {
            using P = decltype(p);
            auto* dysymtab = find<P, macho_dysymtab_command>(LC_DYSYMTAB);
            ASSERT_NE(dysymtab, nullptr);
            // The index is checked against the count of the chosen table, so a fixture with fewer
            // records than a row expects stops here instead of editing bytes that belong to
            // something else.
            ASSERT_LT(index, external ? dysymtab->nextrel() : dysymtab->nlocrel());
            const uint32_t offset = external ? dysymtab->extreloff() : dysymtab->locreloff();
            f(reinterpret_cast<macho_relocation_info<P>*>(_b.data() + offset) + index);
        });
    }

    // The position of the first load command of kind `kind`.
    uint32_t commandIndex(uint32_t kind) {
        // The value ~0u stands for "not found yet" and also keeps the loop running, so the first
        // match wins. A caller that asks for an absent kind gets ~0u back with no test failure
        // raised here.
        uint32_t result = ~0u;
        layout([&](auto p) {
            using P = decltype(p);
            const auto all = commands<P>();
            for (uint32_t i = 0; i < all.size() && result == ~0u; ++i)
                if (reinterpret_cast<macho_load_command<P>*>(all[i])->cmd() == kind)
                    result = i;
        });
        return result;
    }

    // The pointer-width word at file offset `offset`.
    void setPointer(uint64_t offset, uint64_t value) {
        layout([&](auto p) {
            using P = decltype(p);
            // The value is cut to the image's pointer width before it is written, so a 32-bit
            // image takes the low half. The offset is a file offset, not an address, and is not
            // checked against the size of the image as byteAt does.
            P::setP(static_cast<void*>(_b.data() + offset), typename P::uint_t(value));
        });
    }

    // The reference allows both reading and writing. An offset past the end makes at() throw
    // std::out_of_range, which ends the row's test instead of touching memory outside the image.
    uint8_t& byteAt(uint64_t offset) { return _b.at(offset); }

private:
    // Calls `f` with a value of the image's pointer layout.
    template <typename F>
    void layout(F f) {
        // One branch runs, but the compiler instantiates the callback for the four layouts. Code
        // in a row must therefore compile for 32-bit and 64-bit views in both byte orders, even if
        // its image has just one of them. A magic that the constructor does not recognise ends up
        // in the last branch, as 32-bit little-endian.
        if (_is64 && _big)
            f(Pointer64<BigEndian>());
        else if (_is64)
            f(Pointer64<LittleEndian>());
        else if (_big)
            f(Pointer32<BigEndian>());
        else
            f(Pointer32<LittleEndian>());
    }

    template <typename P>
    std::vector<uint8_t*> commands() {
        // The result holds pointers into the image, not copies, so writing through them edits the
        // image. They stay valid as long as the vector is not reallocated, and no method of this
        // class changes its size.
        std::vector<uint8_t*> result;
        const auto* h = reinterpret_cast<const macho_header<P>*>(_b.data());
        size_t offset = sizeof(macho_header<P>);
        // The walk is bounded by ncmds and steps by each cmdsize as stored, without consulting
        // sizeofcmds. It needs these fields to be valid at the time of the call, so a row that
        // changes a cmdsize or ncmds should do so as its last edit; later lookups would step to
        // the wrong places.
        for (uint32_t i = 0; i < h->ncmds(); ++i) {
            result.push_back(_b.data() + offset);
            offset += reinterpret_cast<const macho_load_command<P>*>(_b.data() + offset)->cmdsize();
        }
        return result;
    }

    template <typename P, template <typename> class View>
    View<P>* find(uint32_t kind) {
        // The kind is compared through the common load command view first, and the bytes are
        // treated as the requested view after that. Matching the kind to the right view is up to
        // the caller, since nothing ties the two together here.
        for (uint8_t* c : commands<P>())
            if (reinterpret_cast<macho_load_command<P>*>(c)->cmd() == kind)
                return reinterpret_cast<View<P>*>(c);
        return nullptr;
    }

    template <typename P>
    macho_segment_command<P>* findSegment(const char* name) {
        for (uint8_t* c : commands<P>()) {
            auto* seg = reinterpret_cast<macho_segment_command<P>*>(c);
            // CMD depends on the layout, so the segment kind of the other pointer width does not
            // match. The kind has to be tested before the name, because in a command of another
            // kind the bytes at the name's place hold something else.
            if (seg->cmd() == macho_segment_command<P>::CMD && std::strncmp(seg->segname(), name, 16) == 0)
                return seg;
        }
        return nullptr;
    }

    // Edits go straight into the caller's vector. That is what lets a test use a temporary Editor,
    // or let one go out of use, and still write the changed bytes to a file afterwards.
    std::vector<uint8_t>& _b;
    // With both flags false the image is read as 32-bit little-endian, which is the layout of the
    // i386 and armv7 images.
    bool _big = false;
    bool _is64 = false;
};

// The valid images, linked once for the whole suite (the link itself is
// checked by the suite's guard as well).
class ImagelintTest : public testing::Test {
protected:
    // The test framework calls this once before the first test of the suite. It links the images
    // and records their paths by name; the tests then look the paths up, read the files and write
    // edited copies into their own directories, leaving the shared files as they were linked.
    static void SetUpTestSuite() {
        dir = new TempDir();
        const std::string basal = kInputs + "/basal/";
        // The argument list is taken by value because it is extended: the linker's path goes in
        // front, and the output options go at the end. For "x86_64 exe" the command is the linker,
        // the row's own arguments, then -Z -o and the path.
        auto link = [](const std::string& name, std::vector<std::string> args) {
            const std::string out = *dir / name;
            args.insert(args.begin(), katest::kaBinary());
            args.insert(args.end(), {"-Z", "-o", out});
            const ProcessResult r = runProcess(args);
            // A failed link is recorded without stopping the set-up, so the remaining images are
            // still linked. The path is registered even then, and the tests that use that image
            // fail in turn when its file is absent.
            EXPECT_EQ(r.status, 0) << name << ": " << r.err;
            images[name] = out;
        };
        // One object serves as the input of the executable, the dylib and the bundle, so rows on
        // these images can rely on the same symbols, such as _main, whatever the file type is.
        const std::string prog = kInputs + "/imagelint_prog_x86_64.o";
        link("x86_64 exe", {"-arch", "x86_64", "-tarnos_version_min", "10.8", prog, "-L" + basal + "x86_64",
                            "-lBasal"});
        link("x86_64 dylib", {"-arch", "x86_64", "-tarnos_version_min", "10.8", "-dylib", prog,
                              "-L" + basal + "x86_64", "-lBasal"});
        link("x86_64 bundle", {"-arch", "x86_64", "-tarnos_version_min", "10.8", "-bundle", prog,
                               "-L" + basal + "x86_64", "-lBasal"});
        // Absolute code disables PIE: the stub sections carry no claim of
        // text relocations that the image then lacks.
        link("i386 exe", {"-arch", "i386", "-tarnos_version_min", "10.8", kInputs + "/imagelint_prog_i386.o",
                          "-L" + basal + "i386", "-lBasal"});
        link("armv7 exe", {"-arch", "armv7", "-pell_version_min", "6.0", kInputs + "/imagelint_prog_armv7.o",
                           "-L" + basal + "armv7", "-lBasal"});
        // A static image takes its entry point from -e and links no library. The rows use it for
        // the checks on LC_UNIXTHREAD, on the header flags of static executables and on an empty
        // symbol table.
        link("x86_64 static", {"-arch", "x86_64", "-tarnos_version_min", "10.8", "-static", "-e", "_start",
                               kInputs + "/imagelint_start_x86_64.o"});
        // Its initial stack pointer is the end of __UNIXSTACK, which passes.
        link("x86_64 stack", {"-arch", "x86_64", "-tarnos_version_min", "10.8", "-static", "-e", "_start",
                              "-stack_addr", "0x7fff5fc00000", "-stack_size", "0x100000",
                              kInputs + "/imagelint_start_x86_64.o"});
        // The three classic images ask for older system versions and carry local relocation
        // records, which the relocation rows edit. The dylib linked for 10.8 is edited through its
        // rebase, bind and export data instead.
        link("x86_64 classic", {"-arch", "x86_64", "-tarnos_version_min", "10.5", "-dylib",
                                kInputs + "/imagelint_classic_x86_64.o", "-L" + basal + "x86_64", "-lBasal"});
        link("i386 classic", {"-arch", "i386", "-tarnos_version_min", "10.5", "-dylib",
                              kInputs + "/imagelint_classic_i386.o", "-L" + basal + "i386", "-lBasal"});
        link("armv7 classic", {"-arch", "armv7", "-pell_version_min", "3.0", "-dylib",
                               kInputs + "/imagelint_classic_armv7.o", "-L" + basal + "armv7", "-lBasal"});
        // The two PowerPC images are ready-made inputs rather than links of this suite. Their
        // paths lead into the inputs directory, so a test must edit a copy and not write to these
        // paths.
        images["ppc"] = kInputs + "/imagelint_ppc.out";
        images["ppc64"] = kInputs + "/imagelint_ppc64.out";
    }
    // The map is emptied together with the directory because its paths lead into it. This also
    // lets the suite be set up again in the same process, for instance when the tests are
    // repeated.
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
        images.clear();
    }

    // These members are static because the framework creates a new fixture object for each test,
    // while the linked images have to last for the whole suite.
    static TempDir* dir;
    static std::map<std::string, std::string> images;
};

TempDir* ImagelintTest::dir = nullptr;
std::map<std::string, std::string> ImagelintTest::images;

TEST_F(ImagelintTest, ValidImagesPassAndReadersAgree) {
    for (const auto& [name, path] : images) {
        // With -progress a passing file gives exactly one ok line. Standard error must be empty
        // too, so an image that passes with a stray message still fails this test.
        const ProcessResult r = lint({"-progress", path});
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.out, "ok: " + path + "\n") << name;
        EXPECT_EQ(r.err, "") << name;
    }
    // The big-endian fixtures are what an independent reader sees too.
    const katest::ProcessResult ppc =
        runProcess({KA_LLVM_OBJDUMP, "--macho", "--reloc", images["ppc"]});
    // This is the external record at 0x1004 against _ext. The search is for one line within the
    // output, so headings and other records that the tool prints do not matter, but the spacing of
    // the columns does.
    EXPECT_NE(ppc.out.find("00001004 False long   True   0       False     _ext"), std::string::npos) << ppc.out;
    // This is the scattered local record, which names the value 0x00001f00 instead of a symbol.
    // Its address prints as 0xf08, whereas a row below that clears its top bit expects 0x20000F08:
    // the remaining high bits hold the length, which is no longer split off once the record counts
    // as an ordinary one.
    EXPECT_NE(ppc.out.find("00000f08 False long   n/a    0       True      0x00001f00"), std::string::npos)
        << ppc.out;
    const katest::ProcessResult ppc64 =
        runProcess({KA_LLVM_OBJDUMP, "--macho", "--reloc", images["ppc64"]});
    // The length field is 3, meaning 8 bytes, the pointer width of this image. The reader prints
    // it as "?( 3)" because it has no word for that length here, so the odd text is expected.
    EXPECT_NE(ppc64.out.find("00000008 False ?( 3)  True   0       False     _ext"), std::string::npos) << ppc64.out;
}

// The image is a key of the suite's map, and the second field serves as a label in failure
// messages. The change gets an Editor over a fresh copy of the image and may leave a value in
// noted for the expected text.
struct Mutation {
    const char* image;
    const char* what;
    std::function<void(Editor&)> change;
    // The failure, with %llu for Editor::noted; empty when the image passes.
    const char* expected;
};

// Writes over the image's export trie one that re-exports _say as _puts of
// the library with ordinal `ordinal` (-1 the main executable, -2 a lookup in
// every image).
void reexportFrom(Editor& e, uint64_t ordinal) {
    // An ordinal of -1 or -2 is passed as a 64-bit unsigned value, so -1 arrives as 2^64 - 1. The
    // rows expect the tool to print it as a negative number again.
    const katest::ExportTrieBuilder trie({{"_say", EXPORT_SYMBOL_FLAGS_REEXPORT, 0, ordinal, "_puts"}});
    const std::vector<uint8_t> bytes = trie.bytes();
    e.command<macho_vorn_info_command>(LC_VORN_INFO_ONLY, [&](auto* c, auto) {
        // The new trie is written in place and the file cannot grow, so it has to fit in the space
        // of the old one. If it did not, the following bytes of the image would be overwritten and
        // another check could fail first.
        ASSERT_LE(bytes.size(), c->export_size());
        for (size_t i = 0; i < bytes.size(); ++i)
            e.byteAt(c->export_off() + i) = bytes[i];
        // The size shrinks to that of the new trie, so the leftover bytes of the old one no longer
        // count as part of it.
        c->set_export_size(uint32_t(bytes.size()));
    });
}

// One row: the image, the field, the statements that change it (with `e`
// the Editor), and the expected failure.
#define EDIT(image, what, body, expected) {image, what, [](Editor& e) { body; }, expected}

// Rows are macro calls, so a comma in the statements must stand inside parentheses; braces alone
// do not protect it. The outer lambda captures nothing, and an inner one that needs the editor has
// to capture e itself. The expected text is used as a printf format, so it may hold at most one
// conversion, for noted, and a literal percent sign would have to be doubled. Opcodes appear there
// in decimal: 0x90 gives 144 and 0xD0 gives 208.
const Mutation kMutations[] = {
    // The header.
    EDIT("x86_64 exe", "flags: MH_INCRLINK", e.header([](auto* h) { h->set_flags(h->flags() | MH_INCRLINK); }),
         "invalid bits in mach_header flags"),
    EDIT("ppc", "flags: MH_LAZY_INIT", e.header([](auto* h) { h->set_flags(h->flags() | MH_LAZY_INIT); }),
         "invalid bits in mach_header flags"),
    EDIT("x86_64 exe", "flags: MH_NO_REEXPORTED_DYLIBS",
         e.header([](auto* h) { h->set_flags(h->flags() | MH_NO_REEXPORTED_DYLIBS); }),
         "MH_NO_REEXPORTED_DYLIBS bit of mach_header flags only valid for dylibs"),
    EDIT("ppc64", "sizeofcmds", e.header([](auto* h) { h->set_sizeofcmds(0x2040); }),
         "sizeofcmds in mach_header is larger than file"),
    EDIT("x86_64 exe", "filetype: MH_DYLINKER", e.header([](auto* h) { h->set_filetype(MH_DYLINKER); }),
         "not a mach-o file type supported by this tool"),
    EDIT("ppc", "filetype: MH_DYLIB_STUB", e.header([](auto* h) { h->set_filetype(MH_DYLIB_STUB); }),
         "not a known file type"),
    EDIT("x86_64 static", "flags of a static executable",
         e.header([](auto* h) { h->set_flags(MH_NOUNDEFS | MH_TWOLEVEL); }),
         "invalid bits in mach_header flags for static executable"),

    // Each load command kind: sizes, kinds, and the rules of the kinds.
    EDIT("x86_64 exe", "cmdsize 4 modulo 8", e.commandAt(2, [](auto* c, auto) { c->set_cmdsize(c->cmdsize() + 4); }),
         "load command #2 has a unaligned size"),
    EDIT("ppc", "cmdsize beyond sizeofcmds",
         e.command<macho_load_command>(LC_UNIXTHREAD, [](auto* c, auto) { c->set_cmdsize(c->cmdsize() + 4); }),
         "load command #7 extends beyond the end of the load commands"),
    EDIT("x86_64 exe", "LC_UUID becomes LC_SEGMENT", e.noted = e.commandIndex(LC_UUID);
         e.command<macho_load_command>(LC_UUID, [](auto* c, auto) { c->set_cmd(LC_SEGMENT); }),
         "load command #%llu is an unknown kind 0x1"),
    EDIT("ppc", "LC_LOAD_DYLIB becomes LC_SEGMENT_64",
         e.command<macho_load_command>(LC_LOAD_DYLIB, [](auto* c, auto) { c->set_cmd(LC_SEGMENT_64); }),
         "load command #6 is an unknown kind 0x19"),
    EDIT("x86_64 exe", "LC_MAIN in a bundle", e.header([](auto* h) { h->set_filetype(MH_BUNDLE); }),
         "LC_MAIN can only be used in MH_EXECUTE file types"),
    EDIT("ppc", "LC_UNIXTHREAD in a dylib", e.header([](auto* h) { h->set_filetype(MH_DYLIB); }),
         "LC_UNIXTHREAD can only be used in MH_EXECUTE file types"),
    EDIT("x86_64 dylib", "LC_UUID becomes LC_SUB_UMBRELLA",
         e.command<macho_load_command>(LC_UUID, [](auto* c, auto) { c->set_cmd(LC_SUB_UMBRELLA); }),
         "MH_NO_REEXPORTED_DYLIBS bit of mach_header flags should not be set in an image with LC_SUB_LIBRARY or "
         "LC_SUB_UMBRELLA"),
    EDIT("x86_64 exe", "LC_MAIN entryoff",
         e.command<macho_entry_point_command>(LC_MAIN, [](auto* c, auto) { c->set_entryoff(0x100000); }),
         "entry point 0x100000 is outside __TEXT segment"),
    EDIT("ppc", "LC_UNIXTHREAD srr0",
         e.command<macho_thread_command>(LC_UNIXTHREAD, [](auto* c, auto) { c->set_state_register(0, 0x3000); }),
         "entry point 0x3000 is outside __TEXT segment"),
    EDIT("x86_64 static", "LC_UNIXTHREAD rsp",
         e.command<macho_thread_command>(LC_UNIXTHREAD, [](auto* c, auto) { c->set_state_register(7, 0x8000); }),
         "LC_UNIXTHREAD specifics custom initial stack pointer, but no __UNIXSTACK segment"),
    EDIT("x86_64 stack", "rsp past __UNIXSTACK",
         e.command<macho_thread_command>(LC_UNIXTHREAD, [](auto* c, auto) { c->set_state_register(7, c->state_register(7) + 8); }),
         "LC_UNIXTHREAD specifics custom initial stack pointer which does not point into __UNIXSTACK segment"),
    EDIT("x86_64 stack", "__UNIXSTACK filesize", e.segment("__UNIXSTACK", [](auto* s, auto) { s->set_filesize(1); }),
         "__UNIXSTACK is not a zero-fill segment"),
    EDIT("x86_64 dylib", "LC_UUID becomes LC_ENCRYPTION_INFO",
         e.command<macho_load_command>(LC_UUID, [](auto* c, auto) { c->set_cmd(LC_ENCRYPTION_INFO); }),
         "LC_ENCRYPTION_INFO load command is only legal in main executables"),
    EDIT("armv7 exe", "cryptoff", e.command<macho_encryption_info_command>(LC_ENCRYPTION_INFO, [](auto* c, auto) {
             // The encrypted range now starts at file offset 0, where the header and the load
             // commands lie.
             c->set_cryptoff(0);
         }),
         "LC_ENCRYPTION_INFO load command has cryptoff covers some load commands"),
    EDIT("armv7 exe", "cryptoff off a page", e.command<macho_encryption_info_command>(LC_ENCRYPTION_INFO, [](auto* c, auto) {
             // The linked value is a multiple of the page size, so adding 4 breaks the alignment.
             // The start moves upward and stays clear of the load commands, which keeps the
             // failure of the previous row from coming first.
             c->set_cryptoff(c->cryptoff() + 4);
         }),
         "LC_ENCRYPTION_INFO load command has cryptoff which is not page aligned"),
    EDIT("armv7 exe", "cryptsize", e.command<macho_encryption_info_command>(LC_ENCRYPTION_INFO, [](auto* c, auto) {
             // The offset stays aligned, so the size alone is at fault: a whole number of pages
             // plus 4 bytes.
             c->set_cryptsize(c->cryptsize() + 4);
         }),
         "LC_ENCRYPTION_INFO load command has cryptsize which is not page sized"),
    EDIT("armv7 exe", "LC_MAIN entryoff above 32 bits (only the low half counts)",
         e.command<macho_entry_point_command>(LC_MAIN, [](auto* c, auto) { c->set_entryoff(c->entryoff() | (1ull << 32)); }),
         ""),
    EDIT("x86_64 dylib", "LC_DYSYMTAB becomes LC_SOURCE_VERSION",
         e.command<macho_load_command>(LC_DYSYMTAB, [](auto* c, auto) { c->set_cmd(LC_SOURCE_VERSION); }),
         "missing dynamic symbol table"),
    EDIT("ppc64", "LC_SYMTAB becomes LC_UUID",
         e.command<macho_load_command>(LC_SYMTAB, [](auto* c, auto) { c->set_cmd(LC_UUID); }),
         "missing symbol table"),

    // Segment and section fields.
    EDIT("x86_64 exe", "__DATA nsects",
         e.segment("__DATA", [](auto* s, auto) { s->set_nsects(s->nsects() + 1); }), "invalid segment load command size"),
    EDIT("ppc", "__DATA fileoff", e.segment("__DATA", [](auto* s, auto) { s->set_fileoff(0x10000); }),
         "segment fileoff does not fit in file"),
    EDIT("ppc64", "__LINKEDIT filesize",
         e.segment("__LINKEDIT", [](auto* s, auto) { s->set_filesize(s->filesize() + 1); }),
         "segment fileoff+filesize does not fit in file"),
    EDIT("x86_64 dylib", "__LINKEDIT renamed", e.segment("__LINKEDIT", [](auto* s, auto) { s->set_segname("__LINKEDIX"); }),
         "no __LINKEDIT segment"),
    EDIT("ppc", "__TEXT renamed", e.segment("__TEXT", [](auto* s, auto) { s->set_segname("__TEXX"); }),
         "no __TEXT segment"),
    EDIT("x86_64 exe", "__TEXT initprot", e.segment("__TEXT", [](auto* s, auto) { s->set_initprot(7); }),
         "__TEXT segment does not have r-x init permissions"),
    EDIT("ppc64", "__TEXT fileoff", e.segment("__TEXT", [](auto* s, auto) { s->set_fileoff(8); }),
         "__TEXT segment does not start at mach_header"),
    EDIT("ppc", "__TEXT filesize", e.segment("__TEXT", [](auto* s, auto) { s->set_filesize(0x100); }),
         "section __text file offset not within segment"),
    EDIT("x86_64 exe", "__text addr", e.section("__TEXT", "__text", [](auto* s, auto) { s->set_addr(s->addr() - 0x100000); }),
         "section __text vm address not within segment"),
    EDIT("x86_64 exe", "__bss offset", e.section("__DATA", "__bss", [](auto* s, auto) { s->set_offset(0x1000); }),
         "section offset should be zero for zero-fill section __bss"),
    EDIT("x86_64 exe", "__bss becomes thread-local zero-fill with an offset",
         e.section("__DATA", "__bss", [](auto* s, auto) {
             // The whole flags word is replaced, which changes the section's type. The offset set
             // next is the same one that makes the plain zero-fill section fail in the row before,
             // so the pair shows that the rule depends on the type.
             s->set_flags(S_THREAD_LOCAL_ZEROFILL);
             s->set_offset(0x1000);
         }),
         ""),
    EDIT("x86_64 dylib", "__la_symbol_ptr size",
         e.section("__DATA", "__la_symbol_ptr", [](auto* s, auto) { s->set_size(s->size() + 1); }),
         "__la_symbol_ptr section size is not an even multiple of element size"),
    EDIT("x86_64 exe", "__stubs reserved1 (summed in 64 bits)",
         e.command<macho_dysymtab_command>(LC_DYSYMTAB, [&e](auto* c, auto) { e.noted = c->nindirectsyms(); });
         e.section("__TEXT", "__stubs", [](auto* s, auto) { s->set_reserved1(0xFFFFFFFF); }),
         "__stubs section references beyond end of indirect symbol table (4294967296 > %llu)"),

    // Link-edit offsets.
    EDIT("x86_64 exe", "symoff below __LINKEDIT",
         e.command<macho_symtab_command>(LC_SYMTAB, [](auto* c, auto) { c->set_symoff(0x100); }),
         "symbol table not in __LINKEDIT"),
    EDIT("x86_64 static", "symoff 0 with symbols",
         e.command<macho_symtab_command>(LC_SYMTAB, [](auto* c, auto) { c->set_symoff(0); }),
         "symbol table not in __LINKEDIT"),
    EDIT("x86_64 static", "symoff 0 of an empty symbol table",
         e.command<macho_symtab_command>(LC_SYMTAB, [](auto* c, auto) {
             // The offset alone fails, as the row before shows. With the count also 0 there is no
             // table to place, and an offset of 0 is accepted.
             c->set_symoff(0);
             c->set_nsyms(0);
         }),
         ""),
    EDIT("ppc", "nsyms", e.command<macho_symtab_command>(LC_SYMTAB, [](auto* c, auto) { c->set_nsyms(6); }),
         "symbol table end not in __LINKEDIT"),
    EDIT("ppc64", "symoff not 8-aligned",
         e.command<macho_symtab_command>(LC_SYMTAB, [](auto* c, auto) { c->set_symoff(c->symoff() + 4); }),
         "symbol table start not pointer aligned"),
    EDIT("x86_64 exe", "stroff below __LINKEDIT",
         e.command<macho_symtab_command>(LC_SYMTAB, [](auto* c, auto) { c->set_stroff(0x100); }),
         "string pool not in __LINKEDIT"),
    EDIT("ppc", "strsize", e.command<macho_symtab_command>(LC_SYMTAB, [](auto* c, auto) { c->set_strsize(0x1000); }),
         "string pool extends beyond __LINKEDIT"),
    EDIT("ppc64", "stroff a multiple of 4 only",
         e.command<macho_symtab_command>(LC_SYMTAB, [](auto* c, auto) { c->set_stroff(c->stroff() - 4); }), ""),
    EDIT("ppc", "stroff not 4-aligned",
         e.command<macho_symtab_command>(LC_SYMTAB, [](auto* c, auto) { c->set_stroff(c->stroff() - 2); }),
         "string pool start not pointer aligned"),
    EDIT("ppc64", "strsize not a multiple of 8",
         e.command<macho_symtab_command>(LC_SYMTAB, [](auto* c, auto) { c->set_strsize(12); }),
         "string pool size not a multiple of pointer size"),
    EDIT("x86_64 exe", "indirectsymoff",
         e.command<macho_dysymtab_command>(LC_DYSYMTAB, [](auto* c, auto) { c->set_indirectsymoff(0x100); }),
         "indirect symbol table not in __LINKEDIT"),
    EDIT("ppc", "indirectsymoff with no entries",
         e.command<macho_dysymtab_command>(LC_DYSYMTAB, [](auto* c, auto) { c->set_indirectsymoff(1); }), ""),
    EDIT("ppc64", "locreloff not 8-aligned",
         e.command<macho_dysymtab_command>(LC_DYSYMTAB, [](auto* c, auto) { c->set_locreloff(c->locreloff() - 4); }),
         "local relocations table not pointer aligned"),
    EDIT("ppc", "nextrel", e.command<macho_dysymtab_command>(LC_DYSYMTAB, [](auto* c, auto) { c->set_nextrel(2); }),
         "external relocations not in __LINKEDIT"),
    EDIT("x86_64 exe", "function starts dataoff",
         e.command<macho_linkedit_data_command>(LC_FUNCTION_STARTS, [](auto* c, auto) { c->set_dataoff(c->dataoff() + 4); }),
         "function starts data table not pointer aligned"),
    EDIT("x86_64 exe", "data-in-code datasize",
         e.command<macho_linkedit_data_command>(LC_DATA_IN_CODE, [](auto* c, auto) { c->set_datasize(c->datasize() + 4); }),
         "data-in-code data size not a multiple of pointer size"),

    // Relocation fields: the rules of each architecture.
    EDIT("x86_64 classic", "local r_length", e.relocation(false, 0, [](auto* r) { r->set_r_length(2); }),
         "bad local relocation length"),
    EDIT("x86_64 classic", "local r_type", e.relocation(false, 0, [](auto* r) { r->set_r_type(1); }),
         "unknown local relocation type"),
    EDIT("x86_64 classic", "local r_pcrel", e.relocation(false, 0, [](auto* r) { r->set_r_pcrel(true); }),
         "bad local relocation pc_rel"),
    EDIT("x86_64 classic", "local r_extern", e.relocation(false, 0, [](auto* r) { r->set_r_extern(true); }),
         "external relocation found with local relocations"),
    EDIT("x86_64 classic", "local r_address", e.relocation(false, 0, [](auto* r) { r->set_r_address(0x80000000); }),
         "local relocation address not in writable segment"),
    EDIT("x86_64 classic", "external r_address", e.relocation(true, 0, [](auto* r) { r->set_r_address(0x80000000); }),
         "exernal relocation address not in writable segment"),
    EDIT("x86_64 classic", "external r_length", e.relocation(true, 1, [](auto* r) { r->set_r_length(2); }),
         "bad external relocation length"),
    EDIT("i386 classic", "external r_type", e.relocation(true, 0, [](auto* r) { r->set_r_type(1); }),
         "unknown external relocation type"),
    EDIT("i386 classic", "external r_pcrel", e.relocation(true, 0, [](auto* r) { r->set_r_pcrel(true); }),
         "bad external relocation pc_rel"),
    EDIT("i386 classic", "external r_extern", e.relocation(true, 0, [](auto* r) { r->set_r_extern(false); }),
         "local relocation found with external relocations"),
    EDIT("i386 classic", "external r_symbolnum: runs a, b, a",
         e.relocation(true, 0, [&e](auto* first) {
             // The symbol of record 0 is copied into record 2 while record 1 keeps its own, so the
             // symbols run a, b, a. This needs at least three external records, the second with a
             // symbol different from the first. The nested call is fine because editing does not
             // move the bytes that first points to.
             const uint32_t symbol = first->r_symbolnum();
             e.relocation(true, 2, [symbol](auto* r) { r->set_r_symbolnum(symbol); });
         }),
         "external relocations not sorted"),
    EDIT("i386 classic", "external r_address", e.relocation(true, 0, [](auto* r) { r->set_r_address(0); }),
         "external relocation address not in writable segment"),
    EDIT("x86_64 classic", "__DATA made read-only: no base for relocation addresses",
         e.segment("__DATA", [](auto* s, auto) { s->set_initprot(VM_PROT_READ); }),
         "relocations need a writable segment, but the image has none"),
    EDIT("i386 classic", "local r_length (not checked)", e.relocation(false, 0, [](auto* r) { r->set_r_length(0); }),
         ""),
    EDIT("armv7 classic", "local r_length", e.relocation(false, 0, [](auto* r) { r->set_r_length(3); }),
         "bad local relocation length"),
    EDIT("armv7 classic", "local r_address", e.relocation(false, 0, [](auto* r) { r->set_r_address(0); }),
         "local relocation address not in writable segment"),
    EDIT("armv7 classic", "local record made scattered",
         e.relocation(false, 0, [](auto* r) { r->set_r_address(r->r_address() | R_SCATTERED | 0x20000000); }),
         "bad local scattered relocation type"),
    EDIT("ppc", "local r_address", e.relocation(false, 0, [](auto* r) { r->set_r_address(0x10); }),
         "local relocation address 0x00000010 not in writable segment"),
    EDIT("ppc", "scattered local record into __TEXT (passes)",
         e.relocation(false, 1, [](auto* r) { r->set_r_address(r->r_address() - 4); }), ""),
    EDIT("ppc", "scattered bit cleared", e.relocation(false, 1, [](auto* r) { r->set_r_address(r->r_address() & 0x7FFFFFFF); }),
         "local relocation address 0x20000F08 not in writable segment"),
    EDIT("ppc", "external r_length", e.relocation(true, 0, [](auto* r) { r->set_r_length(3); }),
         "bad external relocation length"),
    EDIT("ppc64", "local r_length", e.relocation(false, 0, [](auto* r) { r->set_r_length(2); }),
         "bad local relocation length"),
    EDIT("ppc64", "local record with bit 31 set", e.relocation(false, 0, [](auto* r) { r->set_r_address(0x80000000); }),
         "local relocation address not in writable segment"),
    EDIT("ppc64", "external r_address outside every segment",
         e.relocation(true, 0, [](auto* r) { r->set_r_address(uint32_t(-0x100)); }),
         "external relocation address not in writable segment"),

    // Symbol fields.
    EDIT("x86_64 exe", "n_strx at the pool's end",
         e.symbolNamed("_main", [](auto* s, auto* symtab) { s->set_n_strx(symtab->strsize()); }),
         "string index out of range"),
    EDIT("x86_64 dylib", "external definition made local",
         e.symbolNamed("_main", [](auto* s, auto) { s->set_n_type(N_SECT); }),
         "non-external symbol in external symbol range: _main"),
    EDIT("ppc", "n_sect", e.symbol(0, [](auto* s, auto) { s->set_n_sect(5); }),
         "symbol '_main' has n_sect=5 which is too large"),
    EDIT("ppc", "n_sect equal to the section count", e.symbol(0, [](auto* s, auto) { s->set_n_sect(4); }), ""),
    EDIT("ppc64", "undefined symbol named as a definition",
         e.symbol(1, [](auto* s, auto) { s->set_n_strx(2); }),
         "undefine with same name as external symbol: _main"),
    EDIT("x86_64 dylib", "two definitions of one name",
         e.symbolNamed("_counter", [&e](auto* s, auto) {
             // The string index is copied out before the second lookup. Giving it to _main makes
             // two defined symbols share one name, while the string pool itself stays unchanged.
             const uint32_t name = s->n_strx();
             e.symbolNamed("_main", [name](auto* m, auto) { m->set_n_strx(name); });
         }),
         "duplicate external symbol: _counter"),
    EDIT("ppc", "strsize cuts the pool inside the first name",
         e.command<macho_symtab_command>(LC_SYMTAB, [](auto* c, auto) { c->set_strsize(4); }),
         "string index out of range"),
    EDIT("ppc", "iextdefsym beyond nsyms",
         e.command<macho_dysymtab_command>(LC_DYSYMTAB, [](auto* c, auto) { c->set_iextdefsym(2); }),
         "external symbol range extends beyond the symbol table"),

    // Initializer pointers and the streams that slide or bind them.
    EDIT("x86_64 exe", "initializer value",
         e.section("__DATA", "__mod_init_func", [&e](auto* s, auto) { e.setPointer(s->offset(), 0x10); }),
         "initializer 0x00000010 points outside __TEXT segment"),
    EDIT("ppc64", "initializer size", e.section("__DATA", "__mod_init_func", [](auto* s, auto) { s->set_size(12); }),
         "__mod_init_func section size is not an even multiple of element size"),
    EDIT("ppc", "initializer addr", e.section("__DATA", "__mod_init_func", [](auto* s, auto) { s->set_addr(0x2006); }),
         "__mod_init_func section size is not pointer size aligned"),
    EDIT("x86_64 dylib", "rebase stream emptied",
         e.section("__DATA", "__mod_init_func", [&e](auto* s, auto) { e.noted = s->addr(); });
         e.command<macho_vorn_info_command>(LC_VORN_INFO_ONLY, [](auto* c, auto) { c->set_rebase_size(0); }),
         "initializer at 0x%llX is not rebased"),
    EDIT("x86_64 dylib", "rebase_off beyond the file",
         e.command<macho_vorn_info_command>(LC_VORN_INFO_ONLY, [](auto* c, auto) { c->set_rebase_off(0x7FFFFFFF); }),
         "rebase info not in file"),
    EDIT("x86_64 exe", "rebase stream asks for 2^32 - 1 locations",
         e.command<macho_vorn_info_command>(LC_VORN_INFO_ONLY, [&e](auto* c, auto) {
             // The count is a ULEB128 number, seven bits to a byte with the lowest first. Four
             // bytes of 0xFF give 28 one bits, and 0x0F adds four more from bit 28 on, which makes
             // 0xFFFFFFFF, or 2^32 - 1. The expected failure shows that the tool refuses the count
             // against the size of the image.
             const uint8_t rebaseTimes[] = {REBASE_OPCODE_DO_REBASE_ULEB_TIMES, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
             for (size_t i = 0; i < sizeof rebaseTimes; ++i)
                 e.byteAt(c->rebase_off() + i) = rebaseTimes[i];
         }),
         "rebase info names more locations than the image holds"),
    EDIT("x86_64 exe", "first rebase opcode",
         e.command<macho_vorn_info_command>(LC_VORN_INFO_ONLY, [&e](auto* c, auto) { e.byteAt(c->rebase_off()) = 0x90; }),
         "bad rebase opcode 144"),
    EDIT("x86_64 bundle", "first bind opcode",
         e.command<macho_vorn_info_command>(LC_VORN_INFO_ONLY, [&e](auto* c, auto) { e.byteAt(c->bind_off()) = 0xD0; }),
         "bad bind opcode 208"),

    // Re-exports of the export trie name one of the image's libraries (the
    // x86_64 dylib loads one).
    EDIT("x86_64 dylib", "re-export from ordinal 1", reexportFrom(e, 1), ""),
    EDIT("x86_64 dylib", "re-export from ordinal 0", reexportFrom(e, 0),
         "re-export of _say in export trie has library ordinal 0, which names none of the 1 dependent libraries"),
    EDIT("x86_64 dylib", "re-export from ordinal 2", reexportFrom(e, 2),
         "re-export of _say in export trie has library ordinal 2, which names none of the 1 dependent libraries"),
    EDIT("x86_64 dylib", "re-export from ordinal -1 (the main executable)", reexportFrom(e, uint64_t(-1)),
         "re-export of _say in export trie has library ordinal -1, which names none of the 1 dependent libraries"),
    EDIT("x86_64 dylib", "re-export from ordinal -2 (flat lookup)", reexportFrom(e, uint64_t(-2)),
         "re-export of _say in export trie has library ordinal -2, which names none of the 1 dependent libraries"),
    EDIT("x86_64 dylib", "export trie child offset 0",
         e.command<macho_vorn_info_command>(LC_VORN_INFO_ONLY, [&e](auto* c, auto) {
             // The root: no export, one child, its label, then the child's offset.
             ASSERT_EQ(e.byteAt(c->export_off()), 0);
             // The steps below depend on this shape, so it is asserted first: a nonzero first byte
             // would mean export data before the child count, and more children would mean further
             // labels.
             ASSERT_EQ(e.byteAt(c->export_off() + 1), 1);
             uint64_t at = c->export_off() + 2;
             // The label ends with a zero byte and the child's offset follows it. For a label of
             // one character at export_off + 2, the zero is at + 3 and the offset begins at + 4.
             while (e.byteAt(at) != 0)
                 ++at;
             // A byte without its top bit ends a ULEB128 number, so this single 0 makes the offset
             // 0 however many bytes the old one took. Offset 0 is the root itself, and following
             // it would walk the trie in a circle.
             e.byteAt(at + 1) = 0;
         }),
         "malformed trie, childNodeOffset==0"),
    EDIT("x86_64 classic", "initializer local relocation moved",
         e.section("__DATA", "__mod_init_func", [&e](auto* s, auto) { e.noted = s->addr(); });
         e.relocation(false, 0, [](auto* r) { r->set_r_address(r->r_address() + 8); }),
         "initializer at 0x%llX is not rebased"),
};

// For each row this reads a fresh copy of the image, applies the change, writes the result under a
// new name and runs imagelint on it. An edit therefore does not carry over to the next row, even
// when both use the same image.
TEST_F(ImagelintTest, OneFieldMutationsGiveTheirFailure) {
    TempDir work;
    int n = 0;
    for (const Mutation& m : kMutations) {
        // Adds the image and the field to any failure reported in this pass of the loop, including
        // those raised inside the editor, which would otherwise not say which row they belong to.
        SCOPED_TRACE(std::string(m.image) + ": " + m.what);
        // A misspelt image name has to be caught before the lookup below, since operator[] would
        // insert an empty path for it and add a false entry to the map shared by the suite.
        ASSERT_EQ(images.count(m.image), 1u);
        std::vector<uint8_t> bytes = readFile(images[m.image]);
        ASSERT_FALSE(bytes.empty());
        Editor e(bytes);
        m.change(e);
        // The number makes the paths m0, m1 and so on. As the path is part of the failure line, a
        // distinct name also ties the output to its row.
        const std::string path = work / ("m" + std::to_string(n++));
        writeFile(path, bytes);
        const ProcessResult r = lint({path});
        // An empty text marks a row whose change is allowed. The tool must then exit with 0 and
        // print nothing on standard error.
        if (*m.expected == '\0') {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            continue;
        }
        char expected[512];
        // The noted value is passed for every such row; where the text has no conversion, printf
        // ignores the extra argument. In the __stubs row 0xFFFFFFFF plus one stub gives the
        // 4294967296 of the text, and noted supplies the number of indirect symbols. A 32-bit sum
        // would have wrapped to 0.
        std::snprintf(expected, sizeof expected, m.expected, (unsigned long long)e.noted);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, failureLine(path, expected));
        // Without -progress the tool has nothing to say on standard output, and a failing file
        // must not change that.
        EXPECT_EQ(r.out, "");
    }
}

// A universal file of the given slices (cpu type, bytes), each page aligned.
std::vector<uint8_t> universal(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& slices) {
    std::vector<uint8_t> out;
    auto put32 = [&out](uint32_t v) {
        // Shifts of 24, 16, 8 and 0 put the highest byte first, so 0xcafebabe becomes CA FE BA BE
        // on any host. The fields of a universal header are big-endian whatever the slices inside
        // it are.
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(v >> shift));
    };
    put32(0xcafebabe);
    put32(uint32_t(slices.size()));
    // The first slice starts at the second page. The header takes 8 bytes and each slice entry 20,
    // so the first page has room for 204 entries.
    uint32_t offset = 0x1000;
    std::vector<uint32_t> offsets;
    for (const auto& [cpu, bytes] : slices) {
        offsets.push_back(offset);
        // The five words of an entry are the cpu type, a subtype of 0, the offset, the size and
        // the alignment as a power of two: 12 stands for 4096 bytes, which matches the rounding
        // below. The cpu type is written as given, so a test can label a slice wrongly on purpose.
        put32(cpu);
        put32(0);
        put32(offset);
        put32(uint32_t(bytes.size()));
        put32(12);
        // Rounds the end of this slice up to the next page. A slice of 0x2345 bytes at 0x1000 ends
        // at 0x3345; adding 0xFFF gives 0x4344, and clearing the low 12 bits gives 0x4000.
        offset = (offset + uint32_t(bytes.size()) + 0xFFF) & ~0xFFFu;
    }
    for (size_t i = 0; i < slices.size(); ++i) {
        // Fills the gap up to the slice's offset with zeros. The offsets grow past the end of the
        // slice before, so this does not cut anything off. With no slices the loop is skipped and
        // the file is the 8-byte header alone.
        out.resize(offsets[i], 0);
        out.insert(out.end(), slices[i].second.begin(), slices[i].second.end());
    }
    return out;
}

TEST_F(ImagelintTest, SeveralFilesAreEachReportedAndAFailureDoesNotStopTheOthers) {
    TempDir work;
    const std::string good = images["x86_64 exe"];
    const std::string bad = work / "bad";
    std::vector<uint8_t> bytes = readFile(images["ppc"]);
    // The editor is a temporary, but its change stays in bytes, which is what gets written.
    Editor(bytes).header([](auto* h) { h->set_flags(h->flags() | MH_INCRLINK); });
    writeFile(bad, bytes);
    // This path is not written to, so it stands for a file that cannot be opened.
    const std::string missing = work / "missing";

    // Good and failing files alternate, so the ok line for the ppc64 image shows that the run went
    // on after a failure. The failure lines must follow the order of the command line, and one
    // failing file is enough for status 1.
    ProcessResult r = lint({"-progress", good, bad, images["ppc64"], missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ok: " + good + "\nok: " + images["ppc64"] + "\n");
    EXPECT_EQ(r.err, failureLine(bad, "invalid bits in mach_header flags") + failureLine(missing, "cannot open file"));

    // -progress counts from where it stands; every file passing gives 0.
    r = lint({good, "-progress", images["ppc64"]});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "ok: " + images["ppc64"] + "\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(ImagelintTest, DriverOptions) {
    // Without files there is nothing to fail, so the run succeeds. The two outputs are joined so
    // that one comparison shows both to be empty.
    ProcessResult r = lint({});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");

    // An unknown option ends the run at once: files before it were reported,
    // files after it are not looked at.
    r = lint({"-progress", images["ppc"], "-arch", "/no/such/file"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ok: " + images["ppc"] + "\n");
    // The path after the option does not exist and would have given a "cannot open file" line had
    // it been reached, so the exact match also shows that the run stopped at the option.
    EXPECT_EQ(r.err, "unknown option: -arch\n");
}

TEST_F(ImagelintTest, UniversalFiles) {
    TempDir work;
    auto write = [&work](const char* name, const std::vector<uint8_t>& bytes) {
        const std::string path = work / name;
        writeFile(path, bytes);
        return path;
    };
    const std::vector<uint8_t> ppc = readFile(images["ppc"]);
    const std::vector<uint8_t> ppc64 = readFile(images["ppc64"]);
    const std::vector<uint8_t> x86_64 = readFile(images["x86_64 dylib"]);
    std::vector<uint8_t> badPpc64 = ppc64;
    // Just the copy is changed; ppc64 stays valid for the file below that has to pass.
    Editor(badPpc64).segment("__TEXT", [](auto* s, auto) { s->set_initprot(7); });

    // A universal file that lists no slices passes: nothing is checked.
    const std::string empty = write("empty", universal({}));
    // The slices mix byte orders and pointer widths, so one passing file shows that the layout is
    // chosen for each slice and not once for the file.
    const std::string fat = write("fat", universal({{CPU_TYPE_POWERPC, ppc}, {CPU_TYPE_X86_64, x86_64},
                                                     {CPU_TYPE_POWERPC64, ppc64}}));
    // The first failing slice is reported once, for the file.
    const std::string secondBad = write("second-bad", universal({{CPU_TYPE_POWERPC, ppc},
                                                                 {CPU_TYPE_POWERPC64, badPpc64}}));
    // The entry says i386 while the bytes are an x86_64 image, so the failure concerns the label,
    // although the slice passes when checked as what it is.
    const std::string mislabelled = write("mislabelled", universal({{CPU_TYPE_I386, x86_64}}));
    const std::string unknown = write("unknown", universal({{99, ppc}}));
    ProcessResult r = lint({"-progress", empty, fat, secondBad, mislabelled, unknown});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "ok: " + empty + "\nok: " + fat + "\n");
    // The last message ends in a newline of its own, so on standard error its line breaks after
    // 0x63 and the closing " in " with the path stands on the next one. The value 0x63 is the cpu
    // type 99 given above.
    EXPECT_EQ(r.err, failureLine(secondBad, "__TEXT segment does not have r-x init permissions") +
                         failureLine(mislabelled, "in universal file, i386 slice does not contain i386 mach-o") +
                         failureLine(unknown, "in universal file, unknown architecture slice 0x63\n"));
}

TEST_F(ImagelintTest, FilesThatAreNoCheckableImage) {
    TempDir work;
    // A relocatable object, and a file too short to hold a header.
    const std::string object = kInputs + "/imagelint_start_x86_64.o";
    const std::string tiny = work / "tiny";
    // Twelve bytes hold the 64-bit magic, the x86_64 cpu type and a subtype, and stop before the
    // file type. The magic alone must not be enough for the file to be read as an image.
    writeFile(tiny, {0xcf, 0xfa, 0xed, 0xfe, 7, 0, 0, 1, 3, 0, 0, 0});
    // A header whose command count promises more than sizeofcmds holds.
    std::vector<uint8_t> bytes = readFile(images["ppc"]);
    // The ppc image has eight load commands, numbered 0 to 7. With the count one higher and
    // sizeofcmds unchanged, the extra command #8 would start where the commands end, which is the
    // failure expected below.
    Editor(bytes).header([](auto* h) { h->set_ncmds(h->ncmds() + 1); });
    const std::string extra = work / "extra";
    writeFile(extra, bytes);
    // The three files go through one run, so their failure lines must appear in this order, and
    // none of them may keep the next from being checked.
    const ProcessResult r = lint({object, tiny, extra});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, failureLine(object, "not a known file type") + failureLine(tiny, "not a known file type") +
                         failureLine(extra, "load command #8 extends beyond the end of the load commands"));
}

} // namespace
