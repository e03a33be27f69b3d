// A hand-built link state for tests of the writer and the passes.
#ifndef KA_TEST_LINK_STATE_H
#define KA_TEST_LINK_STATE_H

#include "ka.h"

namespace katest {

// A link state that keeps one final section per section identity, in the
// order of first use.
class TestLinkState : public ka::Internal {
public:
    ~TestLinkState() override {
        for (FinalSection* s : sections)
            delete s;
    }
    FinalSection* addAtom(const ka::Atom& atom) override {
        FinalSection* sect = getFinalSection(atom.section());
        sect->atoms.push_back(&atom);
        return sect;
    }
    FinalSection* getFinalSection(const ka::Section& section) override {
        for (FinalSection* s : sections) {
            if (*s == section)
                return s;
        }
        sections.push_back(new FinalSection(section));
        return sections.back();
    }
};

} // namespace katest

#endif
