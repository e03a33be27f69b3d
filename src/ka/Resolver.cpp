/*
 * Turns the input files of a link into its final list of atoms, with references bound through
 * slots of one symbol table. Files and atoms arrive through doFile and doAtom, during the first
 * read and whenever a later phase searches the libraries, since those searches are handed the
 * resolver itself; so the atom list, the table and the dead-strip roots can grow in the middle of
 * a phase. resolve() runs the phases in an order they depend on: read, search for missing names,
 * strip, report, coalesce, optimise, then fill the final sections. Link-time optimisation replaces
 * atoms, so it repeats several of the earlier phases on its results.
 */
#include "Resolver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "Architectures.hpp"
#include "Driver.h"
#include "FixupKinds.h"
#include "InputFiles.h"
#include "MachOConstants.hpp"
#include "Options.h"
#include "parsers/lto_file.h"

namespace ka {
namespace tool {

namespace {

// An s shorter than the prefix differs at its terminating zero, where strncmp stops, so no length
// test is needed.
bool startsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

bool endsWith(const char* s, const char* suffix) {
    size_t len = std::strlen(s), slen = std::strlen(suffix);
    // The length test has to come first: for an s shorter than the suffix, s + len - slen would
    // point before the string.
    return len >= slen && std::strcmp(s + len - slen, suffix) == 0;
}

// The last component of a path, for the undefined-symbol report.
const char* pathLeafName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    // The result points into the given path and lives as long as it does. A path without a slash
    // is returned whole.
    return slash != NULL ? slash + 1 : path;
}

// Names in messages; anonymous atoms (literals, pointers) have none.
const char* displayName(const ka::Atom& atom) {
    const char* n = atom.name();
    return n != NULL ? n : "<anonymous>";
}

// The source needs no terminator at len, which lets callers cut a piece out of a longer name. The
// array comes from new[] and is not freed here: the callers below hand it to a section as its
// name.
char* copyString(const char* s, size_t len) {
    char* copy = new char[len + 1];
    std::memcpy(copy, s, len);
    copy[len] = '\0';
    return copy;
}

const ka::Section sDylibTextSection("__TEXT", "__text", ka::Section::typeCode);

} // namespace

//
// The resolver's own atoms.
//

const ka::Section UndefinedProxyAtom::_s_section("__TEXT", "__import", ka::Section::typeImportProxies, true);

// segSectName is the part of name after the prefix. For section$start$__DATA$__mine it is
// __DATA$__mine: the dollar is at index 6, so the segment is __DATA and the section is __mine. The
// last dollar is the one that splits, so a segment name may contain a dollar and a section name
// may not.
SectionBoundaryAtom* SectionBoundaryAtom::makeSectionBoundaryAtom(const char* name, bool start,
                                                                  const char* segSectName) {
    const char* dollar = std::strrchr(segSectName, '$');
    if (dollar == NULL)
        throwf("malformed section$ symbol name: %s", name);
    size_t segLen = size_t(dollar - segSectName);
    // Mach-O keeps a segment name in a field of 16 bytes, so a longer one could not be written to
    // the output.
    if (segLen > 16)
        throwf("malformed section$ symbol name: %s", name);
    const char* segName = copyString(segSectName, segLen);
    const ka::Section* sect = new ka::Section(segName, dollar + 1, ka::Section::typeUnclassified);
    return new SectionBoundaryAtom(name, *sect, start ? ka::Atom::typeSectionStart : ka::Atom::typeSectionEnd);
}

// The name must be longer than six characters plus the suffix, or the unsigned subtraction for
// sectLen would wrap round. makeBoundaryAtom makes sure of that before calling. For
// __DATA__data__begin the length is 19 and the suffix 7, so sectLen is 19 - 6 - 7 = 6 and the
// section is __data.
SectionBoundaryAtom* SectionBoundaryAtom::makeOldSectionBoundaryAtom(const char* name, bool start) {
    // The segment is the first six characters; the section what lies between
    // them and the suffix.
    const size_t suffixLen = std::strlen(start ? "__begin" : "__end");
    const size_t len = std::strlen(name);
    const char* segName = copyString(name, 6);
    size_t sectLen = len - 6 - suffixLen;
    if (sectLen > 16)
        throwf("section name in old-style boundary symbol %s is longer than 16 characters", name);
    const char* sectName = copyString(name + 6, sectLen);
    warning("grandfathering in old symbol '%s' as alias for 'section$%s$%s$%s'", name, start ? "start" : "end",
            segName, sectName);
    const ka::Section* sect = new ka::Section(segName, sectName, ka::Section::typeUnclassified);
    return new SectionBoundaryAtom(name, *sect, start ? ka::Atom::typeSectionStart : ka::Atom::typeSectionEnd);
}

// A segment boundary is expressed as the boundary of an extra section in that segment: the start
// of one typed as first section, or the end of one typed as last section. segName is used as it
// stands, without a copy, and must have 1 to 16 characters.
SegmentBoundaryAtom* SegmentBoundaryAtom::makeSegmentBoundaryAtom(const char* name, bool start,
                                                                  const char* segName) {
    size_t len = std::strlen(segName);
    if (len == 0 || len > 16)
        throwf("malformed segment$ symbol name: %s", name);
    const ka::Section* sect =
        start ? new ka::Section(segName, "__start", ka::Section::typeFirstSection, true)
              : new ka::Section(segName, "__end", ka::Section::typeLastSection, true);
    return new SegmentBoundaryAtom(name, *sect, start ? ka::Atom::typeSectionStart : ka::Atom::typeSectionEnd);
}

SegmentBoundaryAtom* SegmentBoundaryAtom::makeOldSegmentBoundaryAtom(const char* name, bool start) {
    // strnlen keeps the copy inside the string when the whole name is shorter than six characters:
    // __end alone gives a length of 5. For __TEXT__begin the first six characters give __TEXT.
    const char* segName = copyString(name, strnlen(name, 6));
    warning("grandfathering in old symbol '%s' as alias for 'segment$%s$%s'", name, start ? "start" : "end",
            segName);
    const ka::Section* sect =
        start ? new ka::Section(segName, "__start", ka::Section::typeFirstSection, true)
              : new ka::Section(segName, "__end", ka::Section::typeLastSection, true);
    return new SegmentBoundaryAtom(name, *sect, start ? ka::Atom::typeSectionStart : ka::Atom::typeSectionEnd);
}

// The alias takes its section, type and alignment from the target, but it is global and never
// combined, whatever the target is. The follow-on fixup ties it to the target, so that dead
// stripping reaches the target from a live alias. These attributes are a copy made now;
// setFinalAliasOf refreshes them if the target changes later.
AliasAtom::AliasAtom(const ka::Atom& target, const char* nm)
    : ka::Atom(target.section(), target.definition(), ka::Atom::combineNever, ka::Atom::scopeGlobal,
               target.contentType(), target.symbolTableInclusion(), target.dontDeadStrip(), target.isThumb(), true,
               target.alignment()),
      _name(nm), _aliasOf(target), _real(realAtomOf(target)),
      _fixup(0, ka::Fixup::cluster1of1, ka::Fixup::kindFollowOn, &target) {}

// One step is enough for a chain of any length, since each alias stored the end of its chain when
// it was built. If b is an alias of a, and c of b, then c asks b for its _real and gets a. A
// target that is no AliasAtom is its own real atom.
const ka::Atom& AliasAtom::realAtomOf(const ka::Atom& target) {
    const AliasAtom* alias = target.isAlias() ? dynamic_cast<const AliasAtom*>(&target) : NULL;
    return alias != NULL ? alias->_real : target;
}

// Copies from the direct target, not from the end of the chain, so an alias of an alias is right
// only if the nearer one was refreshed first. The method is const, and casts that away, because
// the resolver walks its aliases through const pointers.
void AliasAtom::setFinalAliasOf() const {
    AliasAtom* self = const_cast<AliasAtom*>(this);
    self->copyAttributesFrom(_aliasOf);
}

//
// The resolver.
//

Resolver::Resolver(const Options& opts, InputFiles& inputs, ka::Internal& state)
    : _options(opts), _inputFiles(inputs), _internal(state), _symbolTable(opts, state.indirectBindingTable),
      _haveLLVMObjs(false), _completedInitialObjectFiles(false) {
    // The pairs of each real name, in the order given: the table has the
    // first, each of them the index of the next. Made from the last pair
    // back.
    const std::vector<Options::AliasPair>& pairs = _options.cmdLineAliases();
    _nextAliasPair.assign(pairs.size(), kNoAliasPair);
    // With the pairs a->x, b->y, a->z, the walk enters a at 2 and b at 1. At 0 it finds a already
    // there, so pair 0 gets 2 as its next and the table moves to 0. Following a then gives 0, 2
    // and the end mark, which is the order given. The keys are views of the option strings, not
    // copies.
    for (size_t i = pairs.size(); i-- > 0;) {
        const auto [entry, added] = _aliasPairsByRealName.emplace(std::string_view(pairs[i].realName), uint32_t(i));
        if (!added) {
            _nextAliasPair[i] = entry->second;
            entry->second = uint32_t(i);
        }
    }
}

void Resolver::initializeState() {
    // The facts the resolver establishes for the passes: false until an
    // input shows otherwise (doFile, doAtom).
    _internal.someObjectFileHasThreadLocals = false;
    _internal.someObjectFileHasUnwindInfo = false;
    _internal.hasProxyAtoms = false;
    // Seeding the object constraint from the command line lets doFile weigh even the first object
    // against it. Only the object constraint is seeded here, not the one kept for dylibs.
    if (_options.objcGc())
        _internal.objcObjectConstraint = ka::File::objcConstraintRetainReleaseOrGC;
    else if (_options.objcGcOnly())
        _internal.objcObjectConstraint = ka::File::objcConstraintGC;
    // A starting value. For architectures other than arm, doFile replaces it with the fixed
    // subtype when it meets an object file; for arm it stands.
    _internal.cpuSubType = uint32_t(_options.subArchitecture());
}

void Resolver::buildAtomList() {
    _atoms.reserve(1024);
    _inputFiles.forEachInitialAtom(*this);
    // Marks the end of the first read. Atoms that arrive later come from library searches or are
    // made by the linker: enterAtom then treats duplicates more leniently under dead stripping,
    // and doFile stops predicting the size of the name table.
    _completedInitialObjectFiles = true;
}

// Folds one file's setting into merged. No constraint changes nothing, and the two strict
// settings, GC and retain/release, throw when they meet. doFile keeps separate totals for objects
// and for dylibs, so an object is not compared with a dylib here.
void Resolver::mergeObjcConstraint(ka::File::ObjcConstraint& merged, ka::File::ObjcConstraint fileConstraint,
                                   const ka::File& file, bool dylib) {
    switch (fileConstraint) {
    case ka::File::objcConstraintNone:
        break;
    case ka::File::objcConstraintRetainReleaseOrGC:
        // This setting goes with either strict one, so it may fill an empty total but must not
        // overwrite a strict setting, or a later conflict would go unnoticed.
        if (merged == ka::File::objcConstraintNone)
            merged = ka::File::objcConstraintRetainReleaseOrGC;
        break;
    case ka::File::objcConstraintGC:
        if (merged == ka::File::objcConstraintRetainRelease) {
            if (dylib)
                throwf("%s built with incompatible Garbage Collection settings to link with previous dylibs",
                       file.path());
            throwf("%s built with incompatible Garbage Collection settings to link with previous .o files",
                   file.path());
        }
        merged = ka::File::objcConstraintGC;
        break;
    case ka::File::objcConstraintRetainRelease:
        if (merged == ka::File::objcConstraintGC) {
            if (dylib)
                throwf("%s built with incompatible Garbage Collection settings to link with previous dylibs",
                       file.path());
            throwf("%s built with incompatible Garbage Collection settings to link with previous .o files",
                   file.path());
        }
        // The comparison with merged does not cover the command line. Under -objc_gc the object
        // total starts as retain/release or GC, which does not clash with retain/release, and the
        // dylib total does not start from the options at all.
        if (_options.objcGcOnly()) {
            if (dylib)
                throwf("command line specified -objc_gc_only, but dylib is retain/release based: %s", file.path());
            throwf("command line specified -objc_gc_only, but file is retain/release based: %s", file.path());
        }
        if (_options.objcGc()) {
            if (dylib)
                throwf("command line specified -objc_gc, but dylib is retain/release based: %s", file.path());
            throwf("command line specified -objc_gc, but file is retain/release based: %s", file.path());
        }
        merged = ka::File::objcConstraintRetainRelease;
        break;
    }
}

// Prepares the cache through which slotForName finds slots for the strings of the current file.
// The new generation and the zeroed count are what retire the previous file's entries, as the
// array itself is not cleared. Files other than relocatable objects, and objects without global
// names, start with nothing cached.
void Resolver::startNameSlotCache(const ka::File& file) {
    ++_nameSlotCacheGeneration;
    _nameSlotCacheCount = 0;
    if (file.type() != ka::File::typeRelocatable)
        return;
    size_t count;
    const ka::HashedName* names = static_cast<const ka::relocatable::File&>(file).globalNames(count);
    if (count == 0)
        return;
    // Keeps the preloaded names to at most a third of the array. With 1024 entries and 500 names,
    // 1500 are needed, so the size doubles once to 2048. The array must not start out empty, as
    // doubling zero would never end. Replacing the contents loses nothing, for the old entries
    // belong to an earlier file.
    if (_nameSlotCache.size() < 3 * count) {
        size_t size = _nameSlotCache.size();
        while (size < 3 * count)
            size *= 2;
        _nameSlotCache.assign(size, NameSlotCacheEntry());
    }
    _globalNameSlots.resize(count);
    // The names are looked up in one batch, and the result for names[i] lands in
    // _globalNameSlots[i]. The vector is a member, so its storage is reused from file to file.
    _symbolTable.findExistingSlots(names, count, _globalNameSlots.data());
    for (size_t i = 0; i < count; ++i) {
        // A null entry means that the cache has no place for this name. It is then left out of the
        // cache, which costs speed and not correctness.
        if (NameSlotCacheEntry* entry = nameSlotCacheEntry(names[i].name))
            cacheNameSlot(entry, names[i].name, names[i].hash, _globalNameSlots[i]);
    }
}

// Takes in what concerns a file as a whole, while its atoms come through doAtom. The slot cache is
// renewed first, because it must not answer for the strings of a new file with entries of the last
// one.
void Resolver::doFile(const ka::File& file) {
    startNameSlotCache(file);
    // Only ka::relocatable::File and ka::dylib::File make files of these types.
    if (file.type() == ka::File::typeRelocatable) {
        const ka::relocatable::File* objFile = static_cast<const ka::relocatable::File*>(&file);
        mergeObjcConstraint(_internal.objcObjectConstraint, objFile->objCConstraint(), file, false);

        // These facts move one way only: a single object with thread-locals, unwind info or DWARF
        // sets its flag for the whole link, and a single object that cannot scatter its atoms
        // clears that flag for good.
        if (objFile->debugInfo() == ka::relocatable::File::debugInfoDwarf)
            _internal.someObjectFileHasDwarf = true;
        if (!objFile->canScatterAtoms())
            _internal.allObjectFilesScatterable = false;
        if (objFile->hasThreadLocals())
            _internal.someObjectFileHasThreadLocals = true;
        if (objFile->hasUnwindInfo())
            _internal.someObjectFileHasUnwindInfo = true;

        // The command line's objects tend to be alike: the names those seen
        // so far bind atoms to tell how large the name table will get (the
        // names they refer to are mostly bound in later files). An eighth
        // more, so that a table sized for that many rarely grows again.
        if (!_completedInitialObjectFiles) {
            // If 10 objects have bound 2000 names and the command line has 100 input files, the
            // table is told to expect 2000 * 100 / 10 = 20000, and with an eighth more, 22500.
            // Multiplying before dividing keeps the integer result close. The first object has
            // nothing to go by, and the test also avoids dividing by zero.
            if (_objectFilesSeen != 0)
                _symbolTable.expectNames(_namesBoundSeen * _options.inputFiles().size() / _objectFilesSeen * 9 / 8);
            ++_objectFilesSeen;
        }

        // The x86 architectures have one subtype; an ARM object names its
        // variant, which must be the link's.
        LinkerArchitectures::dispatch(_options.architecture(), [&](auto arch) {
            using A = decltype(arch);
            // The branch is chosen at compile time, so ArchFacts<arm> needs no single cpuSubType
            // for this lambda to compile.
            if constexpr (!std::is_same_v<A, arm>) {
                _internal.cpuSubType = ArchFacts<A>::cpuSubType;
            } else {
                const uint32_t fileSubType = file.cpuSubType();
                const uint32_t linkSubType = uint32_t(_options.subArchitecture());
                // A link for subtype 0 with the force option accepts any object. Otherwise a
                // differing object of subtype 0 only draws a warning, and another subtype fails
                // the link unless mismatches are allowed.
                if (fileSubType != linkSubType && !(linkSubType == 0 && _options.forceCpuSubtypeAll())) {
                    if (fileSubType == 0)
                        warning("CPU_SUBTYPE_ARM_ALL subtype is deprecated: %s", file.path());
                    else if (!_options.allowSubTypeMismatches())
                        throwf("object file %s was built for different arm sub-type (%d) than link command line (%d)",
                               file.path(), int(fileSubType), int(linkSubType));
                }
            }
        });
    }

    if (file.type() == ka::File::typeDylib)
        mergeObjcConstraint(_internal.objcDylibConstraint, file.objCConstraint(), file, true);
}

// enterAtom comes first, so that the atom stands in the list and the table before its aliases do.
// It returns true only for a named atom visible outside its translation unit; makeAliasAtoms
// therefore gets a name it can look up, and local or anonymous atoms get no aliases.
void Resolver::doAtom(const ka::Atom& atom) {
    if (enterAtom(atom) && !_aliasPairsByRealName.empty())
        makeAliasAtoms(atom);
    finishAtom(atom, atom.name());
}

// The order inside matters: the export rules may change the scope, and both the symbol table and
// the test for a translation-unit scope below must see the scope that results. The atom joins
// _atoms in any case, also when it turns out to be a duplicate.
bool Resolver::enterAtom(const ka::Atom& atom) {
    _atoms.push_back(&atom);
    if (atom.definition() == ka::Atom::definitionProxy)
        _internal.hasProxyAtoms = true;
    ka::Atom& mutableAtom = const_cast<ka::Atom&>(atom);
    const char* name = atom.name();

    // Export rules. Anonymous atoms (literals, pointers) have no name to match.
    if (name != NULL &&
        (_options.exportMode() != Options::kExportDefault || !_options.reExportedSymbols().empty())) {
        switch (atom.scope()) {
        case ka::Atom::scopeLinkageUnit:
            // A hidden atom on the export list is not simply made global. Only an import from a
            // dylib can be raised, and only where re-exporting is possible; an ordinary hidden
            // definition stays hidden with a warning, and relocatable output refuses outright.
            if (_options.exportMode() == Options::kExportList && _options.shouldExport(name)) {
                if (_options.outputKind() == Options::kObjectFile)
                    throwf("cannot export hidden symbol %s", name);
                if (atom.section().type() == ka::Section::typeObjC1Classes) {
                    // Objective-C 1 class names are exported by the runtime's own rules.
                } else if (atom.definition() == ka::Atom::definitionProxy) {
                    if (_options.canReExportSymbols()) {
                        mutableAtom.setScope(ka::Atom::scopeGlobal);
                    } else if (_options.outputKind() == Options::kDynamicLibrary) {
                        if (atom.file() != NULL)
                            warning("target OS does not support re-exporting symbol %s from %s\n",
                                    _options.demangleSymbol(name), atom.file()->path());
                        else
                            warning("target OS does not support re-exporting symbol %s\n",
                                    _options.demangleSymbol(name));
                    }
                } else {
                    if (atom.file() != NULL)
                        warning("cannot export hidden symbol %s from %s", _options.demangleSymbol(name),
                                atom.file()->path());
                    else
                        warning("cannot export hidden symbol %s", _options.demangleSymbol(name));
                }
            } else if (_options.shouldReExport(name) && _options.canReExportSymbols()) {
                if (atom.definition() == ka::Atom::definitionProxy)
                    mutableAtom.setScope(ka::Atom::scopeGlobal);
                else
                    throwf("requested re-export symbol %s is not from a dylib, but from %s\n",
                           _options.demangleSymbol(name), ka::pathOf(&atom));
            }
            break;
        case ka::Atom::scopeGlobal:
            // Narrowing the scope takes the name out of the exports, but it still resolves
            // references from other files of this link, because the atom is entered in the symbol
            // table below all the same.
            if (!_options.shouldExport(name))
                mutableAtom.setScope(ka::Atom::scopeLinkageUnit);
            if (_options.canReExportSymbols() && _options.shouldReExport(name))
                throwf("requested re-export symbol %s is not from a dylib, but from %s\n",
                       _options.demangleSymbol(name), ka::pathOf(&atom));
            break;
        default:
            break;
        }
    }

    // Local labels are kept in the symbol table of static executables.
    if (atom.symbolTableInclusion() == ka::Atom::symbolTableNotInFinalLinkedImages && name != NULL &&
        name[0] == 'l' && !startsWith(name, "ltmp") && _options.outputKind() == Options::kStaticExecutable)
        mutableAtom.setSymbolTableInclusion(ka::Atom::symbolTableIn);

    if (atom.scope() != ka::Atom::scopeTranslationUnit) {
        const ka::Atom::Combine combine = atom.combine();
        // Under dead stripping, a duplicate that comes in after the first read is passed to the
        // table as one to ignore for now. Duplicates among the files of the first read are not
        // treated so, and neither are later ones without dead stripping.
        const bool ignoreDuplicates = _options.deadStrip() && _completedInitialObjectFiles;
        // Atoms that coalesce by content or by references are not found by name, even if they have
        // one, so they take the general path together with anonymous atoms. The others go straight
        // to the slot of their name.
        if (combine != ka::Atom::combineByNameAndContent && combine != ka::Atom::combineByNameAndReferences &&
            name != NULL) {
            // Counts bound names for the estimate doFile makes before the next object.
            ++_namesBoundSeen;
            // The file's references through the same string find the slot here.
            const SymbolTable::IndirectBindingSlot slot = slotForName(name, [&atom] { return atom.nameHash(); });
            _symbolTable.addToNameSlot(atom, ignoreDuplicates, slot);
        } else {
            _symbolTable.add(atom, ignoreDuplicates);
        }
        return name != NULL;
    }
    return false;
}

void Resolver::makeAliasAtoms(const ka::Atom& atom) {
    // Each alias atom is handled as doAtom handles an atom, and gets alias
    // atoms of its own in turn: entered right after the atom it stands for,
    // pairs in the order given, and finished once its own aliases are. The
    // atoms whose pairs are still being walked are kept on a stack of their
    // own, so that a long chain of aliases takes no call stack.
    struct Pending {
        const ka::Atom* atom;
        uint32_t nextPair;
    };
    // With the pairs a->x, a->y and x->z, entering a leads to x, then to z, the alias of x. Then z
    // and x are finished, and y is made from the second pair of a. The list reads a, x, z, y, and
    // a itself is finished last, by doAtom.
    std::vector<Pending> pending = {{&atom, firstAliasPair(atom.name())}};
    while (!pending.empty()) {
        const uint32_t pair = pending.back().nextPair;
        if (pair == kNoAliasPair) {
            const ka::Atom* done = pending.back().atom;
            pending.pop_back();
            // The first atom is finished by doAtom.
            if (!pending.empty())
                finishAtom(*done, done->name());
            continue;
        }
        // The frame moves on to its next pair before anything is pushed: push_back may move the
        // stack's storage, and when this frame comes back to the top it must not take the same
        // pair again.
        pending.back().nextPair = _nextAliasPair[pair];
        const char* aliasName = _options.cmdLineAliases()[pair].alias;
        // A name no input defines, left for lookup at run time, has no
        // import that an image could bind the alias to.
        if (pending.back().atom->definition() == ka::Atom::definitionProxy && pending.back().atom->file() == NULL &&
            _options.outputKind() != Options::kObjectFile)
            throwf("alias %s -> %s: %s is not defined in the link, only left for lookup at run time",
                   pending.back().atom->name(), aliasName, pending.back().atom->name());
        AliasAtom* alias = new AliasAtom(*pending.back().atom, aliasName);
        _aliasAtoms.push_back(alias);
        if (enterAtom(*alias))
            pending.push_back({alias, firstAliasPair(aliasName)});
        else
            finishAtom(*alias, aliasName);
    }
}

// Returns kNoAliasPair for a name that is not the real name of a pair. realName must not be null,
// since a string_view is built from it. Further pairs of the same name follow through
// _nextAliasPair.
uint32_t Resolver::firstAliasPair(const char* realName) const {
    const auto found = _aliasPairsByRealName.find(std::string_view(realName));
    return found != _aliasPairsByRealName.end() ? found->second : kNoAliasPair;
}

// The second half of doAtom. It reads the scope only after enterAtom has applied the export rules,
// so a global hidden by them no longer counts as an exported root here.
void Resolver::finishAtom(const ka::Atom& atom, const char* name) {
    convertReferencesToIndirect(atom);

    // Once set, the flag stays set. It makes checkUndefines and part of the stripping wait until
    // the bitcode has been compiled.
    if (atom.contentType() == ka::Atom::typeTempLTO)
        _haveLLVMObjs = true;

    // An atom marked against stripping is a root whatever its scope. An exported global is one
    // only if the options treat all globals as roots or the export restriction uses wildcards;
    // otherwise it lives only if something reaches it.
    if (_options.deadStrip()) {
        if (atom.dontDeadStrip())
            addDeadStripRoot(&atom);
        else if (atom.scope() == ka::Atom::scopeGlobal && name != NULL && _options.shouldExport(name) &&
                 (_options.hasWildCardExportRestrictList() || _options.allGlobalsAreDeadStripRoots()))
            addDeadStripRoot(&atom);
    }
}

// The set refuses repeats and the vector keeps the order of arrival. The order makes the marking
// repeatable, and the vector lets deadStripOptimize go on by index while new roots are appended.
void Resolver::addDeadStripRoot(const ka::Atom* atom) {
    if (_deadStripRootSet.insert(atom).second)
        _deadStripRoots.push_back(atom);
}

// Equal literals share a slot, so the slot found may already hold an equal atom of another file
// instead of this target. That is how the reference ends up at the surviving copy. Only the slot
// is wanted, and existing is there because the calls ask for it.
SymbolTable::IndirectBindingSlot Resolver::slotForContentReference(ka::Fixup* fit) {
    const ka::Atom* target = fit->u.target;
    const ka::Atom* existing;
    switch (target->combine()) {
    case ka::Atom::combineByNameAndContent:
        return _symbolTable.findSlotForContent(target, &existing);
    case ka::Atom::combineByNameAndReferences:
        return _symbolTable.findSlotForReferences(target, &existing);
    default:
        // The object reader binds by content only to literals and pointers that
        // coalesce by content, unless the object is damaged (a non-lazy
        // pointer with no symbol where its file wants a named one).
        if (target->file() != NULL)
            throwf("malformed object %s: %s in %s,%s is referenced by its content but does not coalesce by content",
                   target->file()->path(), target->name() != NULL ? target->name() : "an atom",
                   target->section().segmentName(), target->section().sectionName());
        // A target that belongs to no file cannot be blamed on a damaged object, so this is an
        // internal error.
        KA_ASSERT_MSG(0, "wrong combine type for bind by content");
        return 0;
    }
}

// binding tells which member of u is to be read, so the two change together. The slot is worked
// out from u.name or u.target before the call, because neither is to be read from the fixup
// afterwards.
static void bindToSlot(ka::Fixup* fit, uint32_t slot) {
    fit->binding = ka::Fixup::bindingsIndirectlyBound;
    fit->u.addend = 0;
    fit->u.bindingIndex = slot;
}

void Resolver::convertReferencesToIndirect(const ka::Atom& atom) {
    // The kinds seen, so that a pass looking for kinds no atom has can skip
    // the atoms walked here.
    // Kinds below 64 (all that the enumeration has but a dozen) are gathered
    // in a register.
    uint64_t lowKinds = 0;
    uint64_t kinds[4] = {0, 0, 0, 0};
    // A final image drops dtrace references here instead of giving their names a slot, so they
    // cannot turn up as undefined symbols. Relocatable output keeps them for a later link.
    const bool dropDtraceReferences = _options.outputKind() != Options::kObjectFile;
    for (ka::Fixup* fit = atom.fixupsBegin(), *end = atom.fixupsEnd(); fit != end; ++fit) {
        const unsigned kind = fit->kind;
        // A kind of 70 sets bit 6 of kinds[1], since 70 is 64 + 6. The four words hold kinds up to
        // 255.
        if (kind < 64)
            lowKinds |= uint64_t(1) << kind;
        else
            kinds[kind / 64] |= uint64_t(1) << (kind % 64);
        switch (fit->binding) {
        case ka::Fixup::bindingByNameUnbound:
            if (dropDtraceReferences && fixupKindHas(fit->kind, FixupKindProperties::kDtrace))
                fit->binding = ka::Fixup::bindingNone;
            else
                bindToSlot(fit, slotForName(fit->u.name));
            break;
        case ka::Fixup::bindingByContentBound:
            bindToSlot(fit, slotForContentReference(fit));
            break;
        // References already bound to a slot or directly to an atom are left as they are. This
        // lets linkTimeOptimize run the same conversion again over atoms that went through it
        // before.
        default:
            break;
        }
    }
    kinds[0] |= lowKinds;
    // The words are merged with those of the atoms walked before, so a bit means that at least one
    // atom had the kind when it was walked. Bits are not taken back when that atom is later
    // stripped.
    for (unsigned i = 0; i < 4; ++i)
        _internal.notedFixupKinds[i] |= kinds[i];
    const_cast<ka::Atom&>(atom).setFixupKindsNoted();
}

// Asking for the slot is the whole effect: the table then knows the name with nothing bound to it,
// and the first round of resolveUndefines searches for it. So this must run before
// resolveUndefines.
void Resolver::addInitialUndefines() {
    for (const char* name : _options.initialUndefines())
        _symbolTable.findSlotForName(name);
}

// Each helper starts as NULL and is filled in only if this kind of output uses it;
// deadStripOptimize makes a root of those that are not NULL. hasName is asked before
// findSlotForName, so that a helper nobody defines does not become one more undefined name.
void Resolver::fillInHelpersInInternalState() {
    const Options::OutputKind kind = _options.outputKind();
    const bool dynamicOutput = kind == Options::kDynamicExecutable || kind == Options::kDynamicLibrary ||
                               kind == Options::kBundle;

    _internal.classicBindingHelper = NULL;
    if (dynamicOutput && !_options.makeCompressedVornInfo() && _symbolTable.hasName("vorn_stub_binding_helper"))
        _internal.classicBindingHelper =
            _symbolTable.indirectAtom(_symbolTable.findSlotForName("vorn_stub_binding_helper"));

    _internal.lazyBindingHelper = NULL;
    if (_options.usesLazyDylibs()) {
        if (!_symbolTable.hasName("vorn_lazy_dylib_stub_binding_helper"))
            throw "symbol vorn_lazy_dylib_stub_binding_helper not defined (usually in lazydylib1.o)";
        _internal.lazyBindingHelper =
            _symbolTable.indirectAtom(_symbolTable.findSlotForName("vorn_lazy_dylib_stub_binding_helper"));
    }

    _internal.compressedFastBinderProxy = NULL;
    if (dynamicOutput && _options.makeCompressedVornInfo()) {
        // Only the dylibs are searched for the binder, not the archives.
        if (!_symbolTable.hasName("vorn_stub_binder"))
            _inputFiles.searchLibraries("vorn_stub_binder", true, false, false, *this);
        if (_symbolTable.hasName("vorn_stub_binder")) {
            _internal.compressedFastBinderProxy =
                _symbolTable.indirectAtom(_symbolTable.findSlotForName("vorn_stub_binder"));
        } else if (_options.undefinedTreatment() != Options::kUndefinedError) {
            // Where undefined names are tolerated, a proxy stands in for the missing binder.
            // doAtom enters it like an input atom, so it also reaches the symbol table and the
            // atom list. If undefined names are errors, the pointer stays NULL.
            UndefinedProxyAtom* proxy = new UndefinedProxyAtom("vorn_stub_binder");
            _internal.compressedFastBinderProxy = proxy;
            doAtom(*proxy);
        }
    }
}

// Makes the atom for a name that asks for the start or end of a section or segment, and does
// nothing for other names, which stay undefined. The offsets skip the prefix: section$start$ and
// segment$start$ have 14 characters, the two end forms 12. Another name that begins with section$
// or segment$ is not tried as an old-style name.
void Resolver::makeBoundaryAtom(const char* name) {
    if (startsWith(name, "section$start$"))
        doAtom(*SectionBoundaryAtom::makeSectionBoundaryAtom(name, true, name + 14));
    else if (startsWith(name, "section$end$"))
        doAtom(*SectionBoundaryAtom::makeSectionBoundaryAtom(name, false, name + 12));
    else if (startsWith(name, "segment$start$"))
        doAtom(*SegmentBoundaryAtom::makeSegmentBoundaryAtom(name, true, name + 14));
    else if (startsWith(name, "segment$end$"))
        doAtom(*SegmentBoundaryAtom::makeSegmentBoundaryAtom(name, false, name + 12));
    else if (startsWith(name, "section$") || startsWith(name, "segment$"))
        return;
    else if (_options.outputKind() == Options::kPreload) {
        // The old style has no separators, so length decides between the forms: six characters for
        // the segment plus seven for __begin make 13. __TEXT__begin has exactly 13 and means the
        // segment, while __DATA__bss__begin has 18 and means the section __bss. With __end, which
        // has five, the limit is 11.
        if (endsWith(name, "__begin")) {
            if (std::strlen(name) > 13)
                doAtom(*SectionBoundaryAtom::makeOldSectionBoundaryAtom(name, true));
            else
                doAtom(*SegmentBoundaryAtom::makeOldSegmentBoundaryAtom(name, true));
        } else if (endsWith(name, "__end")) {
            if (std::strlen(name) > 11)
                doAtom(*SectionBoundaryAtom::makeOldSectionBoundaryAtom(name, false));
            else
                doAtom(*SegmentBoundaryAtom::makeOldSegmentBoundaryAtom(name, false));
        }
    }
}

// Repeats until a round adds no slot to the table, as an archive member that defines one name may
// refer to new ones. With 100 slots at first and 130 after the first round, the second looks only
// at those from 100 on; if it adds none, the loop ends.
void Resolver::resolveUndefines() {
    // Each round looks only at names whose slots are new since the previous
    // round, and at tentative definitions not searched for yet: a library
    // that did not settle a name will not settle it later.
    uint32_t firstNewSlot = 0;
    size_t tentativesSearched = 0;
    uint32_t slotsAtStart = 0;
    bool firstRound = true;
    // The first round runs even if the table has no slots, when the two counts would be equal from
    // the start.
    while (firstRound || slotsAtStart != _symbolTable.slotCount()) {
        firstRound = false;
        slotsAtStart = _symbolTable.slotCount();

        std::vector<const char*> undefineNames;
        _symbolTable.undefines(undefineNames, firstNewSlot);
        firstNewSlot = slotsAtStart;
        for (const char* name : undefineNames) {
            // The list was taken before the searches. A member loaded for an earlier name may have
            // defined this one as well.
            if (_symbolTable.hasName(name))
                continue;
            _inputFiles.searchLibraries(name, true, true, false, *this);
            // Relocatable output leaves boundary names undefined, since the sections they measure
            // are not final before a later link.
            if (_symbolTable.hasName(name) || _options.outputKind() == Options::kObjectFile)
                continue;
            makeBoundaryAtom(name);
        }

        if (_symbolTable.hasGlobalTentatives()) {
            std::vector<const char*> tentativeNames;
            _symbolTable.tentativeDefs(tentativeNames, tentativesSearched);
            // The mark is set before the searches, so that a tentative definition they bring in
            // counts as new in the next round.
            tentativesSearched = _symbolTable.tentativeDefsSeen();
            for (const char* name : tentativeNames) {
                // The slot is read afresh, because a search for an earlier name may already have
                // put a real definition in place of the common symbol. Dylibs are asked only if
                // the commons mode says so.
                const ka::Atom* curAtom = _symbolTable.indirectAtom(_symbolTable.findSlotForName(name));
                KA_ASSERT(curAtom != NULL);
                if (curAtom->definition() == ka::Atom::definitionTentative)
                    _inputFiles.searchLibraries(name, _options.commonsMode() == Options::kCommonsUseDylibs, true,
                                                true, *this);
            }
        }
    }

    proxyAllowedUndefines(false);
}

// Gives undefined names a proxy atom, which binds their slots and so keeps them from being
// undefined later. The first part covers all names when the options or relocatable output tolerate
// that, the second only names allowed one by one. With stillReported the slots are remembered, so
// that the names can be listed although they are bound.
void Resolver::proxyAllowedUndefines(bool stillReported) {
    if (_options.undefinedTreatment() != Options::kUndefinedError ||
        _options.outputKind() == Options::kObjectFile) {
        std::vector<const char*> undefineNames;
        _symbolTable.undefines(undefineNames);
        // The names of -alias pairs come after the others: the alias atoms
        // of their real names' proxies bind them, and a name bound by then
        // gets no proxy of its own.
        std::unordered_set<std::string_view> aliasNames;
        if (!_aliasPairsByRealName.empty()) {
            for (const Options::AliasPair& pair : _options.cmdLineAliases())
                aliasNames.insert(pair.alias);
            // In relocatable output with the pair _a -> _b and neither defined, the proxy of _a
            // comes first. doAtom then makes the alias _b, and the loop below finds its slot
            // taken. The stable form keeps the order within both groups.
            std::stable_partition(undefineNames.begin(), undefineNames.end(),
                                  [&](const char* name) { return aliasNames.count(name) == 0; });
        }
        for (const char* name : undefineNames) {
            if (!aliasNames.empty() && _symbolTable.indirectAtom(_symbolTable.findSlotForName(name)) != NULL)
                continue;
            doAtom(*new UndefinedProxyAtom(name));
            if (stillReported)
                _reportedProxySlots.insert(_symbolTable.findSlotForName(name));
        }
    }

    // The table is asked again, as names that got a proxy above are no longer undefined. A name
    // not on the allowed list gets none and is left for checkUndefines.
    if (!_options.allowedUndefinedSymbols().empty()) {
        std::vector<const char*> undefineNames;
        _symbolTable.undefines(undefineNames);
        for (const char* name : undefineNames) {
            if (_options.allowedUndefined(name))
                doAtom(*new UndefinedProxyAtom(name));
        }
    }
}

// Returns NULL if this kind of output has no entry, or a dylib has no init function. A symbol that
// is named but not found throws, so callers need to tell only these two outcomes apart.
const ka::Atom* Resolver::entryPoint(bool searchArchives) {
    const char* symbolName = NULL;
    bool makingDylib = false;
    switch (_options.outputKind()) {
    case Options::kDynamicExecutable:
    case Options::kStaticExecutable:
    case Options::kDynamicLinker:
    case Options::kPreload:
        symbolName = _options.entryName();
        break;
    case Options::kDynamicLibrary:
        symbolName = _options.initFunctionName();
        makingDylib = true;
        break;
    default:
        break;
    }
    if (symbolName == NULL)
        return NULL;

    SymbolTable::IndirectBindingSlot slot = _symbolTable.findSlotForName(symbolName);
    // A slot keeps its number when an atom is bound to it, so the one found before the search is
    // simply read again afterwards. Only archives are searched, as an entry point has to be part
    // of the output.
    if (_symbolTable.indirectAtom(slot) == NULL && searchArchives)
        _inputFiles.searchLibraries(symbolName, false, true, false, *this);
    const ka::Atom* atom = _symbolTable.indirectAtom(slot);
    if (atom == NULL) {
        if (std::strcmp(symbolName, "start") == 0)
            throwf("entry point (%s) undefined.  Usually in crt1.o", symbolName);
        throwf("entry point (%s) undefined.", symbolName);
    }
    if (makingDylib && atom->definition() == ka::Atom::definitionProxy)
        throwf("-init function (%s) found in linked dylib, must be in dylib being linked", symbolName);
    return atom;
}

// The chain runs from the direct referer back to the root, and the indentation grows by two spaces
// with each step, so the reader follows the reasons from the atom outwards.
void Resolver::printWhyLive(const ka::Atom& atom, const WhyLiveBackChain* chain) const {
    std::fprintf(stderr, "%s from %s\n", displayName(atom), ka::pathOf(&atom));
    int depth = 1;
    for (const WhyLiveBackChain* p = chain; p != NULL; p = p->previous, ++depth) {
        for (int i = 0; i < depth; ++i)
            std::fputs("  ", stderr);
        std::fprintf(stderr, "%s from %s\n", displayName(*p->referer), ka::pathOf(p->referer));
    }
}

void Resolver::markLive(const ka::Atom& root, WhyLiveBackChain* rootChain) {
    // Marking follows references and follow-on chains, which can be as long
    // as a section, so it keeps its own stack instead of recursing. Each
    // frame is one marked atom with its chain link and its next fixup; the
    // order of visits is that of a depth-first walk.
    struct Frame {
        const ka::Atom* atom;
        WhyLiveBackChain* chain;
        ka::Fixup* next;
        ka::Fixup* end;
    };
    std::vector<Frame> stack;
    std::vector<WhyLiveBackChain*> links;

    auto visit = [&](const ka::Atom& atom, WhyLiveBackChain* chain) {
        // This comes before the test for live atoms, so a watched atom is explained for each
        // reference that reaches it, not just for the one that made it live.
        if (chain->referer != NULL && atom.name() != NULL && _options.printWhyLive(atom.name()))
            printWhyLive(atom, chain);
        if (atom.live())
            return;
        // Marked before its fixups are followed, which is what ends the walk when atoms refer to
        // each other in a circle.
        const_cast<ka::Atom&>(atom).setLive(true);
        // Links are allocated one by one because later links point to them, and the frames of the
        // stack move when the vector grows. They are freed together once the walk is over.
        WhyLiveBackChain* link = new WhyLiveBackChain{chain, &atom};
        links.push_back(link);
        stack.push_back(Frame{&atom, link, atom.fixupsBegin(), atom.fixupsEnd()});
    };

    visit(root, rootChain);
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.end) {
            stack.pop_back();
            continue;
        }
        // The fields are copied out now: visit may push a frame and move the stack, after which
        // the reference to this frame must not be used.
        ka::Fixup* fit = frame.next++;
        const ka::Atom* atom = frame.atom;
        WhyLiveBackChain* chain = frame.chain;
        // Reference kinds without this property do not keep their target alive.
        if (!fixupKindHas(fit->kind, FixupKindProperties::kFollowedByDeadStripping))
            continue;
        switch (fit->binding) {
        case ka::Fixup::bindingByContentBound:
            bindToSlot(fit, slotForContentReference(fit));
            break;
        case ka::Fixup::bindingDirectlyBound:
            visit(*fit->u.target, chain);
            continue;
        case ka::Fixup::bindingByNameUnbound:
            bindToSlot(fit, _symbolTable.findSlotForName(fit->u.name));
            break;
        case ka::Fixup::bindingsIndirectlyBound:
            break;
        default:
            KA_ASSERT_MSG(0, "bad binding during dead stripping");
        }
        const uint32_t slot = fit->u.bindingIndex;
        const ka::Atom* target = _symbolTable.indirectAtom(slot);
        // Nothing has defined the name yet, so the libraries are tried now, on behalf of a live
        // reference. Atoms loaded by this pass through doAtom and may add dead-strip roots, which
        // deadStripOptimize picks up.
        if (target == NULL) {
            _inputFiles.searchLibraries(_symbolTable.indirectName(slot), true, true, false, *this);
            target = _symbolTable.indirectAtom(slot);
        }
        if (target != NULL) {
            // A library's definition may take the place of a common symbol, so the slot is read
            // again after the search. Visiting the old target would keep the wrong atom alive.
            if (target->definition() == ka::Atom::definitionTentative) {
                _inputFiles.searchLibraries(target->name(), _options.commonsMode() == Options::kCommonsUseDylibs,
                                            true, true, *this);
                target = _symbolTable.indirectAtom(slot);
            }
            visit(*target, chain);
        } else {
            _atomsWithUnresolvedReferences.push_back(atom);
        }
    }
    for (WhyLiveBackChain* link : links)
        delete link;
}

