// Small link states, atoms and options for tests of the writer's fixup,
// relocation and pass code, and the runs of single writer phases.
#ifndef KA_WRITER_TEST_SUPPORT_H
#define KA_WRITER_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "OutputFile.h"
#include "TestLinkState.h"
#include "ka.h"

namespace ka {
namespace tool {

// The writer's own state, for tests that run one phase or one encoder on
// records and sections they set up themselves.
class OutputFileTestAccess {
public:
    static ka::Internal::FinalSection*& headerAndLoadCommandsSection(OutputFile& writer) {
        return writer.headerAndLoadCommandsSection;
    }
    static std::map<const ka::dylib::File*, int>& dylibToOrdinal(OutputFile& writer) { return writer._dylibToOrdinal; }
    static std::vector<const ka::dylib::File*>& dylibsToLoad(OutputFile& writer) { return writer._dylibsToLoad; }
    static std::vector<const ka::Atom*>& exportedAtoms(OutputFile& writer) { return writer._exportedAtoms; }
    static std::vector<OutputFile::BindingInfo>& lazyBindingInfo(OutputFile& writer) {
        return writer._lazyBindingInfo;
    }
    static std::vector<OutputFile::SplitSegInfoEntry>& splitSegInfos(OutputFile& writer) {
        return writer._splitSegInfos;
    }
    static bool& hasDataInCode(OutputFile& writer) { return writer._hasDataInCode; }
    static bool& pieDisabled(OutputFile& writer) { return writer._pieDisabled; }
    static bool& linkEditWalkWithoutSlotFacts(OutputFile& writer) { return writer._linkEditWalkWithoutSlotFacts; }
    static RelocationsAtomAbstract*& localRelocsAtom(OutputFile& writer) { return writer._localRelocsAtom; }
    static RelocationsAtomAbstract*& externalRelocsAtom(OutputFile& writer) { return writer._externalRelocsAtom; }
    static RelocationsAtomAbstract*& sectionsRelocationsAtom(OutputFile& writer) {
        return writer._sectionsRelocationsAtom;
    }
};

} // namespace tool
} // namespace ka

namespace katest {

using WriterAccess = ka::tool::OutputFileTestAccess;

// The layout phases a test runs up to.
namespace LayoutPhase {
using ka::tool::OutputFile;
inline constexpr OutputFile::Phase dylibOrdinals = &OutputFile::buildDylibOrdinalMapping;
inline constexpr OutputFile::Phase sizesAndAlignments = &OutputFile::setSectionSizesAndAlignments;
inline constexpr OutputFile::Phase headerPadding = &OutputFile::setLoadCommandsPadding;
inline constexpr OutputFile::Phase fileOffsets = &OutputFile::assignFileOffsets;
inline constexpr OutputFile::Phase atomAddresses = &OutputFile::assignAtomAddresses;
} // namespace LayoutPhase

// Runs the phases of `writer` on a hand-built link state, in the order
// write() runs them, up to and including `last`. A test makes no header or
// link-edit atoms: the state's first section stands for the header's, in
// place of the header phase, and the link-edit phase is left out.
inline void runLayoutPhases(ka::tool::OutputFile& writer, ka::Internal& state, ka::tool::OutputFile::Phase last) {
    using ka::tool::OutputFile;
    for (OutputFile::Phase phase : writer.phases()) {
        if (phase == &OutputFile::addLoadCommands)
            WriterAccess::headerAndLoadCommandsSection(writer) = state.sections[0];
        else if (phase != &OutputFile::addLinkEdit && phase != &OutputFile::addPreloadLinkEdit)
            (writer.*phase)(state);
        if (phase == last)
            return;
    }
    ADD_FAILURE() << "runLayoutPhases: the phase is not one of write()'s";
}

// Every attribute of an atom, with the values most tests want.
struct AtomSpec {
    const char* name = "_atom";
    uint64_t size = 16;
    const ka::Section* section = nullptr; // default: __TEXT,__text
    ka::Atom::Definition definition = ka::Atom::definitionRegular;
    ka::Atom::Combine combine = ka::Atom::combineNever;
    ka::Atom::Scope scope = ka::Atom::scopeGlobal;
    ka::Atom::ContentType type = ka::Atom::typeUnclassified;
    ka::Atom::SymbolTableInclusion inclusion = ka::Atom::symbolTableIn;
    bool thumb = false;
    const ka::File* file = nullptr;
};

inline const ka::Section& textSection() {
    static ka::Section s("__TEXT", "__text", ka::Section::typeCode);
    return s;
}
inline const ka::Section& dataSection() {
    static ka::Section s("__DATA", "__data", ka::Section::typeUnclassified);
    return s;
}
inline const ka::Section& proxySection() {
    static ka::Section s("__TEXT", "__import", ka::Section::typeImportProxies, true);
    return s;
}

class SpecAtom : public ka::Atom {
public:
    explicit SpecAtom(const AtomSpec& spec)
        : ka::Atom(spec.section != nullptr ? *spec.section : textSection(), spec.definition, spec.combine,
                   spec.scope, spec.type, spec.inclusion, false, spec.thumb, false, ka::Atom::Alignment(0)),
          _spec(spec) {}

    const ka::File* file() const override { return _spec.file; }
    const char* name() const override { return _spec.name; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override { return _spec.size; }
    void copyRawContent(uint8_t buffer[]) const override { std::memset(buffer, 0, _spec.size); }
    ka::Fixup* fixupsBegin() const override { return fixups.empty() ? nullptr : &fixups[0]; }
    ka::Fixup* fixupsEnd() const override { return fixups.empty() ? nullptr : &fixups[0] + fixups.size(); }

    // Places the atom at its final address.
    SpecAtom& at(uint64_t address) {
        setSectionOffset(0);
        setSectionStartAddress(address);
        return *this;
    }

    mutable std::vector<ka::Fixup> fixups;

private:
    AtomSpec _spec;
};

// A dylib with the answers a test sets.
class UsageDylib : public ka::dylib::File {
public:
    explicit UsageDylib(const char* path, bool provides = true, bool deadStrippable = false,
                        ka::File::Ordinal ordinal = ka::File::Ordinal())
        : ka::dylib::File(path, 0, ordinal), _provides(provides), _deadStrippable(deadStrippable) {
        _installPath = path;
    }
    bool forEachAtom(AtomHandler&) const override { return false; }
    bool justInTimeforEachAtom(const char*, AtomHandler&) const override { return false; }
    void processIndirectLibraries(DylibHandler*, bool) override {}
    bool providedExportAtom() const override { return _provides; }
    const char* parentUmbrella() const override { return nullptr; }
    const std::vector<const char*>* allowableClients() const override { return nullptr; }
    bool hasWeakExternals() const override { return false; }
    bool deadStrippable() const override { return _deadStrippable; }
    bool hasWeakDefinition(const char*) const override { return false; }
    bool hasPublicInstallName() const override { return true; }
    bool allSymbolsAreWeakImported() const override { return false; }
    const void* codeSignatureDR() const override { return nullptr; }

private:
    bool _provides;
    bool _deadStrippable;
};

} // namespace katest

#endif
