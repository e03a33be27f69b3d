// The compact unwind pass, the last pass of a link. Relocatable output gets
// one `__KA,__compact_unwind` record per unwind range, in the layout the
// object reader consumes; a final image gets `__TEXT,__unwind_info`, the
// two-level table the unwinder searches by function address.
//
// The table is built before layout: every address in it is a fixup on the
// table atom, which the writer fills in when it knows the addresses.
//
// Layout of `__unwind_info` (little-endian):
//   header (7 words): version 1, common encodings offset and count,
//     personality array offset and count, first-level index offset and count;
//   common encodings (one word each);
//   personalities (image offset of the pointer that holds each routine);
//   first-level index: 12 bytes per second-level page (image offset of the
//     page's first function, page offset, LSDA index offset), then a sentinel;
//   LSDA index: 8 bytes per function with an LSDA (function, LSDA);
//   second-level pages, in address order, regular or compressed.
#include "compact_unwind.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "Architectures.hpp"
#include "MachOConstants.hpp"
#include "Options.h"
#include "handoff_checks.h"
#include "ka.h"

namespace ka {
namespace passes {
namespace compact_unwind {

namespace {

constexpr uint32_t kModeMask = 0x0F000000;
constexpr uint32_t kModeDwarf = 0x04000000;
constexpr uint32_t kHasLSDA = 0x40000000;
constexpr uint32_t kPersonalityShift = 28;

constexpr uint32_t kRegularPageKind = 2;
constexpr uint32_t kCompressedPageKind = 3;
constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kMaxCommonEncodings = 127;
constexpr uint32_t kMaxPersonalities = 3;
// The widest distance a compressed entry's 24-bit function offset may span.
constexpr uint32_t kMaxCompressedDelta = 0xFFFF00;

void set16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void set32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The cluster position of step `i` of an `n`-step cluster.
ka::Fixup::Cluster clusterStep(unsigned n, unsigned i) {
    static const ka::Fixup::Cluster first[] = {ka::Fixup::cluster1of1, ka::Fixup::cluster1of1,
                                               ka::Fixup::cluster1of2, ka::Fixup::cluster1of3,
                                               ka::Fixup::cluster1of4, ka::Fixup::cluster1of5};
    return ka::Fixup::Cluster(first[n] + (n == 1 ? 0 : i));
}

} // namespace

bool encodingMeansUseDwarf(uint32_t encoding) { return (encoding & kModeMask) == kModeDwarf; }

// One unwind range of a final image.
struct UnwindEntry {
    const ka::Atom* func;
    const ka::Atom* fde;
    const ka::Atom* lsda;
    const ka::Atom* personalityPointer;
    uint64_t tentativeAddress;
    uint32_t functionOffset;
    uint32_t encoding;
};

struct LSDAEntry {
    const UnwindEntry* entry;
    const ka::Atom* lsda;
};

template <typename A>
struct UnwindArchitecture;

template <>
struct UnwindArchitecture<x86> {
    static constexpr uint32_t recordSize = 20;
};

template <>
struct UnwindArchitecture<x86_64> {
    static constexpr uint32_t recordSize = 32;
};

// The subordinates of one unwind range of a function atom: the FDE, LSDA and
// personality fixups placed at the range's start; for an atom with a single
// range, wherever they lie in it.
struct Subordinates {
    const ka::Fixup* fde = NULL;
    const ka::Fixup* lsda = NULL;
    const ka::Fixup* personality = NULL;
};

static Subordinates subordinatesOf(const ka::Atom* atom, uint32_t startOffset) {
    Subordinates s;
    const bool singleRange = atom->endUnwind() - atom->beginUnwind() == 1;
    for (const ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
        if (!singleRange && fit->offsetInAtom != startOffset)
            continue;
        switch (fit->kind) {
        case ka::Fixup::kindGroupSubordinateFDE:
            s.fde = fit;
            break;
        case ka::Fixup::kindGroupSubordinateLSDA:
            s.lsda = fit;
            break;
        case ka::Fixup::kindGroupSubordinatePersonality:
            s.personality = fit;
            break;
        default:
            break;
        }
    }
    return s;
}

//
// One `__KA,__compact_unwind` record of relocatable output.
//
template <typename A>
class CompactUnwindAtom : public ka::Atom {
    using P = typename A::P;

public:
    CompactUnwindAtom(ka::Internal& state, const ka::Atom* funcAtom, uint32_t startOffset, uint32_t len,
                      uint32_t encoding);

