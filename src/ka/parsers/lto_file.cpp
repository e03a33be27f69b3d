/*
 * Brings LLVM bitcode into the link through libLTO, in two phases. Reading a bitcode file gives a
 * File with a libLTO module, a placeholder atom for each visible symbol it defines, and one
 * internal atom naming those symbols and the undefined ones. Once the resolver has chosen its
 * atoms, optimize merges the modules of the loaded files, tells libLTO which names must survive,
 * compiles one Mach-O object and makes the kept placeholders stand for its atoms. Other atoms the
 * link needs, and names left unbound, go back to the caller. Parser relies on the functions at the
 * end to hold the lock, and optimize works from the list that parse fills.
 */
#include "lto_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <llvm-c/lto.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "Architectures.h"
#include "FixupKinds.h"
#include "macho_relocatable_file.h"

namespace lto {

// Declared early because the two atom classes keep a File reference, while File holds an
// InternalAtom by value and so needs that class complete first.
class File;

// The one lock of every libLTO call.
class Mutex {
public:
    static std::mutex lto_lock;
};

std::mutex Mutex::lto_lock;

//
// The atom of a bitcode file that refers by name to every symbol the file
// defines or uses, so that resolution finds what the bitcode needs and a live
// placeholder keeps the whole module's names alive.
//
class InternalAtom : public ka::Atom {
public:
    // File builds this atom as one of its own members, before its constructor body runs, so only
    // the reference to f is stored here and nothing is called on it.
    InternalAtom(const File& f, const ka::Section& sect)
        : ka::Atom(sect, definitionRegular, combineNever, scopeTranslationUnit, typeTempLTO, symbolTableNotIn,
                   true, false, false, Alignment(0)),
          _file(f) {}

    const ka::File* file() const override;
    const char* name() const override { return "import-atom"; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override { return 0; }
    void copyRawContent(uint8_t[]) const override {}
    ka::Fixup* fixupsBegin() const override { return _references.data(); }
    ka::Fixup* fixupsEnd() const override { return _references.data() + _references.size(); }

    // Growing the vector can move its storage, which invalidates pointers from fixupsBegin and
    // fixupsEnd. The File constructor adds all its names before the file is handed to anyone; keep
    // it that way.
    void addReference(const char* name) {
        // With offset 0 and kindNone the fixup patches no bytes, which suits an atom of size 0. It
        // only carries a name for the resolver to bind.
        _references.push_back(ka::Fixup(0, ka::Fixup::cluster1of1, ka::Fixup::kindNone, false, name));
    }

private:
    const File& _file;
    // The resolver binds these fixups in place.
    mutable std::vector<ka::Fixup> _references;
};

//
// The stand-in for one symbol a bitcode file defines. Until code generation it
// has no content and refers only to its file's internal atom; afterwards it
// behaves as the atom compiled for it.
//
class Atom : public ka::Atom {
public:
    Atom(const File& f, const char* name, Scope s, Definition d, Combine c, Alignment a, bool autoHide);

    const ka::File* file() const override;
    // Stays the bitcode symbol's name even after setCompiledAtom, so the tables in optimize that
    // are keyed by this string remain valid.
    const char* name() const override { return _name; }
    const char* translationUnitSource() const override {
        return _compiledAtom ? _compiledAtom->translationUnitSource() : NULL;
    }
    // Like the other content queries here, this forwards to the compiled atom and gives a neutral
    // answer before there is one: zero, NULL or false. A size read before code generation says
    // nothing about the final code.
    uint64_t size() const override { return _compiledAtom ? _compiledAtom->size() : 0; }
    uint64_t objectAddress() const override { return _compiledAtom ? _compiledAtom->objectAddress() : 0; }
    void copyRawContent(uint8_t buffer[]) const override {
        if (_compiledAtom)
            _compiledAtom->copyRawContent(buffer);
    }
    const uint8_t* rawContentPointer() const override {
        return _compiledAtom ? _compiledAtom->rawContentPointer() : NULL;
    }
    unsigned long contentHash(const ka::IndirectBindingTable& ibt) const override {
        return _compiledAtom ? _compiledAtom->contentHash(ibt) : 0;
    }
    bool canCoalesceWith(const ka::Atom& rhs, const ka::IndirectBindingTable& ibt) const override {
        return _compiledAtom ? _compiledAtom->canCoalesceWith(rhs, ibt) : false;
    }
    ka::Fixup* fixupsBegin() const override;
    ka::Fixup* fixupsEnd() const override;
    UnwindInfo* beginUnwind() const override { return _compiledAtom ? _compiledAtom->beginUnwind() : NULL; }
    UnwindInfo* endUnwind() const override { return _compiledAtom ? _compiledAtom->endUnwind() : NULL; }
    LineInfo* beginLineInfo() const override { return _compiledAtom ? _compiledAtom->beginLineInfo() : NULL; }
    LineInfo* endLineInfo() const override { return _compiledAtom ? _compiledAtom->endLineInfo() : NULL; }

    // From now on this placeholder stands for `atom`: it takes every attribute
    // but the address, the liveness and the output section number.
    void setCompiledAtom(const ka::Atom& atom) {
        // Only a pointer is kept, so the generated file that owns the atom must live as long as
        // this placeholder is in use. Setting it also switches the fixup range from the file's
        // single reference to the compiled atom's own fixups.
        _compiledAtom = &atom;
        copyAttributesFrom(atom);
    }
    const ka::Atom* compiledAtom() const { return _compiledAtom; }

private:
    const File& _file;
    const char* _name;
    const ka::Atom* _compiledAtom;
};

class File : public ka::relocatable::File {
public:
    File(const char* path, time_t modTime, ka::File::Ordinal ordinal, const uint8_t* content, uint64_t contentLength);
    ~File() override;