// Collects the roots, marks what they reach and drops the rest of the list. force says that
// optimisation is over; without it a link with bitcode keeps or sets aside some unreached atoms,
// since the generated code may still need them.
void Resolver::deadStripOptimize(bool force) {
    if (!_options.deadStrip())
        return;

    if (const ka::Atom* entry = entryPoint(true))
        addDeadStripRoot(entry);
    for (const char* name : _options.initialUndefines()) {
        SymbolTable::IndirectBindingSlot slot = _symbolTable.findSlotForName(name);
        // Unlike undefined names in resolveUndefines, these are looked for in archives only. A
        // name that is still missing yields no root and is left to checkUndefines.
        if (_symbolTable.indirectAtom(slot) == NULL)
            _inputFiles.searchLibraries(name, false, true, false, *this);
        if (const ka::Atom* atom = _symbolTable.indirectAtom(slot))
            addDeadStripRoot(atom);
    }
    if (_internal.classicBindingHelper != NULL)
        addDeadStripRoot(_internal.classicBindingHelper);
    if (_internal.compressedFastBinderProxy != NULL)
        addDeadStripRoot(_internal.compressedFastBinderProxy);
    if (_internal.lazyBindingHelper != NULL)
        addDeadStripRoot(_internal.lazyBindingHelper);
    for (const ka::Atom* atom : _atoms) {
        if (atom->dontDeadStrip()) {
            // Marking skips atoms that are already live and would not follow their references.
            // Clearing the flag makes the walk enter them like other roots.
            const_cast<ka::Atom*>(atom)->setLive(false);
            addDeadStripRoot(atom);
        }
    }

    // Roots found while marking (loaded from archives) are marked too.
    for (size_t i = 0; i < _deadStripRoots.size(); ++i) {
        const ka::Atom* root = _deadStripRoots[i];
        WhyLiveBackChain rootChain{NULL, root};
        markLive(*root, &rootChain);
    }

    if (_haveLLVMObjs && !force) {
        // Mergeable literals and pointers stay until after optimisation.
        // The code generated from bitcode may call what nothing calls yet (a
        // struct copy becomes a call to memcpy), so the other atoms of the
        // link's own that leave the list here are kept aside: the marking
        // after optimisation brings back those it reaches. Bitcode
        // placeholders come back through the optimiser instead.
        size_t kept = 0;
        // The list is packed in place: kept never runs ahead of the atom being read, so no unread
        // entry is overwritten, and the order is preserved.
        for (const ka::Atom* atom : _atoms) {
            if (!NotLive()(atom) ||
                (atom->combine() != ka::Atom::combineNever && atom->combine() != ka::Atom::combineByName))
                _atoms[kept++] = atom;
            else if (atom->contentType() != ka::Atom::typeTempLTO)
                _atomsStrippedBeforeOptimisation.push_back(atom);
        }
        _atoms.resize(kept);
    } else {
        _atoms.erase(std::remove_if(_atoms.begin(), _atoms.end(), NotLive()), _atoms.end());
        if (force) {
            // After optimisation: the atoms set aside that the generated code
            // reaches join the end of the list, in the order they first came.
            for (const ka::Atom* atom : _atomsStrippedBeforeOptimisation) {
                // An atom that lost its name to another definition in the meantime stays out, even
                // if it is marked live.
                if (atom->live() && !atom->coalescedAway())
                    _atoms.push_back(atom);
            }
            _atomsStrippedBeforeOptimisation.clear();
        }
    }
}

