// AtomPrint: runs the linker's own object-file and bitcode readers on each
// file named on the command line and lists every atom they make, with its
// attributes, content, unwind ranges, fixups and line information.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Architectures.h"
#include "ByteRange.hpp"
#include "Diagnostics.h"
#include "FixupKinds.h"
#include "ImageFileFrontEnd.hpp"
#include "UniversalFile.hpp"
#include "ka.h"
#include "parsers/lto_file.h"
#include "parsers/macho_relocatable_file.h"
#include "ToolDiagnostics.hpp"

// Display settings, changed by the command line and read when a path is handled.
static bool sDumpContent = true;
static bool sDumpStabs = false;
// When off, atoms are listed in the order the reader hands them over.
static bool sSort = true;
static bool sNMmode = false;
static bool sShowSection = true;
static bool sShowDefinitionKind = true;
static bool sShowCombineKind = true;
static bool sShowLineInfo = true;

static int sPrintRestrict = 0;
static int sPrintAlign = 0;
static int sPrintName = 0;

// NULL lets every atom through. The string is compared with the atom's own name, not with the name
// built for the listing, so an anonymous atom can't be picked by text such as "cstring=...".
static const char* sMatchName = NULL;
// -1 means no choice yet. Besides -arch, the first universal file with at least one slice sets
// this, so the order of paths on the command line matters.
static int32_t sPreferredArch = -1;
// -1 accepts any subtype of the preferred architecture.
static int32_t sPreferredSubArch = -1;

// A const object at namespace scope is local to its file by default in C++; the extern gives it
// external linkage so that other translation units can refer to it.
extern const ToolDiagnostics kToolDiagnostics = {"warning: ", "", true};

namespace {

// The bytes of an atom's content: the mapped input when the reader keeps it,
// else a copy.
class AtomContent {
public:
    // A null raw pointer selects the copy. _content then views the buffer of _copy, so _copy must
    // not be resized after this, and a copied AtomContent would still view the buffer of the
    // object it was copied from.
    explicit AtomContent(const ka::Atom& atom) : _content(atom.rawContentPointer(), atom.size()) {
        if (_content.bytes() == NULL) {
            _copy.resize(size_t(atom.size()));
            atom.copyRawContent(_copy.data());
            _content = ByteRange(_copy.data(), _copy.size());
        }
    }
    uint64_t size() const { return _content.length(); }
    const uint8_t* bytes() const { return _content.bytes(); }

    // The 32-bit word at `index` (content order), 0 where the content ends first.
    uint32_t word(unsigned index) const {
        // The bytes are copied with memcpy because the content need not be aligned for a 32-bit
        // load, and they are read in host byte order. With 6 bytes of content, word(0) reads bytes
        // 0 to 3 and word(1) yields 0, since bytes 4 to 7 are not all there.
        uint32_t value = 0;
        if (_content.contains(uint64_t(index) * 4, 4))
            std::memcpy(&value, _content.bytes() + uint64_t(index) * 4, 4);
        return value;
    }

    // The content as a C string, ending at its first zero byte or at its end.
    std::string cString() const {
        // The search is bounded by the length, so content without a terminator is taken whole,
        // while the bytes "ab\0cd" give "ab".
        const void* nul = std::memchr(_content.bytes(), '\0', size_t(_content.length()));
        return std::string(_content.bytes(), nul != NULL ? static_cast<const uint8_t*>(nul) : _content.end());
    }

private:
    ByteRange _content;
    std::vector<uint8_t> _copy;
};

// Returns an owned string because the AtomContent, and any copy of the bytes it holds, is gone
// when the statement ends.
std::string cStringOf(const ka::Atom& atom) {
    return AtomContent(atom).cString();
}

// Gathers the atoms of one file and prints them. forEachAtom must have delivered every atom
// through doAtom before dump() runs, because sorting and the offsets of anonymous names both
// depend on the complete set. It stores plain pointers, so the atoms must outlive it.
class dumper : public ka::File::AtomHandler {
public:
    dumper() {}
    ~dumper() override {}

    void doAtom(const ka::Atom& atom) override;
    void doFile(const ka::File&) override {}
    void dump();

private:
    void dumpAtom(const ka::Atom& atom);
    const char* scopeString(const ka::Atom& atom);
    const char* definitionString(const ka::Atom& atom);
    const char* combineString(const ka::Atom& atom);
    const char* inclusionString(const ka::Atom& atom);
    const char* attributeString(const ka::Atom& atom);
    const char* makeName(const ka::Atom& atom);
    const char* referenceTargetAtomName(const ka::Fixup* fixup);
    void dumpFixup(const ka::Fixup* fixup);
    void dumpFixups(const ka::Atom& atom);
    uint64_t addressOfFirstAtomInSection(const ka::Section& section);

