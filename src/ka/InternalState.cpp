/*
 * Decides where each atom lands and in what order the output lays out its sections. addAtom asks
 * getFinalSection for the destination, which folds the input section into an output identity and
 * makes a FinalSection the first time that identity turns up. The FinalSection works out its two
 * order numbers in its constructor, and sortSections later sorts by them. The list of extra
 * segment names is static and is cleared by each new InternalState, so one link must finish making
 * sections before the next state is built.
 */
#include "InternalState.h"

#include <algorithm>
#include <cstring>

#include "Diagnostics.h"
#include "Options.h"

using ka::Section;

// The name at index i stands for segment order 10 + i. The entries are borrowed pointers, not
// copies, so they are good only while the names live.
std::vector<const char*> InternalState::FinalSection::_s_segmentsSeen;

// outputSection returns these by reference and findOrMakeFinalSection keeps their addresses as map
// keys, so they need static lifetime.
const Section InternalState::FinalSection::_s_DATA_data("__DATA", "__data", Section::typeUnclassified);
const Section InternalState::FinalSection::_s_DATA_const("__DATA", "__const", Section::typeUnclassified);
const Section InternalState::FinalSection::_s_TEXT_text("__TEXT", "__text", Section::typeCode);
const Section InternalState::FinalSection::_s_TEXT_const("__TEXT", "__const", Section::typeUnclassified);
const Section InternalState::FinalSection::_s_DATA_nl_symbol_ptr("__DATA", "__nl_symbol_ptr",
                                                                   Section::typeNonLazyPointer);
const Section InternalState::FinalSection::_s_DATA_common("__DATA", "__common", Section::typeZeroFill);
const Section InternalState::FinalSection::_s_DATA_zerofill("__DATA", "__zerofill", Section::typeZeroFill);

namespace {

bool named(const Section& s, const char* seg, const char* sect) {
    return std::strcmp(s.segmentName(), seg) == 0 && std::strcmp(s.sectionName(), sect) == 0;
}

bool inSegment(const Section& s, const char* seg) { return std::strcmp(s.segmentName(), seg) == 0; }

// Hashes the characters, not the pointer, so equal names at different addresses agree: "ab" gives
// 5 * 97 + 98 = 583. The cast to signed char makes bytes above 127 count the same whether plain
// char is signed or not.
size_t nameHash(const char* s) {
    size_t h = 0;
    for (; *s != '\0'; ++s)
        h = 5 * h + size_t(static_cast<signed char>(*s));
    return h;
}

} // namespace

// Expects the section after folding. segmentOrder may register a new segment name, so the order in
// which FinalSections are made affects the layout.
InternalState::FinalSection::FinalSection(const Section& sect, uint32_t index, bool objFile)
    : ka::Internal::FinalSection(sect), _segmentOrder(segmentOrder(sect, objFile)),
      _sectionOrder(sectionOrder(sect, index)) {}

// The type picks the case before any name is compared, so __DATA,__datacoal_nt folds only when it
// is unclassified. Where no rule applies, the input itself comes back and its address becomes a
// map key, so it must live as long as the map is used.
const Section& InternalState::FinalSection::outputSection(const Section& sect, bool mergeZeroFill) {
    switch (sect.type()) {
    case Section::typeUnclassified:
        if (named(sect, "__DATA", "__datacoal_nt"))
            return _s_DATA_data;
        if (named(sect, "__DATA", "__const_coal"))
            return _s_DATA_const;
        if (named(sect, "__TEXT", "__const_coal"))
            return _s_TEXT_const;
        break;
    case Section::typeCode:
        if (named(sect, "__TEXT", "__textcoal_nt") || named(sect, "__TEXT", "__StaticInit"))
            return _s_TEXT_text;
        break;
    // Literals fold by type alone, whatever their segment, and the result is unclassified, so it
    // is ordered by its index like other plain __TEXT sections.
    case Section::typeLiteral4:
    case Section::typeLiteral8:
    case Section::typeLiteral16:
        return _s_TEXT_const;
    case Section::typeZeroFill:
        if (mergeZeroFill)
            return _s_DATA_zerofill;
        break;
    // Tentative definitions move with or without merging, while a zero-fill section keeps its own
    // identity unless merging is on.
    case Section::typeTentativeDefs:
        return mergeZeroFill ? _s_DATA_zerofill : _s_DATA_common;
    // Folding __IMPORT,__pointers also changes its segment, so its segment order becomes 2 instead
    // of 4.
    case Section::typeNonLazyPointer:
        if (named(sect, "__DATA", "__nl_symbol_ptr") || named(sect, "__IMPORT", "__pointers"))
            return _s_DATA_nl_symbol_ptr;
        break;
    default:
        break;
    }
    return sect;
}