    bool forEachAtom(ka::File::AtomHandler& handler) const override;
    bool justInTimeforEachAtom(const char*, ka::File::AtomHandler&) const override { return false; }
    uint32_t cpuSubType() const override { return _cpuSubType; }
    DebugInfoKind debugInfo() const override { return _debugInfo; }
    const char* debugInfoPath() const override { return _debugInfoPath; }
    time_t debugInfoModificationTime() const override { return _debugInfoModificationTime; }
    const std::vector<Stab>* stabs() const override { return NULL; }
    bool canScatterAtoms() const override { return true; }

    lto_module_t module() const { return _ltoModule; }
    const ka::Section& tempSection() const { return _tempSection; }
    // Non-const because the File constructor adds references to it and optimize marks it coalesced
    // away once code is generated.
    InternalAtom& internalAtom() { return _referenceAtom; }
    Atom* placeholdersBegin() const { return _placeholders; }
    Atom* placeholdersEnd() const { return _placeholders + _placeholderCount; }
    ka::Fixup* referenceFixup() const { return &_referenceFixup; }

    // The generated object now holds this file's code.
    void setDebugInfo(DebugInfoKind kind, const char* path, time_t modTime, uint32_t cpuSubType) {
        _debugInfo = kind;
        _debugInfoPath = path;
        _debugInfoModificationTime = modTime;
        _cpuSubType = cpuSubType;
    }

private:
    // Members are initialised in declaration order: the section must come before the internal atom
    // built in it, and that atom before the fixup that points to it.
    ka::Section _tempSection;
    InternalAtom _referenceAtom;
    // Raw storage with room for every symbol of the module, of which only the first
    // _placeholderCount elements are constructed. Code that walks or destroys them must stop at
    // that count.
    Atom* _placeholders;
    uint32_t _placeholderCount;
    lto_module_t _ltoModule;
    const char* _debugInfoPath;
    time_t _debugInfoModificationTime;
    // Shared by all placeholders of the file until they get a compiled atom. It is mutable because
    // atoms hand out non-const fixups from const methods.
    mutable ka::Fixup _referenceFixup;
    DebugInfoKind _debugInfo;
    uint32_t _cpuSubType;
};

// Defined after File because converting a File pointer to its base class needs the complete type.
const ka::File* InternalAtom::file() const { return &_file; }

// Placeholders lie in the file's temporary section and have content type typeTempLTO, by which
// optimize tells bitcode atoms from real code. The name is not copied, so the string from libLTO
// must outlive the atom.
Atom::Atom(const File& f, const char* name, Scope s, Definition d, Combine c, Alignment a, bool autoHide)
    : ka::Atom(f.tempSection(), d, c, s, typeTempLTO, symbolTableIn, false, false, false, a), _file(f),
      _name(name), _compiledAtom(NULL) {
    if (autoHide)
        setAutoHide();
}

const ka::File* Atom::file() const { return &_file; }

// Before code generation the only fixup is the file's reference to its
// internal atom.
ka::Fixup* Atom::fixupsBegin() const { return _compiledAtom ? _compiledAtom->fixupsBegin() : _file.referenceFixup(); }

ka::Fixup* Atom::fixupsEnd() const {
    // One past the single reference fixup, so that begin and end form a range of exactly one
    // element.
    return _compiledAtom ? _compiledAtom->fixupsEnd() : _file.referenceFixup() + 1;
}


// Runs under the libLTO lock held by the caller. Throws when libLTO cannot parse the content or a
// symbol has an unknown definition kind or scope, in which case no File comes into being and
// Parser::parse adds nothing to its list.
File::File(const char* path, time_t modTime, ka::File::Ordinal ordinal, const uint8_t* content,
           uint64_t contentLength)
    : ka::relocatable::File(path, modTime, ordinal), _tempSection("__TEXT_", "__tmp_lto", ka::Section::typeTempLTO),
      _referenceAtom(*this, _tempSection), _placeholders(NULL), _placeholderCount(0), _ltoModule(NULL),
      _debugInfoPath(path), _debugInfoModificationTime(0),
      _referenceFixup(0, ka::Fixup::cluster1of1, ka::Fixup::kindNone, &_referenceAtom), _debugInfo(debugInfoNone),
      _cpuSubType(0) {
    _ltoModule = ::lto_module_create_from_memory(content, size_t(contentLength));
    if (_ltoModule == NULL)
        throwf("could not parse object file %s: '%s', using libLTO version '%s'", path, ::lto_get_error_message(),
               ::lto_get_version());

    const unsigned symbolCount = ::lto_module_get_num_symbols(_ltoModule);
    // Allocated once at its largest possible size and filled by placement new, because
    // placeholders have no default constructor and their addresses must not change: handlers and
    // tables keep pointers to them.
    _placeholders = static_cast<Atom*>(::operator new(sizeof(Atom) * size_t(symbolCount)));
    // For a module that defines a global f and a static g and uses h, room is made for three
    // placeholders but one is built, for f. The internal atom then refers to f and h, and g is
    // passed over.
    for (unsigned i = 0; i < symbolCount; ++i) {
        const char* name = ::lto_module_get_symbol_name(_ltoModule, i);
        const lto_symbol_attributes attr = ::lto_module_get_symbol_attribute(_ltoModule, i);
        // Probe sites are made from the generated code, never from bitcode names.
        if (name == NULL || std::strncmp(name, "___dtrace_probe$", 16) == 0 ||
            std::strncmp(name, "___dtrace_isenabled$", 20) == 0)
            continue;

        ka::Atom::Definition definition;
        ka::Atom::Combine combine;
        switch (attr & LTO_SYMBOL_DEFINITION_MASK) {
        case LTO_SYMBOL_DEFINITION_REGULAR:
            definition = ka::Atom::definitionRegular;
            combine = ka::Atom::combineNever;
            break;
        case LTO_SYMBOL_DEFINITION_TENTATIVE:
            definition = ka::Atom::definitionTentative;
            combine = ka::Atom::combineNever;
            break;
        // A weak definition becomes a regular one that combines by name, so copies of the same
        // symbol from several files can be merged into one.
        case LTO_SYMBOL_DEFINITION_WEAK:
            definition = ka::Atom::definitionRegular;
            combine = ka::Atom::combineByName;
            break;
        // A symbol that is only used gets no placeholder, just a by-name reference from the
        // internal atom. Weak undefined symbols are treated the same way here.
        case LTO_SYMBOL_DEFINITION_UNDEFINED:
        case LTO_SYMBOL_DEFINITION_WEAKUNDEF:
            _referenceAtom.addReference(name);
            continue;
        default:
            throwf("unknown definition kind for symbol %s in bitcode file %s", name, path);
        }

        ka::Atom::Scope scope;
        bool autoHide = false;
        switch (attr & LTO_SYMBOL_SCOPE_MASK) {
        // Local symbols cannot be referred to from other files, so the resolver need not know
        // them. If their code survives optimisation, it arrives as translation-unit atoms, which
        // doAtom adds as new.
        case LTO_SYMBOL_SCOPE_INTERNAL:
            continue;
        case LTO_SYMBOL_SCOPE_HIDDEN:
            scope = ka::Atom::scopeLinkageUnit;
            break;
        case LTO_SYMBOL_SCOPE_DEFAULT:
            scope = ka::Atom::scopeGlobal;
            break;
        // The symbol is global to the resolver, and the auto-hide mark records that it may be
        // hidden later.
        case LTO_SYMBOL_SCOPE_DEFAULT_CAN_BE_HIDDEN:
            scope = ka::Atom::scopeGlobal;
            autoHide = true;
            break;
        default:
            throwf("unknown scope for symbol %s in bitcode file %s", name, path);
        }

        // The masked bits hold the alignment as a power of two: a value of 4 means 16-byte
        // alignment. The second argument is the modulus, here 0.
        const ka::Atom::Alignment alignment(int(attr & LTO_SYMBOL_ALIGNMENT_MASK), 0);
        new (&_placeholders[_placeholderCount++]) Atom(*this, name, scope, definition, combine, alignment, autoHide);
        _referenceAtom.addReference(name);
    }
}

File::~File() {
    // Placement new has no matching automatic destruction, so each constructed placeholder is
    // destroyed by hand before the raw storage is released.
    for (uint32_t i = 0; i < _placeholderCount; ++i)
        _placeholders[i].~Atom();
    ::operator delete(_placeholders);
    if (_ltoModule != NULL) {
        // The mutex is not recursive: destroying a File while holding the lock, for example from
        // inside Parser, would deadlock.
        std::lock_guard<std::mutex> guard(Mutex::lto_lock);
        ::lto_module_dispose(_ltoModule);
    }
}

bool File::forEachAtom(ka::File::AtomHandler& handler) const {
    // The internal atom goes first, then the placeholders in the module's symbol order. It is
    // handed over even when the module has no visible symbols, and loadedFilesInLinkOrder later
    // depends on finding it.
    handler.doAtom(_referenceAtom);
    for (const Atom* a = placeholdersBegin(); a != placeholdersEnd(); ++a)
        handler.doAtom(*a);
    return true;
}

//
// Recognising bitcode and reading it; optimising the link. The functions of
// this class expect `Mutex::lto_lock` to be held by their caller.
//
class Parser {
public:
    static bool validFile(const uint8_t* fileContent, uint64_t fileLength, uint32_t architecture,
                          uint32_t subArchitecture);
    static const char* fileKind(const uint8_t* fileContent, uint64_t fileLength);
    static File* parse(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
                       ka::File::Ordinal ordinal, uint32_t architecture, uint32_t subArchitecture, bool logAllFiles);
    static bool optimize(const std::vector<const ka::Atom*>& allAtoms,
                         const std::vector<const ka::Atom*>& strippedAtoms, ka::Internal& state,
                         const OptimizeOptions& options, ka::File::AtomHandler& handler,
                         std::vector<const ka::Atom*>& newAtoms, std::vector<const char*>& additionalUndefines);