    std::vector<const ka::Atom*> _atoms;
    // Lowest object address of the collected atoms per section identity,
    // built once when the first anonymous atom is named.
    std::map<const ka::Section*, uint64_t> _lowestAddress;
    bool _lowestAddressBuilt = false;
};

// The listing order: segments by descending name, then sections, then names
// ascending; atoms of one name by what their section holds.
struct AtomSorter {
    // The C string a literal pointer points to. A pointer without one comes
    // from a damaged or unusual object: that is a failure of this file, not of
    // the program.
    static const char* pointedString(const ka::Atom* pointer) {
        // The loop does not stop at the first match: each fixup bound by content has its target
        // checked, and the last one supplies the string.
        const char* string = NULL;
        for (const ka::Fixup* fit = pointer->fixupsBegin(); fit != pointer->fixupsEnd(); ++fit) {
            if (fit->binding == ka::Fixup::bindingByContentBound) {
                const ka::Atom* cstringAtom = fit->u.target;
                if (cstringAtom->contentType() != ka::Atom::typeCString)
                    throwf("literal pointer at 0x%llX does not point to a C string",
                           (unsigned long long)pointer->objectAddress());
                string = ByteRange(cstringAtom->rawContentPointer(), cstringAtom->size())
                             .string(0, "literal pointer at 0x%llX does not point to a C string",
                                     (unsigned long long)pointer->objectAddress());
            }
        }
        // Still null when no fixup is bound by content. strcmp needs two real strings, so this
        // case has to end here.
        if (string == NULL)
            throwf("literal pointer at 0x%llX does not point to a C string",
                   (unsigned long long)pointer->objectAddress());
        return string;
    }

    // Either side may throw, which leaves the sort half done and abandons the listing.
    static int compareCStringPointers(const ka::Atom* left, const ka::Atom* right) {
        return std::strcmp(pointedString(left), pointedString(right));
    }

    // Name of the target of the pointer's last fixup bound by name or directly.
    static const char* pointerTargetName(const ka::Atom* atom) {
        // Starts as an empty string, so the caller's strcmp gets a valid argument even when no
        // fixup qualifies. Fixups bound by content are passed over.
        const char* name = "";
        for (const ka::Fixup* fit = atom->fixupsBegin(); fit != atom->fixupsEnd(); ++fit) {
            if (fit->binding == ka::Fixup::bindingByNameUnbound)
                name = fit->u.name;
            else if (fit->binding == ka::Fixup::bindingDirectlyBound)
                name = fit->u.target->name();
        }
        return name;
    }