const Section& InternalState::FinalSection::objectOutputSection(const Section& sect, bool makeTentativeDefsReal) {
    if (sect.type() == Section::typeTentativeDefs && makeTentativeDefsReal)
        return _s_DATA_common;
    return sect;
}

// Not a pure query: an unknown segment name is added to the static list. The first such name gets
// 10, the next 11, and a repeat of the first gets 10 again. In relocatable output __DATA moves
// from 2 to 5, behind __OBJC and __IMPORT.
uint32_t InternalState::FinalSection::segmentOrder(const Section& sect, bool objFile) {
    if (inSegment(sect, "__PAGEZERO") || inSegment(sect, "__HEADER"))
        return 0;
    if (inSegment(sect, "__TEXT"))
        return 1;
    if (inSegment(sect, "__DATA"))
        return objFile ? 5 : 2;
    if (inSegment(sect, "__OBJC"))
        return 3;
    if (inSegment(sect, "__IMPORT"))
        return 4;

    // Any other segment orders after the fixed ones, in the order first seen.
    const char* name = sect.segmentName();
    for (size_t i = 0; i < _s_segmentsSeen.size(); ++i) {
        if (std::strcmp(_s_segmentsSeen[i], name) == 0)
            return uint32_t(10 + i);
    }
    _s_segmentsSeen.push_back(name);
    return uint32_t(10 + _s_segmentsSeen.size() - 1);
}

// Low numbers lead a segment, values near 0x7FFFFFFF close it, and the rest use index plus an
// offset that clears the fixed low numbers. The index grows with each FinalSection made, so those
// sections keep creation order. The three marker types are tested first because they hold in every
// segment.
uint32_t InternalState::FinalSection::sectionOrder(const Section& sect, uint32_t index) {
    if (sect.type() == Section::typeFirstSection)
        return 0;
    if (sect.type() == Section::typeMachHeader)
        return 1;
    if (sect.type() == Section::typeLastSection)
        return 0x7FFFFFFF;

    if (inSegment(sect, "__TEXT")) {
        switch (sect.type()) {
        case Section::typeCode:
            // Code sections other than __text all tie at 11; the stable sort then leaves them in
            // creation order.
            return std::strcmp(sect.sectionName(), "__text") == 0 ? 10 : 11;
        case Section::typeStub:
            return 12;
        case Section::typeStubHelper:
            return 13;
        case Section::typeUnwindInfo:
            return 0x7FFFFFFD;
        case Section::typeCFI:
            return 0x7FFFFFFE;
        case Section::typeStubClose:
            return 0x7FFFFFFF;
        default:
            return index + 20;
        }
    }

    if (inSegment(sect, "__DATA")) {
        switch (sect.type()) {
        case Section::typeLazyPointerClose:
            return 8;
        case Section::typeVornInfo:
            return 9;
        case Section::typeNonLazyPointer:
            return 10;
        case Section::typeLazyPointer:
            return 11;
        case Section::typeInitializerPointers:
            return 12;
        case Section::typeTerminatorPointers:
            return 13;
        // The thread-local initial values and zero fill get adjacent numbers so that they stay
        // together. Ordinary zero fill follows, with __huge behind it, which keeps content that
        // takes no file space at the end of the segment.
        case Section::typeTLVInitialValues:
            return 0x7FFFFFFB;
        case Section::typeTLVZeroFill:
            return 0x7FFFFFFC;
        case Section::typeZeroFill:
            return std::strcmp(sect.sectionName(), "__huge") == 0 ? 0x7FFFFFFE : 0x7FFFFFFD;
        default: {
            static const char* const objcOrder[] = {
                "__objc_classlist", "__objc_nlclslist", "__objc_catlist",  "__objc_protolist",
                "__objc_imageinfo", "__objc_const",     "__objc_selrefs",  "__objc_msgrefs",
                "__objc_protorefs", "__objc_classrefs", "__objc_superrefs", "__objc_data",
            };
            // The position in the table is the order: __objc_selrefs is entry 6 and gets 26. The
            // twelve entries use 20 to 31, so the offset of 40 below keeps unlisted sections
            // behind them; a longer table must stay under that offset.
            for (uint32_t i = 0; i < sizeof(objcOrder) / sizeof(objcOrder[0]); ++i) {
                if (std::strcmp(sect.sectionName(), objcOrder[i]) == 0)
                    return 20 + i;
            }
            return index + 40;
        }
        }
    }

    if (sect.type() == Section::typeZeroFill)
        return 0x7FFFFFFE;
    return index + 20;
}

