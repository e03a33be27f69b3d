// Debug notes of an object: the translation unit and the line rows of its
// first DWARF compile unit, attributed to atoms, or the notes of its stabs.
#include "macho_relocatable_internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "debug_line.h"

namespace mach_o {
namespace relocatable {

//
// Debug information: the first DWARF compile unit and its line table, or the
// stabs of the symbol table.
//

// The bytes of a recorded DWARF section; a section without file content has none.
template <typename P>
static uint64_t dwarfSectionSize(const macho_section<P>* sect) {
    // A zero-fill section records a size but has no bytes in the file, and checkSectionRecords
    // does not check its offset against the file length. Reporting 0 here keeps a reader from
    // using the pointer that dwarfSectionBytes still forms for such a section.
    if (sect == NULL || isZeroFillType(sect->flags() & SECTION_TYPE))
        return 0;
    return sect->size();
}

// Where a recorded DWARF section's bytes start; NULL for a section the object
// does not have.
template <typename P>
static const uint8_t* dwarfSectionBytes(const uint8_t* fileContent, const macho_section<P>* sect) {
    // The pointer says nothing about how much may be read. It is to be used only together with
    // dwarfSectionSize of the same section, which gives 0 both for a missing section and for one
    // without file content.
    return (sect != NULL) ? fileContent + sect->offset() : NULL;
}

// Lookup for debug notes, where an address that belongs to no atom must not end the parse. The
// section lookups report failure by throwing a C string; that one type is turned into NULL here,
// and an exception of another type still passes through. With skipStubs set, the variant that
// gives NULL for a stub is used.
template <typename A>
Atom<A>* Parser<A>::atomAtAddressOrNull(uint64_t addr, bool skipStubs) {
    // Debug notes carry 64-bit addresses even when the object has 32-bit pointers. Without this
    // test the cast below would cut 0x100000010 down to 0x10 and find an unrelated atom.
    if (addr > uint64_t(pint_t(~pint_t(0))))
        return NULL;
    try {
        return skipStubs ? findAtomByAddressOrNullIfStub(pint_t(addr)) : findAtomByAddress(pint_t(addr));
    }
    catch (const char*) {
        return NULL;
    }
}

// Finds an atom by name through an index that is built at the first call. All atoms must exist by
// then, because atoms added later would not be in the index. The keys are views of the atoms' own
// name bytes and not copies, so they stay valid only as long as the file being built.
template <typename A>
Atom<A>* Parser<A>::atomNamed(const char* name) {
    if (_atomsByName.empty()) {
        _atomsByName.reserve(_file->_atomsArrayCount);
        for (uint32_t i = 0; i < _file->_atomsArrayCount; ++i) {
            Atom<A>* atom = _file->atom(i);
            if (atom->name() != NULL)
                _atomsByName.emplace(std::string_view(atom->name()), atom);
        }
    }
    auto it = _atomsByName.find(std::string_view(name));
    return (it == _atomsByName.end()) ? NULL : it->second;
}

// Runs as the last stage of the parse, because both kinds of debug notes are attributed to
// finished atoms. A missing __debug_info section leads to the stabs, while one that is present but
// empty ends the work without looking at them. Otherwise the compile unit gives the source path,
// and the offset it names in the line section goes on to parseLineRows.
template <typename A>
void Parser<A>::parseDebugInfo() {
    File<A>& file = *_file;
    // No compile unit: the symbol table may carry stabs.
    if (file._dwarfDebugInfoSect == NULL) {
        parseStabs();
        return;
    }
    // An empty compile-unit section.
    if (dwarfSectionSize(file._dwarfDebugInfoSect) == 0)
        return;

    // The compile unit.
    const char* name = NULL;
    const char* compDir = NULL;
    // All ones means that the unit names no line table. The value is kept unless read_comp_unit
    // replaces it, and parseLineRows tests for it before using it as an offset.
    uint64_t stmtList = ~uint64_t(0);
    // The objects of every supported architecture are little-endian.
    const dwarf_sections sections = {dwarfSectionBytes(_fileContent, file._dwarfDebugInfoSect),
                                     dwarfSectionSize(file._dwarfDebugInfoSect),
                                     dwarfSectionBytes(_fileContent, file._dwarfDebugAbbrevSect),
                                     dwarfSectionSize(file._dwarfDebugAbbrevSect),
                                     dwarfSectionBytes(_fileContent, file._dwarfDebugStringSect),
                                     dwarfSectionSize(file._dwarfDebugStringSect),
                                     1,
                                     _path};
    // Returning here also skips parseLineRows, so the atoms keep the zero line counts their
    // constructors gave them. The kind goes back to none because makeSections had already set it
    // to DWARF on seeing the section.
    if (!read_comp_unit(sections, &name, &compDir, &stmtList)) {
        file._dwarfTranslationUnitPath = NULL;
        warning("can't parse dwarf compilation unit info in %s", _path);
        file._debugInfoKind = ka::relocatable::File::debugInfoNone;
        return;
    }

    // The translation unit's source path.
    if (name == NULL) {
        file._dwarfTranslationUnitPath = NULL;
    }
    else if (name[0] == '/' || compDir == NULL) {
        file._dwarfTranslationUnitPath = name;
    }
    else {
        // A relative name is resolved against the compile directory: "/src" and "a.c" give
        // "/src/a.c". The joined string dies at the end of this block, so makeName stores a copy
        // that the file owns.
        const std::string joined = std::string(compDir) + "/" + name;
        file._dwarfTranslationUnitPath = file.makeName("", joined.data(), joined.size());
    }

    // Line rows, sliced per atom.
    parseLineRows(stmtList);
}

// Works in two phases. First the rows are collected in table order, each with its atom, while the
// atoms count their rows. Then the counts become start indexes and the rows are copied into one
// array for the whole file, where each atom owns a contiguous slice. The atom of the previous row
// is remembered, so a lookup is needed only when a row leaves its range.
template <typename A>
void Parser<A>::parseLineRows(uint64_t stmtList) {
    File<A>& file = *_file;
    struct AtomAndLineInfo {
        Atom<A>* atom;
        ka::Atom::LineInfo info;
    };
    std::vector<AtomAndLineInfo> entries;
    entries.reserve(64);

    const uint64_t lineSize = dwarfSectionSize(file._dwarfDebugLineSect);
    // The bound on stmtList matters twice: it keeps the start pointer inside the section, and it
    // keeps lineSize - stmtList below from wrapping to a huge length. If a condition fails, no
    // rows are collected and the slicing below gives every atom an empty slice.
    if ((file._debugInfoKind == ka::relocatable::File::debugInfoDwarf) && (lineSize != 0) &&
        (stmtList != ~uint64_t(0)) && (stmtList < lineSize)) {
        const uint8_t* lineBytes = _fileContent + file._dwarfDebugLineSect->offset();
        std::unique_ptr<line_reader, void (*)(line_reader*)> lines(
            line_open(lineBytes + stmtList, lineSize - stmtList, 1), line_free);
        if (lines) {
            // Caches the path of each file number, so that the path is built and stored in the
            // file once instead of once per row. A failed lookup is cached too, as NULL.
            std::unordered_map<uint64_t, const char*> fileNames;
            Atom<A>* curAtom = NULL;
            uint64_t curAtomAddress = 0;
            uint64_t curAtomSize = 0;
            line_row row;
            while (line_next(lines.get(), &row, line_stop_address)) {
                const uint64_t pc = row.address;
                const bool endSeq = (row.end_sequence != 0);
                uint64_t offset = 0;
                // An end-of-sequence row carries the address just past the last instruction, so it
                // may equal the atom's end. For an atom at 0x10 of size 0x20, an end row at 0x30
                // belongs to it with offset 0x20, while an ordinary row at 0x30 starts the next
                // atom and goes through the lookup.
                if ((curAtom != NULL) && (((curAtomAddress <= pc) && (pc < curAtomAddress + curAtomSize)) ||
                                          (endSeq && (pc == curAtomAddress + curAtomSize)))) {
                    offset = pc - curAtomAddress;
                }
                else {
                    bool placed = false;
                    if (curAtom == NULL) {
                        // A sequence that consists of nothing but an end at address 0 in file 1
                        // describes no code, so it is passed over before any lookup.
                        if ((pc == 0) && endSeq && (row.file == 1))
                            continue;
                        // An end row with no atom before it is given to the atom at address 0 if
                        // that atom's size is exactly the row's address. A plain lookup of pc
                        // would instead find whatever follows that atom.
                        if (endSeq) {
                            Atom<A>* atZero = atomAtAddressOrNull(0);
                            if ((atZero != NULL) && (atZero->_objAddress == 0) && (atZero->_size == pc)) {
                                curAtom = atZero;
                                curAtomAddress = 0;
                                curAtomSize = atZero->_size;
                                offset = pc;
                                placed = true;
                            }
                        }
                    }
                    if (!placed) {
                        Atom<A>* found = atomAtAddressOrNull(pc);
                        // An address outside every atom ends the reading of the table. The rows
                        // recorded up to this point are kept and still sliced below.
                        if (found == NULL)
                            break;
                        curAtom = found;
                        // At this point curAtomAddress and curAtomSize still describe the range
                        // before this row, since only curAtom has been replaced. The test and the
                        // lookup below depend on that, so the two values must not be refreshed any
                        // earlier.
                        if (endSeq && (curAtomAddress + curAtomSize < pc)) {
                            // A sequence that ends past its last atom ends at the
                            // atom that follows the previous range.
                            Atom<A>* next = atomAtAddressOrNull(curAtomAddress + curAtomSize, true);
                            if (next == NULL)
                                continue;
                            if (uint64_t(next->_objAddress) + next->_size >= pc)
                                curAtom = next;
                        }
                        curAtomAddress = curAtom->_objAddress;
                        curAtomSize = curAtom->_size;
                        // The subtraction that follows is unsigned, so a row that lies before its
                        // atom would get an enormous offset.
                        if (pc < curAtomAddress)
                            break;
                        offset = pc - curAtomAddress;
                    }
                }

                // Record the row.
                const char* fileName = NULL;
                auto known = fileNames.find(row.file);
                if (known != fileNames.end()) {
                    fileName = known->second;
                }
                else {
                    char* path = line_file(lines.get(), row.file);
                    if (path != NULL) {
                        fileName = file.makeName("", path, std::strlen(path));
                        std::free(path);
                    }
                    fileNames.emplace(row.file, fileName);
                }
                // The count is raised only when the row is stored. A row beyond what an atom can
                // count is left out of both, which keeps the sum of the counts equal to the number
                // of entries, as the assertion below requires.
                if (curAtom->roomForMoreLineInfoCount()) {
                    AtomAndLineInfo entry;
                    entry.atom = curAtom;
                    entry.info.fileName = fileName;
                    entry.info.atomOffset = uint32_t(offset);
                    entry.info.lineNumber = uint32_t(row.line);
                    entries.push_back(entry);
                    curAtom->incrementLineInfoCount();
                }
                // The next row opens a new sequence, whose addresses need not continue this one,
                // so its atom is looked up afresh.
                if (endSeq)
                    curAtom = NULL;
            }
        }
    }

    // Slices: a running sum of the counts, then each row to its atom's slice
    // in collection order.
    uint64_t liOffset = 0;
    // Counts of 2, 0 and 3 become the starts 0, 2 and 2, with a total of 5. Each count is then set
    // back to zero, because the copy loop uses it as the write position inside the atom's slice
    // and brings it back to its old value.
    for (uint32_t i = 0; i < file._atomsArrayCount; ++i) {
        Atom<A>* atom = file.atom(i);
        atom->_lineInfoStartIndex = uint32_t(liOffset);
        liOffset += atom->_lineInfoCount;
        atom->_lineInfoCount = 0;
    }
    KA_ASSERT(liOffset == entries.size());
    file._lineInfos.resize(liOffset);
    for (const AtomAndLineInfo& entry : entries) {
        // Start plus rows already placed is the next free place in the slice. Rows of one atom
        // that were collected between rows of another therefore end up side by side, in their
        // original order.
        file._lineInfos[uint64_t(entry.atom->_lineInfoStartIndex) + entry.atom->_lineInfoCount] = entry.info;
        entry.atom->incrementLineInfoCount();
    }
}

// Recognises a string such as "name:c=5", which describes a constant and not a function. Strings
// that begin with '+' or '-' are Objective-C method names, whose selectors contain colons of their
// own, so they are ruled out first. For a string that ends in its colon, the test stops at the NUL
// and does not read past it.
template <typename A>
bool Parser<A>::isConstFunStabs(const char* stabStr) {
    if (stabStr == NULL || stabStr[0] == '+' || stabStr[0] == '-')
        return false;
    const char* colon = std::strchr(stabStr, ':');
    return (colon != NULL) && (colon[1] == 'c') && (colon[2] == '=');
}

// Keeps one record per debug symbol, in table order, while a small state machine tracks which
// function is open. A begin note leads to inBeginEnd until the matching end note, and a function
// note without a begin note leads to inFun until a closing function note or a source-file note.
// The state decides which atom a record gets and whether its value is an address or an offset into
// the function.
template <typename A>
void Parser<A>::parseStabs() {
    enum { start, inBeginEnd, inFun } state = start;
    File<A>& file = *_file;
    Atom<A>* currentAtom = NULL;
    uint64_t currentFunctionAddress = 0;

    for (uint32_t symbolIndex = 0; symbolIndex < _symbolCount; ++symbolIndex) {
        const macho_nlist<P>& sym = _symbols[symbolIndex];
        const uint8_t type = sym.n_type();
        if ((type & N_STAB) == 0)
            continue;
        // Set only when a debug symbol is met, so an object without any keeps the kind it had. The
        // UUID flag is final by now because the load commands were read much earlier.
        file._debugInfoKind =
            _hasUUID ? ka::relocatable::File::debugInfoStabsUUID : ka::relocatable::File::debugInfoStabs;
        const char* symString = (sym.n_strx() != 0) ? nameFromSymbol(sym) : NULL;
        const uint64_t value = sym.n_value();
        ka::relocatable::File::Stab stab;
        stab.atom = NULL;
        stab.type = type;
        stab.other = sym.n_sect();
        stab.desc = sym.n_desc();
        stab.value = uint32_t(value);
        stab.string = NULL;
        bool useStab = true;

        // An N_FUN that opens a function (outside, or the next function).
        auto openFunction = [&]() {
            currentFunctionAddress = value;
            currentAtom = atomAtAddressOrNull(value);
            if (currentAtom != NULL) {
                stab.atom = currentAtom;
                stab.string = symString;
            }
            else {
                warning("can't find atom for stabs FUN at %08llX in %s", (unsigned long long)value, _path);
            }
        };

        switch (state) {
        case start:
            switch (type) {
            case N_SLINE:
            case N_OPT:
            case N_RSYM:
            case N_BINCL:
            case N_OSO:
            case N_LSYM:
            case N_PSYM:
            case N_EINCL:
            case N_SO:
            case N_SOL:
            case N_EXCL:
                stab.string = symString;
                break;
            case N_BNSYM:
                // The state changes whether or not the atom is found. After a failed lookup the
                // notes up to the end note are still read as part of this function, but carry no
                // atom.
                state = inBeginEnd;
                [[fallthrough]];
            case N_STSYM:
            case N_LCSYM:
                currentFunctionAddress = value;
                currentAtom = atomAtAddressOrNull(value);
                if (currentAtom != NULL) {
                    stab.atom = currentAtom;
                    stab.string = symString;
                }
                else {
                    std::fprintf(stderr, "can't find atom for stabs BNSYM at %08llX in %s",
                                 (unsigned long long)value, _path);
                }
                break;
            case N_FUN:
                // A constant's note uses the same type as a function's but opens nothing. Entering
                // inFun for it would tie the notes that follow to a function that does not exist.
                if (isConstFunStabs(symString)) {
                    stab.string = symString;
                }
                else {
                    openFunction();
                    state = inFun;
                }
                break;
            case N_GSYM: {
                // A global without a name has nothing to be looked up by.
                if (symString == NULL) {
                    currentAtom = NULL;
                    useStab = false;
                    break;
                }
                const char* colon = std::strchr(symString, ':');
                if (colon != NULL) {
                    // The note holds the source name followed by a type description, while the
                    // symbol has the leading underscore of the platform's C names: "counter:G1" is
                    // looked up as "_counter".
                    const std::string atomName = "_" + std::string(symString, size_t(colon - symString));
                    currentAtom = atomNamed(atomName.c_str());
                }
                else {
                    currentAtom = atomNamed(symString);
                }
                if (currentAtom != NULL) {
                    stab.atom = currentAtom;
                    stab.string = symString;
                }
                else {
                    // Without its atom the global has no address to stand for, so the record is
                    // dropped. Names with the dtrace probe prefix are dropped without a warning.
                    useStab = false;
                    if (std::strncmp(symString, "__dtrace_probe$", 15) != 0)
                        warning("can't find atom for N_GSYM stabs %s in %s", symString, _path);
                }
                break;
            }
            default:
                warning("unknown stabs type 0x%X in %s", type, _path);
                break;
            }
            break;
        case inBeginEnd:
            stab.atom = currentAtom;
            switch (type) {
            case N_SLINE:
            case N_LBRAC:
            case N_RBRAC:
                // Line and brace notes become offsets from the function's start, which remain
                // right when the atom is moved. In a function at 0x100, a line note at 0x10C is
                // stored as 0xC.
                stab.value = uint32_t(value - currentFunctionAddress);
                stab.string = symString;
                break;
            // A static variable declared inside a function has an atom of its own, which replaces
            // the function's atom set before the switch.
            case N_STSYM:
            case N_LCSYM: {
                Atom<A>* atom = atomAtAddressOrNull(value);
                if (atom != NULL) {
                    stab.atom = atom;
                    stab.string = symString;
                }
                else {
                    warning("can't find atom for stabs 0x%X at %08llX in %s", type, (unsigned long long)value,
                            _path);
                }
                break;
            }
            // The end note itself still belongs to the function, as stab.atom was set before the
            // switch. Only the notes after it are outside.
            case N_ENSYM:
                currentAtom = NULL;
                state = start;
                break;
            default:
                stab.string = symString;
                break;
            }
            break;
        case inFun:
            switch (type) {
            case N_SO:
                stab.string = symString;
                state = start;
                break;
            case N_FUN:
                if (isConstFunStabs(symString)) {
                    stab.atom = currentAtom;
                    stab.string = symString;
                }
                else if (sym.n_sect() != 0) {
                    openFunction();
                }
                else {
                    // A function note without a section closes the current function. It is
                    // recorded with that function's atom, so the atom has to be stored before
                    // currentAtom is cleared.
                    stab.atom = currentAtom;
                    stab.string = symString;
                    currentAtom = NULL;
                    state = start;
                }
                break;
            case N_SLINE:
            case N_LBRAC:
            case N_RBRAC:
                stab.value = uint32_t(value - currentFunctionAddress);
                stab.atom = currentAtom;
                break;
            default:
                stab.atom = currentAtom;
                stab.string = symString;
                break;
            }
            break;
        }
        if (useStab)
            file._stabs.push_back(stab);
    }
}

// Only the entry point needs instantiating by name. The helpers it calls are defined above and are
// instantiated along with it.
template void Parser<x86>::parseDebugInfo();
template void Parser<x86_64>::parseDebugInfo();
template void Parser<arm>::parseDebugInfo();

} // namespace relocatable
} // namespace mach_o