    // Every bitcode file read, in the order the reads took the lock.
    static std::vector<File*> _s_files;

private:
    // Keys are views of the placeholders' own names, not copies, so a table must not outlive the
    // files whose placeholders it lists.
    typedef std::unordered_map<std::string_view, Atom*> AtomTable;

    // Visits the atoms of the generated object and sorts them into replacements for placeholders,
    // new atoms and dropped ones. It holds references to the vectors and tables of the running
    // optimize call and must not outlive it.
    class AtomSyncer : public ka::File::AtomHandler {
    public:
        AtomSyncer(const OptimizeOptions& options, std::vector<const char*>& extraUndefined,
                   std::vector<const ka::Atom*>& addedAtoms, const AtomTable& placeholders, const AtomTable& dead)
            : _options(options), _extraUndefined(extraUndefined), _addedAtoms(addedAtoms),
              _placeholderTable(placeholders), _deadTable(dead) {}
        void doAtom(const ka::Atom& atom) override;
        void doFile(const ka::File&) override {}
        // Once every generated atom went through doAtom: takes back the atoms
        // added that belong to a dropped one.
        void removeDroppedSubordinates();

    private:
        static Atom* lookup(const AtomTable& table, const char* name) {
            // Atoms may have no name, and building a string view from NULL is undefined, so such
            // atoms are answered here as having no match.
            if (name == NULL)
                return NULL;
            auto pos = table.find(name);
            return pos == table.end() ? NULL : pos->second;
        }