namespace {

// Names in first-seen order without repeats.
class NameCollector {
public:
    // Returns true only the first time, which remainingUndefines uses to print a name once. The
    // collector holds the pointers, not copies, so the strings must outlive it.
    bool add(const char* name) {
        if (!_seen.insert(name).second)
            return false;
        _names.push_back(name);
        return true;
    }
    std::vector<const char*>& names() { return _names; }

private:
    std::unordered_set<const char*, SymbolTable::CStringHash, SymbolTable::CStringEquals> _seen{100};
    std::vector<const char*> _names;
};

} // namespace

// Lists only what live atoms refer to, so a missing name used by stripped code alone does not fail
// the link. It needs the marks left by deadStripOptimize.
void Resolver::liveUndefines(std::vector<const char*>& undefs) {
    NameCollector collector;
    for (const ka::Atom* atom : _atoms) {
        if (!atom->live())
            continue;
        for (ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
            KA_ASSERT_MSG(fit->binding != ka::Fixup::bindingByNameUnbound, "should not be by-name this late");
            if (fit->binding == ka::Fixup::bindingsIndirectlyBound && reportedUndefined(fit->u.bindingIndex))
                collector.add(_symbolTable.indirectName(fit->u.bindingIndex));
        }
    }
    // No atom has to refer to a name given with -u, so the walk over the references can miss it.
    for (const char* name : _options.initialUndefines()) {
        if (!_symbolTable.hasName(name))
            collector.add(name);
    }
    // Reported in name order, as without dead stripping.
    std::sort(collector.names().begin(), collector.names().end(),
              [](const char* l, const char* r) { return std::strcmp(l, r) < 0; });
    undefs.insert(undefs.end(), collector.names().begin(), collector.names().end());
}

