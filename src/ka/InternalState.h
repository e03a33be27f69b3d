// The linker's concrete link state.
#ifndef KA_INTERNAL_STATE_H
#define KA_INTERNAL_STATE_H

#include "Options.h"
#include "ka.h"

// Minimal for now: one final section per distinct section identity, no order.
class InternalState : public ka::Internal {
public:
    explicit InternalState(const Options& opts);
    ~InternalState() override;

    FinalSection* addAtom(const ka::Atom& atom) override;
    FinalSection* getFinalSection(const ka::Section& section) override;
    void sortSections();

    // Set by the driver once the order pass has run.
    bool atomsOrderedInSections;

private:
    const Options& _options;
};

#endif
