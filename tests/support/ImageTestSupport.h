// A hand-built link state for tests of the output writer: atoms with
// chosen attributes and bytes, object files and dylibs that answer what a
// test needs, options made from a command line, and readers of the result.
#ifndef KA_IMAGE_TEST_SUPPORT_H
#define KA_IMAGE_TEST_SUPPORT_H

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "MachOConstants.hpp"

#include "Options.h"
#include "TestLinkState.h"
#include "TestOptions.h"
#include "ka.h"

namespace katest {

// Yields no atoms itself: both enumeration methods return false without calling the handler. Atoms
// are made separately and refer to a file through ImageAtomSpec::file.
class TestObjectFile : public ka::relocatable::File {
public:
    TestObjectFile(const char* path, uint16_t position, DebugInfoKind debug = debugInfoNone)
        : ka::relocatable::File(path, 1234567, ka::File::Ordinal::makeArgOrdinal(position)), _debug(debug) {}
    bool forEachAtom(AtomHandler&) const override { return false; }
    bool justInTimeforEachAtom(const char*, AtomHandler&) const override { return false; }
    DebugInfoKind debugInfo() const override { return _debug; }
    // An empty list is reported as NULL, so a file has stabs only once a test has pushed some into
    // the public _stabs. The pointer refers to that member and is good only while this object
    // lives.
    const std::vector<Stab>* stabs() const override { return _stabs.empty() ? NULL : &_stabs; }
    bool canScatterAtoms() const override { return true; }

    std::vector<Stab> _stabs;

private:
    DebugInfoKind _debug;
};

// Stands in for a library by its answers alone: it enumerates no atoms and its
// processIndirectLibraries does nothing. What a test can vary is the install path, the position,
// whether the install name is public, and the parent umbrella.
class TestDylib : public ka::dylib::File {
public:
    TestDylib(const char* installPath, uint16_t position, bool publicInstallName = true)
        : ka::dylib::File(installPath, 0, ka::File::Ordinal::makeArgOrdinal(position)),
          _publicInstallName(publicInstallName) {
        _installPath = installPath;
        // Mach-O packs a dylib version as 16, 8 and 8 bits, so this is 1.2.3 and the compatibility
        // version below is 1.0.0. As the two differ, a writer that swapped them would show it.
        _currentVersion = 0x00010203;
        _compatibilityVersion = 0x00010000;
    }
    bool forEachAtom(AtomHandler&) const override { return false; }
    bool justInTimeforEachAtom(const char*, AtomHandler&) const override { return false; }
    void processIndirectLibraries(DylibHandler*, bool) override {}
    bool providedExportAtom() const override { return true; }
    const char* parentUmbrella() const override { return _parentUmbrella; }
    const std::vector<const char*>* allowableClients() const override { return NULL; }
    bool hasWeakExternals() const override { return false; }
    bool deadStrippable() const override { return false; }
    bool hasWeakDefinition(const char*) const override { return false; }
    bool hasPublicInstallName() const override { return _publicInstallName; }
    bool allSymbolsAreWeakImported() const override { return false; }
    const void* codeSignatureDR() const override { return NULL; }

