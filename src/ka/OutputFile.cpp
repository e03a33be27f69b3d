// The writer's driver: construction, the phases of write in order, the dylib
// ordinals, the layout lookups the other phases use, and the creation of the
// header and link-edit atoms.
#include "OutputFile.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <type_traits>

#include "Architectures.hpp"
#include "HeaderAndLoadCommands.hpp"
#include "LinkEdit.hpp"
#include "LinkEditClassic.hpp"
#include "LinkEditRelocations.hpp"
#include "Options.h"

namespace ka {
namespace tool {

// Writing an image is a fixed sequence of member functions run over one shared link state. Options
// decide at construction which link-edit tables the image gets; early phases number the dylibs and
// add the header and table atoms, middle ones size and place everything, and the last ones encode
// and write. The atoms and sections made early are kept in members that later phases read, so the
// order matters. Problems are reported by throwing, which ends the sequence at that phase. The
// lookups answer questions about ordinals, segments and file space from the state gathered so far.
const char* OutputFile::_s_fileSystemTypeNameOverride = NULL;

// Both protections are looked up in the options under the segment's name.
SegInfo::SegInfo(const char* n, const Options& opts)
    : segName(n), nonHiddenSectionCount(0), maxProt(opts.maxSegProtection(n)),
      initProt(opts.initialSegProtection(n)) {}

// The _has flags set here decide which atoms addLinkEditAtoms creates. Compressed loader
// information and the classic local and external relocations exclude each other, because both are
// derived from makeCompressedVornInfo with opposite sense. A preload image gets neither when that
// option is on. Section and atom pointers start as NULL and stay so for a table that is not
// wanted, so code using them has to allow for that.
OutputFile::OutputFile(const Options& opts)
    : _hasWeakExternalSymbols(false), _referencesWeakImports(false), _overridesWeakExternalSymbols(false),
      _noReExportedDylibs(false), _hasThreadLocalVariableDefinitions(false), _pieDisabled(false),
      _hasDataInCode(false), headerAndLoadCommandsSection(NULL), rebaseSection(NULL), bindingSection(NULL),
      weakBindingSection(NULL), lazyBindingSection(NULL), exportSection(NULL), splitSegInfoSection(NULL),
      functionStartsSection(NULL), dataInCodeSection(NULL), dependentDRsSection(NULL), symbolTableSection(NULL),
      stringPoolSection(NULL), localRelocationsSection(NULL), externalRelocationsSection(NULL),
      sectionRelocationsSection(NULL), indirectSymbolTableSection(NULL), _options(opts),
      _hasVornInfo(opts.makeCompressedVornInfo() && opts.outputKind() != Options::kPreload), _hasSymbolTable(true),
      _hasSectionRelocations(opts.outputKind() == Options::kObjectFile),
      _hasSplitSegInfo(opts.sharedRegionEligible() && opts.outputKind() != Options::kPreload),
      _hasFunctionStartsInfo(opts.addFunctionStarts() && opts.outputKind() != Options::kPreload),
      _hasDataInCodeInfo(opts.addDataInCodeInfo() && opts.outputKind() != Options::kPreload),
      _hasDependentDRInfo(opts.addDependentDRInfo() && opts.outputKind() != Options::kPreload),
      _hasLocalRelocations(!opts.makeCompressedVornInfo()), _hasExternalRelocations(!opts.makeCompressedVornInfo()),
      _fileSize(0), _encryptedTextStartOffset(0), _encryptedTextEndOffset(0), _localSymbolsStartIndex(0),
      _localSymbolsCount(0), _globalSymbolsStartIndex(0), _globalSymbolsCount(0), _importSymbolsStartIndex(0),
      _importSymbolsCount(0), _headerAndLoadCommandAtom(NULL), _sectionsRelocationsAtom(NULL),
      _localRelocsAtom(NULL), _externalRelocsAtom(NULL), _symbolTableAtom(NULL), _indirectSymbolTableAtom(NULL),
      _stringPoolAtom(NULL), _rebasingInfoAtom(NULL), _bindingInfoAtom(NULL), _lazyBindingInfoAtom(NULL),
      _weakBindingInfoAtom(NULL), _exportInfoAtom(NULL), _splitSegInfoAtom(NULL), _functionStartsAtom(NULL),
      _dataInCodeAtom(NULL), _dependentDRInfoAtom(NULL) {}

OutputFile::~OutputFile() {}

void OutputFile::write(ka::Internal& state) {
    // Each entry is a pointer to a member function, called on this object with the same state, so
    // one phase sees what the earlier ones left there.
    for (Phase phase : this->phases())
        (this->*phase)(state);
}

std::array<OutputFile::Phase, 15> OutputFile::phases() const {
    // The header and link-edit atoms have to be added before section sizes are set, or their
    // sections would not be counted. The entry point check comes after addresses are assigned and
    // before the output file is written, so a bad entry stops the link first. A new phase also
    // needs the array size in the return type changed.
    return {&OutputFile::buildDylibOrdinalMapping,
            &OutputFile::addLoadCommands,
            _options.outputKind() == Options::kPreload ? &OutputFile::addPreloadLinkEdit : &OutputFile::addLinkEdit,
            &OutputFile::setSectionSizesAndAlignments,
            &OutputFile::setLoadCommandsPadding,
            &OutputFile::assignFileOffsets,
            &OutputFile::assignAtomAddresses,
            &OutputFile::checkEntryPointSegment,
            &OutputFile::synthesizeDebugNotes,
            &OutputFile::buildSymbolTable,
            &OutputFile::generateLinkEditInfo,
            &OutputFile::makeSplitSegInfo,
            &OutputFile::updateLINKEDITAddresses,
            &OutputFile::writeOutputFile,
            &OutputFile::writeMapFile};
}

// A main executable and a dynamic linker start in __TEXT, and a dylib's
// -init function runs from there: their loader and imagelint look for the
// entry point within the segment as its load command gives it. An object
// that puts the entry into a section of another segment (a damaged segment
// name, or a data label), an entry label after the last instruction of
// __TEXT (whose address is the segment's end), an absolute symbol valued
// outside __TEXT, or an entry that a dylib defines, fails here, naming the
// file, rather than giving an image nothing can start.
void OutputFile::checkEntryPointSegment(ka::Internal& state) {
    const ka::Atom* entry = state.entryPoint;
    // An image without an entry point has nothing to check.
    if (entry == NULL)
        return;
    const char* what = "entry point";
    switch (_options.outputKind()) {
    case Options::kDynamicExecutable:
    case Options::kStaticExecutable:
    case Options::kDynamicLinker:
        break;
    case Options::kDynamicLibrary:
        what = "-init function";
        break;
    // Other output kinds are accepted without a check, even if they have an entry.
    default:
        return;
    }
    // This is the only test that decides success. Everything after it picks the most fitting
    // message and ends in a throw.
    if (_headerAndLoadCommandAtom->entryPointInsideTEXT())
        return;
    // An entry atom need not come from a file, so the message has a fallback in place of a path.
    const char* path = entry->file() != NULL ? entry->file()->path() : "the link";
    const ka::Internal::FinalSection* sect = state.getFinalSection(entry->section());
    // An absolute symbol belongs to no segment (its reader's hidden section
    // only names one).
    if (sect->type() == ka::Section::typeAbsoluteSymbols)
        throwf("%s (%s) from %s is an absolute symbol, not in __TEXT", what, entry->name(), path);
    if (std::strcmp(sect->segmentName(), "__TEXT") != 0)
        throwf("%s (%s) from %s is in segment %s, not __TEXT", what, entry->name(), path, sect->segmentName());
    // A name bound to another image (or left to the loader) has no address
    // in this one.
    if (sect->type() == ka::Section::typeImportProxies)
        throwf("%s (%s) from %s is imported, not defined in the image", what, entry->name(), path);
    // What remains is an entry in an ordinary section of __TEXT that the header atom still does
    // not count as inside the segment.
    throwf("%s (%s) from %s is at the end of segment __TEXT, with no code after it", what, entry->name(), path);
}

//
// Dylib ordinals
//

bool OutputFile::hasOrdinalForInstallPath(const char* path, int* ordinal) const {
    // A linear search by name, so two dylib files with the same install path can share one
    // ordinal. Entries without an install path are skipped to keep NULL away from strcmp; the path
    // argument itself must not be NULL. When nothing matches, *ordinal is left untouched.
    for (const auto& entry : _dylibToOrdinal) {
        const char* installPath = entry.first->installPath();
        if (installPath != NULL && std::strcmp(path, installPath) == 0) {
            *ordinal = entry.second;
            return true;
        }
    }
    return false;
}

int OutputFile::dylibToOrdinal(const ka::dylib::File* dylib) {
    // Indexing the map adds an entry of 0 for a dylib it does not hold, and 0 is also the ordinal
    // for the image itself. Call this after buildDylibOrdinalMapping, which gives every dylib in
    // the state an entry.
    return _dylibToOrdinal[dylib];
}

const ka::dylib::File* OutputFile::dylibByOrdinal(unsigned int ordinal) const {
    // Ordinals of loaded dylibs count from 1, so ordinal 1 is element 0 of _dylibsToLoad. The
    // special values 0, -1 and -2 name no element; a negative one becomes a huge unsigned number
    // and fails the second assertion.
    KA_ASSERT(ordinal > 0);
    KA_ASSERT(ordinal <= _dylibsToLoad.size());
    return _dylibsToLoad[ordinal - 1];
}

void OutputFile::buildDylibOrdinalMapping(ka::Internal& state) {
    // Re-exported dylibs without a public install name are numbered 0 (the
    // image itself) when there are two or more of them.
    int dylibsReExportedWithNonPublicInstallName = 0;
    // The total is needed before any dylib is numbered, because the first such dylib is treated
    // differently when a second one follows.
    for (const ka::dylib::File* dylib : state.dylibs) {
        if (dylib->willBeReExported() && !dylib->hasPublicInstallName())
            ++dylibsReExportedWithNonPublicInstallName;
    }

    bool hasReExports = false;
    bool haveLazyDylibs = false;
    for (const ka::dylib::File* dylib : state.dylibs) {
        int ordinal;
        if (dylib == state.bundleLoader) {
            // The bundle loader gets its special ordinal without joining _dylibsToLoad, so it uses
            // up no number.
            _dylibToOrdinal[dylib] = -1;
        } else if (dylib->installPath() != NULL && this->hasOrdinalForInstallPath(dylib->installPath(), &ordinal)) {
            // A second file with a known install path reuses the earlier ordinal and adds no
            // further load entry.
            _dylibToOrdinal[dylib] = ordinal;
        } else if (dylib->willBeLazyLoaded()) {
            // No ordinal is given yet; the second pass does that once the others have their
            // numbers.
            haveLazyDylibs = true;
        } else if (dylib->willBeReExported() && !dylib->hasPublicInstallName() &&
                   dylibsReExportedWithNonPublicInstallName >= 2) {
            // The dylib still takes a place in _dylibsToLoad, so later ordinals count it. With two
            // such dylibs followed by an ordinary one, the ordinals are 0, 0 and 3, which keeps
            // dylibByOrdinal(3) pointing at the third element.
            _dylibsToLoad.push_back(dylib);
            _dylibToOrdinal[dylib] = 0;
        } else {
            _dylibsToLoad.push_back(dylib);
            // The size is taken after the push, which makes the first dylib 1. For A, lazy B and
            // C, this pass gives A 1 and C 2, and the second pass gives B 3.
            _dylibToOrdinal[dylib] = int(_dylibsToLoad.size());
        }
        if (dylib->explicitlyLinked() && dylib->willBeReExported())
            hasReExports = true;
    }
    if (haveLazyDylibs) {
        // Lazily loaded dylibs come after all the others.
        for (const ka::dylib::File* dylib : state.dylibs) {
            // The bundle loader already has its ordinal, and must not be numbered again even if it
            // is marked as lazily loaded.
            if (!dylib->willBeLazyLoaded() || dylib == state.bundleLoader)
                continue;
            int ordinal;
            // This may also find the dylib's own entry from the first pass, which just stores the
            // same ordinal again.
            if (dylib->installPath() != NULL && this->hasOrdinalForInstallPath(dylib->installPath(), &ordinal)) {
                _dylibToOrdinal[dylib] = ordinal;
            } else {
                _dylibsToLoad.push_back(dylib);
                _dylibToOrdinal[dylib] = int(_dylibsToLoad.size());
            }
        }
    }
    _noReExportedDylibs = !hasReExports;
}

int OutputFile::compressedOrdinalForAtom(const ka::Atom* target) const {
    const int ordinalSelf = 0;
    const int ordinalFlatLookup = -2;
    // In a flat namespace no symbol is tied to a dylib, so this comes before any look at the
    // target.
    if (_options.nameSpace() != Options::kTwoLevelNameSpace)
        return ordinalFlatLookup;
    // A regular definition belongs to the image being written, whatever file it came from.
    if (target->definition() == ka::Atom::definitionRegular)
        return ordinalSelf;
    const ka::File* file = target->file();
    if (file != NULL && file->type() == ka::File::typeDylib) {
        // find is used because this method is const, and so that a dylib missing from the map
        // trips the assertion rather than reading as 0.
        auto pos = _dylibToOrdinal.find(static_cast<const ka::dylib::File*>(file));
        KA_ASSERT_MSG(pos != _dylibToOrdinal.end(), "dylib has no ordinal");
        return pos->second;
    }
    // With no dylib behind it, the symbol may only be left to a search at load time, and only if
    // the options allow that for all undefined symbols or for this name.
    if (_options.undefinedTreatment() == Options::kUndefinedDynamicLookup ||
        _options.allowedUndefined(target->name()))
        return ordinalFlatLookup;
    throw "can't find ordinal for imported symbol";
}

//
// Layout lookups
//

bool OutputFile::findSegment(ka::Internal& state, uint64_t addr, uint64_t* start, uint64_t* end,
                             uint32_t* index) const {
    // The index counts runs of neighbouring sections with the same segment name, hidden sections
    // included. For sections in __TEXT, __TEXT and __DATA, the first run is 0 and the next is 1.
    // Sections of one segment must therefore stand together in the list.
    uint32_t segIndex = 0;
    ka::Internal::FinalSection* segFirstSection = NULL;
    ka::Internal::FinalSection* lastSection = NULL;
    for (ka::Internal::FinalSection* sect : state.sections) {
        if (segFirstSection == NULL || std::strcmp(segFirstSection->segmentName(), sect->segmentName()) != 0) {
            if (segFirstSection != NULL) {
                // At a change of name, segFirstSection and lastSection still bound the segment
                // that has just ended. The end address is exclusive.
                if (addr >= segFirstSection->address && addr < lastSection->address + lastSection->size) {
                    *start = segFirstSection->address;
                    *end = lastSection->address + lastSection->size;
                    *index = segIndex;
                    return true;
                }
                ++segIndex;
            }
            segFirstSection = sect;
        }
        // This is updated last so that the range test above sees the previous section, not the
        // current one.
        lastSection = sect;
    }
    return false;
}

void OutputFile::setLazyBindingInfoOffset(uint64_t lpAddress, uint32_t lpInfoOffset) {
    // Recording the same address twice keeps the later offset.
    _lazyPointerAddressToInfoOffset[lpAddress] = lpInfoOffset;
}

uint32_t OutputFile::lazyBindingInfoOffsetForLazyPointerAddress(uint64_t lpAddress) {
    // An address that was never recorded reads as 0 and is added to the map, so offsets must be
    // set before they are asked for.
    return _lazyPointerAddressToInfoOffset[lpAddress];
}

uint64_t OutputFile::pageAlign(uint64_t addr) const {
    return pageAlign(addr, _options.segmentAlignment());
}

uint64_t OutputFile::pageAlign(uint64_t addr, uint64_t pageSize) {
    // Rounds up by adding almost a page and clearing the low bits, which works only if pageSize is
    // a power of two. With pageSize 0x1000, 0x1234 becomes 0x2233 and then 0x2000, while 0x2000
    // stays as it is.
    return (addr + pageSize - 1) & (-pageSize);
}

bool OutputFile::zeroFillTakesNoDiskSpace(const ka::Section* sect) const {
    // Zero-fill is left out of the file only when the option is on and this section is not in the
    // set of exceptions.
    return _options.optimizeZeroFill() && _zeroFillSectionsWithFileSpace.count(sect) == 0;
}

// Differs from hasZeroForFileOffset in one case: absolute symbols take no disk space, yet are not
// reported there as having a zero file offset. A new section type without content may need adding
// to both switches.
bool OutputFile::takesNoDiskSpace(const ka::Section* sect) const {
    switch (sect->type()) {
    case ka::Section::typeZeroFill:
    case ka::Section::typeTLVZeroFill:
        return this->zeroFillTakesNoDiskSpace(sect);
    case ka::Section::typePageZero:
    case ka::Section::typeStack:
    case ka::Section::typeTentativeDefs:
    case ka::Section::typeAbsoluteSymbols:
        return true;
    default:
        break;
    }
    return false;
}

bool OutputFile::hasZeroForFileOffset(const ka::Section* sect) const {
    switch (sect->type()) {
    case ka::Section::typeZeroFill:
    case ka::Section::typeTLVZeroFill:
        // Zero-fill that does occupy the file needs a real offset, so the answer follows the same
        // test as for disk space.
        return this->zeroFillTakesNoDiskSpace(sect);
    case ka::Section::typePageZero:
    case ka::Section::typeStack:
    case ka::Section::typeTentativeDefs:
        return true;
    default:
        break;
    }
    return false;
}

// An absolute path is returned as the same pointer, while a relative one is joined to the current
// directory in a string allocated by asprintf, which is not freed here. If the directory can't be
// read or the allocation fails, the relative path comes back unchanged.
const char* OutputFile::assureFullPath(const char* path) {
    if (path[0] == '/')
        return path;
    char cwdbuff[1024];
    if (::getcwd(cwdbuff, sizeof(cwdbuff)) != NULL) {
        char* result;
        if (::asprintf(&result, "%s/%s", cwdbuff, path) != -1 && result != NULL)
            return result;
    }
    return path;
}

void OutputFile::printSectionLayout(ka::Internal& state) const {
    std::fprintf(stderr, "final section layout:\n");
    for (const ka::Internal::FinalSection* sect : state.sections) {
        if (sect->isHidden())
            continue;
        std::fprintf(stderr, "    %s/%s addr=0x%08llX, size=0x%08llX, fileOffset=0x%08llX, type=%d\n",
                     sect->segmentName(), sect->sectionName(), (unsigned long long)sect->address,
                     (unsigned long long)sect->size, (unsigned long long)sect->fileOffset, int(sect->type()));
    }
}

// The result lives in one static buffer, so the next call overwrites it. Copy it before asking for
// a second name, for example when printing two atoms in one message. Names longer than 4095
// characters are cut.
const char* makeName(const ka::Atom& atom) {
    static char buffer[4096];
    switch (atom.symbolTableInclusion()) {
    case ka::Atom::symbolTableNotIn:
    case ka::Atom::symbolTableNotInFinalLinkedImages:
        // Atoms kept out of the final symbol table are shown with their object address to tell
        // them apart: foo at 0x1000 becomes foo@0x00001000.
        std::snprintf(buffer, sizeof(buffer), "%s@0x%08llX", atom.name(),
                      (unsigned long long)atom.objectAddress());
        break;
    default:
        std::snprintf(buffer, sizeof(buffer), "%s", atom.name());
        break;
    }
    return buffer;
}

// The binding says which member of the union u is valid, so it has to be tested before u is read.
// Directly, by-content and indirectly bound targets come back in makeName's shared buffer, while
// the other results are constants or the fixup's own name.
const char* referenceTargetAtomName(ka::Internal& state, const ka::Fixup* ref) {
    switch (ref->binding) {
    case ka::Fixup::bindingNone:
        return "NO BINDING";
    case ka::Fixup::bindingByNameUnbound:
        return ref->u.name;
    case ka::Fixup::bindingByContentBound:
    case ka::Fixup::bindingDirectlyBound:
        return makeName(*ref->u.target);
    case ka::Fixup::bindingsIndirectlyBound:
        // The fixup holds only an index here; the atom is found through the state's binding table.
        return makeName(*state.indirectBindingTable[ref->u.bindingIndex]);
    }
    // Reached when binding holds a value that none of the cases list.
    return "BAD BINDING";
}

//
// Header and link-edit atoms
//

void OutputFile::addLoadCommands(ka::Internal& state) {
    // dispatch hands the lambda a value whose type stands for the architecture, and that type
    // selects the template to create. A false result means no architecture matched, so no atom was
    // made.
    if (!LinkerArchitectures::dispatch(_options.architecture(), [&](auto arch) {
            _headerAndLoadCommandAtom = new HeaderAndLoadCommandsAtom<decltype(arch)>(_options, state, *this);
        }))
        throw "unknown architecture";
    headerAndLoadCommandsSection = state.addAtom(*_headerAndLoadCommandAtom);
}

// Creates one table atom, stores it under its base type and adds it to the state, keeping the
// section that addAtom returns. When the table is not wanted, both members keep the NULL from the
// constructor. Any extra arguments go on to the atom's constructor after the three common ones.
template <typename AtomType, typename AtomBase, typename... Extra>
void OutputFile::addLinkEditAtom(ka::Internal& state, bool wanted, StartsEncoded encoded, AtomBase*& atom,
                                 ka::Internal::FinalSection*& section, Extra... extra) {
    if (!wanted)
        return;
    AtomType* made = new AtomType(_options, state, *this, extra...);
    // The choice is made at compile time because types not derived from LinkEditAtom need not have
    // an _encoded member. For those, the assertion catches a caller that asks for the encoded
    // state. The flag is set before addAtom, so the state receives the atom with it in place.
    if constexpr (std::is_base_of_v<LinkEditAtom, AtomType>)
        made->_encoded = (encoded == StartsEncoded::yes);
    else
        KA_ASSERT(encoded == StartsEncoded::no);
    atom = made;
    section = state.addAtom(*made);
}

template <typename A>
void OutputFile::addLinkEditAtoms(ka::Internal& state) {
    // Gives 8 for an architecture with 64-bit pointers and 4 for one with 32-bit pointers, and is
    // passed to the string pool.
    const unsigned pointerSize = sizeof(typename A::P::uint_t);
    // Of the compressed loader information, all but the bind atom start out
    // encoded, with no content, until their encode() runs.
    const StartsEncoded no = StartsEncoded::no, yes = StartsEncoded::yes;
    addLinkEditAtom<SectionRelocationsAtom<A>>(state, _hasSectionRelocations, no, _sectionsRelocationsAtom,
                                               sectionRelocationsSection);
    addLinkEditAtom<RebaseInfoAtom<A>>(state, _hasVornInfo, yes, _rebasingInfoAtom, rebaseSection);
    addLinkEditAtom<BindingInfoAtom<A>>(state, _hasVornInfo, no, _bindingInfoAtom, bindingSection);
    addLinkEditAtom<WeakBindingInfoAtom<A>>(state, _hasVornInfo, yes, _weakBindingInfoAtom, weakBindingSection);
    addLinkEditAtom<LazyBindingInfoAtom<A>>(state, _hasVornInfo, yes, _lazyBindingInfoAtom, lazyBindingSection);
    addLinkEditAtom<ExportInfoAtom<A>>(state, _hasVornInfo, yes, _exportInfoAtom, exportSection);
    addLinkEditAtom<LocalRelocationsAtom<A>>(state, _hasLocalRelocations, no, _localRelocsAtom,
                                             localRelocationsSection);
    addLinkEditAtom<SplitSegInfoAtom<A>>(state, _hasSplitSegInfo, no, _splitSegInfoAtom, splitSegInfoSection);
    addLinkEditAtom<FunctionStartsAtom<A>>(state, _hasFunctionStartsInfo, no, _functionStartsAtom,
                                           functionStartsSection);
    addLinkEditAtom<DataInCodeAtom<A>>(state, _hasDataInCodeInfo, no, _dataInCodeAtom, dataInCodeSection);
    addLinkEditAtom<DependentDRAtom<A>>(state, _hasDependentDRInfo, no, _dependentDRInfoAtom, dependentDRsSection);
    addLinkEditAtom<SymbolTableAtom<A>>(state, _hasSymbolTable, no, _symbolTableAtom, symbolTableSection);
    addLinkEditAtom<ExternalRelocationsAtom<A>>(state, _hasExternalRelocations, no, _externalRelocsAtom,
                                                externalRelocationsSection);
    addLinkEditAtom<IndirectSymbolTableAtom<A>>(state, _hasSymbolTable, no, _indirectSymbolTableAtom,
                                                indirectSymbolTableSection);
    addLinkEditAtom<StringPoolAtom>(state, _hasSymbolTable, no, _stringPoolAtom, stringPoolSection, pointerSize);
}

// Makes only relocations and symbol tables. The constructor has already turned the loader
// information and section relocations off for this output kind, so they are not asked for here.
// The string pool gets 4 whatever the pointer size.
template <typename A>
void OutputFile::addPreloadLinkEditAtoms(ka::Internal& state) {
    const StartsEncoded no = StartsEncoded::no;
    addLinkEditAtom<LocalRelocationsAtom<A>>(state, _hasLocalRelocations, no, _localRelocsAtom,
                                             localRelocationsSection);
    addLinkEditAtom<ExternalRelocationsAtom<A>>(state, _hasExternalRelocations, no, _externalRelocsAtom,
                                                externalRelocationsSection);
    addLinkEditAtom<IndirectSymbolTableAtom<A>>(state, _hasSymbolTable, no, _indirectSymbolTableAtom,
                                                indirectSymbolTableSection);
    addLinkEditAtom<SymbolTableAtom<A>>(state, _hasSymbolTable, no, _symbolTableAtom, symbolTableSection);
    addLinkEditAtom<StringPoolAtom>(state, _hasSymbolTable, no, _stringPoolAtom, stringPoolSection, 4);
}

void OutputFile::addLinkEdit(ka::Internal& state) {
    if (!LinkerArchitectures::dispatch(_options.architecture(),
                                       [&](auto arch) { addLinkEditAtoms<decltype(arch)>(state); }))
        throw "unknown architecture";
}

void OutputFile::addPreloadLinkEdit(ka::Internal& state) {
    // Has its own message, so a failure here can be told from the one in addLinkEdit.
    if (!LinkerArchitectures::dispatch(_options.architecture(),
                                       [&](auto arch) { addPreloadLinkEditAtoms<decltype(arch)>(state); }))
        throw "architecture not supported for -preload";
}

} // namespace tool
} // namespace ka