// The type is left out, so sections with the same names but different types share a hash and are
// told apart, if at all, by SectionEquals.
size_t InternalState::SectionHash::operator()(const Section* s) const {
    return nameHash(s->segmentName()) + nameHash(s->sectionName());
}

InternalState::InternalState(const Options& opts)
    : atomsOrderedInSections(false), _sectionInToFinalMap(100), _lastInputSection(NULL), _lastFinalSection(NULL),
      _options(opts) {
    // The segments an earlier link of this process saw do not order this
    // one's (and the names they point to may be gone).
    FinalSection::_s_segmentsSeen.clear();
}

// The shortcut compares addresses, not contents. It can't go stale, because a mapping is never
// changed once made, and the initial NULL matches no section.
ka::Internal::FinalSection* InternalState::getFinalSection(const Section& inputSection) {
    if (&inputSection == _lastInputSection)
        return _lastFinalSection;
    ka::Internal::FinalSection* result = findOrMakeFinalSection(inputSection);
    _lastInputSection = &inputSection;
    _lastFinalSection = result;
    return result;
}

ka::Internal::FinalSection* InternalState::findOrMakeFinalSection(const Section& inputSection) {
    SectionInToOut::iterator pos = _sectionInToFinalMap.find(&inputSection);
    if (pos != _sectionInToFinalMap.end())
        return pos->second;

    const bool objFile = _options.outputKind() == Options::kObjectFile;
    const Section& outputSection =
        objFile ? FinalSection::objectOutputSection(inputSection, _options.makeTentativeDefinitionsReal())
                : FinalSection::outputSection(inputSection, _options.mergeZeroFills());

    // The folded identity may already have a final section: __textcoal_nt arriving after __text
    // finds it here. Recording the input as a second key lets its next lookup succeed at the first
    // find.
    pos = _sectionInToFinalMap.find(&outputSection);
    if (pos != _sectionInToFinalMap.end()) {
        _sectionInToFinalMap[&inputSection] = pos->second;
        return pos->second;
    }

    // The index is the map size before this insertion, so the first section gets 0. Second keys
    // count too, so later indexes can skip numbers but still rise.
    FinalSection* result = new FinalSection(outputSection, uint32_t(_sectionInToFinalMap.size()), objFile);
    _sectionInToFinalMap[&outputSection] = result;
    sections.push_back(result);
    return result;
}

