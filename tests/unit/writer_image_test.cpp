// Whole images written by the output writer from hand-built link states,
// read back with the independent readers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "MachOConstants.hpp"
#include "OutputFile.h"
#include "RunCommand.h"
#include "ImageTestSupport.h"

using namespace katest;

namespace {

// A hand-built static x86_64 program: two functions from one object file,
// a literal, data and zero-fill from another.
struct StaticProgram {
    Sections s;
    TestLinkState state;
    TestObjectFile mainObject;
    // The second argument is the number the link map prints for the file, so atoms from this
    // object appear there under [  2] and those of mainObject under [  1].
    TestObjectFile dataObject{"/src/build/data.o", 2, ka::relocatable::File::debugInfoDwarf};
    // Each atom is allocated on its own, so its address stays the same when the vector grows. The
    // link state, the entry point and the fixups refer to atoms by address, and would dangle if
    // the atoms were held by value.
    std::vector<std::unique_ptr<ImageAtom>> atoms;
    // A deque keeps its elements in place when one is appended. The specs take a bare c_str()
    // pointer, and a short string keeps its text inside the object, so a growing vector would
    // invalidate the earlier names.
    std::deque<std::string> bulkNames;

    // The pointer returned is still owned by `atoms`; callers use it to set fixups or the entry
    // point and must not delete it.
    ImageAtom* add(ImageAtomSpec spec) {
        atoms.emplace_back(new ImageAtom(spec));
        state.addAtom(*atoms.back());
        return atoms.back().get();
    }