// Used after optimisation without dead stripping. It walks the references in the current list,
// since the table may still have slots for names that only replaced bitcode atoms asked for. Each
// name is also printed as it is found.
void Resolver::remainingUndefines(std::vector<const char*>& undefs) {
    NameCollector collector;
    for (const ka::Atom* atom : _atoms) {
        for (ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
            KA_ASSERT_MSG(fit->binding != ka::Fixup::bindingByNameUnbound, "should not be by-name this late");
            if (fit->binding == ka::Fixup::bindingsIndirectlyBound && reportedUndefined(fit->u.bindingIndex)) {
                const char* name = _symbolTable.indirectName(fit->u.bindingIndex);
                if (collector.add(name))
                    std::fprintf(stderr, "undef: %s\n", name);
            }
        }
    }
    for (const char* name : _options.initialUndefines()) {
        if (!_symbolTable.hasName(name) && collector.add(name))
            std::fprintf(stderr, "undef: %s\n", name);
    }
    undefs.insert(undefs.end(), collector.names().begin(), collector.names().end());
}

// Prints users of one slot until it has counted seven and returns whether it printed any. The
// false result is what makes checkUndefines look for a command line option as the reason.
bool Resolver::printReferencedBy(const char* name, SymbolTable::IndirectBindingSlot slot) {
    unsigned foundReferenceCount = 0;
    // Equal non-lazy pointers of several files share one slot, and the
    // pointers coalesced away are still in the list: list the users of each
    // pointer slot once.
    std::unordered_set<SymbolTable::IndirectBindingSlot> pointerSlotsListed;
    for (const ka::Atom* atom : _atoms) {
        if (foundReferenceCount >= 7) {
            std::fprintf(stderr, "      ...\n");
            return true;
        }
        for (ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
            if (fit->binding != ka::Fixup::bindingsIndirectlyBound || fit->u.bindingIndex != slot)
                continue;
            if (atom->contentType() == ka::Atom::typeNonLazyPointer) {
                // Name the users of the pointer rather than the pointer.
                const ka::Atom* existing;
                const SymbolTable::IndirectBindingSlot pointerSlot = _symbolTable.findSlotForReferences(atom, &existing);
                // For a missing function reached through a non-lazy pointer, the walk starts again
                // with the pointer's own slot and names the code that loads it. All the users of
                // one pointer add a single count to the outer limit.
                if (pointerSlotsListed.insert(pointerSlot).second && printReferencedBy(name, pointerSlot))
                    ++foundReferenceCount;
                continue;
            }
            ++foundReferenceCount;
            if (atom->contentType() == ka::Atom::typeCFI) {
                std::fprintf(stderr, "      Dwarf Exception Unwind Info (__eh_frame) in %s\n",
                             pathLeafName(ka::pathOf(atom)));
                continue;
            }
            std::fprintf(stderr, "      %s in %s\n", _options.demangleSymbol(displayName(*atom)),
                         pathLeafName(ka::pathOf(atom)));
            // One line per atom is enough, however many of its references go to the slot.
            break;
        }
    }
    if (foundReferenceCount >= 7) {
        std::fprintf(stderr, "      ...\n");
        return true;
    }
    return foundReferenceCount != 0;
}