// With a marker at the end, adding b to [a, end] gives [a, b, end]. Before atoms are ordered, the
// new atom goes last even behind a marker.
ka::Internal::FinalSection* InternalState::addAtom(const ka::Atom& atom) {
    ka::Internal::FinalSection* fs = getFinalSection(atom.section());
    if (!atom.fixupClustersChecked())
        ka::checkFixupClusters(atom);

    // Once atoms are ordered, a section's end marker stays its last atom, also
    // when it is the only atom so far.
    if (atomsOrderedInSections && !fs->atoms.empty() && fs->atoms.back()->contentType() == ka::Atom::typeSectionEnd)
        fs->atoms.insert(fs->atoms.end() - 1, &atom);
    else
        fs->atoms.push_back(&atom);
    return fs;
}

// Stops at the first offending atom. An atom that has no file and is not a boundary marker passes,
// so a section made up only of such atoms is accepted.
void InternalState::checkSegmentsThatHoldNoSections() const {
    for (const ka::Internal::FinalSection* sect : sections) {
        switch (sect->type()) {
        case Section::typePageZero:
        case Section::typeMachHeader:
            continue;
        default:
            break;
        }
        if (!_options.segmentHoldsNoSections(sect->segmentName()))
            continue;
        for (const ka::Atom* atom : sect->atoms) {
            if (atom->file() != NULL)
                throwf("section %s,%s from %s cannot be placed in segment %s, which holds no sections",
                       sect->segmentName(), sect->sectionName(), atom->file()->path(), sect->segmentName());
            // The resolver's atoms for segment$ and section$ boundary names.
            if (atom->contentType() == ka::Atom::typeSectionStart || atom->contentType() == ka::Atom::typeSectionEnd)
                throwf("boundary symbol %s cannot be placed in segment %s, which holds no sections", atom->name(),
                       sect->segmentName());
        }
    }
}

void InternalState::sortSections() {
    checkSegmentsThatHoldNoSections();

    // Sections of equal orders keep their creation order, so output is reproducible.
    std::stable_sort(sections.begin(), sections.end(),
                     [](const ka::Internal::FinalSection* l, const ka::Internal::FinalSection* r) {
                         const FinalSection* left = static_cast<const FinalSection*>(l);
                         const FinalSection* right = static_cast<const FinalSection*>(r);
                         // The unsigned difference wraps and the cast recovers its sign, which
                         // works because the fixed orders go no higher than 0x7FFFFFFF: 0 -
                         // 0x7FFFFFFF becomes -2147483647, so the left side sorts first.
                         int32_t diff = int32_t(left->_segmentOrder - right->_segmentOrder);
                         if (diff != 0)
                             return diff < 0;
                         return int32_t(left->_sectionOrder - right->_sectionOrder) < 0;
                     });

    // The header leads, possibly behind page zero and a segment-start boundary.
    auto typeAt = [this](size_t i) -> int { return i < sections.size() ? int(sections[i]->type()) : -1; };
    // typeAt yields -1 past the end, so a short or empty list fails the test without reading out
    // of bounds. A segment-start marker may precede the header because sectionOrder gives it 0 and
    // the header 1.
    const bool headerFirst =
        (typeAt(0) == Section::typeMachHeader) ||
        ((typeAt(0) == Section::typeFirstSection) && (typeAt(1) == Section::typeMachHeader)) ||
        ((typeAt(0) == Section::typePageZero) && (typeAt(1) == Section::typeMachHeader)) ||
        ((typeAt(0) == Section::typePageZero) && (typeAt(1) == Section::typeFirstSection) &&
         (typeAt(2) == Section::typeMachHeader));
    KA_ASSERT_MSG(headerFirst,
                  "(sections[0]->type() == ka::Section::typeMachHeader) || ((sections[0]->type() == "
                  "ka::Section::typeFirstSection) && (sections[1]->type() == ka::Section::typeMachHeader)) || "
                  "((sections[0]->type() == ka::Section::typePageZero) && (sections[1]->type() == "
                  "ka::Section::typeMachHeader)) || ((sections[0]->type() == ka::Section::typePageZero) && "
                  "(sections[1]->type() == ka::Section::typeFirstSection) && (sections[2]->type() == "
                  "ka::Section::typeMachHeader))");
}