    const ka::File* file() const override { return NULL; }
    const char* name() const override { return "compact unwind info"; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override { return UnwindArchitecture<A>::recordSize; }
    void copyRawContent(uint8_t buffer[]) const override {
        std::memset(buffer, 0, size());
        set32(&buffer[P::size], _len);
        set32(&buffer[P::size + 4], _compactUnwindInfo);
    }
    ka::Fixup* fixupsBegin() const override { return &_fixups[0]; }
    ka::Fixup* fixupsEnd() const override { return &_fixups[0] + _fixups.size(); }

    static ka::Section _s_section;
    static const ka::Fixup::Kind _s_pointerKind;
    static const ka::Fixup::Kind _s_pointerStoreKind;

private:
    const ka::Atom* _atom;
    uint32_t _startOffset;
    uint32_t _len;
    uint32_t _compactUnwindInfo;
    mutable std::vector<ka::Fixup> _fixups;
};

template <typename A>
ka::Section CompactUnwindAtom<A>::_s_section("__KA", "__compact_unwind", ka::Section::typeDebug);

template <>
const ka::Fixup::Kind CompactUnwindAtom<x86>::_s_pointerKind = ka::Fixup::kindStoreLittleEndian32;
template <>
const ka::Fixup::Kind CompactUnwindAtom<x86>::_s_pointerStoreKind = ka::Fixup::kindStoreTargetAddressLittleEndian32;
template <>
const ka::Fixup::Kind CompactUnwindAtom<x86_64>::_s_pointerKind = ka::Fixup::kindStoreLittleEndian64;
template <>
const ka::Fixup::Kind CompactUnwindAtom<x86_64>::_s_pointerStoreKind =
    ka::Fixup::kindStoreTargetAddressLittleEndian64;

template <typename A>
CompactUnwindAtom<A>::CompactUnwindAtom(ka::Internal& state, const ka::Atom* funcAtom, uint32_t startOffset,
                                        uint32_t len, uint32_t encoding)
    : ka::Atom(_s_section, ka::Atom::definitionRegular, ka::Atom::combineNever, ka::Atom::scopeTranslationUnit,
               ka::Atom::typeUnclassified, ka::Atom::symbolTableNotIn, false, false, false, ka::Atom::Alignment(0)),
      _atom(funcAtom), _startOffset(startOffset), _len(len), _compactUnwindInfo(encoding) {
    _fixups.push_back(ka::Fixup(0, ka::Fixup::cluster1of3, ka::Fixup::kindSetTargetAddress, funcAtom));
    _fixups.push_back(ka::Fixup(0, ka::Fixup::cluster2of3, ka::Fixup::kindAddAddend, uint64_t(_startOffset)));
    _fixups.push_back(ka::Fixup(0, ka::Fixup::cluster3of3, _s_pointerKind));

    const Subordinates sub = subordinatesOf(funcAtom, startOffset);
    const ka::Fixup* const lsdaFixup = sub.lsda;
    const ka::Fixup* const personalityFixup = sub.personality;
    if (lsdaFixup != NULL)
        KA_ASSERT(lsdaFixup->binding == ka::Fixup::bindingDirectlyBound);
    if (personalityFixup != NULL)
        KA_ASSERT(personalityFixup->binding == ka::Fixup::bindingsIndirectlyBound);
    if (personalityFixup != NULL) {
        KA_ASSERT(personalityFixup->u.bindingIndex < state.indirectBindingTable.size());
        const ka::Atom* personality = state.indirectBindingTable[personalityFixup->u.bindingIndex];
        _fixups.push_back(ka::Fixup(P::size + 8, ka::Fixup::cluster1of1, _s_pointerStoreKind, personality));
    }
    if (lsdaFixup != NULL)
        _fixups.push_back(ka::Fixup(2 * P::size + 8, ka::Fixup::cluster1of1, _s_pointerStoreKind,
                                    lsdaFixup->u.target));
}

//
// The whole `__TEXT,__unwind_info` table.
//
template <typename A>
class UnwindInfoAtom : public ka::Atom {
public:
    UnwindInfoAtom(const std::vector<UnwindEntry>& entries, uint64_t ehFrameSize);