// Reports what is still undefined and throws if that is an error. With bitcode the first call from
// resolve() does nothing, because optimisation can remove references and add others;
// linkTimeOptimize calls again with force.
void Resolver::checkUndefines(bool force) {
    if (_haveLLVMObjs && !force)
        return;

    bool doPrint = true;
    bool doError = true;
    // Three outcomes: list and fail, list only, or neither. Dynamic lookup counts as list only,
    // but most of its names have a proxy by now and appear here only if they were noted as still
    // to be reported.
    switch (_options.undefinedTreatment()) {
    case Options::kUndefinedError:
        break;
    case Options::kUndefinedWarning:
    case Options::kUndefinedDynamicLookup:
        doError = false;
        break;
    case Options::kUndefinedSuppress:
        doPrint = false;
        doError = false;
        break;
    }

    std::vector<const char*> unresolvableUndefines;
    // With dead stripping only live references count. After optimisation the references in the
    // list decide, and otherwise the table already knows the answer.
    if (_options.deadStrip())
        liveUndefines(unresolvableUndefines);
    else if (_haveLLVMObjs)
        remainingUndefines(unresolvableUndefines);
    else
        _symbolTable.undefines(unresolvableUndefines);

    // Names the export list asks for as Objective-C classes, and the base
    // names of aliases, are reported by warnings of their own.
    auto exportedObjcClass = [this](const char* name) {
        if (startsWith(name, ".objc_class_name_") && _options.shouldExport(name)) {
            warning("ignoring undefined symbol %s from -exported_symbols_list", name);
            return true;
        }
        // The matched text has eight characters. From _OBJC_CLASS_$_Foo the rest is Foo, and
        // .objc_class_name_Foo is what the export list is asked for, so a class listed under its
        // old name is recognised by its new symbol.
        if (const char* s = std::strstr(name, "CLASS_$_")) {
            std::string objcName = std::string(".objc_class_name_") + (s + 8);
            if (_options.wasRemovedExport(objcName.c_str())) {
                warning("ignoring undefined symbol %s from -exported_symbols_list", objcName.c_str());
                return true;
            }
        }
        return false;
    };
    auto undefinedAlias = [this](const char* name) {
        // The warning names the first alias of the symbol, even if several pairs share the same
        // real name.
        const uint32_t pair = firstAliasPair(name);
        if (pair == kNoAliasPair)
            return false;
        warning("undefined base symbol '%s' for alias '%s'", name, _options.cmdLineAliases()[pair].alias);
        return true;
    };
    if (_options.exportMode() == Options::kExportList)
        unresolvableUndefines.erase(
            std::remove_if(unresolvableUndefines.begin(), unresolvableUndefines.end(), exportedObjcClass),
            unresolvableUndefines.end());
    if (!_options.cmdLineAliases().empty())
        unresolvableUndefines.erase(
            std::remove_if(unresolvableUndefines.begin(), unresolvableUndefines.end(), undefinedAlias),
            unresolvableUndefines.end());

    // Names taken out by the two filters have had their warning and do not fail the link by
    // themselves.
    if (unresolvableUndefines.empty())
        return;

    if (doPrint) {
        if (_options.archMultiple())
            std::fprintf(stderr, "Undefined symbols for architecture %s:\n", _options.architectureName());
        else
            std::fprintf(stderr, "Undefined symbols:\n");
        for (const char* name : unresolvableUndefines) {
            SymbolTable::IndirectBindingSlot slot = _symbolTable.findSlotForName(name);
            std::fprintf(stderr, "  \"%s\", referenced from:\n", _options.demangleSymbol(name));
            if (!printReferencedBy(name, slot)) {
                const std::vector<const char*>& initial = _options.initialUndefines();
                // With no atom to blame, the name must have come from an option. The tests run in
                // order and the first that fits is printed, so a name given both as init function
                // and with -u is put down to -init.
                if (_options.initFunctionName() != NULL && std::strcmp(_options.initFunctionName(), name) == 0)
                    std::fprintf(stderr, "     -init command line option\n");
                else if (_options.exportMode() == Options::kExportList && _options.shouldExport(name))
                    std::fprintf(stderr, "     -exported_symbol[s_list] command line option\n");
                else if (!_options.reExportedSymbols().empty() && _options.shouldReExport(name))
                    std::fprintf(stderr, "     -reexported_symbols_list command line option\n");
                else if (_options.outputKind() == Options::kDynamicExecutable &&
                         std::strcmp(_options.entryName(), name) == 0)
                    std::fprintf(stderr, "     implicit entry/start for main executable\n");
                else if (std::find_if(initial.begin(), initial.end(), [name](const char* u) {
                             return std::strcmp(u, name) == 0;
                         }) != initial.end())
                    std::fprintf(stderr, "     -u command line option\n");
            }
            // Defined names that contain the missing one, in the order their slots were made.
            bool printedStart = false;
            // The missing name need only occur somewhere in a defined one: for a missing _open,
            // the name _open_file is suggested. Names not meant for the symbol table are passed
            // over.
            for (const auto& entry : _symbolTable) {
                const ka::Atom* atom = _symbolTable.indirectAtom(entry.first);
                // The name's own slot may hold the proxy of a name that is reported all the same.
                if (atom == NULL || entry.first == slot || atom->symbolTableInclusion() != ka::Atom::symbolTableIn ||
                    std::strstr(entry.second, name) == NULL)
                    continue;
                if (!printedStart) {
                    std::fprintf(stderr, "     (maybe you meant: %s", entry.second);
                    printedStart = true;
                } else {
                    std::fprintf(stderr, ", %s ", entry.second);
                }
            }
            if (printedStart)
                std::fprintf(stderr, ")\n");
            // _ZTV begins the name of a vtable in the Itanium C++ ABI; the further underscore is
            // the one Mach-O puts before C-level names.
            if (startsWith(name, "__ZTV"))
                std::fprintf(stderr, "  NOTE: a missing vtable usually means the first non-inline virtual member "
                                     "function has no definition.\n");
        }
    }
    // Thrown only after the whole list is printed, so one run shows all the missing names.
    if (doError)
        throw "symbol(s) not found";
}