    // NULL means no parent umbrella; a test assigns it directly before the file is used.
    const char* _parentUmbrella = NULL;

private:
    bool _publicInstallName;
};

// Everything a test may choose about an atom.
struct ImageAtomSpec {
    // Must be set before an ImageAtom is made from the spec, since the constructor dereferences
    // it.
    const ka::Section* section = NULL;
    // Only the pointer is kept, here and in source and failure, so the text must outlive the atom.
    // String literals do; the c_str() of a temporary string does not.
    const char* name = "_atom";
    std::vector<uint8_t> content;
    // All ones means unset, which leaves 0 free as a real size.
    uint64_t size = ~uint64_t(0); // the content's size unless set
    ka::Atom::Definition definition = ka::Atom::definitionRegular;
    ka::Atom::Combine combine = ka::Atom::combineNever;
    ka::Atom::Scope scope = ka::Atom::scopeGlobal;
    ka::Atom::ContentType contentType = ka::Atom::typeUnclassified;
    ka::Atom::SymbolTableInclusion inclusion = ka::Atom::symbolTableIn;
    int alignment = 0;
    int modulus = 0;
    bool thumb = false;
    bool dontDeadStrip = false;
    const ka::File* file = NULL;
    const char* source = NULL; // translation-unit source path
    uint64_t objectAddress = 0;
    const char* failure = NULL; // thrown when the content is copied
};

class ImageAtom : public ka::Atom {
public:
    explicit ImageAtom(const ImageAtomSpec& s)
        : ka::Atom(*s.section, s.definition, s.combine, s.scope, s.contentType, ka::Atom::symbolTableNotIn,
                   s.dontDeadStrip, s.thumb, false, ka::Atom::Alignment(s.alignment, s.modulus)),
          _spec(s) {
        // Set after construction: atoms combined by content may not be made
        // with a symbol, but the writer may give them one.
        setSymbolTableInclusion(s.inclusion);
        // The size has to be settled before the content is resized to it. Three content bytes with
        // no size give size 3; with size 8 they are padded with five zero bytes, and with size 2
        // the last byte is dropped.
        if (_spec.size == ~uint64_t(0))
            _spec.size = _spec.content.size();
        // Zero-fill atoms hold no bytes, whatever their size.
        if (s.section->type() != ka::Section::typeZeroFill)
            _spec.content.resize(size_t(_spec.size));
    }
    const ka::File* file() const override { return _spec.file; }
    const char* translationUnitSource() const override { return _spec.source; }
    const char* name() const override { return _spec.name; }
    uint64_t objectAddress() const override { return _spec.objectAddress; }
    uint64_t size() const override { return _spec.size; }
    void copyRawContent(uint8_t buffer[]) const override {
        // The pointer itself is thrown, so only a handler for const char* (or a catch-all)
        // receives it. Nothing has been written to the buffer by then.
        if (_spec.failure != NULL)
            throw _spec.failure;
        // An empty vector may have a null data pointer, which memcpy must not be given even for a
        // length of zero.
        if (!_spec.content.empty())
            std::memcpy(buffer, _spec.content.data(), _spec.content.size());
    }
    const uint8_t* rawContentPointer() const override { return _spec.content.data(); }
    // An empty vector has no element 0 to take the address of, so both ends are null and form an
    // empty range. Adding to the vector later may move its storage and invalidate pointers already
    // handed out.
    ka::Fixup* fixupsBegin() const override { return _fixups.empty() ? nullptr : &_fixups[0]; }
    ka::Fixup* fixupsEnd() const override { return _fixups.empty() ? nullptr : &_fixups[0] + _fixups.size(); }
    ka::Atom::UnwindInfo* beginUnwind() const override { return _unwind.empty() ? nullptr : &_unwind[0]; }
    ka::Atom::UnwindInfo* endUnwind() const override {
        return _unwind.empty() ? nullptr : &_unwind[0] + _unwind.size();
    }
    ka::Atom::LineInfo* beginLineInfo() const override { return _lines.empty() ? nullptr : &_lines[0]; }
    ka::Atom::LineInfo* endLineInfo() const override {
        return _lines.empty() ? nullptr : &_lines[0] + _lines.size();
    }

    // These lists are mutable because the const accessors above hand out non-const pointers into
    // them. Being public, they can be filled through the pointer that TestImage::add returns.
    mutable std::vector<ka::Fixup> _fixups;
    mutable std::vector<ka::Atom::LineInfo> _lines;
    mutable std::vector<ka::Atom::UnwindInfo> _unwind;

private:
    ImageAtomSpec _spec;
};

// Section identities for hand-built images.
struct Sections {
    ka::Section header{"__TEXT", "__mach_header", ka::Section::typeMachHeader, true};
    ka::Section preloadHeader{"__HEADER", "__mach_header", ka::Section::typeMachHeader, true};
    ka::Section pageZero{"__PAGEZERO", "__pagezero", ka::Section::typePageZero, true};
    ka::Section text{"__TEXT", "__text", ka::Section::typeCode};
    ka::Section cstring{"__TEXT", "__cstring", ka::Section::typeCString};
    ka::Section ehFrame{"__TEXT", "__eh_frame", ka::Section::typeCFI};
    ka::Section data{"__DATA", "__data", ka::Section::typeUnclassified};
    ka::Section nlPointers{"__DATA", "__nl_symbol_ptr", ka::Section::typeNonLazyPointer};
    // ImageAtom tests for this section type: an atom placed here keeps its size but is given no
    // bytes to match it.
    ka::Section bss{"__DATA", "__bss", ka::Section::typeZeroFill};
    ka::Section proxies{"__IMPORT", "__proxies", ka::Section::typeImportProxies, true};
    ka::Section absolutes{"__TEXT", "__absolute", ka::Section::typeAbsoluteSymbols, true};
};

// A link state whose atoms the test owns.
struct TestImage {
    // Members are destroyed in reverse order, so the atoms go first, then the state, and last the
    // sections the atoms were made with. Keep this order when adding members.
    Sections s;
    TestLinkState state;
    // Held by pointer so that an atom's address stays the same when the vector grows; the state
    // and the tests refer to atoms by address.
    std::vector<std::unique_ptr<ImageAtom>> atoms;