    const ka::File* file() const override { return NULL; }
    const char* name() const override { return "compact unwind info"; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override { return _content.size(); }
    void copyRawContent(uint8_t buffer[]) const override {
        if (!_content.empty())
            std::memcpy(buffer, _content.data(), _content.size());
    }
    ka::Fixup* fixupsBegin() const override { return _fixups.empty() ? NULL : &_fixups[0]; }
    ka::Fixup* fixupsEnd() const override { return _fixups.empty() ? NULL : &_fixups[0] + _fixups.size(); }

    static ka::Section _s_section;

private:
    // One second-level page: its bytes, and fixups placed relative to its start.
    struct Page {
        std::vector<uint8_t> bytes;
        std::vector<ka::Fixup> fixups;
        size_t firstEntry;
    };
    typedef std::map<uint32_t, uint32_t> CommonEncodings;

    void compressDuplicates(const std::vector<UnwindEntry>& entries, std::vector<UnwindEntry>& uniqueEntries);
    void makePersonalityIndexes(std::vector<UnwindEntry>& entries, std::vector<const ka::Atom*>& personalities);
    void findCommonEncoding(const std::vector<UnwindEntry>& entries, CommonEncodings& commonEncodings);
    void makeLsdaIndex(const std::vector<UnwindEntry>& entries, std::vector<LSDAEntry>& lsdaIndex,
                       std::vector<uint32_t>& lsdaIndexOffsets);
    size_t makeCompressedSecondLevelPage(const std::vector<UnwindEntry>& uniqueInfos,
                                         const CommonEncodings& commonEncodings, uint32_t pageSize,
                                         size_t endIndex, Page& page);
    size_t makeRegularSecondLevelPage(const std::vector<UnwindEntry>& uniqueInfos, uint32_t pageSize,
                                      size_t endIndex, Page& page);

    static void addImageOffsetFixup(std::vector<ka::Fixup>& fixups, uint32_t offset, const ka::Atom* target);
    static void addImageOffsetFixupPlusAddend(std::vector<ka::Fixup>& fixups, uint32_t offset,
                                              const ka::Atom* target, uint32_t addend);
    static void addRegularAddressFixup(std::vector<ka::Fixup>& fixups, uint32_t offset, const UnwindEntry& info);
    static void addRegularFDEOffsetFixup(std::vector<ka::Fixup>& fixups, uint32_t offset, const UnwindEntry& info);
    static void addCompressedAddressOffsetFixup(std::vector<ka::Fixup>& fixups, uint32_t offset,
                                                const UnwindEntry& info, const UnwindEntry& firstInPage);
    static void addCompressedEncodingFixup(std::vector<ka::Fixup>& fixups, uint32_t offset,
                                           const UnwindEntry& info);

    std::vector<uint8_t> _content;
    mutable std::vector<ka::Fixup> _fixups;
};

template <typename A>
ka::Section UnwindInfoAtom<A>::_s_section("__TEXT", "__unwind_info", ka::Section::typeUnwindInfo);

template <typename A>
UnwindInfoAtom<A>::UnwindInfoAtom(const std::vector<UnwindEntry>& entries, uint64_t ehFrameSize)
    : ka::Atom(_s_section, ka::Atom::definitionRegular, ka::Atom::combineNever, ka::Atom::scopeLinkageUnit,
               ka::Atom::typeUnclassified, ka::Atom::symbolTableNotIn, false, false, false, ka::Atom::Alignment(0)) {
    std::vector<UnwindEntry> uniqueEntries;
    uniqueEntries.reserve(entries.size());
    compressDuplicates(entries, uniqueEntries);

    std::vector<const ka::Atom*> personalities;
    makePersonalityIndexes(uniqueEntries, personalities);
    // The pass turns the entries of any fourth routine into call-frame entries first.
    KA_ASSERT(personalities.size() <= kMaxPersonalities);

    CommonEncodings commonEncodings;
    findCommonEncoding(uniqueEntries, commonEncodings);

    std::vector<LSDAEntry> lsdaIndex;
    std::vector<uint32_t> lsdaIndexOffsets;
    makeLsdaIndex(uniqueEntries, lsdaIndex, lsdaIndexOffsets);

    KA_ASSERT(uniqueEntries.size() > 0);

    // The first page is sized to end the table on a page boundary when the
    // table follows __eh_frame; unless that leaves it too small to be useful.
    uint32_t pageSize = kPageSize - uint32_t(ehFrameSize % kPageSize);
    if (pageSize <= 127)
        pageSize = kPageSize;

    // Pages are filled from the last entry backwards; each has its own buffer.
    std::vector<Page> pages;
    for (size_t endIndex = uniqueEntries.size(); endIndex > 0;) {
        pages.emplace_back();
        endIndex = makeCompressedSecondLevelPage(uniqueEntries, commonEncodings, pageSize, endIndex, pages.back());
        pages.back().firstEntry = endIndex;
        pageSize = kPageSize;
    }
    std::reverse(pages.begin(), pages.end());

    const uint32_t commonCount = uint32_t(commonEncodings.size());
    const uint32_t personalityCount = uint32_t(personalities.size());
    const uint32_t commonOffset = 28;
    const uint32_t personalityOffset = commonOffset + 4 * commonCount;
    const uint32_t indexOffset = personalityOffset + 4 * personalityCount;
    const uint32_t indexCount = uint32_t(pages.size()) + 1;
    const uint32_t lsdaOffset = indexOffset + 12 * indexCount;
    const uint32_t headerLength = lsdaOffset + 8 * uint32_t(lsdaIndex.size());

    size_t total = headerLength;
    for (const Page& page : pages)
        total += page.bytes.size();
    _content.assign(total, 0);
    _fixups.reserve(3 * uniqueEntries.size() + 3 * pages.size() + personalities.size() + 4 * lsdaIndex.size() + 3);

    uint8_t* const header = _content.data();
    set32(header + 0, 1);
    set32(header + 4, commonOffset);
    set32(header + 8, commonCount);
    set32(header + 12, personalityOffset);
    set32(header + 16, personalityCount);
    set32(header + 20, indexOffset);
    set32(header + 24, indexCount);

    for (const auto& common : commonEncodings)
        set32(header + commonOffset + 4 * common.second, common.first);

    for (uint32_t i = 0; i < personalityCount; ++i)
        addImageOffsetFixup(_fixups, personalityOffset + 4 * i, personalities[i]);

    // The first-level index, then the sentinel one past the last function's end.
    uint32_t pageStart = headerLength;
    for (size_t i = 0; i < pages.size(); ++i) {
        const Page& page = pages[i];
        const UnwindEntry& first = uniqueEntries[page.firstEntry];
        const uint32_t record = indexOffset + 12 * uint32_t(i);
        addRegularAddressFixup(_fixups, record, first);
        set32(header + record + 4, pageStart);
        set32(header + record + 8, lsdaOffset + lsdaIndexOffsets[page.firstEntry]);
        std::memcpy(&_content[pageStart], page.bytes.data(), page.bytes.size());
        for (ka::Fixup f : page.fixups) {
            f.offsetInAtom += pageStart;
            _fixups.push_back(f);
        }
        pageStart += uint32_t(page.bytes.size());
    }
    const UnwindEntry& lastEntry = entries.back();
    const uint32_t sentinel = indexOffset + 12 * uint32_t(pages.size());
    addImageOffsetFixupPlusAddend(_fixups, sentinel, lastEntry.func, uint32_t(lastEntry.func->size() + 1));
    set32(header + sentinel + 8, lsdaOffset + 8 * uint32_t(lsdaIndex.size()));

    for (size_t i = 0; i < lsdaIndex.size(); ++i) {
        const uint32_t record = lsdaOffset + 8 * uint32_t(i);
        addRegularAddressFixup(_fixups, record, *lsdaIndex[i].entry);
        addImageOffsetFixup(_fixups, record + 4, lsdaIndex[i].lsda);
    }
}

// Consecutive entries that an unwinder cannot tell apart (same encoding, same
// personality, no LSDA) become one; call-frame entries always stay.
template <typename A>
void UnwindInfoAtom<A>::compressDuplicates(const std::vector<UnwindEntry>& entries,
                                           std::vector<UnwindEntry>& uniqueEntries) {
    uint32_t lastEncoding = 0xFFFFFFFF;
    const ka::Atom* lastPersonality = NULL;
    const ka::Atom* lastLSDA = NULL;
    for (const UnwindEntry& e : entries) {
        const bool same = !encodingMeansUseDwarf(e.encoding) && e.encoding == lastEncoding &&
                          e.personalityPointer == lastPersonality && e.lsda == NULL && lastLSDA == NULL;
        if (!same)
            uniqueEntries.push_back(e);
        lastEncoding = e.encoding;
        lastPersonality = e.personalityPointer;
        lastLSDA = e.lsda;
    }
}

template <typename A>
void UnwindInfoAtom<A>::makePersonalityIndexes(std::vector<UnwindEntry>& entries,
                                               std::vector<const ka::Atom*>& personalities) {
    std::unordered_map<const ka::Atom*, uint32_t> indexes;
    for (UnwindEntry& e : entries) {
        if (e.personalityPointer == NULL)
            continue;
        auto pos = indexes.find(e.personalityPointer);
        if (pos == indexes.end()) {
            personalities.push_back(e.personalityPointer);
            pos = indexes.emplace(e.personalityPointer, uint32_t(personalities.size())).first;
        }
        e.encoding |= pos->second << kPersonalityShift;
    }
}

// The most used encodings (used at least twice, call-frame ones excluded) get
// the common indexes; ties go to the numerically smaller encoding.
template <typename A>
void UnwindInfoAtom<A>::findCommonEncoding(const std::vector<UnwindEntry>& entries,
                                           CommonEncodings& commonEncodings) {
    std::map<uint32_t, uint32_t> useCounts;
    for (const UnwindEntry& e : entries) {
        if (!encodingMeansUseDwarf(e.encoding))
            ++useCounts[e.encoding];
    }
    std::vector<std::pair<uint32_t, uint32_t>> byUse; // (count, encoding)
    for (const auto& u : useCounts) {
        if (u.second >= 2)
            byUse.emplace_back(u.second, u.first);
    }
    std::stable_sort(byUse.begin(), byUse.end(),
                     [](const std::pair<uint32_t, uint32_t>& l, const std::pair<uint32_t, uint32_t>& r) {
                         return l.first > r.first;
                     });
    for (const auto& u : byUse) {
        if (commonEncodings.size() >= kMaxCommonEncodings)
            break;
        const uint32_t index = uint32_t(commonEncodings.size());
        commonEncodings[u.second] = index;
    }
}

// The LSDA records in entry order; for each entry, the offset in the LSDA
// index of the first record at or after it, which a page starting at that
// entry points to.
template <typename A>
void UnwindInfoAtom<A>::makeLsdaIndex(const std::vector<UnwindEntry>& entries, std::vector<LSDAEntry>& lsdaIndex,
                                      std::vector<uint32_t>& lsdaIndexOffsets) {
    lsdaIndexOffsets.reserve(entries.size());
    for (const UnwindEntry& e : entries) {
        lsdaIndexOffsets.push_back(8 * uint32_t(lsdaIndex.size()));
        if (e.lsda != NULL)
            lsdaIndex.push_back(LSDAEntry{&e, e.lsda});
    }
}

template <typename A>
size_t UnwindInfoAtom<A>::makeCompressedSecondLevelPage(const std::vector<UnwindEntry>& uniqueInfos,
                                                        const CommonEncodings& commonEncodings, uint32_t pageSize,
                                                        size_t endIndex, Page& page) {
    const uint32_t commonCount = uint32_t(commonEncodings.size());
    const uint32_t space = (pageSize - 12) / 4;
    const uint64_t lastAddress = uniqueInfos[endIndex - 1].tentativeAddress;
    // Page encodings by key; a call-frame entry's key includes its position,
    // so that each gets a slot of its own for its FDE offset.
    std::map<uint64_t, uint32_t> pageEncodings;
    auto keyOf = [&](size_t i) {
        const uint32_t encoding = uniqueInfos[i].encoding;
        return encodingMeansUseDwarf(encoding) ? (uint64_t(i) + 1) << 32 | encoding : uint64_t(encoding);
    };
    auto encodingIndex = [&](size_t i, uint32_t* index) {
        const uint32_t encoding = uniqueInfos[i].encoding;
        if (!encodingMeansUseDwarf(encoding)) {
            auto common = commonEncodings.find(encoding);
            if (common != commonEncodings.end()) {
                *index = common->second;
                return true;
            }
        }
        const uint64_t key = keyOf(i);
        auto pos = pageEncodings.find(key);
        if (pos != pageEncodings.end()) {
            *index = pos->second;
            return true;
        }
        const uint32_t next = commonCount + uint32_t(pageEncodings.size());
        if (next > 255)
            return false;
        pageEncodings[key] = next;
        *index = next;
        return true;
    };

    uint32_t count = 0;
    size_t lastExamined = endIndex - 1;
    for (size_t i = endIndex; i-- > 0;) {
        lastExamined = i;
        uint32_t index;
        if (!encodingIndex(i, &index))
            break;
        if (lastAddress - uniqueInfos[i].tentativeAddress > kMaxCompressedDelta)
            break;
        ++count;
        if (count + pageEncodings.size() >= space) {
            --count;
            break;
        }
    }

    const uint32_t compressedSize = 12 + 4 * (count + uint32_t(pageEncodings.size()));
    if (compressedSize < pageSize - 4 && lastExamined > 0 && count < (pageSize - 8) / 8)
        return makeRegularSecondLevelPage(uniqueInfos, pageSize, endIndex, page);

    const size_t firstIndex = endIndex - count;
    const uint32_t encodingsOffset = 12 + 4 * count;
    page.bytes.assign(compressedSize + (compressedSize == pageSize - 4 ? 4 : 0), 0);
    uint8_t* const p = page.bytes.data();
    set32(p, kCompressedPageKind);
    set16(p + 4, 12);
    set16(p + 6, uint16_t(count));
    set16(p + 8, uint16_t(encodingsOffset));
    set16(p + 10, uint16_t(pageEncodings.size()));
    const UnwindEntry& firstInPage = uniqueInfos[firstIndex];
    for (size_t i = firstIndex; i < endIndex; ++i) {
        const UnwindEntry& info = uniqueInfos[i];
        uint32_t index;
        encodingIndex(i, &index);
        const uint32_t entryOffset = 12 + 4 * uint32_t(i - firstIndex);
        set32(p + entryOffset, index << 24);
        addCompressedAddressOffsetFixup(page.fixups, entryOffset, info, firstInPage);
        if (encodingMeansUseDwarf(info.encoding))
            addCompressedEncodingFixup(page.fixups, encodingsOffset + 4 * (index - commonCount), info);
    }
    for (const auto& e : pageEncodings)
        set32(p + encodingsOffset + 4 * (e.second - commonCount), uint32_t(e.first));
    return firstIndex;
}

template <typename A>
size_t UnwindInfoAtom<A>::makeRegularSecondLevelPage(const std::vector<UnwindEntry>& uniqueInfos,
                                                     uint32_t pageSize, size_t endIndex, Page& page) {
    const size_t count = std::min<size_t>(endIndex, (pageSize - 8) / 8);
    const size_t firstIndex = endIndex - count;
    page.bytes.assign(8 + 8 * count, 0);
    uint8_t* const p = page.bytes.data();
    set32(p, kRegularPageKind);
    set16(p + 4, 8);
    set16(p + 6, uint16_t(count));
    for (size_t i = firstIndex; i < endIndex; ++i) {
        const UnwindEntry& info = uniqueInfos[i];
        const uint32_t entryOffset = 8 + 8 * uint32_t(i - firstIndex);
        addRegularAddressFixup(page.fixups, entryOffset, info);
        set32(p + entryOffset + 4, info.encoding);
        if (encodingMeansUseDwarf(info.encoding))
            addRegularFDEOffsetFixup(page.fixups, entryOffset + 4, info);
    }
    return firstIndex;
}

template <typename A>
void UnwindInfoAtom<A>::addImageOffsetFixup(std::vector<ka::Fixup>& fixups, uint32_t offset,
                                            const ka::Atom* target) {
    fixups.push_back(ka::Fixup(offset, ka::Fixup::cluster1of2, ka::Fixup::kindSetTargetImageOffset, target));
    fixups.push_back(ka::Fixup(offset, ka::Fixup::cluster2of2, ka::Fixup::kindStoreLittleEndian32));
}

template <typename A>
void UnwindInfoAtom<A>::addImageOffsetFixupPlusAddend(std::vector<ka::Fixup>& fixups, uint32_t offset,
                                                      const ka::Atom* target, uint32_t addend) {
    fixups.push_back(ka::Fixup(offset, ka::Fixup::cluster1of3, ka::Fixup::kindSetTargetImageOffset, target));
    fixups.push_back(ka::Fixup(offset, ka::Fixup::cluster2of3, ka::Fixup::kindAddAddend, uint64_t(addend)));
    fixups.push_back(ka::Fixup(offset, ka::Fixup::cluster3of3, ka::Fixup::kindStoreLittleEndian32));
}

// The image offset of an entry's function: its atom plus the range's start.
template <typename A>
void UnwindInfoAtom<A>::addRegularAddressFixup(std::vector<ka::Fixup>& fixups, uint32_t offset,
                                               const UnwindEntry& info) {
    if (info.functionOffset == 0)
        addImageOffsetFixup(fixups, offset, info.func);
    else
        addImageOffsetFixupPlusAddend(fixups, offset, info.func, info.functionOffset);
}

template <typename A>
void UnwindInfoAtom<A>::addRegularFDEOffsetFixup(std::vector<ka::Fixup>& fixups, uint32_t offset,
                                                 const UnwindEntry& info) {
    fixups.push_back(ka::Fixup(offset, ka::Fixup::cluster1of2, ka::Fixup::kindSetTargetSectionOffset, info.fde));
    fixups.push_back(ka::Fixup(offset, ka::Fixup::cluster2of2, ka::Fixup::kindStoreLittleEndianLow24of32));
}

// The distance of an entry's function from the page's first function, in
// the low 24 bits of the entry.
template <typename A>
void UnwindInfoAtom<A>::addCompressedAddressOffsetFixup(std::vector<ka::Fixup>& fixups, uint32_t offset,
                                                        const UnwindEntry& info, const UnwindEntry& firstInPage) {
    const unsigned n = 3 + (info.functionOffset != 0) + (firstInPage.functionOffset != 0);
    unsigned step = 0;
    fixups.push_back(ka::Fixup(offset, clusterStep(n, step++), ka::Fixup::kindSetTargetAddress, info.func));
    if (info.functionOffset != 0)
        fixups.push_back(
            ka::Fixup(offset, clusterStep(n, step++), ka::Fixup::kindAddAddend, uint64_t(info.functionOffset)));
    fixups.push_back(
        ka::Fixup(offset, clusterStep(n, step++), ka::Fixup::kindSubtractTargetAddress, firstInPage.func));
    if (firstInPage.functionOffset != 0)
        fixups.push_back(ka::Fixup(offset, clusterStep(n, step++), ka::Fixup::kindSubtractAddend,
                                   uint64_t(firstInPage.functionOffset)));
    fixups.push_back(ka::Fixup(offset, clusterStep(n, step++), ka::Fixup::kindStoreLittleEndianLow24of32));
}

template <typename A>
void UnwindInfoAtom<A>::addCompressedEncodingFixup(std::vector<ka::Fixup>& fixups, uint32_t offset,
                                                   const UnwindEntry& info) {
    addRegularFDEOffsetFixup(fixups, offset, info);
}

//
// The pass.
//

// Calls `make(A())` with the trait of the linked architecture when its images
// carry compact unwind information; returns whether it did.
template <typename F>
static bool withCompactUnwindArchitecture(const Options& opts, F&& make) {
    bool made = false;
    LinkerArchitectures::dispatch(uint32_t(opts.architecture()), [&](auto arch) {
        if constexpr (ArchFacts<decltype(arch)>::compactUnwind) {
            make(arch);
            made = true;
        }
    });
    return made;
}

void makeCompactUnwindAtom(const Options& opts, ka::Internal& state, const ka::Atom* atom, uint32_t startOffset,
                           uint32_t endOffset, uint32_t encoding) {
    withCompactUnwindArchitecture(opts, [&](auto arch) {
        typedef decltype(arch) A;
        state.addAtom(*new CompactUnwindAtom<A>(state, atom, startOffset, endOffset - startOffset, encoding));
    });
}

// The personality routine pointer named by an FDE's CIE, or NULL.
static const ka::Atom* personalityOfCIE(const ka::Internal& state, const ka::Atom* fde) {
    const ka::Atom* cie = NULL;
    for (const ka::Fixup* fit = fde->fixupsBegin(), *end = fde->fixupsEnd(); fit != end; ++fit) {
        if (fit->kind == ka::Fixup::kindSubtractTargetAddress && fit->binding == ka::Fixup::bindingDirectlyBound) {
            cie = fit->u.target;
            break;
        }
    }
    if (cie == NULL)
        return NULL;
    // The object reader takes an FDE's CIE from the same section; a damaged
    // object can have that section read as call frames but typed otherwise.
    if (cie->section().type() != ka::Section::typeCFI)
        throwf("malformed __eh_frame section in %s: the CIE of an FDE is in %s,%s, whose type and attributes are not "
               "those of call frame information",
               pathOf(fde), cie->section().segmentName(), cie->section().sectionName());
    KA_ASSERT(cie->section().type() == ka::Section::typeCFI);
    const ka::Atom* personality = NULL;
    for (const ka::Fixup* fit = cie->fixupsBegin(), *end = cie->fixupsEnd(); fit != end; ++fit) {
        if (fit->kind != ka::Fixup::kindSetTargetAddress)
            continue;
        if (fit->binding == ka::Fixup::bindingDirectlyBound) {
            personality = fit->u.target;
        } else if (fit->binding == ka::Fixup::bindingsIndirectlyBound) {
            KA_ASSERT(fit->u.bindingIndex < state.indirectBindingTable.size());
            personality = state.indirectBindingTable[fit->u.bindingIndex];
        } else {
            continue;
        }
        KA_ASSERT(personality->section().type() == ka::Section::typeNonLazyPointer);
    }
    return personality;
}

// The first address at or above `address` that has the atom's alignment.
static uint64_t alignedAddress(uint64_t address, ka::Atom::Alignment align) {
    const uint64_t alignment = uint64_t(1) << align.powerOf2;
    const uint64_t remainder = address % alignment;
    if (remainder == align.modulus)
        return address;
    return address + ((remainder < align.modulus) ? align.modulus - remainder : alignment + align.modulus - remainder);
}

void getAllUnwindInfos(const ka::Internal& state, std::vector<UnwindEntry>& entries) {
    uint64_t address = 0;
    for (const ka::Internal::FinalSection* sect : state.sections) {
        for (const ka::Atom* atom : sect->atoms) {
            address = alignedAddress(address, atom->alignment());

            const ka::Atom::UnwindInfo* begin = atom->beginUnwind();
            const ka::Atom::UnwindInfo* end = atom->endUnwind();
            if (begin == end) {
                // Code without unwind information still needs an entry, so
                // that it is not taken for part of the function before it.
                // An atom of no bytes (an alias, a label) covers no code: an
                // entry for it would share its address with the function
                // that follows and leave the lookup to chance.
                if (atom->section().type() == ka::Section::typeCode && atom->size() != 0)
                    entries.push_back(UnwindEntry{atom, NULL, NULL, NULL, address, 0, 0});
            } else {
                for (const ka::Atom::UnwindInfo* range = begin; range != end; ++range) {
                    // All ones is no encoding: the table's duplicate folding
                    // would take it for the state before the first entry.
                    if (range->unwindInfo == 0xFFFFFFFF)
                        throwf("%s in %s has the compact unwind encoding 0xFFFFFFFF, which is not an encoding",
                               atom->name(), pathOf(atom));
                    const Subordinates s = subordinatesOf(atom, range->startOffset);
                    for (const ka::Fixup* fit : {s.fde, s.lsda, s.personality})
                        KA_ASSERT(fit == NULL || fit->binding == ka::Fixup::bindingDirectlyBound);
                    const ka::Atom* fde = s.fde != NULL ? s.fde->u.target : NULL;
                    const ka::Atom* personality = NULL;
                    if (s.personality != NULL) {
                        personality = s.personality->u.target;
                        KA_ASSERT(personality->section().type() == ka::Section::typeNonLazyPointer);
                    }
                    if (fde != NULL) {
                        if (const ka::Atom* fromCIE = personalityOfCIE(state, fde))
                            personality = fromCIE;
                    }
                    const ka::Atom* lsda = s.lsda != NULL ? s.lsda->u.target : NULL;
                    // Call-frame mode points the unwinder at the FDE; without one there is nothing to point at.
                    if (encodingMeansUseDwarf(range->unwindInfo) && fde == NULL)
                        throwf("%s has DWARF-mode compact unwind information but no FDE in __eh_frame",
                               atom->name());
                    entries.push_back(UnwindEntry{atom, fde, lsda, personality, address, range->startOffset,
                                                  range->unwindInfo});
                }
            }
            address += atom->size();
        }
    }
}

// The table can name three personality routines. Entries of any further
// routine fall back to their FDE, whose CIE names the routine. One without an
// FDE cannot be described: its function keeps an entry of encoding 0, so that
// no other function's entry covers it, and is named in a warning.
static void limitPersonalities(std::vector<UnwindEntry>& entries) {
    std::unordered_map<const ka::Atom*, uint32_t> indexes;
    for (const UnwindEntry& e : entries) {
        if (e.personalityPointer != NULL)
            indexes.emplace(e.personalityPointer, uint32_t(indexes.size()) + 1);
    }
    if (indexes.size() <= kMaxPersonalities)
        return;
    warning("too many personality routines for compact unwind to encode");
    std::string leftOut;
    const ka::Atom* lastLeftOut = NULL;
    for (UnwindEntry& e : entries) {
        if (e.personalityPointer == NULL || indexes[e.personalityPointer] <= kMaxPersonalities)
            continue;
        e.personalityPointer = NULL;
        if (e.fde != NULL) {
            e.encoding = kModeDwarf | (e.encoding & kHasLSDA);
            continue;
        }
        e.encoding = 0;
        e.lsda = NULL;
        if (e.func != lastLeftOut) {
            if (!leftOut.empty())
                leftOut += ", ";
            leftOut += e.func->name() != NULL ? e.func->name() : "<anonymous>";
            lastLeftOut = e.func;
        }
    }
    if (!leftOut.empty())
        warning("no unwind information for functions of a fourth or later personality routine that have no FDE: %s",
                leftOut.c_str());
}

// Without unwind information in any input, every function's entry has
// encoding 0 and no personality, LSDA or FDE: the table folds them all into
// the first one and ends past the last. Those two are the only entries that
// can show in it, so they are the only ones made. (The last one's address
// is never read: it folds into the first.)
static void getFirstAndLastCodeEntries(const ka::Internal& state, std::vector<UnwindEntry>& entries) {
    auto isFunction = [](const ka::Atom* atom) {
        return atom->section().type() == ka::Section::typeCode && atom->size() != 0;
    };
    uint64_t address = 0;
    const ka::Atom* first = NULL;
    for (const ka::Internal::FinalSection* sect : state.sections) {
        for (const ka::Atom* atom : sect->atoms) {
            address = alignedAddress(address, atom->alignment());
            if (isFunction(atom)) {
                first = atom;
                break;
            }
            address += atom->size();
        }
        if (first != NULL)
            break;
    }
    if (first == NULL)
        return;
    entries.push_back(UnwindEntry{first, NULL, NULL, NULL, address, 0, 0});
    for (auto sect = state.sections.rbegin(); sect != state.sections.rend(); ++sect) {
        const std::vector<const ka::Atom*>& atoms = (*sect)->atoms;
        for (auto atom = atoms.rbegin(); atom != atoms.rend(); ++atom) {
            if (*atom == first)
                return;
            if (isFunction(*atom)) {
                entries.push_back(UnwindEntry{*atom, NULL, NULL, NULL, 0, 0, 0});
                return;
            }
        }
    }
}

#ifdef KA_CHECK_HANDOFFS
// What a link whose inputs have no unwind information skips: no atom has
// unwind ranges.
static void checkNoUnwindRanges(const ka::Internal& state) {
    for (const ka::Internal::FinalSection* sect : state.sections) {
        for (const ka::Atom* atom : sect->atoms)
            KA_CHECK_SKIPPED_ATOM(atom->beginUnwind() == atom->endUnwind(), "someObjectFileHasUnwindInfo is false",
                                  *atom, "has unwind ranges");
    }
}
#endif

void makeFinalLinkedImageCompactUnwindSection(const Options& opts, ka::Internal& state) {
    std::vector<UnwindEntry> entries;
    entries.reserve(64);
    if (!state.someObjectFileHasUnwindInfo.knownFalse()) {
        getAllUnwindInfos(state, entries);
    } else {
#ifdef KA_CHECK_HANDOFFS
        checkNoUnwindRanges(state);
#endif
        getFirstAndLastCodeEntries(state, entries);
    }
    if (entries.empty())
        return;
    limitPersonalities(entries);

    uint64_t ehFrameSize = 0;
    for (const ka::Internal::FinalSection* sect : state.sections) {
        if (sect->type() != ka::Section::typeCFI)
            continue;
        for (const ka::Atom* atom : sect->atoms)
            ehFrameSize += atom->size();
    }

    const bool made = withCompactUnwindArchitecture(opts, [&](auto arch) {
        typedef decltype(arch) A;
        state.addAtom(*new UnwindInfoAtom<A>(entries, ehFrameSize));
    });
    if (!made)
        KA_ASSERT_MSG(0, "0 && \"no compact unwind for arch\"");
}

void doPass(const Options& opts, ka::Internal& state) {
    if (opts.outputKind() == Options::kObjectFile) {
        if (state.someObjectFileHasUnwindInfo.knownFalse()) {
#ifdef KA_CHECK_HANDOFFS
            checkNoUnwindRanges(state);
#endif
            return;
        }
        // Listed first: the records made below join the link state.
        std::vector<const ka::Atom*> atomsWithUnwind;
        for (const ka::Internal::FinalSection* sect : state.sections) {
            for (const ka::Atom* atom : sect->atoms) {
                if (atom->beginUnwind() != atom->endUnwind())
                    atomsWithUnwind.push_back(atom);
            }
        }
        for (const ka::Atom* atom : atomsWithUnwind) {
            for (const ka::Atom::UnwindInfo* range = atom->beginUnwind(), *end = atom->endUnwind(); range != end;
                 ++range) {
                const uint32_t endOffset = (range + 1 == end) ? uint32_t(atom->size()) : (range + 1)->startOffset;
                makeCompactUnwindAtom(opts, state, atom, range->startOffset, endOffset, range->unwindInfo);
            }
        }
        return;
    }
    if (opts.makeCompactUnwind())
        makeFinalLinkedImageCompactUnwindSection(opts, state);
}

} // namespace compact_unwind
} // namespace passes
} // namespace ka