void Resolver::checkDylibSymbolCollisions() {
    // Without a dylib there is no definition to weigh against.
    if (!_inputFiles.hasDylibs())
        return;
    // Only common symbols and names a dylib defines weakly are looked up.
    const bool weakDefinitionsInDylibs = _inputFiles.someDylibHasWeakDefinitions();
    if (!weakDefinitionsInDylibs && !_symbolTable.hasGlobalTentatives())
        return;
    for (const auto& entry : _symbolTable) {
        const ka::Atom* atom = _symbolTable.indirectAtom(entry.first);
        // A slot without an atom, or a name hidden inside this output, cannot collide with an
        // export of a dylib.
        if (atom == NULL || atom->scope() != ka::Atom::scopeGlobal)
            continue;
        if (atom->definition() == ka::Atom::definitionTentative) {
            // Let the collision rules weigh a dylib's definition against the common symbol.
            _inputFiles.searchLibraries(entry.second, true, false, false, *this);
        } else if (weakDefinitionsInDylibs && atom->definition() == ka::Atom::definitionRegular &&
                   atom->symbolTableInclusion() == ka::Atom::symbolTableIn &&
                   _inputFiles.searchWeakDefInDylib(entry.second)) {
            const_cast<ka::Atom*>(atom)->setOverridesDylibsWeakDef();
        }
    }
}