    // With `pointers`, also an FDE for _start and two non-lazy pointers; with
    // `bulk`, that many more data atoms of 256 bytes each.
    explicit StaticProgram(const char* mainObjectPath = "/src/build/main.o", bool pointers = false,
                           unsigned bulk = 0)
        : mainObject(mainObjectPath, 1, ka::relocatable::File::debugInfoDwarf) {
        ImageAtomSpec a;
        a.section = &s.header;
        a.name = "__mh_execute_header";
        a.alignment = 1;
        a.inclusion = ka::Atom::symbolTableInAndNeverStrip;
        add(a);

        a = ImageAtomSpec();
        a.section = &s.text;
        a.name = "_start";
        a.content = {0x55, 0x48, 0x89, 0xE5, 0xC3};
        // Alignment is an exponent, so 4 means 16 bytes. _start has 5 bytes, which leaves 11 bytes
        // of fill before _helper at offset 16, and its 3 bytes bring the section to 19, or 0x13.
        a.alignment = 4;
        a.file = &mainObject;
        a.source = "/src/main.c";
        state.entryPoint = add(a);
        // The spec is reused, so _helper keeps the section, alignment, object file and source of
        // _start. Its narrower scope is what makes it a local symbol in the listing.
        a.name = "_helper";
        a.content = {0x31, 0xC0, 0xC3};
        a.scope = ka::Atom::scopeTranslationUnit;
        add(a);

        a = ImageAtomSpec();
        a.section = &s.cstring;
        a.name = "cstring=hello";
        a.content = {'h', 'e', 'l', 'l', 'o', 0};
        a.contentType = ka::Atom::typeCString;
        a.combine = ka::Atom::combineByNameAndContent;
        a.scope = ka::Atom::scopeLinkageUnit;
        // Keeps the made-up name out of the symbol table. The link map still lists the literal, by
        // its contents.
        a.inclusion = ka::Atom::symbolTableNotIn;
        a.file = &mainObject;
        add(a);

        if (pointers) {
            a = ImageAtomSpec();
            a.section = &s.ehFrame;
            a.name = "FDE";
            a.size = 32;
            a.contentType = ka::Atom::typeCFI;
            a.scope = ka::Atom::scopeTranslationUnit;
            a.inclusion = ka::Atom::symbolTableNotIn;
            a.file = &mainObject;
            ImageAtom* fde = add(a);
            // The four fixups form one sum stored at offset 8: the address of _start, less the
            // FDE's own address, less 8. That is the distance from the field itself to the
            // function. With _start at 0xFC0 and the FDE at 0xFE0 it is 0xFC0 - 0xFE0 - 8 = -0x28.
            // The function is atoms[1] because the header was added first.
            fde->_fixups = {ka::Fixup(8, ka::Fixup::cluster1of4, ka::Fixup::kindSetTargetAddress, atoms[1].get()),
                            ka::Fixup(8, ka::Fixup::cluster2of4, ka::Fixup::kindSubtractTargetAddress, fde),
                            ka::Fixup(8, ka::Fixup::cluster3of4, ka::Fixup::kindSubtractAddend, uint64_t(8)),
                            ka::Fixup(8, ka::Fixup::cluster4of4, ka::Fixup::kindStoreLittleEndian64)};
        }

        a = ImageAtomSpec();
        a.section = &s.data;
        a.name = "_counter";
        a.content = {1, 2, 3, 4};
        a.alignment = 2;
        a.file = &dataObject;
        a.source = "/src/data.c";
        ImageAtom* counter = add(a);
        // The loop goes on using the spec of _counter, so these atoms share its section, 4-byte
        // alignment and object file. With 400 of them __data grows by 102400 bytes.
        for (unsigned i = 0; i < bulk; ++i) {
            bulkNames.push_back("_table" + std::to_string(i));
            a.name = bulkNames.back().c_str();
            a.content.resize(256);
            // The bytes depend on the atom as well as the position, so atoms written in each
            // other's place would change the image. Byte 2 of _table1 is 31 + 14 = 45, while byte
            // 2 of _table0 is 14.
            for (size_t j = 0; j < a.content.size(); ++j)
                a.content[j] = uint8_t(i * 31 + j * 7);
            add(a);
        }

        if (pointers) {
            a = ImageAtomSpec();
            a.section = &s.nlPointers;
            a.name = "ptr";
            a.size = 8;
            a.alignment = 3;
            a.contentType = ka::Atom::typeNonLazyPointer;
            a.scope = ka::Atom::scopeLinkageUnit;
            a.inclusion = ka::Atom::symbolTableNotIn;
            ImageAtom* toCounter = add(a);
            // The fixup is set on this atom and not on the spec, so the second pointer, added from
            // the same spec, has no target. The link map must name the first after _counter and
            // the second just "non-lazy-pointer". Neither has an object file, which puts both
            // under [  0].
            toCounter->_fixups = {
                ka::Fixup(0, ka::Fixup::cluster1of1, ka::Fixup::kindStoreTargetAddressLittleEndian64, counter)};
            add(a);
        }

        a = ImageAtomSpec();
        a.section = &s.bss;
        a.name = "_zero";
        // Zero-fill has a size but no content. Its 16-byte alignment moves it past the end of the
        // data: from 0x1004 to 0x1010 in the plain program, and from 0x1018 to 0x1020 when the
        // pointers are present.
        a.size = 16;
        a.alignment = 4;
        a.contentType = ka::Atom::typeZeroFill;
        a.file = &dataObject;
        a.source = "/src/data.c";
        add(a);
    }
};

std::string objdump(const std::vector<std::string>& flags, const std::string& path) {
    std::vector<std::string> args = {KA_LLVM_OBJDUMP, "--macho"};
    args.insert(args.end(), flags.begin(), flags.end());
    args.push_back(path);
    // The exit status is dropped, so callers have to judge by the text. Messages on the error
    // stream are part of it and appear when an expectation fails.
    return runCommand(args, "2>&1").output;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class WriterImage : public testing::Test {
protected:
    void SetUp() override { dir = makeTempDir("writer_image"); }
    std::string dir;
};

TEST_F(WriterImage, StaticExecutableReadsBack) {
    const std::string out = dir + "/static.out";
    TestOptions opts({"-arch", "x86_64", "-static", "-e", "_start", "-no_encryption", "-o", out});
    StaticProgram prog;
    ka::tool::OutputFile writer(*opts);
    writer.write(prog.state);
    const std::vector<uint8_t> image = readFile(out);
    // The size the writer worked out must be the size on disk. It is an ASSERT because the reads
    // below use fixed offsets into the file.
    ASSERT_EQ(image.size(), writer.fileSize());

    // The header and the commands agree with one another.
    EXPECT_EQ(get32(image, 0), MH_MAGIC_64);
    EXPECT_EQ(get32(image, 12), MH_EXECUTE);
    // Masked, since the flags word may hold other flags that this test does not look at.
    EXPECT_EQ(get32(image, 24) & MH_NOUNDEFS, MH_NOUNDEFS);
    const auto commands = loadCommands(image);
    ASSERT_EQ(commands.size(), get32(image, 16));
    size_t end = 32;
    for (const auto& c : commands)
        end = c.second + get32(image, c.second + 4);
    EXPECT_EQ(end - 32, get32(image, 20)) << "sizeofcmds covers every command";
    // Compares neighbours by rank, not by command number. Equal ranks are accepted, so several
    // commands of the same rank may follow one another.
    for (size_t i = 1; i < commands.size(); ++i)
        EXPECT_LE(commandRank(commands[i - 1].first), commandRank(commands[i].first))
            << "command " << i << " (0x" << std::hex << commands[i].first << ") is out of order";

    // Independent readers.
    const auto readobj = runCommand({KA_LLVM_READOBJ, "--all", out}, "2>&1");
    EXPECT_EQ(readobj.status, 0);
    // A zero exit status is not enough, because the tool can report a problem and carry on; its
    // text is searched as well.
    EXPECT_FALSE(contains(readobj.output, "error")) << readobj.output;
    EXPECT_FALSE(contains(readobj.output, "warning")) << readobj.output;

    const std::string headers = objdump({"--private-headers"}, out);
    EXPECT_TRUE(contains(headers, "MH_MAGIC_64  X86_64        ALL  0x00     EXECUTE")) << headers;
    const std::string sections = objdump({"--section-headers"}, out);
    // __text starts where the header's free room ends: the __TEXT contents
    // (0x13 bytes of code aligned to 16, then 6 bytes of literal) end on the
    // first page boundary.
    EXPECT_TRUE(contains(sections, "__text        00000013 0000000000000fe0 TEXT")) << sections;
    EXPECT_TRUE(contains(sections, "__cstring     00000006 0000000000000ff3 DATA")) << sections;
    EXPECT_TRUE(contains(sections, "__data        00000004 0000000000001000 DATA")) << sections;
    // __data ends at 0x1004 and __bss needs 16-byte alignment, so it starts at 0x1010. It has an
    // address and a size but takes no bytes in the file.
    EXPECT_TRUE(contains(sections, "__bss         00000010 0000000000001010 BSS")) << sections;

    const std::string symbols = objdump({"--syms"}, out);
    EXPECT_TRUE(contains(symbols, "0000000000000fe0 g     F __TEXT,__text _start")) << symbols;
    EXPECT_TRUE(contains(symbols, "0000000000000ff0 l     F __TEXT,__text _helper")) << symbols;
    EXPECT_TRUE(contains(symbols, "0000000000001000 g     O __DATA,__data _counter")) << symbols;
    EXPECT_TRUE(contains(symbols, "0000000000001010 g     O __DATA,__bss _zero")) << symbols;
    // The header symbol is listed as absolute with value 0, and not as a symbol of a section.
    EXPECT_TRUE(contains(symbols, "0000000000000000 g       *ABS* __mh_execute_header")) << symbols;
    EXPECT_FALSE(contains(symbols, "cstring=hello"));

    // Contents at their file offsets, with no-operation fill between the
    // two functions and zeros after the literal.
    const std::vector<uint8_t> text(image.begin() + 0xFE0, image.begin() + 0xFF9);
    // 25 bytes, from 0xFE0 up to 0xFF9: 5 of _start, 11 of fill (0x90), 3 of _helper and 6 of the
    // literal with its own zero byte. The literal follows the code without a gap, as its section
    // starts at 0xFF3.
    const std::vector<uint8_t> expected = {0x55, 0x48, 0x89, 0xE5, 0xC3, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
                                           0x90, 0x90, 0x90, 0x90, 0x90, 0x31, 0xC0, 0xC3, 'h',  'e',  'l',
                                           'l',  'o',  0};
    EXPECT_EQ(text, expected);
    // The content 1, 2, 3, 4 read as a little-endian word. The file offset equals the address in
    // this image.
    EXPECT_EQ(get32(image, 0x1000), 0x04030201u);
}

} // namespace

namespace {

// The byte ranges of an image that its content UUID covers, found from the
// symbol table: everything but the debug-note entries and their strings.
std::vector<uint8_t> bytesTheUUIDCovers(std::vector<uint8_t> image) {
    // The image is taken by value, so clearing the UUID below changes this copy and leaves the
    // caller's bytes as they were read.
    size_t uuidOffset = 0, symoff = 0, nsyms = 0, stroff = 0;
    for (const auto& c : loadCommands(image)) {
        if (c.first == LC_UUID)
            uuidOffset = c.second + 8;
        if (c.first == LC_SYMTAB) {
            // LC_SYMTAB holds, from offset 8 on, the symbol table's file offset, its number of
            // entries and the string table's file offset.
            symoff = get32(image, c.second + 8);
            nsyms = get32(image, c.second + 12);
            stroff = get32(image, c.second + 16);
        }
    }
    // The digest was taken with the UUID still zero.
    std::fill(image.begin() + long(uuidOffset), image.begin() + long(uuidOffset) + 16, 0);
    size_t stabs = 0;
    size_t firstString = ~size_t(0), stringsEnd = 0;
    // A 64-bit symbol entry is 16 bytes, with its type in byte 4, and any bit of N_STAB there
    // marks a debug note. The count stops at the first ordinary symbol, so it depends on the notes
    // standing at the front of the table.
    while (stabs < nsyms && (image[symoff + stabs * 16 + 4] & N_STAB) != 0) {
        const size_t strx = get32(image, symoff + stabs * 16);
        // Indexes 0 and 1 are not treated as a string of the note's own. Counting them would pull
        // firstString down to the start of the string table and cut ordinary names out of the
        // covered bytes.
        if (strx >= 2) {
            firstString = std::min(firstString, strx);
            const char* s = reinterpret_cast<const char*>(&image[stroff + strx]);
            // The end includes the zero byte. Cutting out one range from the lowest to the highest
            // note string is right as long as no other symbol's name lies between them.
            stringsEnd = std::max(stringsEnd, strx + std::strlen(s) + 1);
        }
        ++stabs;
    }
    // Without notes nothing is cut out. Returning here also matters because firstString still has
    // its starting value, the largest size_t, and cannot be used as an offset.
    if (stabs == 0)
        return image;
    // Three pieces are joined: up to the symbol table, from the first ordinary symbol to the first
    // note string, and from behind the last note string to the end. With 3 notes, 48 bytes of
    // entries are skipped.
    std::vector<uint8_t> covered(image.begin(), image.begin() + long(symoff));
    covered.insert(covered.end(), image.begin() + long(symoff + stabs * 16), image.begin() + long(stroff + firstString));
    covered.insert(covered.end(), image.begin() + long(stroff + stringsEnd), image.end());
    return covered;
}

// Answers the 16 bytes after cmd and cmdsize, or an empty vector when there is no LC_UUID; that
// can't equal a complete digest, so the comparison with digestUUID fails.
std::vector<uint8_t> uuidOf(const std::vector<uint8_t>& image) {
    for (const auto& c : loadCommands(image)) {
        if (c.first == LC_UUID)
            return std::vector<uint8_t>(image.begin() + long(c.second + 8), image.begin() + long(c.second + 24));
    }
    return {};
}

// The version 3 UUID made of the MD5 digest of `bytes`, the digest taken by
// openssl, apart from the writer's code.
std::vector<uint8_t> digestUUID(const std::string& dir, const std::vector<uint8_t>& bytes) {
    const std::string covered = dir + "/covered.bin";
    writeFile(covered, bytes);
    // The digest comes back as raw bytes, so the error stream is thrown away instead of merged: a
    // message mixed in would change the result.
    const auto md5 = runCommand({"openssl", "dgst", "-md5", "-binary", covered}, "2>/dev/null");
    EXPECT_EQ(md5.status, 0);
    // An MD5 digest is exactly 16 bytes. Any other length is reported and ends the function here,
    // before bytes 6 and 8 are indexed.
    if (md5.output.size() != 16) {
        ADD_FAILURE() << "openssl dgst: " << md5.output;
        return {};
    }
    std::vector<uint8_t> uuid(md5.output.begin(), md5.output.end());
    // The high half of byte 6 becomes the version, 3, and the top two bits of byte 8 become binary
    // 10, the standard variant. So 0xAB in byte 6 turns into 0x3B, and 0xFF in byte 8 into 0xBF.
    uuid[6] = uint8_t((uuid[6] & 0x0F) | 0x30);
    uuid[8] = uint8_t((uuid[8] & 0x3F) | 0x80);
    return uuid;
}

// The digest is taken while the image is written, a stretch at a time: a
// large image (many stretches, the debug notes among them) gets the digest of
// its covered bytes as well as a small one.
TEST_F(WriterImage, ContentUUIDIsTheDigestOfTheImageWithoutDebugNotes) {
    for (unsigned bulk : {0u, 400u}) {
        SCOPED_TRACE("data atoms added: " + std::to_string(bulk));
        std::vector<std::vector<uint8_t>> images;
        // The first two links have equal inputs. The third differs in the object file's path, but
        // the path has the same length, so the sizes and offsets recorded in the load commands,
        // which the digest covers, stay the same and just the note's text changes.
        for (const char* objectPath : {"/src/build/main.o", "/src/build/main.o", "/src/build/mine.o"}) {
            // Each link gets its own output path, so the byte-for-byte comparison of the first two
            // images also shows that the path leaves no trace in the image.
            const std::string out = dir + "/uuid" + std::to_string(images.size()) + ".out";
            TestOptions opts({"-arch", "x86_64", "-static", "-no_encryption", "-o", out});
            // The program is built anew for each link because writing changes the link state:
            // addresses are assigned and debug notes are added to it.
            StaticProgram prog(objectPath, false, bulk);
            ka::tool::OutputFile writer(*opts);
            writer.write(prog.state);
            images.push_back(readFile(out));
        }
        ASSERT_GT(images[0].size(), bulk * 256);
        EXPECT_EQ(images[0], images[1]) << "two links of the same inputs are byte-identical";
        EXPECT_NE(images[0], images[2]) << "the debug notes name another object file";
        EXPECT_EQ(uuidOf(images[0]), uuidOf(images[2])) << "debug notes are left out of the digest";

        // The UUID is the MD5 digest of the covered bytes, made a version 3 UUID.
        EXPECT_EQ(uuidOf(images[0]), digestUUID(dir, bytesTheUUIDCovers(images[0])));
    }
}

// Atoms written below bytes already digested (out of file order, into a
// stretch handed to MD5 before) make the writer digest the whole image again
// at the end: the image and its UUID are those of the write in file order,
// and the UUID is the digest of the covered bytes, with and without debug
// notes.
TEST_F(WriterImage, ContentUUIDDoesNotDependOnTheOrderAtomsAreWrittenIn) {
    using Order = void (*)(std::vector<const ka::Atom*>&);
    struct Case {
        const char* what;
        Order order; // of the __data atoms, once their addresses are final
    };
    // The file-order case has to come first, because its image is the one the other cases are
    // compared with.
    const Case cases[] = {
        {"file order", nullptr},
        {"reversed", [](std::vector<const ka::Atom*>& atoms) { std::reverse(atoms.begin(), atoms.end()); }},
        {"the last first", [](std::vector<const ka::Atom*>& atoms) {
             // Moves the last atom to the front, so the highest bytes of __data are written before
             // the rest and each later atom lands below them.
             std::rotate(atoms.begin(), atoms.end() - 1, atoms.end());
         }},
        {"two swapped past a stretch", [](std::vector<const ka::Atom*>& atoms) {
             // With _counter and 400 tables there are 401 atoms, so this swaps indexes 200 and
             // 240. They lie 40 atoms of 256 bytes apart, which is 10240 bytes.
             std::swap(atoms[atoms.size() / 2], atoms[atoms.size() / 2 + 40]);
         }},
    };
    for (bool debugNotes : {true, false}) {
        // Reset for each setting of the debug notes, since the image with notes differs from the
        // one without.
        std::vector<uint8_t> inFileOrder;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (debugNotes ? ", with debug notes" : ", without debug notes"));
            const std::string out = dir + "/order.out";
            std::vector<std::string> args = {"-arch", "x86_64", "-static", "-no_encryption", "-o", out};
            if (!debugNotes)
                args.push_back("-S");
            TestOptions opts(args);
            StaticProgram prog("/src/build/main.o", false, 400);
            ka::tool::OutputFile writer(*opts);
            // The phases are run one by one, in place of write(), to get in just before the output
            // is written. By then the layout is done, so reordering the atoms changes the order of
            // writing but not the addresses. Doing it before the layout would give a different
            // image.
            for (ka::tool::OutputFile::Phase phase : writer.phases()) {
                if (phase == &ka::tool::OutputFile::writeOutputFile && c.order != nullptr) {
                    // __data is reordered because it holds the added atoms; the code and the other
                    // sections are still written in file order.
                    for (ka::Internal::FinalSection* sect : prog.state.sections)
                        if (std::strcmp(sect->sectionName(), "__data") == 0)
                            c.order(sect->atoms);
                }
                (writer.*phase)(prog.state);
            }
            const std::vector<uint8_t> image = readFile(out);
            ASSERT_GT(image.size(), 400u * 256);
            if (c.order == nullptr)
                inFileOrder = image;
            EXPECT_EQ(image, inFileOrder);
            // The covered bytes are fewer than the image's exactly when there are notes to leave
            // out. This guards the digest check below: if the notes went missing, it would still
            // pass but test nothing about them.
            EXPECT_EQ(bytesTheUUIDCovers(image).size() < image.size(), debugNotes) << "debug notes are left out";
            EXPECT_EQ(uuidOf(image), digestUUID(dir, bytesTheUUIDCovers(image)));
        }
    }
}

} // namespace

