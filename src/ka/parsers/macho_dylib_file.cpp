// Reader of dynamic libraries: load commands, dependents, exports (from the
// export trie or the symbol table), the $ka$ special symbols, proxy atoms and
// the code-signing designated requirement.
#include "macho_dylib_file.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ByteRange.hpp"
#include "CodeSigningBlobs.hpp"
#include "Diagnostics.h"
#include "LoadCommandWalk.hpp"
#include "MachOTrie.hpp"
#include "Options.h"

namespace mach_o {
namespace dylib {

namespace {

// Copies that live until the process ends.
const char* copyString(const char* s) {
    // The constructor unmaps the file before it returns, so a name that has to outlast it needs a
    // copy of its own.
    char* copy = strdup(s);
    // A failed copy becomes an exception here, which spares the callers a NULL test.
    if (copy == NULL)
        throw "out of memory";
    return copy;
}

// A command too short for the record it holds, and a string that runs past
// its command (printf formats of the command's number and the path).
constexpr const char* kCommandTooSmall = "malformed dylib, load command #%d size too small in %s";
// Both formats take the command's number first and the path second, so the calls below pass i and
// then path. Swapping them would hand a pointer to %d.
constexpr const char* kCommandString =
    "malformed dylib, load command #%d string extends beyond end of load command in %s";

// Calls f(command, index, bytes) for each load command after checking that
// its size covers its prefix and that it lies inside the command area, which
// the caller has checked against the file; `bytes` are the command's own.
template <typename P, typename F>
void forEachLoadCommand(ByteRange file, const char* path, F f) {
    const LoadCommandRules rules{
        .shortCommand = LoadCommandRules::Short::failBelowPrefix,
        .beyondCommands = "malformed dylb, load command #%d is outside size of load commands in %s",
        .tooSmall = kCommandTooSmall,
        .path = path,
    };
    walkLoadCommands<P>(file, rules, f);
}

// The text after the last '/', or the whole path.
const char* leafName(const char* path) {
    // "/usr/lib/libfoo.1.dylib" gives "libfoo.1.dylib". The result points into the argument and
    // lives only as long as it does.
    const char* slash = std::strrchr(path, '/');
    return slash != NULL ? slash + 1 : path;
}

// There are three outcomes: true for a type that can be read, false for a type this reader does
// not handle, and an exception for a bundle or executable when the caller did not ask for a bundle
// loader. The false answer makes `parse` return NULL, while the exception carries the reason out
// to its caller.
bool acceptFileType(uint32_t fileType, bool executableOrDylib) {
    switch (fileType) {
    case MH_DYLIB:
    case MH_DYLIB_STUB:
        return true;
    case MH_BUNDLE:
        if (executableOrDylib)
            return true;
        throw "can't link with bundle (MH_BUNDLE) only dylibs (MH_DYLIB)";
    case MH_EXECUTE:
        if (executableOrDylib)
            return true;
        throw "can't link with a main executable";
    default:
        return false;
    }
}

} // namespace

// ---- atoms ----

template <typename A>
ExportAtom<A>::ExportAtom(const File<A>& f, const char* nm, bool weakDef, bool tlv, pint_t address)
    : ka::Atom(f._proxySection, ka::Atom::definitionProxy, weakDef ? ka::Atom::combineByName : ka::Atom::combineNever,
               ka::Atom::scopeLinkageUnit, tlv ? ka::Atom::typeTLV : ka::Atom::typeUnclassified,
               ka::Atom::symbolTableNotIn, false, false, false, ka::Atom::Alignment(0)),
      _file(f), _name(nm), _address(address) {}

// Turns a list of names into one atom with a by-name reference to each. The fixups all sit at
// offset 0 with kindNone, so they patch nothing and serve only to carry the names. The constructor
// of File passes copies, since the mapped string pool is gone by the time the references are used.
template <typename A>
ImportAtom<A>::ImportAtom(const File<A>& f, std::vector<const char*>& imports)
    : ka::Atom(f._importAtomSection, ka::Atom::definitionRegular, ka::Atom::combineNever,
               ka::Atom::scopeTranslationUnit, ka::Atom::typeUnclassified, ka::Atom::symbolTableNotIn, false, false,
               false, ka::Atom::Alignment(0)),
      _file(f) {
    _references.reserve(imports.size());
    for (const char* name : imports)
        _references.push_back(ka::Fixup(0, ka::Fixup::cluster1of1, ka::Fixup::kindNone, false, name));
}

// ---- per-architecture members ----

template <typename A>
bool Parser<A>::validFile(const uint8_t* fileContent, bool executableOrDylib) {
    // The architecture test has to come first. A header it turns down gives a plain false, whereas
    // the file type test below can throw, and that would stop the link for a file of another
    // architecture.
    if (!ArchFacts<A>::matches(fileContent))
        return false;
    // The caller has checked that the first 16 bytes, up to the file type, are there.
    const ByteRange header(fileContent, 16);
    // The file type is the fourth 32-bit word of a Mach-O header, after magic, cpu type and cpu
    // subtype, hence offset 12. It stands there in both the 32-bit and the 64-bit header, and E
    // reads it in the target's byte order.
    const uint32_t fileType = A::P::E::get32(static_cast<const void*>(header.sub(12, 4, "file type").bytes()));
    return acceptFileType(fileType, executableOrDylib);
}

// x86 has its own segment and section for the Objective-C image info; the general versions below
// serve x86_64 and arm. The two names are used together, so a change to one usually needs a change
// to the other.
template <>
const char* File<x86>::objCImageInfoSegmentName() {
    return "__OBJC";
}
template <>
const char* File<x86>::objCImageInfoSectionName() {
    return "__image_info";
}
template <typename A>
const char* File<A>::objCImageInfoSegmentName() {
    return "__DATA";
}
template <typename A>
const char* File<A>::objCImageInfoSectionName() {
    return "__objc_imageinfo";
}

template <typename A>
bool File<A>::isObjCImageInfoSegment(const char* segname) {
    // A segment name is a fixed field of 16 bytes and has no terminating zero when it fills the
    // field, so the comparison must stop at 16.
    return std::strncmp(segname, objCImageInfoSegmentName(), 16) == 0;
}

template <typename A>
bool File<A>::isObjCImageInfoSection(const char* sectname) {
    // Only the length of the expected name is compared. "__objc_imageinfo" is exactly 16
    // characters and fills the section name field with no terminating zero, so a plain strcmp
    // would run on into the next field.
    const char* name = objCImageInfoSectionName();
    return std::strncmp(sectname, name, std::strlen(name)) == 0;
}

// The system library of the older x86 loaders answers for the lazy binder.
template <>
void File<x86>::addVornStubBinder() {
    // The install path is NULL for a bundle loader without an identity, so it is tested before the
    // comparison. The path must already be known here, which holds because exports are read after
    // the load commands.
    if (_installPath != NULL && std::strcmp(_installPath, "/usr/lib/libBasal.B.dylib") == 0)
        addSymbol("vorn_stub_binder", false, false, 0);
}
template <>
void File<x86_64>::addVornStubBinder() {
    if (_installPath != NULL && std::strcmp(_installPath, "/usr/lib/libBasal.B.dylib") == 0)
        addSymbol("vorn_stub_binder", false, false, 0);
}
// Of the architectures instantiated below, only arm gets this empty version.
template <typename A>
void File<A>::addVornStubBinder() {}

// ---- the file ----

template <typename A>
struct File<A>::LinkEdit {
    // What the first walk over the load commands learns about the symbol tables. The members point
    // into the mapped file and are valid only until the constructor unmaps it. They are combined
    // only after that walk, so LC_SYMTAB and LC_DYSYMTAB may come in either order.
    ByteRange file;
    const macho_symtab_command<P>* symtab = NULL;
    const macho_dysymtab_command<P>* dysymtab = NULL;
    ByteRange symbols; // nsyms records
    ByteRange strings;
};

// Reads everything the link needs in one go: a first walk gathers facts and table positions, two
// more collect the dependents and mark re-exports, then come the import atom, the signing
// requirement and the exports. The constructor takes over the mapping: fileContent must be a
// mapping of fileLength bytes, and the caller must not touch it after a normal return.
template <typename A>
File<A>::File(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t mTime,
              ka::File::Ordinal ordinal, bool linkingFlatNamespace, bool linkingMainExecutable,
              bool hoistImplicitPublicDylibs, ka::TarnVersionMin tarnVersionMin, ka::PELLVersionMin pellVersionMin,
              bool addVersionLoadCommand, bool logAllFiles, const char* targetInstallPath, bool indirectDylib)
    : ka::dylib::File(copyString(path), mTime, ordinal), _tarnVersionMin(tarnVersionMin),
      _pellVersionMin(pellVersionMin), _addVersionLoadCommand(addVersionLoadCommand),
      _linkingFlatNamespace(linkingFlatNamespace), _hoistImplicitPublicDylibs(hoistImplicitPublicDylibs),
      _objcConstraint(ka::File::objcConstraintNone),
      _proxySection("__TEXT", "__import", ka::Section::typeImportProxies, true),
      _importAtomSection("__LINKEDIT", "__flat_dummy", ka::Section::typeLinkEdit, true), _exports(100),
      _hiddenNames(100), _parentUmbrella(NULL), _importAtom(NULL), _codeSignatureDR(NULL), _reExportsNothing(false),
      _hasWeakExternals(false), _deadStrippable(false), _hasPublicInstallName(false), _providedExportAtom(false),
      _hasReExportCommand(false) {
    if (logAllFiles)
        std::puts(path);

    const ByteRange file(fileContent, fileLength);
    const macho_header<P>* header =
        &file.view<macho_header<P>>(0, "malformed dylib, load commands extend beyond end of file in %s", path);
    const uint32_t fileType = header->filetype();
    const uint32_t headerFlags = header->flags();

    // A stub library without load commands has nothing more to read.
    if (fileType == MH_DYLIB_STUB && header->ncmds() == 0) {
        // This early return has to release the mapping itself, as the end of the constructor does.
        // Such a stub keeps no install path, dependents or exports.
        munmap(const_cast<uint8_t*>(fileContent), fileLength);
        return;
    }
    // The resulting range is dropped; the call is made for its check. forEachLoadCommand relies on
    // the command area lying inside the file.
    file.sub(sizeof(macho_header<P>), header->sizeofcmds(),
             "malformed dylib, load commands extend beyond end of file in %s", path);

    // Bundles and executables get here as bundle loaders. They count as re-exporting nothing
    // whatever their header flags say.
    _reExportsNothing =
        (headerFlags & MH_NO_REEXPORTED_DYLIBS) != 0 || fileType == MH_BUNDLE || fileType == MH_EXECUTE;
    _hasWeakExternals = (headerFlags & MH_WEAK_DEFINES) != 0;
    _deadStrippable = (headerFlags & MH_DEAD_STRIPPABLE_DYLIB) != 0;

    LinkEdit le;
    le.file = file;
    // Stays NULL unless an LC_VORN_INFO command of either kind is met. Being non-NULL is what
    // later marks the file as compressed and selects the export trie over the symbol table.
    const macho_vorn_info_command<P>* vornInfo = NULL;
    const macho_linkedit_data_command<P>* codeSignature = NULL;
    uint32_t dependentCommandCount = 0;
    forEachLoadCommand<P>(file, path, [&](const macho_load_command<P>* cmd, uint32_t i, ByteRange bytes) {
        switch (cmd->cmd()) {
        case LC_SYMTAB: {
            const macho_symtab_command<P>* symtab = &bytes.view<macho_symtab_command<P>>(0, kCommandTooSmall, i, path);
            le.strings = file.sub(symtab->stroff(), symtab->strsize(),
                                  "mach-o string pool extends beyond end of file in %s", path);
            le.symtab = symtab;
            // The cast keeps the product in 64 bits. With 16-byte records, an nsyms of 0x10000000
            // needs 0x100000000 bytes, which would wrap to 0 in 32 bits and pass the range check.
            le.symbols = file.sub(symtab->symoff(), uint64_t(symtab->nsyms()) * sizeof(macho_nlist<P>),
                                  "mach-o symbol table extends beyond end of file in %s", path);
            break;
        }
        case LC_DYSYMTAB:
            le.dysymtab = &bytes.view<macho_dysymtab_command<P>>(0, kCommandTooSmall, i, path);
            break;
        case LC_VORN_INFO:
        case LC_VORN_INFO_ONLY:
            vornInfo = &bytes.view<macho_vorn_info_command<P>>(0, kCommandTooSmall, i, path);
            break;
        case LC_ID_DYLIB: {
            const macho_dylib_command<P>* dylibID = &bytes.view<macho_dylib_command<P>>(0, kCommandTooSmall, i, path);
            // bytes.string is given the command's own range, so a name offset that leads outside
            // the command is reported instead of reading into the next one.
            _installPath = copyString(bytes.string(dylibID->name_offset(), kCommandString, i, path));
            _timestamp = dylibID->timestamp();
            _currentVersion = dylibID->current_version();
            _compatibilityVersion = dylibID->compatibility_version();
            _hasPublicInstallName = isPublicLocation(_installPath);
            break;
        }
        case LC_LOAD_DYLIB:
        case LC_LOAD_WEAK_DYLIB:
            // The count only sizes the vector of dependents. It may be too high, since the second
            // walk can leave some of them out.
            ++dependentCommandCount;
            break;
        case LC_REEXPORT_DYLIB:
            ++dependentCommandCount;
            // Remembered for processIndirectLibraries: a library that has this command states its
            // re-exports itself, so the search through the umbrellas of its dependents is not
            // needed.
            _hasReExportCommand = true;
            break;
        case LC_SUB_FRAMEWORK: {
            const macho_sub_framework_command<P>* sub = &bytes.view<macho_sub_framework_command<P>>(0, kCommandTooSmall, i, path);
            // Read by another library: processIndirectLibraries of a dylib compares this name with
            // its own leaf name to decide whether it re-exports this one.
            _parentUmbrella = copyString(bytes.string(sub->umbrella_offset(), kCommandString, i, path));
            break;
        }
        case LC_SUB_CLIENT: {
            const macho_sub_client_command<P>* sub = &bytes.view<macho_sub_client_command<P>>(0, kCommandTooSmall, i, path);
            _allowableClients.push_back(copyString(bytes.string(sub->client_offset(), kCommandString, i, path)));
            break;
        }
        case LC_VERSION_MIN_TARNOS:
            // The warning needs a minimum version for the other platform to be set, and is left
            // out for indirect libraries, which the user did not name.
            if (_addVersionLoadCommand && !indirectDylib && _pellVersionMin != 0)
                warning("building for Pell, but linking against dylib built for TarnOS: %s", path);
            break;
        case LC_VERSION_MIN_QUILLOS:
            if (_addVersionLoadCommand && !indirectDylib && _tarnVersionMin != 0)
                warning("building for TarnOS, but linking against dylib built for Pell: %s", path);
            break;
        case LC_CODE_SIGNATURE:
            // Only the position is noted here. The signature is read after the walks, while the
            // file is still mapped.
            codeSignature = &bytes.view<macho_linkedit_data_command<P>>(0, kCommandTooSmall, i, path);
            break;
        default:
            // The number of the segment command comes from P, as 32-bit and 64-bit files use
            // different ones, so it is compared here and not listed as a case.
            if (cmd->cmd() == macho_segment_command<P>::CMD) {
                const macho_segment_command<P>* seg = &bytes.view<macho_segment_command<P>>(0, kCommandTooSmall, i, path);
                if (!isObjCImageInfoSegment(seg->segname()))
                    break;
                const uint64_t nsects = seg->nsects();
                // The section records follow the segment command directly and belong to the same
                // load command. Checking all nsects of them against the command's bytes bounds the
                // loop below.
                const macho_section<P>* const sectionsStart =
                    bytes.array<macho_section<P>>(sizeof(macho_segment_command<P>), nsects, kCommandTooSmall, i, path);
                for (const macho_section<P>* sect = sectionsStart; sect < sectionsStart + nsects; ++sect) {
                    if (!isObjCImageInfoSection(sect->sectname()))
                        continue;
                    const uint64_t size = sect->size();
                    // The image info starts with two 32-bit words, a version and flags. Eight
                    // bytes are read, so a shorter section goes to the warning below.
                    if (size > 7) {
                        const uint8_t* contents =
                            file.sub(sect->offset(), 8, "malformed dylib, section %s/%s extends beyond end of file in %s",
                                     objCImageInfoSegmentName(), objCImageInfoSectionName(), path)
                                .bytes();
                        if (E::get32(static_cast<const void*>(contents)) == 0) {
                            const uint32_t infoFlags = E::get32(static_cast<const void*>(contents + 4));
                            // The order of the tests matters because both bits can be set: flags
                            // of 6 give objcConstraintGC, 2 gives objcConstraintRetainReleaseOrGC,
                            // and 0 gives objcConstraintRetainRelease. If several sections match,
                            // the last one read decides.
                            if (infoFlags & 4)
                                _objcConstraint = ka::File::objcConstraintGC;
                            else if (infoFlags & 2)
                                _objcConstraint = ka::File::objcConstraintRetainReleaseOrGC;
                            else
                                _objcConstraint = ka::File::objcConstraintRetainRelease;
                            // Skips the warning, which is meant for a section that is too short or
                            // has a version other than 0.
                            continue;
                        }
                    }
                    // An empty section passes without a word and leaves the constraint as it was.
                    if (size != 0)
                        warning("can't parse %s/%s section in %s", objCImageInfoSegmentName(),
                                objCImageInfoSectionName(), path);
                }
            }
            break;
        }
    });

    const bool compressedLinkEdit = vornInfo != NULL;

    // Dependents: none for a compressed dylib that re-exports nothing under a
    // two-level link; only the re-exports of another compressed dylib under a
    // two-level link; all of them otherwise.
    if (!(compressedLinkEdit && _reExportsNothing && !_linkingFlatNamespace)) {
        _dependents.reserve(dependentCommandCount);
        // This needs a walk of its own because the filter depends on whether the file is
        // compressed, and the command that tells may come after the dylib commands.
        forEachLoadCommand<P>(file, path, [&](const macho_load_command<P>* cmd, uint32_t i, ByteRange bytes) {
            switch (cmd->cmd()) {
            case LC_LOAD_DYLIB:
            case LC_LOAD_WEAK_DYLIB:
                // For a compressed file under a two-level link, plain loads are dropped here and
                // only LC_REEXPORT_DYLIB adds a dependent. Otherwise the case runs on into the
                // next one and the library is added as not re-exported.
                if (compressedLinkEdit && !_linkingFlatNamespace)
                    break;
                [[fallthrough]];
            case LC_REEXPORT_DYLIB: {
                // A new dependent has no file yet. Its dylibFile stays NULL until
                // processIndirectLibraries looks it up, so code that follows dependents tests for
                // that.
                const macho_dylib_command<P>* dylibCmd = &bytes.view<macho_dylib_command<P>>(0, kCommandTooSmall, i, path);
                const char* name = bytes.string(dylibCmd->name_offset(), kCommandString, i, path);
                // A library never depends on the output itself.
                if (targetInstallPath == NULL || std::strcmp(targetInstallPath, name) != 0)
                    _dependents.push_back(Dependent{copyString(name), NULL, cmd->cmd() == LC_REEXPORT_DYLIB});
                break;
            }
            default:
                break;
            }
        });
        // A compressed two-level dylib without MH_NO_REEXPORTED_DYLIBS and
        // without LC_REEXPORT_DYLIB is read as a dylib that re-exports nothing.

        // The older umbrella commands mark re-exports too.
        forEachLoadCommand<P>(file, path, [&](const macho_load_command<P>* cmd, uint32_t i, ByteRange bytes) {
            // This walk follows the one that fills _dependents, since an umbrella command may
            // stand ahead of the dylib command it refers to.
            switch (cmd->cmd()) {
            case LC_SUB_UMBRELLA: {
                const macho_sub_umbrella_command<P>* sub = &bytes.view<macho_sub_umbrella_command<P>>(0, kCommandTooSmall, i, path);
                const char* subUmbrella = bytes.string(sub->sub_umbrella_offset(), kCommandString, i, path);
                for (Dependent& dep : _dependents) {
                    // The whole last component must match: "Foo" marks
                    // ".../Foo.framework/Versions/A/Foo". An install name without a slash is not
                    // matched.
                    const char* lastSlash = std::strrchr(dep.installName, '/');
                    if (lastSlash != NULL && std::strcmp(lastSlash + 1, subUmbrella) == 0)
                        dep.reExported = true;
                }
                break;
            }
            case LC_SUB_LIBRARY: {
                const macho_sub_library_command<P>* sub = &bytes.view<macho_sub_library_command<P>>(0, kCommandTooSmall, i, path);
                const char* subLibrary = bytes.string(sub->sub_library_offset(), kCommandString, i, path);
                for (Dependent& dep : _dependents) {
                    const char* leaf = leafName(dep.installName);
                    // The leaf is cut at its first dot before the comparison. For
                    // "/usr/lib/libfoo.1.dylib" the leaf is "libfoo.1.dylib" and len is 6, so
                    // "libfoo" is what gets compared with the command's name.
                    const char* dot = std::strchr(leaf, '.');
                    const size_t len = dot != NULL ? size_t(dot - leaf) : std::strlen(leaf);
                    if (std::strncmp(leaf, subLibrary, len) == 0)
                        dep.reExported = true;
                }
                break;
            }
            default:
                break;
            }
        });
    }

    // A bundle loader may lack an identity; a dylib may not.
    if (_installPath == NULL && (fileType == MH_DYLIB || fileType == MH_DYLIB_STUB))
        throwf("dylib %s missing LC_ID_DYLIB load command", path);

    // Without an export trie the exports come from the symbol table, and
    // buildExportHashTableFromSymbolTable uses both commands without testing them. A compressed
    // file may lack them.
    if (!compressedLinkEdit) {
        if (le.symtab == NULL)
            throw "binary missing LC_SYMTAB load command";
        if (le.dysymtab == NULL)
            throw "binary missing LC_DYSYMTAB load command";
    }

    // Flat-namespace import atom: every undefined name of a two-level-unaware
    // library must be found by this link.
    if (_linkingFlatNamespace && linkingMainExecutable && (headerFlags & MH_TWOLEVEL) == 0) {
        // Tested again because a compressed file skips the checks above and can still get here.
        if (le.symtab == NULL)
            throw "binary missing LC_SYMTAB load command";
        if (le.dysymtab == NULL)
            throw "binary missing LC_DYSYMTAB load command";
        const uint64_t count = le.dysymtab->nundefsym();
        // The undefined names form one run of records in the symbol table. With 16-byte records,
        // an iundefsym of 10 starts the run at byte 160, and the call checks that all count
        // records lie inside the table.
        const macho_nlist<P>* undefined = le.symbols.template array<macho_nlist<P>>(
            uint64_t(le.dysymtab->iundefsym()) * sizeof(macho_nlist<P>), count,
            "malformed dylib, undefined symbols extend beyond the symbol table in %s", path);
        std::vector<const char*> importNames;
        importNames.reserve(count);
        for (uint64_t i = 0; i < count; ++i)
            importNames.push_back(copyString(symbolName(le, undefined[i])));
        _importAtom = new ImportAtom<A>(*this, importNames);
    }

    if (codeSignature != NULL)
        readDesignatedRequirement(codeSignature, file);

    // The exports must be read after the load commands. An install_name action among them replaces
    // the path from LC_ID_DYLIB, and a later LC_ID_DYLIB would undo that; addVornStubBinder also
    // needs the path.
    if (compressedLinkEdit)
        buildExportHashTableFromExportInfo(vornInfo, file);
    else
        buildExportHashTableFromSymbolTable(le);

    // Nothing read from the file is referenced from here on.
    munmap(const_cast<uint8_t*>(fileContent), fileLength);
}

// The designated requirement: the requirement set's entry of type 3 inside
// the embedded signature. A signature that does not validate at any step
// gives none, silently. The signature must lie inside the file, and is
// validated with its data size as the limit, which keeps every sub-blob read
// inside it.
template <typename A>
void File<A>::readDesignatedRequirement(const macho_linkedit_data_command<P>* cmd, ByteRange file) {
    const uint64_t dataOffset = cmd->dataoff();
    const uint64_t dataSize = cmd->datasize();
    // The whole super-blob header (magic, length, count) must lie inside the
    // signature data before any of it is read.
    if (dataSize < Vigil::EmbeddedSignatureBlob::kHeaderSize || !file.contains(dataOffset, dataSize))
        return;
    const Vigil::EmbeddedSignatureBlob* signature =
        &file.sub(dataOffset, dataSize, "code signature").view<Vigil::EmbeddedSignatureBlob>(0, "code signature");
    if (!signature->validateBlob(size_t(dataSize)))
        return;
    const Vigil::Requirements* requirements =
        signature->template find<Vigil::Requirements>(Vigil::kRequirementsType);
    if (requirements == NULL || !requirements->validateBlob())
        return;
    const Vigil::BlobCore* designated = requirements->find(Vigil::kDesignatedRequirementType);
    if (designated == NULL || !designated->validateBlob(Vigil::kRequirementMagic))
        return;
    // The length comes from the blob's own header, and the copy takes in that header as well. It
    // has to be a copy because the mapping goes away at the end of the constructor. On each early
    // return above, _codeSignatureDR stays NULL.
    const size_t length = designated->length();
    void* copy = std::malloc(length);
    if (copy == NULL)
        throw "out of memory";
    std::memcpy(copy, designated, length);
    _codeSignatureDR = copy;
}

template <typename A>
const char* File<A>::symbolName(const LinkEdit& le, const macho_nlist<P>& sym) const {
    // The name returned lies in the mapped string pool, so a caller that keeps it must copy it, as
    // addSymbol and the import list do.
    const uint32_t strx = sym.n_strx();
    return le.strings.string(strx, "malformed dylib, symbol name at string offset %u extends beyond the string pool in %s",
                             strx, path());
}

template <typename A>
bool File<A>::isPublicLocation(const char* pth) const {
    // Without implicit linking of public dylibs, no location is public.
    if (!_hoistImplicitPublicDylibs)
        return false;
    // /usr/lib/libfoo.dylib, but not /usr/lib/foo/libfoo.dylib.
    if (std::strncmp(pth, "/usr/lib/", 9) == 0)
        return std::strchr(&pth[9], '/') == NULL;
    // A framework's own main file: Foo.framework/Foo or Foo.framework/Versions/A/Foo.
    if (std::strncmp(pth, "/System/Library/Frameworks/", 27) == 0) {
        // For "/System/Library/Frameworks/Foo.framework/Versions/A/Foo" the name is 3 long and the
        // path 55, so the 4 characters from index 51, "/Foo", are compared with the 4 from index
        // 26, also "/Foo". Including the slash keeps a file such as "XFoo" from matching.
        const char* frameworkDot = std::strchr(&pth[27], '.');
        if (frameworkDot != NULL) {
            const size_t frameworkNameLen = size_t(frameworkDot - &pth[27]);
            const size_t pathLen = std::strlen(pth);
            if (std::strncmp(&pth[pathLen - frameworkNameLen - 1], &pth[26], frameworkNameLen + 1) == 0)
                return true;
        }
    }
    return false;
}

template <typename A>
void File<A>::buildExportHashTableFromExportInfo(const macho_vorn_info_command<P>* vornInfo, ByteRange file) {
    // An export size of 0 is valid and means that the library exports nothing.
    const uint64_t exportSize = vornInfo->export_size();
    if (exportSize == 0)
        return;
    const ByteRange trie = file.sub(vornInfo->export_off(), exportSize,
                                    "malformed dylib, export information extends beyond end of file in %s", path());
    std::vector<mach_o::trie::Entry> entries;
    mach_o::trie::parseTrie(trie.bytes(), trie.end(), entries);
    _exports.reserve(entries.size());
    for (const mach_o::trie::Entry& entry : entries) {
        // The thread-local test compares the whole kind field, not a single bit, because the kind
        // is a small number held under the mask.
        addSymbol(entry.name, (entry.flags & EXPORT_SYMBOL_FLAGS_WEAK_DEFINITION) != 0,
                  (entry.flags & EXPORT_SYMBOL_FLAGS_KIND_MASK) == EXPORT_SYMBOL_FLAGS_KIND_THREAD_LOCAL,
                  pint_t(entry.address));
        // addSymbol keeps copies of its own.
        std::free(const_cast<char*>(entry.name));
    }
}

template <typename A>
void File<A>::buildExportHashTableFromSymbolTable(const LinkEdit& le) {
    const macho_dysymtab_command<P>* dysymtab = le.dysymtab;
    // The symbol table path reports no export as thread-local; only the export trie sets that.
    auto addNlist = [&](const macho_nlist<P>& sym) {
        addSymbol(symbolName(le, sym), (sym.n_desc() & N_WEAK_DEF) != 0, false, sym.n_value());
    };
    if (dysymtab->tocoff() != 0) {
        // The table of contents: 8-byte entries of symbol index and module index.
        const uint64_t tocCount = dysymtab->ntoc();
        // Both words of an entry count towards the size, but only the first, the symbol index, is
        // read: entry 3 is read from byte 24.
        const ByteRange toc = le.file.sub(dysymtab->tocoff(), tocCount * 8,
                                          "malformed dylib, table of contents extends beyond end of file in %s", path());
        _exports.reserve(tocCount);
        for (uint64_t i = 0; i < tocCount; ++i) {
            const uint32_t symbolIndex = E::get32(static_cast<const void*>(toc.bytes() + i * 8));
            // The index is taken from the file, so each record is checked against the symbol table
            // on its own.
            addNlist(le.symbols.template view<macho_nlist<P>>(
                uint64_t(symbolIndex) * sizeof(macho_nlist<P>),
                "malformed dylib, table of contents entry %llu names a symbol outside the symbol table in %s",
                (unsigned long long)i, path()));
        }
    } else {
        // Without a table of contents, the external definitions are one run of records: an
        // iextdefsym of 5 and a nextdefsym of 3 give records 5, 6 and 7.
        const uint64_t count = dysymtab->nextdefsym();
        const macho_nlist<P>* defined =
            le.symbols.template array<macho_nlist<P>>(uint64_t(dysymtab->iextdefsym()) * sizeof(macho_nlist<P>), count,
                                             "malformed dylib, defined symbols extend beyond the symbol table in %s",
                                             path());
        _exports.reserve(count);
        for (uint64_t i = 0; i < count; ++i)
            addNlist(defined[i]);
    }
    // Goes through addSymbol after the file's own names, so it replaces an entry of the same name,
    // and a hide action still takes it out.
    addVornStubBinder();
}

// A name of the form "$ka$" action "$" condition "$" symbol applies its
// action to symbol when the condition names the link's OS version ("os10.6");
// every other name is an ordinary export.
template <typename A>
void File<A>::addSymbol(const char* name, bool weakDef, bool tlv, pint_t address) {
    // Take "$ka$hide$os10.6$_foo": symAction starts at "hide$" and symCond at "$os10.6$". A
    // special name whose condition does not match, or that draws a warning, runs on to the code
    // below and is entered under its whole name.
    if (std::strncmp(name, "$ka$", 4) == 0) {
        const char* symAction = &name[4];
        const char* symCond = std::strchr(symAction, '$');
        if (symCond != NULL) {
            // The minimum version in use is the one that is not 0. A value of 0x000A0600 gives 10
            // from the high half and 6 from the next byte, so "$os10.6$"; the lowest byte plays no
            // part. The closing "$" keeps a condition of 10.60 from matching 10.6.
            const uint32_t version = _tarnVersionMin != 0 ? _tarnVersionMin : _pellVersionMin;
            char curOSVers[64];
            std::snprintf(curOSVers, sizeof(curOSVers), "$os%u.%u$", version >> 16, (version >> 8) & 0xFF);
            if (std::strncmp(symCond, curOSVers, std::strlen(curOSVers)) == 0) {
                // The search starts one past the "$" that opens the condition, so it finds the one
                // in front of the symbol.
                const char* symName = std::strchr(&symCond[1], '$');
                if (symName != NULL) {
                    ++symName;
                    if (std::strncmp(symAction, "hide$", 5) == 0) {
                        // The test avoids a second copy of a name that is already hidden.
                        if (_hiddenNames.count(symName) == 0)
                            _hiddenNames.insert(copyString(symName));
                        return;
                    } else if (std::strncmp(symAction, "add$", 4) == 0) {
                        // The added name passes through the whole method again, so an earlier hide
                        // applies to it too. It gets address 0 and is not thread-local.
                        this->addSymbol(symName, weakDef, false, 0);
                        return;
                    } else if (std::strncmp(symAction, "install_name$", 13) == 0) {
                        _installPath = copyString(symName);
                        return;
                    } else {
                        warning("bad symbol action: %s in dylib %s", name, path());
                    }
                }
            }
        } else {
            warning("bad symbol condition: %s in dylib %s", name, path());
        }
    }

    // A hide seen earlier wins; the lookups check the hidden names again.
    if (_hiddenNames.count(name) != 0)
        return;
    // A repeated name keeps its key and takes the later flags and address, so a copy is made only
    // for a new name. The proxy starts as NULL and is filled in by justInTimeforEachAtom.
    typename NameToAtomMap::iterator pos = _exports.find(name);
    if (pos != _exports.end())
        pos->second = AtomAndWeak{NULL, weakDef, tlv, address};
    else
        _exports.emplace(copyString(name), AtomAndWeak{NULL, weakDef, tlv, address});
}

template <typename A>
bool File<A>::forEachAtom(ka::File::AtomHandler& handler) const {
    // The exports are not handed out here. They become atoms one at a time, when
    // justInTimeforEachAtom is asked for a name, so the result tells only whether there was an
    // import atom.
    handler.doFile(*this);
    if (_importAtom != NULL) {
        handler.doAtom(*_importAtom);
        return true;
    }
    return false;
}

// Searches this library first, then its re-exported dependents, depth first and in load order. The
// three results are written only when the answer is true. A name hidden here is not looked for
// further down either. The recursion ends because processIndirectLibraries refuses re-export
// cycles.
template <typename A>
bool File<A>::containsOrReExports(const char* name, bool* weakDef, bool* tlv, pint_t* address) const {
    if (_hiddenNames.count(name) != 0)
        return false;
    typename NameToAtomMap::const_iterator pos = _exports.find(name);
    if (pos != _exports.end()) {
        *weakDef = pos->second.weakDefinition;
        *tlv = pos->second.threadLocal;
        *address = pos->second.exportAddress;
        return true;
    }
    // An implicitly linked library answers for itself.
    for (const Dependent& dep : _dependents) {
        if (!dep.reExported || dep.dylibFile == NULL || dep.dylibFile->implicitlyLinked())
            continue;
        const File<A>* reExported = dynamic_cast<const File<A>*>(dep.dylibFile);
        if (reExported != NULL && reExported->containsOrReExports(name, weakDef, tlv, address))
            return true;
    }
    return false;
}

// Makes the proxy atom for a name on request. The atom belongs to this library even when the
// definition was found in a re-exported one, so the link refers to the library that was asked.
template <typename A>
bool File<A>::justInTimeforEachAtom(const char* name, ka::File::AtomHandler& handler) const {
    if (_hiddenNames.count(name) != 0)
        return false;
    bool weakDef = false;
    bool tlv = false;
    pint_t address = 0;
    if (!containsOrReExports(name, &weakDef, &tlv, &address))
        return false;
    ExportAtom<A>* atom = new ExportAtom<A>(*this, name, weakDef, tlv, address);
    const AtomAndWeak entry{atom, weakDef, tlv, address};
    // A name found through a re-export has no entry here yet and gets one now. Storing the atom in
    // the map is also what lets allSymbolsAreWeakImported see it.
    typename NameToAtomMap::iterator pos = _exports.find(name);
    if (pos != _exports.end())
        pos->second = entry;
    else
        _exports.emplace(name, entry);
    _providedExportAtom = true;
    handler.doAtom(*atom);
    return true;
}

// Gives false for a hidden or unknown name. An entry of this library decides before any dependent
// is consulted, and among the dependents the first that has the name decides.
template <typename A>
bool File<A>::hasWeakDefinition(const char* name) const {
    if (_hiddenNames.count(name) != 0)
        return false;
    typename NameToAtomMap::const_iterator pos = _exports.find(name);
    if (pos != _exports.end())
        return pos->second.weakDefinition;
    // One level down only.
    for (const Dependent& dep : _dependents) {
        if (!dep.reExported || dep.dylibFile == NULL)
            continue;
        const File<A>* reExported = dynamic_cast<const File<A>*>(dep.dylibFile);
        if (reExported == NULL)
            continue;
        typename NameToAtomMap::const_iterator rpos = reExported->_exports.find(name);
        if (rpos != reExported->_exports.end())
            return rpos->second.weakDefinition;
    }
    return false;
}

// Only names that were asked for have a proxy, and the others are passed over. Two weak imports
// give true, one weak and one ordinary give false, and a library from which nothing was used gives
// false.
template <typename A>
bool File<A>::allSymbolsAreWeakImported() const {
    bool foundNonWeakImport = false;
    bool foundWeakImport = false;
    for (const auto& entry : _exports) {
        const ExportAtom<A>* proxy = entry.second.proxy;
        if (proxy == NULL)
            continue;
        if (proxy->weakImportState() == ka::Atom::weakImportTrue)
            foundWeakImport = true;
        else
            foundNonWeakImport = true;
    }
    return foundWeakImport && !foundNonWeakImport;
}

// Looks up the files behind the dependents. The flags for explicit and implicit linking must be
// set before the call, because they decide whether a re-exported public library becomes implicitly
// linked. A flat link looks up every dependent; a two-level link looks up only those that are or
// may turn out to be re-exported.
template <typename A>
void File<A>::processIndirectLibraries(DylibHandler* handler, bool) {
    if (_linkingFlatNamespace) {
        for (Dependent& dep : _dependents)
            dep.dylibFile = handler->findDylib(dep.installName, path());
    } else if (!_reExportsNothing) {
        for (Dependent& dep : _dependents) {
            if (dep.reExported) {
                dep.dylibFile = handler->findDylib(dep.installName, path());
                // A public library re-exported by a linked one is linked as if named.
                if (dep.dylibFile->hasPublicInstallName() && (_explicitlyLinked || _implicitlyLinked) &&
                    dep.dylibFile->installPath() != NULL &&
                    std::strcmp(dep.installName, dep.dylibFile->installPath()) == 0)
                    dep.dylibFile->setImplicitlyLinked();
            } else if (!_hasReExportCommand) {
                // The file has to be looked up before it is known whether it is re-exported,
                // because the umbrella name stands in the dependent itself.
                dep.dylibFile = handler->findDylib(dep.installName, path());
                // A dependent whose umbrella is this dylib is re-exported by it.
                const char* umbrella = dep.dylibFile->parentUmbrella();
                // The umbrella is a bare name: "Foo" matches a library whose path ends in "/Foo".
                if (umbrella != NULL && std::strcmp(umbrella, leafName(path())) == 0)
                    dep.reExported = true;
            }
        }
    }
    // The chain starts with this library, so a path that leads back to it is caught.
    ReExportChain chain = {NULL, this};
    assertNoReExportCycles(&chain);
}

// Follows the re-exports downwards with the libraries on the current path in a linked list, whose
// links live on the stack of the calls. If A re-exports B and B re-exports A, the call for B finds
// A on the chain and throws. Two libraries that both re-export a third are accepted, since only
// the current path is on the list.
template <typename A>
void File<A>::assertNoReExportCycles(ReExportChain* prev) const {
    for (const Dependent& dep : _dependents) {
        if (!dep.reExported)
            continue;
        const ka::dylib::File* child = dep.dylibFile;
        // A dependent that has not been looked up yet ends the path here. A cycle through it is
        // found when the library that closes it is processed.
        if (child == NULL)
            continue;
        bool onChain = child == this;
        for (const ReExportChain* link = prev; link != NULL && !onChain; link = link->outer)
            onChain = link->dylib == child;
        if (onChain)
            throwf("cycle in dylib re-exports with %s and %s", child->path(), path());
        const File<A>* reExported = dynamic_cast<const File<A>*>(child);
        if (reExported != NULL) {
            ReExportChain chain = {prev, this};
            reExported->assertNoReExportCycles(&chain);
        }
    }
}

template <typename A>
ka::dylib::File* Parser<A>::parse(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
                                  ka::File::Ordinal ordinal, const Options& opts, bool indirectDylib) {
    // Several of these arguments are neighbouring bools, which the compiler would accept in any
    // order, so they must be kept in step with the constructor.
    return new File<A>(fileContent, fileLength, path, modTime, ordinal, opts.linkingFlatNamespace(),
                       opts.linkingMainExecutable(), opts.implicitlyLinkPublicDylibs(), opts.tarnVersionMin(),
                       opts.pellVersionMin(), opts.addVersionLoadCommand(), opts.logAllFiles(), opts.installPath(),
                       indirectDylib);
}

// Gives NULL when the file is too short or is not a dylib of the link's architecture; the mapping
// then still belongs to the caller. Throws for a file type that cannot be linked with and for
// malformed contents.
ka::dylib::File* parse(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
                       const Options& opts, ka::File::Ordinal ordinal, bool bundleLoader, bool indirectDylib) {
    // The header tests read the first 16 bytes.
    if (fileLength < 16)
        return NULL;
    ka::dylib::File* file = NULL;
    // The argument passed to the lambda matters only for its type, which picks the Parser to use.
    // If validFile turns the header down, file stays NULL.
    LinkerArchitectures::dispatch(opts.architecture(), [&](auto arch) {
        using A = decltype(arch);
        if (Parser<A>::validFile(fileContent, bundleLoader))
            file = Parser<A>::parse(fileContent, fileLength, path, modTime, ordinal, opts, indirectDylib);
    });
    return file;
}

// The member templates are defined in this file, so other files can link only against the
// architectures listed here. A new one needs a line in each of the four groups, and a
// specialisation has to stand above them.
template class ExportAtom<x86>;
template class ExportAtom<x86_64>;
template class ExportAtom<arm>;
template class ImportAtom<x86>;
template class ImportAtom<x86_64>;
template class ImportAtom<arm>;
template class File<x86>;
template class File<x86_64>;
template class File<arm>;
template class Parser<x86>;
template class Parser<x86_64>;
template class Parser<arm>;

} // namespace dylib
} // namespace mach_o