        const OptimizeOptions& _options;
        std::vector<const char*>& _extraUndefined;
        std::vector<const ka::Atom*>& _addedAtoms;
        const AtomTable& _placeholderTable;
        const AtomTable& _deadTable;
        // The call-frame entries and exception tables of dropped atoms, which
        // may come before or after their function.
        std::unordered_set<const ka::Atom*> _droppedSubordinates;
    };

    static ka::relocatable::File* parseMachOFile(const uint8_t* fileContent, uint64_t fileLength,
                                                 const OptimizeOptions& options);
    static std::vector<File*> filesInLinkOrder();
    static std::vector<File*> loadedFilesInLinkOrder(const std::vector<const ka::Atom*>& allAtoms);
    static void writeTempFile(const char* path, const void* bytes, size_t length, bool warnOnFailure);
};

std::vector<File*> Parser::_s_files;

namespace {

// Assembled byte by byte, so it works at any address and on a host of either byte order. The bytes
// 14 00 00 00 in hexadecimal give 20.
uint32_t readLittleEndian32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

const uint8_t kWrapperMagic[4] = {0xDE, 0xC0, 0x17, 0x0B};
const uint8_t kBitcodeMagic[4] = {'B', 'C', 0xC0, 0xDE};

bool hasWrapperMagic(const uint8_t* fileContent, uint64_t fileLength) {
    return fileLength >= 4 && std::memcmp(fileContent, kWrapperMagic, 4) == 0;
}

bool hasBitcodeMagic(const uint8_t* fileContent, uint64_t fileLength) {
    return hasWrapperMagic(fileContent, fileLength) ||
           (fileLength >= 4 && std::memcmp(fileContent, kBitcodeMagic, 4) == 0);
}

// Whether the bytes can be bitcode: raw bitcode, or a wrapper whose bitcode
// lies inside the bytes. libLTO is asked about nothing else: it is not loaded
// for inputs that cannot be bitcode, and it ends the process when the header
// of what it is asked about is damaged.
bool soundBitcodeHeader(const uint8_t* fileContent, uint64_t fileLength) {
    const uint8_t* bitcode = fileContent;
    uint64_t bitcodeLength = fileLength;
    if (hasWrapperMagic(fileContent, fileLength)) {
        // The wrapper header is five 32-bit words, 20 bytes; anything shorter cannot be read as
        // far as the cpu type.
        if (fileLength < 20)
            return false;
        // Both fields are widened to 64 bits, so their sum cannot wrap round. With offset 20 and
        // size 3000, a file of 3020 bytes passes and one of 3019 fails.
        const uint64_t offset = readLittleEndian32(fileContent + 8);
        const uint64_t size = readLittleEndian32(fileContent + 12);
        if (offset + size > fileLength)
            return false;
        bitcode = fileContent + offset;
        bitcodeLength = size;
    }
    // Bitcode is a stream of 32-bit words, so a length that is not a multiple of four is refused,
    // as is a wrapper whose offset does not lead to the raw bitcode magic.
    return bitcodeLength >= 4 && bitcodeLength % 4 == 0 && std::memcmp(bitcode, kBitcodeMagic, 4) == 0;
}

} // namespace

bool Parser::validFile(const uint8_t* fileContent, uint64_t fileLength, uint32_t architecture,
                       uint32_t subArchitecture) {
    if (!soundBitcodeHeader(fileContent, fileLength))
        return false;
    // The table ends at an entry with a NULL name. The first entry that matches the cpu type, and
    // the subtype where that entry demands it, decides the answer; later entries are not tried.
    for (const ArchitectureInfo* t = archInfoArray; t->name != NULL; ++t) {
        if (uint32_t(t->cpuType) != architecture)
            continue;
        if (t->subTypeMustMatch && uint32_t(t->cpuSubType) != subArchitecture)
            continue;
        if (::lto_module_is_object_file_in_memory_for_target(fileContent, size_t(fileLength), t->triplePrefix))
            return true;
        // An entry may have a second spelling of its target triple, tried only after the first one
        // fails. An empty string means there is none.
        if (t->alternateTriplePrefix[0] != '\0')
            return ::lto_module_is_object_file_in_memory_for_target(fileContent, size_t(fileLength),
                                                                   t->alternateTriplePrefix);
        return false;
    }
    return false;
}

// Gives an architecture name for wrapped bitcode only, since the cpu type is read from the
// wrapper. Raw bitcode yields NULL, while a wrapper with an unmatched cpu type yields the
// "unknown" text.
const char* Parser::fileKind(const uint8_t* fileContent, uint64_t fileLength) {
    // The wrapper: magic, version, offset, size, then the cpu type.
    if (!hasWrapperMagic(fileContent, fileLength) || fileLength < 20)
        return NULL;
    const int32_t cpuType = int32_t(readLittleEndian32(fileContent + 16));
    const bool sound = soundBitcodeHeader(fileContent, fileLength);
    for (const ArchitectureInfo* t = archInfoArray; t->name != NULL; ++t) {
        if (t->cpuType != cpuType)
            continue;
        if (!t->subTypeMustMatch)
            return t->name;
        // Several entries can share a cpu type and differ in subtype, which the wrapper's cpu type
        // cannot tell apart, so libLTO compares the triple. With a damaged header that question is
        // skipped and the search goes on.
        if (sound &&
            ::lto_module_is_object_file_in_memory_for_target(fileContent, size_t(fileLength), t->triplePrefix))
            return t->name;
    }
    return "unknown bitcode architecture";
}

File* Parser::parse(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
                    ka::File::Ordinal ordinal, uint32_t, uint32_t, bool logAllFiles) {
    File* f = new File(path, modTime, ordinal, fileContent, fileLength);
    // Reached only if the constructor did not throw, so the list holds fully built files alone.
    // The caller's lock protects it from parse workers running at the same time.
    _s_files.push_back(f);
    if (logAllFiles)
        std::puts(path);
    return f;
}

// Whatever order the parse workers took the lock in, the modules are merged
// and walked in link order.
std::vector<File*> Parser::filesInLinkOrder() {
    // Sorts a copy, leaving the shared list in the order of reading.
    std::vector<File*> files = _s_files;
    std::stable_sort(files.begin(), files.end(),
                     [](const File* a, const File* b) { return a->ordinal() < b->ordinal(); });
    return files;
}

// The files whose atoms the resolver took, in link order. An archive member
// can be read without being loaded (under -ObjC every member is read): its
// module takes no part in the link. A loaded file's internal atom is never
// dead-stripped nor coalesced away before code generation, so it marks the
// file in the resolver's list.
std::vector<File*> Parser::loadedFilesInLinkOrder(const std::vector<const ka::Atom*>& allAtoms) {
    std::unordered_set<const ka::File*> loaded;
    for (const ka::Atom* atom : allAtoms) {
        // The content type is compared first to spare most atoms the dynamic cast. The cast is
        // still needed, because placeholders have the same content type as internal atoms.
        if (atom->contentType() == ka::Atom::typeTempLTO && dynamic_cast<const InternalAtom*>(atom) != NULL)
            loaded.insert(atom->file());
    }
    std::vector<File*> files = filesInLinkOrder();
    files.erase(std::remove_if(files.begin(), files.end(), [&](const File* f) { return loaded.count(f) == 0; }),
                files.end());
    return files;
}

ka::relocatable::File* Parser::parseMachOFile(const uint8_t* fileContent, uint64_t fileLength,
                                              const OptimizeOptions& options) {
    mach_o::relocatable::ParserOptions objOpts;
    objOpts.architecture = options.arch;
    objOpts.objSubtypeMustMatch = false;
    objOpts.logAllFiles = false;
    objOpts.convertUnwindInfo = true;
    objOpts.subType = 0;
    const char* path = "/tmp/lto.o";
    time_t modTime = 0;
    // Path and time identify the object to later users such as the debug information. The time is
    // that of the file on disk, so optimize must write the temporary file before calling this; if
    // stat fails it stays 0.
    if (options.tmpObjectFilePath != NULL) {
        path = options.tmpObjectFilePath;
        struct stat st;
        if (::stat(path, &st) == 0)
            modTime = st.st_mtime;
    }
    ka::relocatable::File* result = mach_o::relocatable::parse(fileContent, fileLength, path, modTime,
                                                               ka::File::Ordinal::LTOOrdinal(), objOpts);
    if (result == NULL)
        throw "LLVM LTO, file is not of required architecture";
    return result;
}

// Created or truncated, with mode 0666 before the umask.
void Parser::writeTempFile(const char* path, const void* bytes, size_t length, bool warnOnFailure) {
    FILE* f = std::fopen(path, "wb");
    // Failure to open a temporary file does not stop the link: it is reported or ignored as the
    // caller asks.
    if (f == NULL) {
        if (warnOnFailure)
            warning("could not write LTO temp file '%s', errno=%d", path, errno);
        return;
    }
    std::fwrite(bytes, 1, length, f);
    std::fclose(f);
}

bool Parser::optimize(const std::vector<const ka::Atom*>& allAtoms, const std::vector<const ka::Atom*>& strippedAtoms,
                      ka::Internal& state, const OptimizeOptions& options, ka::File::AtomHandler& handler,
                      std::vector<const ka::Atom*>& newAtoms, std::vector<const char*>& additionalUndefines) {
    const std::vector<File*> files = loadedFilesInLinkOrder(allAtoms);
    // False tells the caller that no loaded file was bitcode and that nothing was changed.
    if (files.empty())
        return false;
    if (options.verbose)
        std::fprintf(stderr, "%s\n", ::lto_get_version());

    lto_code_gen_t generator = ::lto_codegen_create();
    if (generator == NULL)
        throwf("could not do LTO codegen: '%s', using libLTO version '%s'", ::lto_get_error_message(),
               ::lto_get_version());
    for (File* f : files) {
        // This libLTO call returns true on error, as do the calls below that set the code model
        // and write merged modules.
        if (::lto_codegen_add_module(generator, f->module()))
            throwf("lto: could not merge in %s because '%s', using libLTO version '%s'", f->path(),
                   ::lto_get_error_message(), ::lto_get_version());
    }
    for (const char* option : options.llvmOptions)
        ::lto_codegen_debug_options(generator, option);

    // The placeholders the resolver kept, the names code outside the bitcode
    // refers to (also code that dead stripping set aside, which the
    // generated code may reach again), and the placeholders that must not
    // come back as new atoms.
    AtomTable placeholderTable;
    // Keeps the order of allAtoms, which the hash table loses, so that the preserve calls and the
    // final marking run in the same order on every link.
    std::vector<Atom*> placeholdersInOrder;
    std::unordered_set<std::string_view> outsideReferences;
    AtomTable deadTable;
    bool hasOwnAtoms = false;
    // Records a target only if it is a placeholder. Internal atoms fail the cast, and real code
    // needs no protection from the optimiser.
    auto noteTarget = [&](const ka::Atom* target) {
        if (target->contentType() != ka::Atom::typeTempLTO)
            return;
        if (const Atom* placeholder = dynamic_cast<const Atom*>(target))
            outsideReferences.insert(placeholder->name());
    };
    // The names an atom refers to. An atom that dead stripping set aside
    // was never checked for undefined names: those it has are passed over.
    auto noteReferences = [&](const ka::Atom* atom, bool stripped) {
        // Only bound fixups count: a direct one gives its target at once, an indirect one through
        // the binding table. An index beyond the table is treated like an empty slot, which is an
        // error for a kept atom and ignored for a stripped one.
        for (ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
            if (fit->binding == ka::Fixup::bindingDirectlyBound) {
                noteTarget(fit->u.target);
            } else if (fit->binding == ka::Fixup::bindingsIndirectlyBound) {
                const ka::Atom* target = fit->u.bindingIndex < state.indirectBindingTable.size()
                                             ? state.indirectBindingTable[fit->u.bindingIndex]
                                             : NULL;
                if (target != NULL)
                    noteTarget(target);
                else if (!stripped)
                    throwf("'%s' in %s contains undefined reference", atom->name() ? atom->name() : "",
                           atom->file() ? atom->file()->path() : "");
            }
        }
    };
    for (const ka::Atom* atom : allAtoms) {
        if (atom->contentType() == ka::Atom::typeTempLTO) {
            if (Atom* placeholder = dynamic_cast<Atom*>(const_cast<ka::Atom*>(atom))) {
                // If a name occurs twice, the first atom in the resolver's list keeps the place in
                // both the table and the ordered list.
                if (placeholderTable.emplace(placeholder->name(), placeholder).second)
                    placeholdersInOrder.push_back(placeholder);
            }
            // A file's internal atom is neither a placeholder nor code of the link's own.
            continue;
        }
        // The Mach-O header atom and proxies for symbols of dynamic libraries do not count as
        // code, so a link of bitcode with nothing else but these can still output merged bitcode.
        if (atom->section().type() != ka::Section::typeMachHeader &&
            atom->definition() != ka::Atom::definitionProxy)
            hasOwnAtoms = true;
        noteReferences(atom, false);
    }
    for (const ka::Atom* atom : strippedAtoms)
        noteReferences(atom, true);
    // The entry point may be defined in bitcode with no atom referring to it; unless noted here,
    // the optimiser could make it local or remove it.
    if (state.entryPoint != NULL)
        noteTarget(state.entryPoint);

    for (const ka::Atom* atom : allAtoms) {
        if (atom->coalescedAway()) {
            if (Atom* placeholder = dynamic_cast<Atom*>(const_cast<ka::Atom*>(atom))) {
                ::lto_codegen_add_must_preserve_symbol(generator, placeholder->name());
                // A definition that lost to another one must keep its external name through code
                // generation. Made local, it would reach doAtom with translation-unit scope and be
                // added as a new atom before the dead table was even consulted.
                deadTable.emplace(placeholder->name(), placeholder);
            }
        }
    }
    for (File* f : files) {
        for (Atom* a = f->placeholdersBegin(); a != f->placeholdersEnd(); ++a) {
            if (a->coalescedAway()) {
                // The insertion result prevents a second preserve call for names already handled
                // in the loop above.
                if (deadTable.emplace(a->name(), a).second)
                    ::lto_codegen_add_must_preserve_symbol(generator, a->name());
            } else if (options.linkerDeadStripping && !a->live()) {
                // Dead-stripped placeholders are listed but not preserved, so libLTO is free to
                // discard them. If one comes back all the same, doAtom recognises it by name.
                deadTable.emplace(a->name(), a);
            }
        }
    }
    // A name not asked for here or above may be inlined, made local or removed, since libLTO takes
    // it to be unused outside the bitcode.
    for (Atom* placeholder : placeholdersInOrder) {
        if ((options.preserveAllGlobals && placeholder->scope() == ka::Atom::scopeGlobal) ||
            outsideReferences.count(placeholder->name()) != 0)
            ::lto_codegen_add_must_preserve_symbol(generator, placeholder->name());
    }

    // A relocatable link of bitcode alone: the merged bitcode is the output.
    if (options.relocatable && !hasOwnAtoms) {
        // On success the process ends here, after the caller's callback has supplied the exit
        // status, or with 0 if there is none. On failure the link goes on after a warning and
        // compiles an ordinary object.
        if (!::lto_codegen_write_merged_modules(generator, options.outputFilePath)) {
            const int status = options.mergedBitcodeExitStatus ? options.mergedBitcodeExitStatus() : 0;
            std::fflush(NULL);
            std::exit(status);
        }
        warning("could not produce merged bitcode file");
    }

    // Position-independent code is chosen except where the output permits otherwise: main
    // executables without pie, and other outputs that allow text relocations. Static executables
    // for the architecture tested below get it whatever the pie option says.
    lto_codegen_model model;
    if (options.mainExecutable) {
        if (options.staticExecutable) {
            if (options.arch == 0x01000007)
                model = LTO_CODEGEN_PIC_MODEL_DYNAMIC;
            else
                model = options.pie ? LTO_CODEGEN_PIC_MODEL_DYNAMIC : LTO_CODEGEN_PIC_MODEL_STATIC;
        } else {
            model = options.pie ? LTO_CODEGEN_PIC_MODEL_DYNAMIC : LTO_CODEGEN_PIC_MODEL_DYNAMIC_NO_PIC;
        }
    } else {
        model = options.allowTextRelocs ? LTO_CODEGEN_PIC_MODEL_DYNAMIC_NO_PIC : LTO_CODEGEN_PIC_MODEL_DYNAMIC;
    }
    if (::lto_codegen_set_pic_model(generator, model))
        throwf("could not create set codegen model: %s", ::lto_get_error_message());

    const std::string outputPath = options.outputFilePath != NULL ? options.outputFilePath : "";
    // Written before compiling, so it shows the merged modules as they went in; the .lto.opt.bc
    // file written after compiling shows them optimised.
    if (options.saveTemps)
        ::lto_codegen_write_merged_modules(generator, (outputPath + ".lto.bc").c_str());

    // An assembler beside the linker, when there is one.
    char self[PATH_MAX + 1];
    const ssize_t selfLength = ::readlink("/proc/self/exe", self, 1024);
    // readlink adds no terminating zero, so the string is built from the returned length. A linker
    // at /usr/bin/ld gives /usr/bin/as. Where the link cannot be read, the result is negative and
    // libLTO keeps its default.
    if (selfLength > 0) {
        std::string assembler(self, size_t(selfLength));
        const size_t slash = assembler.rfind('/');
        if (slash != std::string::npos) {
            assembler = assembler.substr(0, slash + 1) + "as";
            struct stat st;
            if (::stat(assembler.c_str(), &st) == 0)
                ::lto_codegen_set_assembler_path(generator, assembler.c_str());
        }
    }

    size_t objectLength = 0;
    const void* object = ::lto_codegen_compile(generator, &objectLength);
    if (object == NULL)
        throwf("could not do LTO codegen: '%s', using libLTO version '%s'", ::lto_get_error_message(),
               ::lto_get_version());

    if (options.saveTemps) {
        writeTempFile((outputPath + ".lto.o").c_str(), object, objectLength, false);
        ::lto_codegen_write_merged_modules(generator, (outputPath + ".lto.opt.bc").c_str());
    }
    // Must come before parseMachOFile, which takes the object's modification time from this file.
    if (options.tmpObjectFilePath != NULL)
        writeTempFile(options.tmpObjectFilePath, object, objectLength, true);

    ka::relocatable::File* generated =
        parseMachOFile(static_cast<const uint8_t*>(object), uint64_t(objectLength), options);

    AtomSyncer syncer(options, additionalUndefines, newAtoms, placeholderTable, deadTable);
    generated->forEachAtom(syncer);
    // Only possible after the whole walk, since an entry can be visited and added before the
    // function it belongs to is dropped.
    syncer.removeDroppedSubordinates();

    // All files read, not just those merged: the internal atoms have done their work, and none of
    // them may reach the output.
    const std::vector<File*> everyFile = filesInLinkOrder();
    for (File* f : everyFile)
        f->internalAtom().setCoalescedAway();
    for (Atom* placeholder : placeholdersInOrder) {
        // No generated atom had this name, so the optimiser inlined or removed the symbol, and the
        // empty placeholder must not be laid out.
        if (placeholder->compiledAtom() == NULL)
            placeholder->setCoalescedAway();
    }

    handler.doFile(*generated);

    for (File* f : everyFile)
        f->setDebugInfo(generated->debugInfo(), generated->path(), generated->modificationTime(),
                        generated->cpuSubType());
    return true;
}

// Decides first what becomes of the atom, then repairs its fixups. The kept placeholders are asked
// before the dead ones, so a name found in both tables goes to the kept one.
void Parser::AtomSyncer::doAtom(const ka::Atom& atom) {
    if (atom.scope() == ka::Atom::scopeTranslationUnit) {
        // Local atoms were not announced by a placeholder, and their names need not be unique, so
        // they are added without any lookup by name.
        _addedAtoms.push_back(&atom);
    } else if (Atom* placeholder = lookup(_placeholderTable, atom.name())) {
        // The placeholder, already known to the resolver, stands for the atom.
        placeholder->setCompiledAtom(atom);
    } else if (Atom* dead = lookup(_deadTable, atom.name())) {
        // With dead stripping on, the atom can be added back, because it will be removed again if
        // nothing reaches it. Without it, nothing would remove a second definition, so the atom is
        // left out.
        if (_options.linkerDeadStripping) {
            dead->setCompiledAtom(atom);
            _addedAtoms.push_back(&atom);
        } else {
            // Its call-frame entry and exception table go with it: kept, they
            // would describe the definition that won, by name.
            for (ka::Fixup* fit = atom.fixupsBegin(), *end = atom.fixupsEnd(); fit != end; ++fit) {
                if (ka::fixupKindHas(fit->kind, ka::FixupKindProperties::kGroupSubordinate) &&
                    fit->binding == ka::Fixup::bindingDirectlyBound)
                    _droppedSubordinates.insert(fit->u.target);
            }
        }
    } else {
        _addedAtoms.push_back(&atom);
    }

    for (ka::Fixup* fit = atom.fixupsBegin(), *end = atom.fixupsEnd(); fit != end; ++fit) {
        switch (fit->binding) {
        case ka::Fixup::bindingDirectlyBound:
            if (fit->u.target->scope() != ka::Atom::scopeTranslationUnit) {
                const char* name = fit->u.target->name();
                if (Atom* placeholder = lookup(_placeholderTable, name)) {
                    // References between generated atoms are led through the placeholder, the atom
                    // the resolver already knows. Otherwise two atoms would stand for one symbol.
                    fit->u.target = placeholder;
                } else if (lookup(_deadTable, name) != NULL) {
                    // Suppose f calls g and another file's g won: the direct link to the generated
                    // g is cut and replaced by the name, so the resolver can bind f to the winning
                    // definition.
                    fit->binding = ka::Fixup::bindingByNameUnbound;
                    fit->u.name = name;
                }
            }
            break;
        case ka::Fixup::bindingByNameUnbound:
            // The optimiser can introduce names that no input mentioned, such as runtime helper
            // functions, so each unbound name is reported and the caller can look for it.
            _extraUndefined.push_back(fit->u.name);
            break;
        case ka::Fixup::bindingsIndirectlyBound:
            KA_ASSERT_MSG(0, "indirect binding in a freshly read object");
            break;
        default:
            break;
        }
    }
}

void Parser::AtomSyncer::removeDroppedSubordinates() {
    if (_droppedSubordinates.empty())
        return;
    // The remaining atoms keep their order.
    _addedAtoms.erase(std::remove_if(_addedAtoms.begin(), _addedAtoms.end(),
                                     [this](const ka::Atom* a) { return _droppedSubordinates.count(a) != 0; }),
                      _addedAtoms.end());
}

//
// Entry points: each holds the lock for its whole run.
//

ka::relocatable::File* parse(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
                             ka::File::Ordinal ordinal, uint32_t architecture, uint32_t subArchitecture,
                             bool logAllFiles) {
    std::lock_guard<std::mutex> guard(Mutex::lto_lock);
    if (!Parser::validFile(fileContent, fileLength, architecture, subArchitecture)) {
        // Bitcode whose header is damaged is a failure of its own, not bitcode of another architecture.
        if (hasBitcodeMagic(fileContent, fileLength) && !soundBitcodeHeader(fileContent, fileLength))
            throwf("malformed bitcode file %s: its header does not describe bitcode within the file's %llu bytes",
                   path, (unsigned long long)fileLength);
        // NULL means that this is not bitcode for the requested architecture, so the caller can
        // try other readers; a damaged header throws instead. For example, ten bytes that begin
        // with the raw magic throw, because ten is not a multiple of four.
        return NULL;
    }
    return Parser::parse(fileContent, fileLength, path, modTime, ordinal, architecture, subArchitecture,
                         logAllFiles);
}

bool isObjectFile(const uint8_t* fileContent, uint64_t fileLength, uint32_t architecture,
                  uint32_t subArchitecture) {
    // Needed even for a mere question, because validFile may call libLTO while other threads are
    // parsing.
    std::lock_guard<std::mutex> guard(Mutex::lto_lock);
    return Parser::validFile(fileContent, fileLength, architecture, subArchitecture);
}

const char* archName(const uint8_t* fileContent, uint64_t fileLength) {
    std::lock_guard<std::mutex> guard(Mutex::lto_lock);
    return Parser::fileKind(fileContent, fileLength);
}

bool libLTOisLoaded() {
    std::lock_guard<std::mutex> guard(Mutex::lto_lock);
    return ::lto_get_version() != NULL;
}

const char* version() {
    std::lock_guard<std::mutex> guard(Mutex::lto_lock);
    return ::lto_get_version();
}

bool optimize(const std::vector<const ka::Atom*>& allAtoms, const std::vector<const ka::Atom*>& strippedAtoms,
              ka::Internal& state, const OptimizeOptions& options, ka::File::AtomHandler& handler,
              std::vector<const ka::Atom*>& newAtoms, std::vector<const char*>& additionalUndefines) {
    // Held for the entire code generation, so parsing in other threads waits until it ends. The
    // handler is called with the lock held and must not call back into the functions here.
    std::lock_guard<std::mutex> guard(Mutex::lto_lock);
    return Parser::optimize(allAtoms, strippedAtoms, state, options, handler, newAtoms, additionalUndefines);
}

} // namespace lto
