// Raw files made into sections.
#include <gtest/gtest.h>

#include <vector>

#include "parsers/opaque_section_file.h"

namespace {

// Keeps atoms by address rather than by copy, in the order they are handed over, so they can be
// read only while the atoms still exist. File calls are counted separately, which lets the test
// tell an atom passed on its own from one announced with its file.
class Collect : public ka::File::AtomHandler {
public:
    void doFile(const ka::File&) override { ++files; }
    void doAtom(const ka::Atom& a) override { atoms.push_back(&a); }
    int files = 0;
    std::vector<const ka::Atom*> atoms;
};

TEST(OpaqueSection, OneAtomHoldingTheBytes) {
    static const uint8_t data[] = {1, 2, 3, 4, 5};
    // Length 0 goes through the same checks as the five bytes: an empty input must still give one
    // atom, of size zero.
    for (uint64_t length : {uint64_t(0), uint64_t(sizeof data)}) {
        opaque_section::File* f =
            opaque_section::parse("__DATA", "__blob", "/tmp/blob.bin", data, length, "opaque_section");
        EXPECT_STREQ(f->path(), "/tmp/blob.bin");
        EXPECT_EQ(f->type(), ka::File::typeOther);
        EXPECT_EQ(f->ordinal(), ka::File::Ordinal::NullOrdinal());
        EXPECT_EQ(f->modificationTime(), 0);
        Collect c;
        EXPECT_TRUE(f->forEachAtom(c));
        // The request by name must return false and add nothing. The count of one atom is taken
        // after both calls, so it covers this one too.
        EXPECT_FALSE(f->justInTimeforEachAtom("opaque_section", c));
        EXPECT_EQ(c.files, 0); // the atom is handed over without its file
        ASSERT_EQ(c.atoms.size(), 1u);
        const ka::Atom& a = *c.atoms[0];
        EXPECT_EQ(a.file(), f);
        EXPECT_EQ(a.size(), length);
        EXPECT_STREQ(a.section().segmentName(), "__DATA");
        EXPECT_STREQ(a.section().sectionName(), "__blob");
        EXPECT_EQ(a.section().type(), ka::Section::typeUnclassified);
        EXPECT_FALSE(a.section().isHidden());
        EXPECT_EQ(a.symbolTableInclusion(), ka::Atom::symbolTableNotIn);
        EXPECT_EQ(a.scope(), ka::Atom::scopeTranslationUnit);
        EXPECT_EQ(a.combine(), ka::Atom::combineNever);
        EXPECT_TRUE(a.dontDeadStrip());
        EXPECT_EQ(a.alignment().powerOf2, 0);
        EXPECT_EQ(a.fixupsBegin(), a.fixupsEnd());
        // The buffer is one byte longer than the content, and that byte must still be 0xEE
        // afterwards, so a copy running past size() shows up.
        std::vector<uint8_t> copy(length + 1, 0xEE);
        a.copyRawContent(copy.data());
        EXPECT_EQ(std::vector<uint8_t>(copy.begin(), copy.begin() + long(length)),
                  std::vector<uint8_t>(data, data + length));
        EXPECT_EQ(copy[length], 0xEE);
    }
}

} // namespace
