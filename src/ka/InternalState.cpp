#include "InternalState.h"

InternalState::InternalState(const Options& opts) : atomsOrderedInSections(false), _options(opts) {}

InternalState::~InternalState() {}

ka::Internal::FinalSection* InternalState::getFinalSection(const ka::Section& section) {
    for (FinalSection* fs : sections)
        if (*fs == section)
            return fs;
    FinalSection* fs = new FinalSection(section);
    sections.push_back(fs);
    return fs;
}

ka::Internal::FinalSection* InternalState::addAtom(const ka::Atom& atom) {
    ka::checkFixupClusters(atom);
    FinalSection* fs = getFinalSection(atom.section());
    fs->atoms.push_back(&atom);
    return fs;
}

void InternalState::sortSections() {}