namespace {

TEST_F(WriterImage, LinkMapLinesAndColumns) {
    const std::string out = dir + "/mapped.out";
    const std::string map = dir + "/mapped.map";
    TestOptions opts({"-arch", "x86_64", "-static", "-no_encryption", "-o", out, "-map", map});
    StaticProgram prog("/src/build/main.o", true);
    ka::tool::OutputFile writer(*opts);
    writer.write(prog.state);
    const std::vector<uint8_t> bytes = readFile(map);
    const std::string text(bytes.begin(), bytes.end());
    // The whole map is compared, tabs and padding included. The __TEXT contents are packed against
    // the page end at 0x1000: 0x13 bytes of code and 6 of literal make 0x19, the FDE starts at
    // 0x20 after alignment and takes 0x20 more, so the code begins at 0x1000 - 0x40 = 0xFC0. In
    // __DATA the pointers move from 0x1004 to 0x1008 for their 8-byte alignment.
    const std::string expected = "# Path: " + out +
                                 "\n"
                                 "# Arch: x86_64\n"
                                 "# Object files:\n"
                                 "[  0] linker synthesized\n"
                                 "[  1] /src/build/main.o\n"
                                 "[  2] /src/build/data.o\n"
                                 "# Sections:\n"
                                 "# Address\tSize    \tSegment\tSection\n"
                                 "0x00000FC0\t0x00000013\t__TEXT\t__text\n"
                                 "0x00000FD3\t0x00000006\t__TEXT\t__cstring\n"
                                 "0x00000FE0\t0x00000020\t__TEXT\t__eh_frame\n"
                                 "0x00001000\t0x00000004\t__DATA\t__data\n"
                                 "0x00001008\t0x00000010\t__DATA\t__nl_symbol_ptr\n"
                                 "0x00001020\t0x00000010\t__DATA\t__bss\n"
                                 "# Symbols:\n"
                                 "# Address\tSize    \tFile  Name\n"
                                 "0x00000FC0\t0x00000005\t[  1] _start\n"
                                 "0x00000FD0\t0x00000003\t[  1] _helper\n"
                                 "0x00000FD3\t0x00000006\t[  1] literal string: hello\n"
                                 "0x00000FE0\t0x00000020\t[  1] FDE for: _start\n"
                                 "0x00001000\t0x00000004\t[  2] _counter\n"
                                 "0x00001008\t0x00000008\t[  0] non-lazy-pointer-to-local: _counter\n"
                                 "0x00001010\t0x00000008\t[  0] non-lazy-pointer\n"
                                 "0x00001020\t0x00000010\t[  2] _zero\n";
    EXPECT_EQ(text, expected);
}

TEST_F(WriterImage, DebugNotesStartABlockForEveryObjectFile) {
    // Two objects built from sources with the same leaf name, and a function
    // whose lines come partly from a header.
    const std::string out = dir + "/notes.out";
    TestOptions opts({"-arch", "x86_64", "-static", "-no_encryption", "-o", out});
    Sections s;
    TestLinkState state;
    // The object files share the leaf name main.o and their sources the leaf name main.c, so a
    // writer that compared leaf names would run the two blocks together.
    TestObjectFile first("/build/a/main.o", 1, ka::relocatable::File::debugInfoDwarf);
    TestObjectFile second("/build/b/main.o", 2, ka::relocatable::File::debugInfoDwarf);
    ImageAtomSpec a;
    a.section = &s.header;
    a.name = "__mh_execute_header";
    a.inclusion = ka::Atom::symbolTableInAndNeverStrip;
    ImageAtom header(a);
    state.addAtom(header);
    a = ImageAtomSpec();
    a.section = &s.text;
    a.content = {0xC3};
    a.name = "_one";
    a.file = &first;
    a.source = "/src/a/main.c";
    ImageAtom one(a);
    state.entryPoint = &one;
    // The lines go from the source to a header and back. A single N_SOL note, for the header, is
    // expected inside the function's notes.
    one._lines = {{"/src/a/main.c", 0, 1}, {"/src/a/inline.h", 0, 2}, {"/src/a/main.c", 0, 3}};
    state.addAtom(one);
    state.entryPoint = &one;
    a.name = "_two";
    a.file = &second;
    a.source = "/src/b/main.c";
    // The same spec is changed and used again, so _two shares the section and content of _one.
    // These atoms are locals and the state refers to them, so they have to be declared before the
    // writer runs and outlive it.
    ImageAtom two(a);
    state.addAtom(two);
    ka::tool::OutputFile writer(*opts);
    writer.write(state);

    std::vector<std::pair<uint8_t, std::string>> notes;
    // A null string is turned into the text "(null)", since building a std::string from null is
    // undefined. A note with a null string then differs from one with an empty string and shows up
    // in the failure message.
    for (const auto& stab : state.stabs)
        notes.emplace_back(stab.type, stab.string != NULL ? stab.string : "(null)");
    // A block opens with the source directory, the source name and the object file, and closes
    // with an empty N_SO. Within it each function stands between N_BNSYM and N_ENSYM, with N_FUN
    // once for its name and once, empty, for its end. The first block has 9 notes because of the
    // header, the second 8.
    const std::vector<std::pair<uint8_t, std::string>> expected = {
        {N_SO, "/src/a/"}, {N_SO, "main.c"}, {N_OSO, "/build/a/main.o"}, {N_BNSYM, ""}, {N_FUN, "_one"},
        {N_SOL, "/src/a/inline.h"}, {N_FUN, ""}, {N_ENSYM, ""}, {N_SO, ""},
        {N_SO, "/src/b/"}, {N_SO, "main.c"}, {N_OSO, "/build/b/main.o"}, {N_BNSYM, ""}, {N_FUN, "_two"},
        {N_FUN, ""}, {N_ENSYM, ""}, {N_SO, ""},
    };
    EXPECT_EQ(notes, expected);

    // The image names both object files.
    const auto nm = runCommand({KA_LLVM_NM, "-a", out}, "2>&1");
    EXPECT_NE(nm.output.find("OSO /build/a/main.o"), std::string::npos) << nm.output;
    EXPECT_NE(nm.output.find("OSO /build/b/main.o"), std::string::npos) << nm.output;
}

} // namespace