// The subordinates are dealt with first, while the atoms coalesced away are still in the list to
// be looked at. Erasing keeps the order of the atoms that remain.
void Resolver::removeCoalescedAwayAtoms() {
    _symbolTable.keepReferencedSubordinates(_atoms);
    _atoms.erase(std::remove_if(_atoms.begin(), _atoms.end(), AtomCoalescedAway()), _atoms.end());
}

// Compiles the bitcode, feeds the resulting atoms in like those of an input file, and then repeats
// the phases whose results they change. Without bitcode the earlier results stand.
void Resolver::linkTimeOptimize() {
    if (!_haveLLVMObjs)
        return;

    lto::OptimizeOptions optOpt;
    optOpt.outputFilePath = _options.outputFilePath();
    optOpt.tmpObjectFilePath = _options.objectPathLto();
    // An export list or any other export mode besides the default also makes the optimiser keep
    // the globals, and not only the option that makes them roots.
    optOpt.preserveAllGlobals =
        _options.allGlobalsAreDeadStripRoots() || _options.exportMode() != Options::kExportDefault;
    optOpt.verbose = _options.verbose();
    optOpt.saveTemps = _options.saveTempFiles();
    optOpt.pie = _options.positionIndependentExecutable();
    optOpt.mainExecutable = _options.linkingMainExecutable();
    optOpt.staticExecutable = _options.outputKind() == Options::kStaticExecutable;
    optOpt.relocatable = _options.outputKind() == Options::kObjectFile;
    optOpt.allowTextRelocs = _options.allowTextRelocs();
    optOpt.linkerDeadStripping = _options.deadStrip();
    optOpt.arch = uint32_t(_options.architecture());
    optOpt.llvmOptions = _options.llvmOptions();
    // The link may end with the merged bitcode; -fatal_warnings still applies.
    optOpt.mergedBitcodeExitStatus = [this] { return warningsExitStatus(_options); };

    std::vector<const ka::Atom*> newAtoms;
    std::vector<const char*> additionalUndefines;
    if (!lto::optimize(_atoms, _atomsStrippedBeforeOptimisation, _internal, optOpt, *this, newAtoms,
                       additionalUndefines))
        return;

    // doAtom binds the new atoms in the symbol table, which marks what they replace as coalesced
    // away; only then can the replaced atoms be removed from the list.
    for (const ka::Atom* atom : newAtoms)
        doAtom(*atom);
    removeCoalescedAwayAtoms();
    // The cached slots belong to the strings of the last file read. They are retired, as
    // startNameSlotCache does, before references of atoms from many sources are converted.
    ++_nameSlotCacheGeneration;
    _nameSlotCacheCount = 0;
    for (const ka::Atom* atom : _atoms)
        convertReferencesToIndirect(*atom);

    // An alias is put in _aliasAtoms before aliases of itself are made, so going front to back
    // refreshes each target before the alias that copies from it.
    for (const AliasAtom* alias : _aliasAtoms)
        alias->setFinalAliasOf();

    // Final images do not run resolveUndefines again, so the names that code generation added are
    // searched for here.
    for (const char* name : additionalUndefines) {
        if (!_symbolTable.hasName(name))
            _inputFiles.searchLibraries(name, true, true, false, *this);
    }
    // Names that code generation added (__tlv_bootstrap for a thread-local
    // variable, runtime helpers) and no library defines may stay undefined
    // as any other name may, through a proxy; relocatable output gets its
    // proxies when it resolves again below. Those that the undefined
    // treatment allows are still reported below, as names that appeared
    // after resolution, and fail nothing.
    if (_options.outputKind() != Options::kObjectFile)
        proxyAllowedUndefines(true);

    if (_options.deadStrip()) {
        // The marks from before optimisation are void, as the code that reached an atom may be
        // gone. The roots gathered so far remain and are walked again.
        for (const ka::Atom* atom : _atoms)
            const_cast<ka::Atom*>(atom)->setLive(atom->dontDeadStrip());
        deadStripOptimize(true);
    }

    // The export list is applied once more to the list as it now stands, so that a global it does
    // not name is hidden like one that came through enterAtom.
    if (_options.exportMode() == Options::kExportList) {
        for (const ka::Atom* atom : _atoms) {
            if (atom->scope() == ka::Atom::scopeGlobal && atom->name() != NULL &&
                !_options.shouldExport(atom->name()))
                const_cast<ka::Atom*>(atom)->setScope(ka::Atom::scopeLinkageUnit);
        }
    }

    // Relocatable output may keep undefined names, so it only resolves again. A final image gets
    // the checks now; the one for undefined names was put off by resolve() because of the bitcode.
    if (_options.outputKind() == Options::kObjectFile) {
        resolveUndefines();
    } else {
        checkUndefines(true);
        checkDylibSymbolCollisions();
    }
}

