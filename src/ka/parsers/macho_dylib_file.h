// Reader of dynamic libraries (MH_DYLIB, MH_DYLIB_STUB, and for
// -bundle_loader MH_EXECUTE and MH_BUNDLE) for x86, x86_64 and arm.
//
// A dylib becomes a ka::dylib::File that records the library's identity, its
// flags, the libraries it depends on or re-exports, its Objective-C
// constraint and code-signing designated requirement, and a table of its
// exported names. The reader copies what it keeps and releases the file's
// mapping (munmap of the bytes and length it was given) before its
// constructor returns. Exports become proxy atoms only when the resolver asks
// for a name (justInTimeforEachAtom).
#ifndef KA_PARSERS_MACHO_DYLIB_FILE_H
#define KA_PARSERS_MACHO_DYLIB_FILE_H

#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Architectures.hpp"
#include "ByteRange.hpp"
#include "MachOViews.hpp"
#include "Options.h"
#include "ka.h"

namespace mach_o {
namespace dylib {

// Returns the dylib, or NULL when the bytes are not a dylib of the link's
// architecture (Options::architecture: 7, 0x01000007 or 12). A malformed
// dylib, or a main executable or bundle given without `bundleLoader`, is a
// thrown failure text. `indirectDylib`: loaded as a dependent of another dylib.
ka::dylib::File* parse(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
                       const Options& opts, ka::File::Ordinal ordinal, bool bundleLoader, bool indirectDylib);

template <typename A>
class File;

// Hash and equality over a name's characters.
struct CStringHash {
    size_t operator()(const char* s) const { return std::hash<std::string_view>()(std::string_view(s)); }
};
struct CStringEquals {
    bool operator()(const char* left, const char* right) const { return std::strcmp(left, right) == 0; }
};

// The proxy of one export: what the resolver binds an undefined name to.
template <typename A>
class ExportAtom : public ka::Atom {
public:
    typedef typename A::P::uint_t pint_t;

    ExportAtom(const File<A>& f, const char* nm, bool weakDef, bool tlv, pint_t address);

    const ka::File* file() const override { return &_file; }
    const char* name() const override { return _name; }
    uint64_t objectAddress() const override { return _address; }
    uint64_t size() const override { return 0; }
    void copyRawContent(uint8_t[]) const override {}

    WeakImportState weakImportState() const { return WeakImportState(_weakImportState); }

private:
    const File<A>& _file;
    const char* _name;
    pint_t _address;
};

// Under a flat-namespace link of a main executable, the atom through which a
// two-level-unaware dylib's undefined names must be resolved.
template <typename A>
class ImportAtom : public ka::Atom {
public:
    ImportAtom(const File<A>& f, std::vector<const char*>& imports);

    const ka::File* file() const override { return &_file; }
    const char* name() const override { return "import-atom"; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override { return 0; }
    void copyRawContent(uint8_t[]) const override {}
    ka::Fixup* fixupsBegin() const override { return const_cast<ka::Fixup*>(_references.data()); }
    ka::Fixup* fixupsEnd() const override { return const_cast<ka::Fixup*>(_references.data() + _references.size()); }

private:
    const File<A>& _file;
    std::vector<ka::Fixup> _references;
};

template <typename A>
class File : public ka::dylib::File {
public:
    typedef typename A::P P;
    typedef typename A::P::E E;
    typedef typename A::P::uint_t pint_t;

    struct Dependent {
        const char* installName;
        ka::dylib::File* dylibFile;
        bool reExported;
    };

    // The chain of dylibs above the one being checked for re-export cycles.
    struct ReExportChain {
        ReExportChain* outer;
        const File<A>* dylib;
    };

    // Reads the dylib and releases its mapping. `targetInstallPath` is the
    // output's own install path (a dependent naming it is not recorded).
    File(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t mTime, ka::File::Ordinal ordinal,
         bool linkingFlatNamespace, bool linkingMainExecutable, bool hoistImplicitPublicDylibs,
         ka::TarnVersionMin tarnVersionMin, ka::PELLVersionMin pellVersionMin, bool addVersionLoadCommand,
         bool logAllFiles,
         const char* targetInstallPath, bool indirectDylib);
    ~File() override {}