namespace {

// Gaps after code hold no-operation fillers: 0x90 for i386, ARM words, or
// Thumb halfwords after Thumb code of the same section.
TEST_F(WriterImage, ThirtyTwoBitImagesAndTheirCodeFill) {
    struct Case {
        const char* what;
        const char* arch;
        bool firstIsThumb;
        std::vector<uint8_t> fillInSection;     // between the two functions
        std::vector<uint8_t> fillAcrossSection; // before the next code section
    };
    // Both gaps are 6 bytes. One ARM word fills 4 of them and the last 2 are zero, while Thumb
    // code takes three halfwords, C0 46 each. In the Thumb case the gap before the next section
    // still has the ARM filler, although the code before it is Thumb.
    const Case cases[] = {
        {"i386", "i386", false, {0x90, 0x90, 0x90, 0x90, 0x90, 0x90}, {0x90, 0x90, 0x90, 0x90, 0x90, 0x90}},
        {"ARM code", "armv7", false, {0x00, 0x00, 0xA0, 0xE1, 0x00, 0x00}, {0x00, 0x00, 0xA0, 0xE1, 0x00, 0x00}},
        {"Thumb code", "armv7", true, {0xC0, 0x46, 0xC0, 0x46, 0xC0, 0x46}, {0x00, 0x00, 0xA0, 0xE1, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir + "/image32";
        TestOptions opts({"-arch", c.arch, "-static", "-no_encryption", "-o", out});
        TestImage img;
        img.state.cpuSubType = 9;
        // A second code section, so that the gap behind __text lies between two pieces of code. It
        // is declared before the atoms that point to it and lives until the write is done.
        ka::Section stubs("__TEXT", "__more_code", ka::Section::typeCode);
        ImageAtomSpec a;
        a.section = &img.s.header;
        a.name = "__mh_execute_header";
        a.inclusion = ka::Atom::symbolTableInAndNeverStrip;
        img.add(a);
        a = ImageAtomSpec();
        a.section = &img.s.text;
        // Two bytes, followed by an atom aligned to 8: the gap from 2 to 8 is the first one
        // examined.
        a.content = {0x11, 0x22};
        a.thumb = c.firstIsThumb;
        a.name = "_first";
        ImageAtom* first = img.add(a);
        img.state.entryPoint = first;
        a.content = {0x33, 0x44, 0x55, 0x66};
        a.alignment = 3;
        a.thumb = false;
        a.name = "_second";
        img.add(a);
        // Back to the kind of _first, so in the Thumb case the section also ends in Thumb code.
        // With no alignment of its own, _third follows _second directly at offset 12 and its 6
        // bytes end at 18.
        a.thumb = c.firstIsThumb;
        a.alignment = 0;
        a.content = {0x77, 0x88, 0x77, 0x88, 0x77, 0x88};
        a.name = "_third";
        ImageAtom* third = img.add(a);
        a.section = &stubs;
        a.thumb = false;
        // 8-byte alignment for the next section: __text ends at 18 and the following multiple of 8
        // is 24, which leaves the second gap of 6 bytes.
        a.alignment = 3;
        a.content = {0x99, 0xAA, 0xBB, 0xCC};
        a.name = "_fourth";
        img.add(a);
        ka::tool::OutputFile writer(*opts);
        writer.write(img.state);

        const std::vector<uint8_t> image = readFile(out);
        EXPECT_EQ(get32(image, 0), MH_MAGIC);
        const auto readobj = runCommand({KA_LLVM_READOBJ, "--all", out}, "2>&1");
        EXPECT_EQ(readobj.status, 0) << readobj.output;
        EXPECT_FALSE(contains(readobj.output, "error")) << readobj.output;
        // The sections and atoms as laid out.
        const ka::Internal::FinalSection* text = img.state.sections[1];
        // Index 0 is the header's section, so the two code sections follow at 1 and 2 in the order
        // their first atoms were added.
        const ka::Internal::FinalSection* more = img.state.sections[2];
        // An atom's place in the file is its section's file offset plus its distance from the
        // section's start in memory.
        const size_t firstOffset = size_t(text->fileOffset + first->finalAddress() - text->address);
        const size_t thirdEnd = size_t(text->fileOffset + third->finalAddress() - text->address) + 6;
        // The expected fill assumes this boundary: with _first at another offset the gap before
        // _second would not be 6 bytes, and the comparison would read code as fill.
        ASSERT_EQ(firstOffset % 8, 0u) << "the test expects _first on an 8-byte boundary";
        const std::vector<uint8_t> inSection(image.begin() + long(firstOffset) + 2,
                                             image.begin() + long(firstOffset) + 8);
        EXPECT_EQ(inSection, c.fillInSection);
        // Confirms that the second gap is 6 bytes before its contents are compared; otherwise the
        // range below could reach into the next section or stop short of it.
        ASSERT_EQ(more->fileOffset, thirdEnd + 6);
        const std::vector<uint8_t> across(image.begin() + long(thirdEnd), image.begin() + long(thirdEnd) + 6);
        EXPECT_EQ(across, c.fillAcrossSection);
    }
}

} // namespace