void Resolver::bindAliasesOfImports() {
    // An alias of a name a dylib exports is no name of that dylib: in a final
    // image the references to the alias reach the import itself through the
    // alias's slot, so that they bind the dylib's own name, and an alias
    // (also one of an alias) stands for the import itself, whose name its
    // re-export carries. Relocatable output keeps the alias's own name.
    if (_aliasAtoms.empty() || _options.outputKind() == Options::kObjectFile)
        return;
    for (const AliasAtom* alias : _aliasAtoms) {
        const ka::Atom& import = alias->realAtom();
        if (import.definition() != ka::Atom::definitionProxy)
            continue;
        alias->standForRealAtom();
        const SymbolTable::IndirectBindingSlot slot = _symbolTable.findSlotForName(alias->name());
        // The slot is changed only if this alias holds it. If another definition of the name won,
        // references must go on reaching that one.
        if (_symbolTable.indirectAtom(slot) == alias)
            _symbolTable.rebind(slot, import);
    }
}

// Atoms are handed over in list order, after the last phase that adds or removes any; a change to
// _atoms beyond this point would not reach the sections.
void Resolver::fillInInternalState() {
    for (const ka::Atom* atom : _atoms)
        _internal.addAtom(*atom);
    // The result is not used: the call is made so that a dylib or bundle has a __text section even
    // if no atom lies in one.
    if (_options.outputKind() == Options::kDynamicLibrary || _options.outputKind() == Options::kBundle)
        _internal.getFinalSection(sDylibTextSection);
}

// Weak here means that a definition combines by name, so forcing switches between that and never
// combining. Atoms that coalesce by content or references keep their setting. It walks the final
// sections, so fillInInternalState must have run.
void Resolver::tweakWeakness() {
    if (!_options.hasWeakBitTweaks())
        return;
    for (ka::Internal::FinalSection* sect : _internal.sections) {
        for (const ka::Atom* atom : sect->atoms) {
            if (atom->definition() != ka::Atom::definitionRegular || atom->name() == NULL)
                continue;
            const char* name = atom->name();
            if (atom->scope() == ka::Atom::scopeGlobal) {
                if (atom->combine() == ka::Atom::combineNever && _options.forceWeak(name))
                    const_cast<ka::Atom*>(atom)->setCombine(ka::Atom::combineByName);
                else if (atom->combine() == ka::Atom::combineByName && _options.forceNotWeak(name))
                    const_cast<ka::Atom*>(atom)->setCombine(ka::Atom::combineNever);
            } else {
                // A hidden symbol has no weakness to change. The warning is kept to names listed
                // literally, since a wildcard may well match hidden names unintentionally.
                if (_options.forceWeakNonWildCard(name))
                    warning("cannot force to be weak, non-external symbol %s", name);
                else if (_options.forceNotWeakNonWildcard(name))
                    warning("cannot force to be not-weak, non-external symbol %s", name);
            }
        }
    }
}

// Stripping comes before the report, so that names used only by dead code are not counted. The
// entry point is set before optimisation, which is given _internal. Aliases of imports are rebound
// before the sections are filled, and the check for duplicates comes last, after the phases that
// can remove atoms.
void Resolver::resolve() {
    initializeState();
    buildAtomList();
    addInitialUndefines();
    fillInHelpersInInternalState();
    resolveUndefines();
    deadStripOptimize();
    checkUndefines();
    checkDylibSymbolCollisions();
    removeCoalescedAwayAtoms();
    _internal.entryPoint = entryPoint(true);
    linkTimeOptimize();
    bindAliasesOfImports();
    fillInInternalState();
    tweakWeakness();
    _symbolTable.checkDuplicateSymbols();
}

} // namespace tool
} // namespace ka