    // Shorthand for an atom with default attributes, whose content is zero bytes of the given
    // size, or nothing in a zero-fill section.
    ImageAtom* add(const ka::Section& section, const char* name, uint64_t size, int alignment = 0) {
        ImageAtomSpec spec;
        spec.section = &section;
        spec.name = name;
        spec.size = size;
        spec.alignment = alignment;
        return add(spec);
    }
    // The atom is stored before the state sees it, so it already has an owner. The returned
    // pointer is borrowed and ends with this TestImage.
    ImageAtom* add(const ImageAtomSpec& spec) {
        atoms.emplace_back(new ImageAtom(spec));
        state.addAtom(*atoms.back());
        return atoms.back().get();
    }
};

// A file that cannot be opened gives an empty vector, the same as an empty file, so check the size
// before reading fields with get32 or get64.
inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncating matters when a path is reused: a shorter image would otherwise keep the tail of the
// longer one.
inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// memcpy allows any offset, aligned or not, and takes the host's byte order: on a little-endian
// host the bytes 78 56 34 12 read as 0x12345678. The caller must make sure that off + 4 is within
// the vector.
inline uint32_t get32(const std::vector<uint8_t>& b, size_t off) {
    uint32_t v;
    std::memcpy(&v, &b[off], 4);
    return v;
}

inline uint64_t get64(const std::vector<uint8_t>& b, size_t off) {
    uint64_t v;
    std::memcpy(&v, &b[off], 8);
    return v;
}

// A fresh directory for one test's files.
inline std::string makeTempDir(const char* tag) {
    std::string pattern = std::string(KA_BINARY_DIR) + "/tests/tmp";
    ::mkdir(pattern.c_str(), 0755);
    // The result of mkdir is not looked at, because the directory normally exists after the first
    // test. It makes only the last component, so the build's tests directory must already be
    // there.
    pattern += std::string("/") + tag + ".XXXXXX";
    // mkdtemp overwrites the six X characters in place, hence the writable data(). An empty string
    // tells the caller that no directory was made.
    if (::mkdtemp(pattern.data()) == NULL)
        return std::string();
    return pattern;
}

// The load commands of an image: (cmd, offset) in order.
inline std::vector<std::pair<uint32_t, size_t>> loadCommands(const std::vector<uint8_t>& image) {
    std::vector<std::pair<uint32_t, size_t>> result;
    // 28 bytes is the 32-bit Mach-O header, the smaller of the two; anything shorter has no
    // complete header to read.
    if (image.size() < 28)
        return result;
    const uint32_t ncmds = get32(image, 16);
    // The 64-bit header has one more 4-byte field at its end. The command count is at offset 16 in
    // both, so it can be read before the two are told apart.
    size_t off = (get32(image, 0) == 0xfeedfacf) ? 32 : 28;
    // Both the count and the image's end bound the walk, and the check for 8 bytes covers the
    // command and its size. In a 64-bit image whose first command is 72 bytes long, the offsets
    // are 32 and then 104.
    for (uint32_t i = 0; i < ncmds && off + 8 <= image.size(); ++i) {
        result.emplace_back(get32(image, off), off);
        off += get32(image, off + 4);
    }
    return result;
}

// The order load commands take in every image.
inline const uint32_t kCommandOrder[] = {
    LC_SEGMENT_64,      LC_SEGMENT,          LC_ID_DYLIB,          LC_VORN_INFO_ONLY,  LC_SYMTAB,
    LC_DYSYMTAB,        LC_LOAD_DYLINKER,    LC_ID_DYLINKER,       LC_ROUTINES_64,     LC_ROUTINES,
    LC_UUID,            LC_VERSION_MIN_TARNOS, LC_VERSION_MIN_QUILLOS, LC_SOURCE_VERSION, LC_UNIXTHREAD,
    LC_MAIN,            LC_ENCRYPTION_INFO,  LC_SEGMENT_SPLIT_INFO, LC_LOAD_DYLIB,     LC_RPATH,
    LC_SUB_FRAMEWORK,   LC_SUB_LIBRARY,      LC_SUB_UMBRELLA,      LC_SUB_CLIENT,      LC_VORN_ENVIRONMENT,
    LC_FUNCTION_STARTS, LC_DATA_IN_CODE,     LC_DYLIB_CODE_SIGN_DRS,
};

// Position of a command kind in kCommandOrder (dylib kinds share one place).
inline size_t commandRank(uint32_t cmd) {
    // LC_LOAD_WEAK_DYLIB and LC_LOAD_DYLIB both rank 18, so dylib commands of mixed kinds can
    // follow each other without seeming out of order. LC_ID_DYLIB keeps its own place, 2.
    switch (cmd) {
    case LC_LOAD_WEAK_DYLIB:
    case LC_REEXPORT_DYLIB:
    case LC_LAZY_LOAD_DYLIB:
    case LC_LOAD_UPWARD_DYLIB:
        cmd = LC_LOAD_DYLIB;
        break;
    default:
        break;
    }
    // A kind that is not in the table gets the table's length, 28, and so ranks after all the
    // listed ones.
    return size_t(std::find(std::begin(kCommandOrder), std::end(kCommandOrder), cmd) - std::begin(kCommandOrder));
}

} // namespace katest

#endif