    // ka::File
    bool forEachAtom(ka::File::AtomHandler&) const override;
    bool justInTimeforEachAtom(const char* name, ka::File::AtomHandler&) const override;
    ka::File::ObjcConstraint objCConstraint() const override { return _objcConstraint; }

    // ka::dylib::File
    void processIndirectLibraries(DylibHandler* handler, bool addImplicitDylibs) override;
    bool providedExportAtom() const override { return _providedExportAtom; }
    const char* parentUmbrella() const override { return _parentUmbrella; }
    const std::vector<const char*>* allowableClients() const override {
        return _allowableClients.empty() ? NULL : &_allowableClients;
    }
    bool hasWeakExternals() const override { return _hasWeakExternals; }
    bool deadStrippable() const override { return _deadStrippable; }
    bool hasWeakDefinition(const char* name) const override;
    bool hasPublicInstallName() const override { return _hasPublicInstallName; }
    bool allSymbolsAreWeakImported() const override;
    const void* codeSignatureDR() const override { return _codeSignatureDR; }

    // Whether the name is exported here or by a re-exported dylib; the
    // export's attributes come back through the out-parameters.
    bool containsOrReExports(const char* name, bool* weakDef, bool* tlv, pint_t* address) const;
    void assertNoReExportCycles(ReExportChain*) const;
    bool isPublicLocation(const char* path) const;

    // The dependents and re-exports, in load-command order.
    const std::vector<Dependent>& dependents() const { return _dependents; }

private:
    struct AtomAndWeak {
        ExportAtom<A>* proxy;
        bool weakDefinition;
        bool threadLocal;
        pint_t exportAddress;
    };
    typedef std::unordered_map<const char*, AtomAndWeak, CStringHash, CStringEquals> NameToAtomMap;
    typedef std::unordered_set<const char*, CStringHash, CStringEquals> NameSet;

    struct LinkEdit; // the tables found in the load commands, valid while the bytes are mapped

    void addSymbol(const char* name, bool weakDef, bool tlv, pint_t address);
    void buildExportHashTableFromExportInfo(const macho_vorn_info_command<P>* vornInfo, ByteRange file);
    void buildExportHashTableFromSymbolTable(const LinkEdit& le);
    void addVornStubBinder(); // per architecture: only x86 and x86_64 have one
    void readDesignatedRequirement(const macho_linkedit_data_command<P>* cmd, ByteRange file);
    const char* symbolName(const LinkEdit& le, const macho_nlist<P>& sym) const;

    static bool isObjCImageInfoSegment(const char* segname);
    static bool isObjCImageInfoSection(const char* sectname);
    static const char* objCImageInfoSegmentName();
    static const char* objCImageInfoSectionName();

    ka::TarnVersionMin _tarnVersionMin;
    ka::PELLVersionMin _pellVersionMin;
    bool _addVersionLoadCommand;
    bool _linkingFlatNamespace;
    bool _hoistImplicitPublicDylibs;
    ka::File::ObjcConstraint _objcConstraint;
    ka::Section _proxySection;
    ka::Section _importAtomSection;
    std::vector<Dependent> _dependents;
    std::vector<const char*> _allowableClients;
    mutable NameToAtomMap _exports;
    NameSet _hiddenNames;
    const char* _parentUmbrella;
    ImportAtom<A>* _importAtom;
    const void* _codeSignatureDR;
    bool _reExportsNothing;
    bool _hasWeakExternals;
    bool _deadStrippable;
    bool _hasPublicInstallName;
    mutable bool _providedExportAtom;
    bool _hasReExportCommand;

    friend class ExportAtom<A>;
    friend class ImportAtom<A>;
};

// Header tests and construction, per architecture.
template <typename A>
class Parser {
public:
    // False when the bytes are not of this architecture, or are a kind the
    // reader does not take; throws for an executable or bundle given without
    // `executableOrDylib` (the -bundle_loader flag). Reads 16 header bytes.
    static bool validFile(const uint8_t* fileContent, bool executableOrDylib);
    static ka::dylib::File* parse(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
                                  ka::File::Ordinal ordinal, const Options& opts, bool indirectDylib);
};

} // namespace dylib
} // namespace mach_o

#endif
