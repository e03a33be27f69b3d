// The linker's concrete link state: gathers atoms into final (output)
// sections, decides which input sections share an output section, and orders
// the output sections by segment and by kind.
#ifndef KA_INTERNAL_STATE_H
#define KA_INTERNAL_STATE_H

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "ka.h"

class Options;

class InternalState : public ka::Internal {
public:
    class FinalSection : public ka::Internal::FinalSection {
    public:
        // `index` is the number of section keys known when the section is made;
        // it orders sections that no fixed rule places.
        FinalSection(const ka::Section& sect, uint32_t index, bool objFile);

        // The identity an input section folds into in a final image.
        static const ka::Section& outputSection(const ka::Section& sect, bool mergeZeroFill);
        // The identity an input section folds into in relocatable output.
        static const ka::Section& objectOutputSection(const ka::Section& sect, bool makeTentativeDefsReal);

        static uint32_t segmentOrder(const ka::Section& sect, bool objFile);
        static uint32_t sectionOrder(const ka::Section& sect, uint32_t index);

        uint32_t segmentOrder() const { return _segmentOrder; }
        uint32_t sectionOrder() const { return _sectionOrder; }

        const uint32_t _segmentOrder;
        const uint32_t _sectionOrder;

        // Segment names outside the fixed set, in the order first seen.
        static std::vector<const char*> _s_segmentsSeen;

        static const ka::Section _s_DATA_data;
        static const ka::Section _s_DATA_const;
        static const ka::Section _s_TEXT_text;
        static const ka::Section _s_TEXT_const;
        static const ka::Section _s_DATA_nl_symbol_ptr;
        static const ka::Section _s_DATA_common;
        static const ka::Section _s_DATA_zerofill;
    };

    explicit InternalState(const Options& opts);
    ~InternalState() override {}

    // Checks the atom's fixup clusters (unless its reader did) and places it at the end of its final
    // section; once atoms are ordered, a trailing section-end marker stays last.
    ka::Internal::FinalSection* addAtom(const ka::Atom& atom) override;
    ka::Internal::FinalSection* getFinalSection(const ka::Section& sect) override;

    // Orders the final sections by segment, then by section, and checks that
    // the header section leads. A section of an input file, or a boundary
    // name, in a segment that holds no sections
    // (Options::segmentHoldsNoSections) fails first, naming the file or the
    // name.
    void sortSections();

    // Set by the driver once the order pass has run.
    bool atomsOrderedInSections;

private:
    struct SectionHash {
        size_t operator()(const ka::Section* s) const;
    };
    struct SectionEquals {
        bool operator()(const ka::Section* a, const ka::Section* b) const { return *a == *b; }
    };
    typedef std::unordered_map<const ka::Section*, FinalSection*, SectionHash, SectionEquals> SectionInToOut;

    ka::Internal::FinalSection* findOrMakeFinalSection(const ka::Section& sect);
    void checkSegmentsThatHoldNoSections() const;

    SectionInToOut _sectionInToFinalMap;
    // The last section looked up and its final section: consecutive atoms
    // mostly share their section.
    const ka::Section* _lastInputSection;
    ka::Internal::FinalSection* _lastFinalSection;
    const Options& _options;
};

#endif
