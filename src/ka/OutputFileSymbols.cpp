// The symbol table's groups and the debug notes.
#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "MachOConstants.hpp"
#include "Options.h"
#include "OutputFile.h"
#include "StableRadixSort.h"

#include "Architectures.h"

namespace ka {
namespace tool {

//
// Symbol table
//

static const ka::relocatable::File* objectFileOf(const ka::Atom* atom) {
    // Gives NULL both for atoms without a file and for files that are not object files; the cast
    // is valid only after the type check.
    const ka::File* file = atom->file();
    if (file == NULL || file->type() != ka::File::typeRelocatable)
        return NULL;
    return static_cast<const ka::relocatable::File*>(file);
}

namespace {

// Atoms of DWARF files in file order, then address order.
struct DebugNoteSorter {
    // Both atoms must have a file, which holds because only atoms that passed objectFileOf are
    // collected. Keeping one file's atoms together lets the note loop open a single run of source
    // blocks per object.
    bool operator()(const ka::Atom* left, const ka::Atom* right) const {
        const ka::File::Ordinal leftOrdinal = left->file()->ordinal();
        const ka::File::Ordinal rightOrdinal = right->file()->ordinal();
        if (leftOrdinal != rightOrdinal)
            return leftOrdinal < rightOrdinal;
        return left->finalAddress() < right->finalAddress();
    }
};

// Sorts atoms by name (byte order), atoms of equal names in the order they came.
void sortAtomsByName(std::vector<const ka::Atom*>& atoms) {
    stableSortByName(atoms, [](const ka::Atom* atom) { return atom->name(); });
}

// A NULL atom marks a note that belongs to a file or source block and not to a symbol.
ka::relocatable::File::Stab makeStab(const ka::Atom* atom, uint8_t type, uint8_t other, uint16_t desc,
                                     uint32_t value, const char* string) {
    ka::relocatable::File::Stab stab;
    stab.atom = atom;
    stab.type = type;
    stab.other = other;
    stab.desc = desc;
    stab.value = value;
    stab.string = string;
    return stab;
}

} // namespace

// Fills state.stabs in two parts: notes made here for objects with DWARF, then the notes that
// other objects already carry. One walk over the sections sorts the atoms into these two kinds,
// using the same filters for both. Ordering the DWARF atoms reads final addresses, so these must
// be set before the call.
void OutputFile::synthesizeDebugNotes(ka::Internal& state) {
    if (_options.debugInfoStripping() == Options::kDebugInfoNone)
        return;

    // Atoms that need notes made from DWARF, and atoms whose files carry
    // their own stabs.
    std::vector<const ka::Atom*> atomsNeedingDebugNotes;
    atomsNeedingDebugNotes.reserve(1024);
    // Remembers which atoms of stabs files passed the filters, so that notes about the others can
    // be dropped when the files' stabs are copied.
    std::unordered_set<const ka::Atom*> atomsWithStabs;
    std::vector<const ka::Atom*> firstAtomOfStabsFile;
    std::unordered_set<const ka::File*> stabsFilesSeen;
    // The atom a file's named N_SO notes are placed at: its first atom in a
    // section the output numbers. A file whose atoms all lie elsewhere
    // (tentative definitions of -r output) keeps those notes as it had them.
    std::unordered_map<const ka::File*, const ka::Atom*> sourceNoteAtom;
    for (const ka::Internal::FinalSection* sect : state.sections) {
        // The same test decides in buildSymbolTable which sections get a number; the two must
        // agree, or a note could be placed at an atom without a section of its own.
        const bool numberedSection = !sect->isHidden() && sect->type() != ka::Section::typeTentativeDefs;
        for (const ka::Atom* atom : sect->atoms) {
            // The continue statements act on the atom loop, not on the switch, so these atoms get
            // no notes at all.
            switch (atom->symbolTableInclusion()) {
            case ka::Atom::symbolTableNotIn:
            case ka::Atom::symbolTableNotInFinalLinkedImages:
            case ka::Atom::symbolTableInAsRandomAutoStripLabel:
                continue;
            default:
                break;
            }
            if (atom->definition() == ka::Atom::definitionAbsolute)
                continue;
            if (atom->contentType() == ka::Atom::typeCFI || atom->contentType() == ka::Atom::typeCString)
                continue;
            // The prefix is exactly 15 characters long, so any name that begins with it matches,
            // whatever follows.
            if (_options.outputKind() == Options::kStaticExecutable &&
                std::strncmp(atom->name(), "__dtrace_probe$", 15) == 0)
                continue;
            const ka::relocatable::File* objFile = objectFileOf(atom);
            // Past this point the atom is known to have a file, which both sorts below rely on
            // when they read its ordinal.
            if (objFile == NULL)
                continue;
            switch (objFile->debugInfo()) {
            case ka::relocatable::File::debugInfoDwarf:
                // A note for a symbol of one file names the symbol's section;
                // relocatable output numbers none for common symbols, and only
                // a damaged object has a common symbol that is not external.
                if (!numberedSection && atom->scope() == ka::Atom::scopeTranslationUnit &&
                    atom->section().type() != ka::Section::typeCode)
                    throwf("common symbol %s in %s is not external, and relocatable output has no section for its "
                           "debug note",
                           atom->name(), objFile->path());
                atomsNeedingDebugNotes.push_back(atom);
                break;
            case ka::relocatable::File::debugInfoStabs:
            case ka::relocatable::File::debugInfoStabsUUID:
                atomsWithStabs.insert(atom);
                if (stabsFilesSeen.insert(objFile).second)
                    firstAtomOfStabsFile.push_back(atom);
                // emplace leaves an existing entry alone, so the first atom in a numbered section
                // stays the file's choice.
                if (numberedSection)
                    sourceNoteAtom.emplace(objFile, atom);
                break;
            default:
                break;
            }
        }
    }
    std::stable_sort(atomsNeedingDebugNotes.begin(), atomsNeedingDebugNotes.end(), DebugNoteSorter());

    // Four is the number of notes a function gets without extra source files: N_BNSYM, two N_FUN
    // and N_ENSYM. It is only a size hint; more notes make the vector grow.
    state.stabs.reserve(atomsNeedingDebugNotes.size() * 4);
    const ka::File* currentObjFile = NULL;
    const char* currentLeaf = NULL;
    bool blockOpen = false;
    std::unordered_set<std::string> seenFiles;
    for (const ka::Atom* atom : atomsNeedingDebugNotes) {
        const char* sourcePath = atom->translationUnitSource();
        if (sourcePath == NULL)
            continue;
        // The path must split into a directory and a leaf, so an atom whose source has no slash
        // gets no notes.
        const char* lastSlash = std::strrchr(sourcePath, '/');
        if (lastSlash == NULL)
            continue;
        const char* leaf = lastSlash + 1;
        const ka::relocatable::File* objFile = objectFileOf(atom);
        // A new source block for every object file, even when two objects
        // were built from sources with the same leaf name.
        if (currentLeaf == NULL || objFile != currentObjFile || std::strcmp(leaf, currentLeaf) != 0) {
            // An N_SO with an empty string ends the block before it. The last block has no
            // successor to do this and is closed after the loop.
            if (blockOpen)
                state.stabs.push_back(makeStab(NULL, N_SO, 1, 0, 0, ""));
            // The directory keeps its slash: "/src/a.c" gives "/src/" and the leaf "a.c". The copy
            // is not freed here because the note goes on using its text.
            const char* dirPath = strndup(sourcePath, size_t(leaf - sourcePath));
            if (dirPath == NULL)
                throw "out of memory";
            state.stabs.push_back(makeStab(NULL, N_SO, 0, 0, 0, dirPath));
            state.stabs.push_back(makeStab(NULL, N_SO, 0, 0, 0, leaf));
            // The debug information stays in the object file; this note tells a debugger where
            // that file is, and the modification time lets it notice that the file has changed
            // since the link.
            state.stabs.push_back(makeStab(NULL, N_OSO, uint8_t(objFile->cpuSubType()), 1,
                                           uint32_t(objFile->debugInfoModificationTime()),
                                           assureFullPath(objFile->debugInfoPath())));
            // Entering the main source in both spellings, leaf alone and full path, keeps line
            // rows that name it from adding an N_SOL for it.
            seenFiles.insert(leaf);
            seenFiles.insert(std::string(dirPath) + leaf);
            currentObjFile = objFile;
            currentLeaf = leaf;
            blockOpen = true;
        }
        // A function's notes form a bracket: N_BNSYM and a named N_FUN open it, an N_FUN with an
        // empty string and N_ENSYM close it. Any N_SOL notes for included files have to fall in
        // between.
        if (atom->section().type() == ka::Section::typeCode) {
            state.stabs.push_back(makeStab(atom, N_BNSYM, 1, 0, 0, ""));
            state.stabs.push_back(makeStab(atom, N_FUN, 1, 0, 0, atom->name()));
            const char* curFile = NULL;
            for (const ka::Atom::LineInfo* it = atom->beginLineInfo(), *end = atom->endLineInfo(); it != end;
                 ++it) {
                // A row whose file number names no file in the line table has no name.
                if (it->fileName == NULL)
                    continue;
                // Comparing pointers is a cheap way to pass over runs of rows from one file; the
                // set then compares by text, so equal names at different addresses still count as
                // one.
                if (it->fileName != curFile) {
                    if (seenFiles.insert(it->fileName).second)
                        state.stabs.push_back(makeStab(NULL, N_SOL, 0, 0, 0, it->fileName));
                    curFile = it->fileName;
                }
            }
            state.stabs.push_back(makeStab(atom, N_FUN, 0, 0, 0, ""));
            state.stabs.push_back(makeStab(atom, N_ENSYM, 1, 0, 0, ""));
        } else if (atom->scope() == ka::Atom::scopeTranslationUnit) {
            // Data private to one file gets N_STSYM, which refers to a section; all other data
            // gets N_GSYM, which a debugger looks up by name.
            state.stabs.push_back(makeStab(atom, N_STSYM, 1, 0, 0, atom->name()));
        } else {
            state.stabs.push_back(makeStab(atom, N_GSYM, 1, 0, 0, atom->name()));
        }
    }
    // If every atom was skipped, no block was opened and there is nothing to close.
    if (blockOpen)
        state.stabs.push_back(makeStab(NULL, N_SO, 1, 0, 0, ""));

    // Copy the stabs of object files that carry their own, each file once,
    // in link order.
    std::stable_sort(firstAtomOfStabsFile.begin(), firstAtomOfStabsFile.end(),
                     [](const ka::Atom* left, const ka::Atom* right) {
                         return left->file()->ordinal() < right->file()->ordinal();
                     });
    for (const ka::Atom* visitingAtom : firstAtomOfStabsFile) {
        const ka::relocatable::File* objFile = objectFileOf(visitingAtom);
        const std::vector<ka::relocatable::File::Stab>* stabs = objFile->stabs();
        if (stabs == NULL)
            continue;
        const auto noteAtom = sourceNoteAtom.find(objFile);
        for (const ka::relocatable::File::Stab& stab : *stabs) {
            // A note tied to an atom that was filtered out above, or that is in no output section,
            // is dropped. Notes without an atom are kept.
            if (stab.atom != NULL && atomsWithStabs.count(stab.atom) == 0)
                continue;
            // The file's own list is const, so the atom is changed in a copy. Only N_SO notes with
            // text are moved; the empty one that ends a block keeps the atom it had.
            ka::relocatable::File::Stab copy = stab;
            if (copy.type == N_SO && copy.string != NULL && copy.string[0] != '\0' &&
                noteAtom != sourceNoteAtom.end())
                copy.atom = noteAtom->second;
            state.stabs.push_back(copy);
        }
    }
}

// Returns index and atom pairs for locals, then exports, then imports. The group starts and counts
// and the atoms' indexes must have been set before, since the method only reads them.
std::vector<std::pair<uint32_t, const ka::Atom*>> OutputFile::atomsWithSymbolIndexes() const {
    // An atom listed in two groups (a global import proxy) keeps the index
    // of the last group that gave it one.
    std::vector<std::pair<uint32_t, const ka::Atom*>> entries;
    auto add = [&](const std::vector<const ka::Atom*>& atoms, uint32_t start, uint32_t count) {
        for (const ka::Atom* atom : atoms) {
            const uint32_t index = atom->symbolTableIndex();
            // Checking index >= start first keeps the unsigned subtraction from wrapping. With
            // start 10 and count 5, 14 is accepted while 9 and 15 are not. An atom in two groups
            // passes only for the group whose range holds its current index, so it is returned
            // once.
            if (index != ka::Atom::noSymbolTableIndex && index >= start && index - start < count)
                entries.emplace_back(index, atom);
        }
    };
    add(_localSymbolAtoms, 0, _localSymbolsCount);
    add(_exportedAtoms, _globalSymbolsStartIndex, _globalSymbolsCount);
    add(_importedAtoms, _importSymbolsStartIndex, _importSymbolsCount);
    return entries;
}

// Numbers the sections, settles the scope and table inclusion of each atom, and puts it in the
// local, exported or imported list. The changes to scope and inclusion come before the tests that
// read them, so their order decides where an atom ends up. The lists are appended to and not
// cleared first.
void OutputFile::buildSymbolTable(ka::Internal& state) {
    const bool relocatable = (_options.outputKind() == Options::kObjectFile);
    const ArchitectureInfo* arch = archInfoForCpuType(_options.architecture());
    const bool labelLiterals = (arch != NULL && arch->relocationsNameSymbols);
    unsigned int machoSectionIndex = 0;
    for (ka::Internal::FinalSection* sect : state.sections) {
        // Counting goes up before use, so the first visible section is 1; in Mach-O a section
        // number of 0 means no section.
        const bool setMachoSectionIndex = !sect->isHidden() && sect->type() != ka::Section::typeTentativeDefs;
        if (setMachoSectionIndex)
            ++machoSectionIndex;
        for (const ka::Atom* constAtom : sect->atoms) {
            // The sections hold const atoms, but section number, scope and inclusion are written
            // back to the atoms themselves, where later steps read them.
            ka::Atom* atom = const_cast<ka::Atom*>(constAtom);
            if (setMachoSectionIndex)
                atom->setMachoSection(machoSectionIndex);
            else if (sect->type() == ka::Section::typeMachHeader)
                atom->setMachoSection(1);
            else if (sect->type() == ka::Section::typeLastSection)
                // The end of a segment that no section comes before (the
                // header's segment of a preload image) counts, as the header
                // does, with the first section.
                atom->setMachoSection(std::max(machoSectionIndex, 1u));
            else if (sect->type() == ka::Section::typeFirstSection)
                atom->setMachoSection(machoSectionIndex + 1);

            // These changes apply to relocatable output only and must come before the inclusion
            // tests further down, which would otherwise drop the atoms.
            if (relocatable) {
                // Anonymous literals get "LC" labels where relocations name symbols (x86_64).
                if (labelLiterals && sect->type() == ka::Section::typeCString &&
                    atom->combine() == ka::Atom::combineByNameAndContent) {
                    // Such a literal goes straight to the locals; the continue skips the scope
                    // rules, which could otherwise list it a second time.
                    atom->setSymbolTableInclusion(ka::Atom::symbolTableIn);
                    _localSymbolAtoms.push_back(atom);
                    continue;
                }
                if (sect->type() == ka::Section::typeCFI) {
                    atom->setSymbolTableInclusion(_options.noEHLabels() ? ka::Atom::symbolTableNotIn
                                                                        : ka::Atom::symbolTableIn);
                }
                // Relocatable output is not a final image, so a symbol that is left out only there
                // has to be kept for the next link.
                if (atom->symbolTableInclusion() == ka::Atom::symbolTableNotInFinalLinkedImages)
                    atom->setSymbolTableInclusion(ka::Atom::symbolTableIn);
            }

            // A hidden symbol that must never be stripped becomes global in a dynamic library.
            // Done before the switch on scope, this sends it to the exports.
            if (atom->symbolTableInclusion() == ka::Atom::symbolTableInAndNeverStrip &&
                atom->scope() == ka::Atom::scopeLinkageUnit && _options.outputKind() == Options::kDynamicLibrary)
                atom->setScope(ka::Atom::scopeGlobal);

            // Hiding is put off in relocatable output, where the symbol keeps its scope for the
            // later link to decide.
            if (!relocatable && atom->autoHide() && _options.hidesAutoHideSymbol(atom->name()))
                atom->setScope(ka::Atom::scopeLinkageUnit);

            if (atom->contentType() == ka::Atom::typeResolver && atom->scope() == ka::Atom::scopeLinkageUnit)
                warning("resolver functions should be external, but '%s' is hidden", atom->name());

            // Proxies stand for symbols defined in other images. One that is global and not an
            // alias goes into both lists, which is why atomsWithSymbolIndexes has to cope with an
            // atom in two groups.
            if (sect->type() == ka::Section::typeImportProxies) {
                if (atom->combine() == ka::Atom::combineByName)
                    _referencesWeakImports = true;
                if (!atom->isAlias())
                    _importedAtoms.push_back(atom);
                if (atom->scope() == ka::Atom::scopeGlobal)
                    _exportedAtoms.push_back(atom);
                continue;
            }

            if (atom->symbolTableInclusion() == ka::Atom::symbolTableNotIn)
                continue;
            if (atom->symbolTableInclusion() == ka::Atom::symbolTableNotInFinalLinkedImages)
                continue;
            if (atom->symbolTableInclusion() == ka::Atom::symbolTableInAsRandomAutoStripLabel && !relocatable)
                continue;

            // A common symbol that stays tentative is written in Mach-O as an undefined symbol
            // with a size, so it is listed with the imports. Once made real it is an ordinary
            // definition and goes to the exports. Either way its scope is not looked at.
            if (relocatable && atom->definition() == ka::Atom::definitionTentative) {
                if (_options.makeTentativeDefinitionsReal())
                    _exportedAtoms.push_back(atom);
                else
                    _importedAtoms.push_back(atom);
                continue;
            }

            switch (atom->scope()) {
            case ka::Atom::scopeGlobal:
                _exportedAtoms.push_back(atom);
                break;
            case ka::Atom::scopeLinkageUnit:
                if (relocatable) {
                    // Kept private externs stay among the external symbols so that a later link
                    // can still bind to them by name; otherwise they become locals of this object.
                    if (_options.keepPrivateExterns()) {
                        KA_ASSERT((atom->combine() == ka::Atom::combineNever) ||
                                  (atom->combine() == ka::Atom::combineByName));
                        _exportedAtoms.push_back(atom);
                    } else {
                        // The atom is listed either way; when its name is not to be kept, only its
                        // inclusion changes to that of an auto-strip label.
                        if (!_options.keepLocalSymbol(atom->name()))
                            atom->setSymbolTableInclusion(ka::Atom::symbolTableInAsRandomAutoStripLabel);
                        _localSymbolAtoms.push_back(atom);
                    }
                } else if (_options.keepLocalSymbol(atom->name()) ||
                           (atom->symbolTableInclusion() == ka::Atom::symbolTableInAndNeverStrip &&
                            !_options.makeCompressedVornInfo())) {
                    _localSymbolAtoms.push_back(atom);
                } else {
                    // synthesizeDebugNotes skips atoms marked like this, so swapping the order of
                    // the two methods changes which atoms get notes.
                    atom->setSymbolTableInclusion(ka::Atom::symbolTableNotIn);
                }
                break;
            case ka::Atom::scopeTranslationUnit:
                if (_options.keepLocalSymbol(atom->name())) {
                    _localSymbolAtoms.push_back(atom);
                } else if (relocatable) {
                    // In relocatable output a local that is not kept by name still gets a table
                    // entry, as an auto-strip label; in a final image it is left out entirely.
                    atom->setSymbolTableInclusion(ka::Atom::symbolTableInAsRandomAutoStripLabel);
                    _localSymbolAtoms.push_back(atom);
                } else {
                    atom->setSymbolTableInclusion(ka::Atom::symbolTableNotIn);
                }
                break;
            }
        }
    }

    // The header's symbols count with the first section, which a final image
    // without any section (only absolute symbols, or everything else dead
    // stripped) does not have.
    if (!relocatable && machoSectionIndex == 0) {
        // Header atoms were given section number 1 above, which would refer to a section that does
        // not exist here. Only symbols really bound for the table matter, so the check reads the
        // lists and not the sections.
        for (const std::vector<const ka::Atom*>* list : {&_localSymbolAtoms, &_exportedAtoms}) {
            for (const ka::Atom* atom : *list) {
                if (atom->section().type() == ka::Section::typeMachHeader)
                    throwf("image has no content: no section is left for %s to be in", atom->name());
            }
        }
    }

    // A kernel extension with an export list imports only what it references.
    if (_options.outputKind() == Options::kKernelExtension && _options.exportMode() != Options::kExportDefault) {
        // Indirect bindings are resolved through the table so that both kinds of reference end up
        // as atom pointers, which can be compared with the list. Hidden sections are searched as
        // well.
        std::unordered_set<const ka::Atom*> referencedAtoms;
        for (const ka::Internal::FinalSection* sect : state.sections) {
            for (const ka::Atom* atom : sect->atoms) {
                for (const ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
                    if (fit->binding == ka::Fixup::bindingDirectlyBound)
                        referencedAtoms.insert(fit->u.target);
                    else if (fit->binding == ka::Fixup::bindingsIndirectlyBound)
                        referencedAtoms.insert(state.indirectBindingTable[fit->u.bindingIndex]);
                }
            }
        }
        // Only the imports are thinned out; a global proxy that is also in _exportedAtoms stays
        // there.
        _importedAtoms.erase(std::remove_if(_importedAtoms.begin(), _importedAtoms.end(),
                                            [&](const ka::Atom* atom) { return referencedAtoms.count(atom) == 0; }),
                             _importedAtoms.end());
    }

    // Sorting comes last, when nothing more is added or removed. Locals are not sorted and keep
    // the order of the sections.
    sortAtomsByName(_exportedAtoms);
    sortAtomsByName(_importedAtoms);
}

} // namespace tool
} // namespace ka