    // Each key is consulted only when all earlier ones tie. std::sort needs a strict ordering, so
    // an atom never precedes itself; testing that first also avoids reading its content.
    bool operator()(const ka::Atom* left, const ka::Atom* right) const {
        if (left == right)
            return false;
        int diff = std::strcmp(left->section().segmentName(), right->section().segmentName());
        // The test is reversed for segments only: "__TEXT" compares greater than "__DATA" and is
        // therefore listed first.
        if (diff != 0)
            return diff > 0;
        diff = std::strcmp(left->section().sectionName(), right->section().sectionName());
        if (diff != 0)
            return diff < 0;
        // Uses the raw name. The listing name would cost formatting on every comparison and sits
        // in a single shared buffer, so two of them could not be compared.
        diff = std::strcmp(left->name(), right->name());
        if (diff != 0)
            return diff < 0;

        // The rule is picked from the left atom alone. This relies on atoms that tie on segment,
        // section and name holding the same kind of content.
        if (left->contentType() == ka::Atom::typeCString) {
            diff = cStringOf(*left).compare(cStringOf(*right));
        } else if (left->section().type() == ka::Section::typeCStringPointer) {
            diff = compareCStringPointers(left, right);
        } else if (left->section().type() == ka::Section::typeLiteral4) {
            // Literals compare as signed numbers, so 0xFFFFFFFF counts as -1 and sorts before
            // 0x00000001. The three-way test is used because a subtraction could overflow.
            int32_t leftValue = int32_t(AtomContent(*left).word(0));
            int32_t rightValue = int32_t(AtomContent(*right).word(0));
            diff = leftValue < rightValue ? -1 : (leftValue > rightValue ? 1 : 0);
        } else if (left->section().type() == ka::Section::typeCFI) {
            // Unwind entries that share a name follow their order in the object file. The
            // addresses are 64-bit, so their difference could not be stored in the int diff.
            uint64_t leftAddr = left->objectAddress();
            uint64_t rightAddr = right->objectAddress();
            diff = leftAddr < rightAddr ? -1 : (leftAddr > rightAddr ? 1 : 0);
        } else if (left->section().type() == ka::Section::typeNonLazyPointer) {
            // A non-lazy pointer is identified by what it refers to, so both must carry at least
            // one fixup.
            KA_ASSERT(left->fixupsBegin() != left->fixupsEnd());
            KA_ASSERT(right->fixupsBegin() != right->fixupsEnd());
            diff = std::strcmp(pointerTargetName(left), pointerTargetName(right));
        }
        if (diff != 0)
            return diff < 0;
        // The last key puts smaller atoms first. Atoms that tie here as well are equal to
        // std::sort, which promises no particular order among them.
        return left->size() < right->size();
    }
};

void dumper::doAtom(const ka::Atom& atom) {
    // Filtering happens on collection, so an atom left out here takes no part in the sort or in
    // the search for a section's lowest address.
    if (sMatchName != NULL && std::strcmp(sMatchName, atom.name()) != 0)
        return;
    _atoms.push_back(&atom);
}

void dumper::dump() {
    if (sSort)
        std::sort(_atoms.begin(), _atoms.end(), AtomSorter());
    for (const ka::Atom* atom : _atoms)
        dumpAtom(*atom);
}

// The switch has no default label, so compilers can warn when an enumerator is not handled; a
// value outside the enumeration reaches the final return. The other three enumeration-to-text
// methods below work the same way.
const char* dumper::scopeString(const ka::Atom& atom) {
    switch (atom.scope()) {
    case ka::Atom::scopeTranslationUnit:
        return "translation-unit";
    case ka::Atom::scopeLinkageUnit:
        return "hidden";
    case ka::Atom::scopeGlobal:
        // Automatic hiding is looked at for global atoms only; the other scopes are reported as
        // they are.
        if (atom.autoHide())
            return "global but automatically hidden";
        return "global";
    }
    return "UNKNOWN";
}

const char* dumper::definitionString(const ka::Atom& atom) {
    switch (atom.definition()) {
    case ka::Atom::definitionRegular:
        return "regular";
    case ka::Atom::definitionTentative:
        return "tentative";
    case ka::Atom::definitionAbsolute:
        return "absolute";
    case ka::Atom::definitionProxy:
        return "proxy";
    }
    return "UNKNOWN";
}

const char* dumper::combineString(const ka::Atom& atom) {
    switch (atom.combine()) {
    case ka::Atom::combineNever:
        return "never";
    case ka::Atom::combineByName:
        return "by-name";
    case ka::Atom::combineByNameAndContent:
        return "by-name-and-content";
    case ka::Atom::combineByNameAndReferences:
        return "by-name-and-references";
    }
    return "UNKNOWN";
}

const char* dumper::inclusionString(const ka::Atom& atom) {
    switch (atom.symbolTableInclusion()) {
    case ka::Atom::symbolTableNotIn:
        return "not in";
    case ka::Atom::symbolTableNotInFinalLinkedImages:
        return "not in final linked images";
    case ka::Atom::symbolTableIn:
        return "in";
    case ka::Atom::symbolTableInAndNeverStrip:
        return "in and never strip";
    case ka::Atom::symbolTableInAsAbsolute:
        return "in as absolute";
    case ka::Atom::symbolTableInAsRandomAutoStripLabel:
        return "in as random auto-strip label";
    }
    return "UNKNOWN";
}

const char* dumper::attributeString(const ka::Atom& atom) {
    // The result lives in a static buffer and is overwritten by the next call. All four words
    // together take 37 characters, well within its size. It is emptied first because strcat
    // appends to what is already there.
    static char buffer[4096];
    buffer[0] = '\0';
    if (atom.dontDeadStrip())
        std::strcat(buffer, "dont-dead-strip ");
    if (atom.isThumb())
        std::strcat(buffer, "thumb ");
    if (atom.isAlias())
        std::strcat(buffer, "alias ");
    if (atom.contentType() == ka::Atom::typeResolver)
        std::strcat(buffer, "resolver ");
    return buffer;
}

uint64_t dumper::addressOfFirstAtomInSection(const ka::Section& section) {
    // One pass over the collected atoms fills the map for all sections, so naming many anonymous
    // atoms does not rescan the list each time. Atoms added after this point would not be counted.
    if (!_lowestAddressBuilt) {
        for (const ka::Atom* atom : _atoms) {
            // The key is the address of the Section object, so two sections with equal names but
            // separate objects keep separate minimums. Atoms at 0x140 and 0x100 in one section
            // leave 0x100.
            auto pos = _lowestAddress.find(&atom->section());
            if (pos == _lowestAddress.end())
                _lowestAddress[&atom->section()] = atom->objectAddress();
            else if (atom->objectAddress() < pos->second)
                pos->second = atom->objectAddress();
        }
        _lowestAddressBuilt = true;
    }
    // A section with none of the collected atoms yields UINT64_MAX.
    auto pos = _lowestAddress.find(&section);
    return pos == _lowestAddress.end() ? UINT64_MAX : pos->second;
}

// Atoms in the symbol table print their own name; those outside it are named after their content,
// their target or their position. The result is in a static buffer, so it must be used or copied
// before the next call.
const char* dumper::makeName(const ka::Atom& atom) {
    static char buffer[4096];
    // Stays in place when no branch below writes a name.
    std::strcpy(buffer, "???");
    switch (atom.symbolTableInclusion()) {
    case ka::Atom::symbolTableNotIn:
        if (atom.contentType() == ka::Atom::typeCString) {
            // snprintf cuts the text to fit the buffer, so a very long string gives a shortened
            // name, still terminated.
            std::snprintf(buffer, sizeof buffer, "cstring=%s", cStringOf(atom).c_str());
        } else if (atom.section().type() == ka::Section::typeLiteral4) {
            AtomContent content(atom);
            std::snprintf(buffer, sizeof buffer, "literal4=0x%08X", content.word(0));
        } else if (atom.section().type() == ka::Section::typeLiteral8) {
            AtomContent content(atom);
            // Words are printed in content order, each in host byte order. On a little-endian host
            // the bytes 01 02 03 04 05 06 07 08 give 0x0403020108070605, which is not the value
            // read as one 64-bit number.
            std::snprintf(buffer, sizeof buffer, "literal8=0x%08X%08X", content.word(0), content.word(1));
        } else if (atom.section().type() == ka::Section::typeLiteral16) {
            AtomContent content(atom);
            std::snprintf(buffer, sizeof buffer, "literal16=0x%08X%08X%08X%08X", content.word(0), content.word(1),
                          content.word(2), content.word(3));
        } else if (atom.section().type() == ka::Section::typeCStringPointer) {
            // A pointer without a fixup (a damaged input) keeps the name "???".
            for (const ka::Fixup* fit = atom.fixupsBegin(); fit != atom.fixupsEnd(); ++fit) {
                // There is no break, so with several fixups bound by content the last one that
                // points to a C string decides the name.
                if (fit->binding == ka::Fixup::bindingByContentBound) {
                    const ka::Atom* cstringAtom = fit->u.target;
                    if (cstringAtom->contentType() == ka::Atom::typeCString)
                        std::snprintf(buffer, sizeof buffer, "%s=%s", atom.name(), cStringOf(*cstringAtom).c_str());
                }
            }
        } else if (atom.section().type() == ka::Section::typeNonLazyPointer) {
            // The pointer's own name is the fallback. The first fixup bound by name or directly
            // replaces it and ends the loop.
            std::snprintf(buffer, sizeof buffer, "%s", atom.name());
            for (const ka::Fixup* fit = atom.fixupsBegin(); fit != atom.fixupsEnd(); ++fit) {
                if (fit->binding == ka::Fixup::bindingByNameUnbound) {
                    std::snprintf(buffer, sizeof buffer, "non-lazy-pointer-to:%s", fit->u.name);
                    break;
                }
                if (fit->binding == ka::Fixup::bindingDirectlyBound) {
                    std::snprintf(buffer, sizeof buffer, "non-lazy-pointer-to-local:%s", fit->u.target->name());
                    break;
                }
            }
        } else {
            // An atom at 0x140 in a section whose lowest collected atom is at 0x100 gets the
            // suffix +0x00000040. The offset tells apart atoms of one section that share a name.
            std::snprintf(buffer, sizeof buffer, "%s@%s+0x%08llX", atom.name(), atom.section().sectionName(),
                          (unsigned long long)(atom.objectAddress() - addressOfFirstAtomInSection(atom.section())));
        }
        break;
    case ka::Atom::symbolTableNotInFinalLinkedImages:
    case ka::Atom::symbolTableIn:
    case ka::Atom::symbolTableInAndNeverStrip:
    case ka::Atom::symbolTableInAsAbsolute:
    case ka::Atom::symbolTableInAsRandomAutoStripLabel:
        std::snprintf(buffer, sizeof buffer, "%s", atom.name());
        break;
    }
    return buffer;
}

const char* dumper::referenceTargetAtomName(const ka::Fixup* fixup) {
    // This buffer has to be separate from the one in makeName, whose result is an input to the
    // formatting below; snprintf must not read from the buffer it writes. The returned text lasts
    // until the next call.
    static char buffer[4096];
    switch (fixup->binding) {
    case ka::Fixup::bindingNone:
        return "NO BINDING";
    case ka::Fixup::bindingByNameUnbound:
        std::snprintf(buffer, sizeof buffer, "by-name(%s)", fixup->u.name);
        return buffer;
    case ka::Fixup::bindingDirectlyBound:
        std::snprintf(buffer, sizeof buffer, "direct(%s)", makeName(*fixup->u.target));
        return buffer;
    case ka::Fixup::bindingByContentBound:
        std::snprintf(buffer, sizeof buffer, "by-content(%s)", makeName(*fixup->u.target));
        return buffer;
    case ka::Fixup::bindingsIndirectlyBound:
        return "BOUND INDIRECTLY";
    }
    return "BAD BINDING";
}

void dumper::dumpFixup(const ka::Fixup* ref) {
    if (ref->weakImport)
        std::printf("weak_import ");
    // The text comes from the table of fixup kinds. Its listing string is used as a printf format,
    // so its conversions must match the listingOperand of the same row; the compiler can't check
    // that for a format known only at run time.
    const ka::FixupKindProperties& kind = ka::fixupKind(ref->kind);
    switch (kind.listingOperand) {
    case ka::FixupKindProperties::kListNothing:
        // Written with fputs, so a percent sign in the text is printed as it stands.
        std::fputs(kind.listing, stdout);
        break;
    case ka::FixupKindProperties::kListTarget:
        std::printf(kind.listing, referenceTargetAtomName(ref));
        break;
    case ka::FixupKindProperties::kListAddend:
        // The cast fixes the argument's width, so a format of this kind needs an "ll" conversion.
        std::printf(kind.listing, (unsigned long long)ref->u.addend);
        break;
    }
}

// Number of fixups in the cluster that `c` starts, or 0 when `c` starts none.
unsigned clusterLength(ka::Fixup::Cluster c) {
    // Only the first member of a cluster has a length. A later member, such as the second of
    // three, falls to the default and gives 0.
    switch (c) {
    case ka::Fixup::cluster1of1:
        return 1;
    case ka::Fixup::cluster1of2:
        return 2;
    case ka::Fixup::cluster1of3:
        return 3;
    case ka::Fixup::cluster1of4:
        return 4;
    case ka::Fixup::cluster1of5:
        return 5;
    default:
        return 0;
    }
}

// Offsets from 0 up to the atom's size in ascending order; at each offset the
// fixups placed there in array order, each cluster on one line. A cluster's
// later fixups are printed with its first and not met again at that offset.
void dumper::dumpFixups(const ka::Atom& atom) {
    const ka::Fixup* begin = atom.fixupsBegin();
    const ka::Fixup* end = atom.fixupsEnd();
    if (begin == end)
        return;
    std::printf("fixups:\n");
    const size_t count = size_t(end - begin);
    // Holds array indexes, not fixups, because the members of a cluster are found by their
    // neighbouring positions in the original array.
    std::vector<size_t> order;
    order.reserve(count);
    // A fixup placed exactly at the end of the atom is kept; one beyond it is left out of the
    // listing.
    for (size_t i = 0; i < count; ++i)
        if (begin[i].offsetInAtom <= atom.size())
            order.push_back(i);
    // The sort must be stable: the skipping below depends on rising array indexes within one
    // offset.
    std::stable_sort(order.begin(), order.end(),
                     [begin](size_t a, size_t b) { return begin[a].offsetInAtom < begin[b].offsetInAtom; });
    // One past the array index of the last fixup already printed at this offset. If fixups 0 to 2
    // form a cluster of three at offset 8, index 0 prints all three and sets this to 3, so 1 and 2
    // are passed over and 3 starts a new line.
    size_t skipUntil = 0;
    uint32_t currentOffset = 0;
    for (size_t n = 0; n < order.size(); ++n) {
        size_t i = order[n];
        const ka::Fixup& fixup = begin[i];
        if (n == 0 || fixup.offsetInAtom != currentOffset) {
            currentOffset = fixup.offsetInAtom;
            // The bound holds for one offset only, as a fixup at a higher offset can have a lower
            // array index.
            skipUntil = 0;
        }
        if (i < skipUntil)
            continue;
        unsigned length = clusterLength(fixup.clusterSize);
        // Reached by a fixup that is neither the start of a cluster nor covered by one printed at
        // this offset. Its raw cluster value is shown and the walk goes on with the next fixup.
        if (length == 0) {
            std::printf("   BAD CLUSTER SIZE: cluster=%d\n", int(fixup.clusterSize));
        } else {
            std::printf("    0x%04X ", fixup.offsetInAtom);
            // A cluster cut short by the end of the array prints what there is.
            size_t last = std::min(count, i + length);
            for (size_t k = i; k < last; ++k)
                dumpFixup(&begin[k]);
            skipUntil = last;
        }
        std::printf("\n");
    }
}

void dumper::dumpAtom(const ka::Atom& atom) {
    std::printf("name:     %s\n", makeName(atom));
    std::printf("size:     0x%0llX\n", (unsigned long long)atom.size());
    // A power of 4 with modulus 8 prints as "8 mod 16". Shifting a 32-bit value by 32 or more is
    // undefined in C++, so such a power prints 0.
    unsigned powerOf2 = atom.alignment().powerOf2;
    std::printf("align:    %u mod %u\n", unsigned(atom.alignment().modulus),
                powerOf2 < 32 ? (1u << powerOf2) : 0u);
    std::printf("scope:    %s\n", scopeString(atom));
    if (sShowDefinitionKind)
        std::printf("def:      %s\n", definitionString(atom));
    if (sShowCombineKind)
        std::printf("combine:  %s\n", combineString(atom));
    std::printf("symbol:   %s\n", inclusionString(atom));
    std::printf("attrs:    %s\n", attributeString(atom));
    if (sShowSection)
        std::printf("section:  %s,%s\n", atom.section().segmentName(), atom.section().sectionName());
    // Each range runs to the start of the next and the last one to the end of the atom, so the
    // entries must be in ascending order. In an atom of size 0x40, entries starting at 0 and 0x10
    // print 0 to 0x10 and 0x10 to 0x40.
    if (atom.beginUnwind() != atom.endUnwind()) {
        const char* label = "unwind:";
        for (const ka::Atom::UnwindInfo* it = atom.beginUnwind(); it != atom.endUnwind(); ++it) {
            uint32_t endOffset = (it + 1 == atom.endUnwind()) ? uint32_t(atom.size()) : (it + 1)->startOffset;
            std::printf("%s   0x%08X -> 0x%08X: 0x%08X\n", label, it->startOffset, endOffset, it->unwindInfo);
            // Only the first line carries the label; blanks of the same width keep the later ones
            // aligned.
            label = "       ";
        }
    }
    if (atom.contentType() == ka::Atom::typeCString)
        std::printf("content:  \"%s\"\n", cStringOf(atom).c_str());
    dumpFixups(atom);
    if (sShowLineInfo && atom.beginLineInfo() != atom.endLineInfo()) {
        std::printf("line info:\n");
        // A missing file name is replaced by text because passing a null pointer to %s is
        // undefined.
        for (const ka::Atom::LineInfo* it = atom.beginLineInfo(); it != atom.endLineInfo(); ++it)
            std::printf("   offset 0x%04X, line %d, file %s\n", it->atomOffset, int(it->lineNumber), it->fileName != NULL ? it->fileName : "(null)");
    }
    std::printf("\n");
}

// The names are those of the Mach-O stab constants without their N_ prefix, some of them
// shortened. Padding at the front lines up the column in the stabs listing.
const char* stabTypeName(uint8_t type) {
    switch (type) {
    case 0x20: return " GSYM";
    case 0x22: return "FNAME";
    case 0x24: return "  FUN";
    case 0x26: return "STSYM";
    case 0x28: return "LCSYM";
    case 0x2E: return "BNSYM";
    case 0x3C: return "  OPT";
    case 0x40: return " RSYM";
    case 0x44: return "SLINE";
    case 0x4E: return "ENSYM";
    case 0x60: return " SSYM";
    case 0x64: return "   SO";
    case 0x66: return "  OSO";
    case 0x80: return " LSYM";
    case 0x82: return "BINCL";
    case 0x84: return "  SOL";
    case 0x86: return "PARMS";
    case 0x88: return " VERS";
    case 0x8A: return "OLEVL";
    case 0xA0: return " PSYM";
    case 0xA2: return "EINCL";
    case 0xA4: return "ENTRY";
    case 0xC0: return "LBRAC";
    case 0xC2: return " EXCL";
    case 0xE0: return "RBRAC";
    case 0xE2: return "BCOMM";
    case 0xE4: return "ECOMM";
    case 0xFE: return "LENG";
    }
    return "?????";
}

void dumpStabs(const std::vector<ka::relocatable::File::Stab>* stabs) {
    std::printf("stabs: (%lu)\n", (unsigned long)stabs->size());
    for (const ka::relocatable::File::Stab& stab : *stabs) {
        // A stab need not belong to an atom. The empty name still fills the 20-character column,
        // so the columns after it stay in line.
        const char* name = stab.atom != NULL ? stab.atom->name() : "";
        std::printf("  [atom=%20s] %02X %04X %s %s\n", name, unsigned(stab.other), unsigned(stab.desc),
                    stabTypeName(stab.type), stab.string != NULL ? stab.string : "");
    }
}

// Parses one file with the readers and prints its listing.
void dumpFile(const char* path) {
    frontend::MapRules rules;
    rules.cannotOpen = "cannot open file: %s";
    rules.cannotStat = "cannot stat file: %s";
    rules.cannotMap = "cannot mmap file: %s";
    // An empty file has nothing to map and is no object.
    rules.shortest = 0;
    // Atom content may point straight into these mapped bytes, so the mapping has to last until
    // the listing at the end of this function is printed.
    const frontend::MappedFile mapped = frontend::mapInputFile(path, rules);
    const uint64_t fileLength = mapped.length;

    // The whole file is the default; it is narrowed only when a matching slice of a universal file
    // is found.
    ByteRange slice = mapped.range();
    mach_o::relocatable::ParserOptions objOpts;
    objOpts.objSubtypeMustMatch = false;
    objOpts.logAllFiles = false;
    objOpts.convertUnwindInfo = true;
    // A universal file: the first slice, whose architecture then holds for
    // every later path, or the first of the architecture chosen; with no
    // such slice the whole file goes to the readers.
    if (const std::optional<UniversalFile> universal = frontend::universalFile(
            mapped, "malformed universal file, its table of %u slices runs past end of file with length %llu")) {
        UniversalSlice chosen{};
        bool found = false;
        if (sPreferredArch == -1) {
            if (universal->sliceCount() > 0) {
                chosen = universal->slice(0);
                found = true;
                // This changes the program-wide setting, not just this file's: after a universal
                // file whose first slice is arm64, a later universal file is searched for arm64
                // instead of giving its own first slice.
                sPreferredArch = int32_t(chosen.cputype);
                sPreferredSubArch = int32_t(chosen.cpusubtype);
            }
        } else {
            // The callback stores each slice before testing it, so chosen can hold a slice that
            // did not match; only found tells whether it may be used.
            found = universal->forEachSlice([&](const UniversalSlice& slice) {
                chosen = slice;
                return int32_t(slice.cputype) == sPreferredArch &&
                       (sPreferredSubArch == -1 || int32_t(slice.cpusubtype) == sPreferredSubArch);
            });
        }
        if (found)
            slice = mapped.range().sub(chosen.offset, chosen.size,
                                       "truncated fat file. Slice from %u to %llu is past end of file with length %llu",
                                       uint32_t(chosen.offset), (unsigned long long)(chosen.offset + chosen.size),
                                       (unsigned long long)fileLength);
        objOpts.architecture = uint32_t(sPreferredArch);
        objOpts.subType = uint32_t(sPreferredSubArch);
    } else {
        // For a file that is not universal, the preferred architecture is only a starting value:
        // the header of a recognised object replaces it, so -arch does not reject an object of
        // another architecture here.
        objOpts.architecture = uint32_t(sPreferredArch);
        objOpts.subType = uint32_t(sPreferredSubArch);
        // Left without a value, so they may be read only after isObjectFile has returned true.
        int32_t cpuType;
        int32_t cpuSubType;
        // The recogniser reads a 16-byte header.
        if (slice.contains(0, 16) && mach_o::relocatable::isObjectFile(slice.bytes(), &cpuType, &cpuSubType)) {
            objOpts.architecture = uint32_t(cpuType);
            objOpts.subType = uint32_t(cpuSubType);
        }
    }

    const uint8_t* const bytes = slice.bytes();
    const uint64_t length = slice.length();
    // The Mach-O reader goes first and a null result passes the same bytes to the bitcode reader.
    // Only when both return null is the file refused.
    ka::relocatable::File* file =
        mach_o::relocatable::parse(bytes, length, path, mapped.modTime, ka::File::Ordinal(), objOpts);
    if (file == NULL)
        file = lto::parse(bytes, length, path, mapped.modTime, ka::File::Ordinal(), uint32_t(sPreferredArch),
                          uint32_t(sPreferredSubArch), false);
    if (file == NULL)
        throwf("not a mach-o object file: %s", path);

    // Stabs belong to the file as a whole, so they are printed once, ahead of the atoms and
    // unaffected by -only.
    if (sDumpStabs && file->debugInfo() == ka::relocatable::File::debugInfoStabs) {
        const std::vector<ka::relocatable::File::Stab>* stabs = file->stabs();
        if (stabs != NULL)
            dumpStabs(stabs);
    }

    // A new collector for each file keeps the sorting and the lowest section addresses of one file
    // apart from those of the next.
    dumper handler;
    file->forEachAtom(handler);
    handler.dump();
}

void usage() {
    std::fprintf(stderr, "AtomPrint options:\n"
                         "\t-no_content\tdon't dump contents\n"
                         "\t-no_section\tdon't dump section name\n"
                         "\t-no_defintion\tdon't dump definition kind\n"
                         "\t-no_combine\tdon't dump combine mode\n"
                         "\t-stabs\t\tdump stabs\n"
                         "\t-arch aaa\tonly dump info about arch aaa\n"
                         "\t-only sym\tonly dump info about sym\n"
                         "\t-align\t\tonly print alignment info\n"
                         "\t-name\t\tonly print symbol names\n");
}

} // namespace

// Arguments take effect from left to right, and a path is listed as soon as it is met. An option
// therefore applies only to the paths after it: "a.o -no_sort b.o" sorts the first listing and not
// the second.
int main(int argc, const char* argv[]) {
    if (argc < 2) {
        usage();
        return 0;
    }
    // The try block surrounds the whole loop, so the first failure ends the run and the remaining
    // paths are not read.
    try {
        for (int i = 1; i < argc; ++i) {
            const char* arg = argv[i];
            // Anything that starts with a dash is taken as an option, so a file with such a name
            // has to be given with a directory in front, as in "./-a.o".
            if (arg[0] != '-') {
                dumpFile(arg);
                continue;
            }
            if (std::strcmp(arg, "-no_content") == 0) {
                sDumpContent = false;
            } else if (std::strcmp(arg, "-nm") == 0) {
                sNMmode = true;
            } else if (std::strcmp(arg, "-stabs") == 0) {
                sDumpStabs = true;
            } else if (std::strcmp(arg, "-no_sort") == 0) {
                sSort = false;
            } else if (std::strcmp(arg, "-no_section") == 0) {
                sShowSection = false;
            } else if (std::strcmp(arg, "-no_definition") == 0) {
                sShowDefinitionKind = false;
            } else if (std::strcmp(arg, "-no_combine") == 0) {
                sShowCombineKind = false;
            } else if (std::strcmp(arg, "-no_line_info") == 0) {
                sShowLineInfo = false;
            } else if (std::strcmp(arg, "-arch") == 0) {
                const ArchOption chosen = parseArchOption(argc, argv, i, NULL, true);
                sPreferredArch = chosen.cpuType;
                // A row that does not name a subtype accepts any.
                sPreferredSubArch = chosen.subTypeMustMatch ? chosen.cpuSubType : -1;
            } else if (std::strcmp(arg, "-only") == 0) {
                // The increment consumes the symbol name so that the loop does not take it for a
                // path. With nothing after -only, the filter is cleared.
                sMatchName = ++i < argc ? argv[i] : NULL;
            } else if (std::strcmp(arg, "-align") == 0) {
                sPrintRestrict = true;
                sPrintAlign = true;
            } else if (std::strcmp(arg, "-name") == 0) {
                sPrintRestrict = true;
                sPrintName = true;
            } else {
                usage();
                throwf("unknown option: %s\n", arg);
            }
        }
    } catch (const char* msg) {
        // Stdout may be buffered while the message goes to stderr. Flushing first puts the part of
        // the listing already made ahead of the message when both go to the same place.
        std::fflush(stdout);
        std::fprintf(stderr, "AtomPrint failed: %s\n", msg);
        return 1;
    }
    return 0;
}
