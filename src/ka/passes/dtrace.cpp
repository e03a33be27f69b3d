// The DTrace pass: collects the probe and is-enabled sites that the object
// reader found, groups them by provider, has the DTrace library build one DOF
// blob per provider and adds each blob as the only atom of its own __TEXT
// section. Fixups store, at the places the library names, each site's address
// relative to the start of its DOF section; the writer turns the sites
// themselves into no-operation code.
#include "dtrace.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Architectures.h"
#include "Diagnostics.h"
#include "Options.h"
#include "atom_walk.h"
#include "handoff_checks.h"
#include "ka.h"

namespace ka {
namespace passes {
namespace dtrace {

// One site: the atom holding it, where in that atom, and the probe's full name.
struct DTraceProbeInfo {
    const ka::Atom* atom;
    uint32_t offset;
    const char* probeName;
};

class File;

// One provider's DOF: the library's bytes, copied into the link.
class Atom : public ka::Atom {
public:
    Atom(const File& f, const char* name, const uint8_t* content, uint64_t size);

    const ka::File* file() const override;
    const char* name() const override { return _name; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override { return _size; }
    void copyRawContent(uint8_t buffer[]) const override { std::memcpy(buffer, _content, size_t(_size)); }
    ka::Fixup* fixupsBegin() const override { return _fixups.empty() ? NULL : &_fixups[0]; }
    ka::Fixup* fixupsEnd() const override { return _fixups.empty() ? NULL : &_fixups[0] + _fixups.size(); }

    void addFixup(const ka::Fixup& fixup) { _fixups.push_back(fixup); }

private:
    const File& _file;
    const char* _name;
    const uint8_t* _content;
    uint64_t _size;
    mutable std::vector<ka::Fixup> _fixups;
};

// The file that stands for one provider's DOF section.
class File : public ka::File {
public:
    File(const char* segmentName, const char* sectionName, const char* path, const uint8_t* content, uint64_t size,
         ka::File::Ordinal ordinal, const char* atomName)
        : ka::File(path, 0, ordinal, ka::File::typeOther),
          _section(segmentName, sectionName, ka::Section::typeDtraceDOF), _atom(*this, atomName, content, size) {}

    bool forEachAtom(ka::File::AtomHandler& handler) const override {
        handler.doAtom(_atom);
        return true;
    }
    bool justInTimeforEachAtom(const char*, ka::File::AtomHandler&) const override { return false; }

    const ka::Section& section() const { return _section; }
    Atom& atom() { return _atom; }

private:
    ka::Section _section;
    Atom _atom;
};

Atom::Atom(const File& f, const char* name, const uint8_t* content, uint64_t size)
    : ka::Atom(f.section(), ka::Atom::definitionRegular, ka::Atom::combineNever, ka::Atom::scopeTranslationUnit,
               ka::Atom::typeUnclassified, ka::Atom::symbolTableNotIn, false, false, false, ka::Atom::Alignment(0)),
      _file(f), _name(::strdup(name)), _content(content), _size(size) {}

const ka::File* Atom::file() const { return &_file; }

namespace {

// dtrace_ka_create_dof(architecture, extra-name count, extra names, site
// count, probe names, enclosing names, DOF offsets to fill, DOF size to fill)
typedef void* (*CreateDOF)(int32_t, int32_t, const char**, int32_t, const char**, const char**, uint64_t*,
                           size_t*);

// The DTrace library, opened on first use and closed when the pass ends; the
// DOF bytes it returns are copied before then.
class Library {
public:
    ~Library() {
        if (_handle != NULL)
            ::dlclose(_handle);
    }

    CreateDOF createDOF() {
        if (_createDOF != NULL)
            return _createDOF;
        const char* path = libraryPath();
        _handle = ::dlopen(path, RTLD_LAZY);
        if (_handle == NULL)
            throwf("couldn't dlopen() %s: %s", path, lastError());
        _createDOF = reinterpret_cast<CreateDOF>(::dlsym(_handle, "dtrace_ka_create_dof"));
        if (_createDOF == NULL)
            throwf("couldn't find \"dtrace_ka_create_dof\" in %s: %s", path, lastError());
        return _createDOF;
    }

private:
    static const char* lastError() {
        const char* text = ::dlerror();
        return (text != NULL) ? text : "";
    }

    void* _handle = NULL;
    CreateDOF _createDOF = NULL;
};

// The names of one atom's extra-information fixups, in fixup order, each once.
struct NameList {
    std::vector<const char*> names;
    std::unordered_set<std::string> seen;

    void add(const char* name) {
        if (seen.insert(name).second)
            names.push_back(name);
    }
};

struct Provider {
    std::string name;
    std::vector<DTraceProbeInfo> sites;
};

bool isProbeSite(ka::Fixup::Kind kind) {
    return kind == ka::Fixup::kindStoreX86DtraceProbeSite || kind == ka::Fixup::kindStoreARMDtraceProbeSite ||
           kind == ka::Fixup::kindStoreThumbDtraceProbeSite;
}

bool isIsEnabledSite(ka::Fixup::Kind kind) {
    return kind == ka::Fixup::kindStoreX86DtraceIsEnabledSite ||
           kind == ka::Fixup::kindStoreARMDtraceIsEnabledSite ||
           kind == ka::Fixup::kindStoreThumbDtraceIsEnabledSite;
}

// A fixup kind the pass collects.
bool isDtraceSiteOrExtra(ka::Fixup::Kind kind) {
    return isProbeSite(kind) || isIsEnabledSite(kind) || kind == ka::Fixup::kindDtraceExtraInfo;
}

// The name a DTrace fixup carries: the resolver leaves it unbound in final images.
const char* nameOf(const ka::Fixup& fixup) {
    KA_ASSERT(fixup.binding == ka::Fixup::bindingNone || fixup.binding == ka::Fixup::bindingByNameUnbound);
    return fixup.u.name;
}

// "__dof_" and the provider's first nine characters; a provider whose name is
// taken gets a sixteenth character, the first of '0', '1', ... that is free.
const char* sectionNameFor(const std::string& provider, std::unordered_set<std::string>& used) {
    std::string name = "__dof_" + provider.substr(0, 9);
    if (used.count(name) != 0) {
        const std::string base = name;
        unsigned next = '0';
        do {
            if (next > 0xFF)
                throwf("too many DTrace providers whose names begin with \"%s\"", base.c_str() + 6);
            name = base + char(next++);
        } while (used.count(name) != 0);
    }
    used.insert(name);
    return ::strdup(name.c_str());
}

// The text between a name's first and second '$', or false without two.
bool providerField(const char* name, std::string& field) {
    const char* first = std::strchr(name, '$');
    if (first == NULL)
        return false;
    const char* second = std::strchr(first + 1, '$');
    if (second == NULL)
        return false;
    field.assign(first + 1, second);
    return true;
}

} // namespace

void doPass(const Options& opts, ka::Internal& state) {
    if (opts.outputKind() == Options::kObjectFile)
        return;

    // Collect the sites of every code section, and each site atom's extra names.
    std::vector<DTraceProbeInfo> probeSites;
    std::vector<DTraceProbeInfo> isEnabledSites;
    std::unordered_map<const ka::Atom*, NameList> extraNames;
    // When no atom the resolver walked has a site, only the passes' atoms
    // are looked at.
    const bool resolvedAtomsHaveSites = state.anyNotedFixupKind(isDtraceSiteOrExtra);
    for (const ka::Internal::FinalSection* sect : state.sections) {
        if (sect->type() != ka::Section::typeCode)
            continue;
        auto mayHaveSites = [&](const ka::Atom* atom) {
            if (resolvedAtomsHaveSites || !atom->fixupKindsNoted())
                return true;
            KA_CHECK_SKIPPED_FIXUPS("notedFixupKinds has no DTrace site", *atom, "has a DTrace site",
                                    [](const ka::Fixup& f) { return isDtraceSiteOrExtra(f.kind); });
            return false;
        };
        forEachAtomFixups(sect->atoms, mayHaveSites, [&](const ka::Atom* atom, ka::Fixup* begin, ka::Fixup* end) {
            for (const ka::Fixup* fit = begin; fit != end; ++fit) {
                if (isProbeSite(fit->kind))
                    probeSites.push_back({atom, fit->offsetInAtom, nameOf(*fit)});
                else if (isIsEnabledSite(fit->kind))
                    isEnabledSites.push_back({atom, fit->offsetInAtom, nameOf(*fit)});
                else if (fit->kind == ka::Fixup::kindDtraceExtraInfo)
                    extraNames[atom].add(nameOf(*fit));
            }
        });
    }
    if (probeSites.empty() && isEnabledSites.empty())
        return;

    const int32_t arch = opts.architecture();
    // Every architecture the linker writes has DOF sections.
    if (archInfoForCpuType(arch) == NULL)
        throw "unsupported arch for DOF";

    // Group by provider, in the order providers are first seen: probe sites
    // first, then is-enabled sites.
    std::vector<Provider> providers;
    std::unordered_map<std::string, size_t> providerIndex(100);
    auto group = [&](const std::vector<DTraceProbeInfo>& sites, size_t prefixLength) {
        for (const DTraceProbeInfo& site : sites) {
            if (site.atom->coalescedAway())
                continue;
            const char* provider = site.probeName + prefixLength;
            const char* dollar = std::strchr(provider, '$');
            if (dollar == NULL)
                continue;
            std::string name(provider, dollar);
            auto [it, added] = providerIndex.emplace(name, providers.size());
            if (added)
                providers.push_back({name, {}});
            providers[it->second].sites.push_back(site);
        }
    };
    group(probeSites, std::strlen("___dtrace_probe$"));
    group(isEnabledSites, std::strlen("___dtrace_isenabled$"));

    Library library;
    std::unordered_set<std::string> usedSectionNames(100);
    std::string field;
    for (const Provider& provider : providers) {
        const CreateDOF createDOF = library.createDOF();

        // The provider's own names among the extra names of its sites' atoms.
        NameList providerExtras;
        for (const DTraceProbeInfo& site : provider.sites) {
            auto found = extraNames.find(site.atom);
            if (found == extraNames.end())
                continue;
            for (const char* name : found->second.names) {
                if (providerField(name, field) && field == provider.name)
                    providerExtras.add(name);
            }
        }

        const size_t count = provider.sites.size();
        std::vector<const char*> probeNames(count);
        std::vector<const char*> enclosingNames(count);
        std::vector<uint64_t> offsetsInDOF(count, 0);
        for (size_t i = 0; i < count; ++i) {
            probeNames[i] = provider.sites[i].probeName;
            const char* enclosing = provider.sites[i].atom->name();
            enclosingNames[i] = (enclosing != NULL) ? enclosing : "";
        }
        size_t dofSize = 0;
        const void* dof = createDOF(arch, int32_t(providerExtras.names.size()), providerExtras.names.data(),
                                    int32_t(count), probeNames.data(), enclosingNames.data(), offsetsInDOF.data(),
                                    &dofSize);
        if (dof == NULL)
            throw "error creating dtrace DOF section";
        // Offsets into the DOF are 32-bit fixup offsets.
        if (uint64_t(dofSize) > UINT32_MAX)
            throwf("dtrace DOF section size 0x%llX is too large", (unsigned long long)dofSize);
        // Each site's address takes four bytes inside the DOF.
        for (size_t i = 0; i < count; ++i) {
            if (offsetsInDOF[i] > dofSize)
                throwf("offsetsInDOF[%d]=%0llX > dofSectionSize=%0lX\n", int(i), (unsigned long long)offsetsInDOF[i],
                       (unsigned long)dofSize);
            if (dofSize - offsetsInDOF[i] < 4)
                throwf("offsetsInDOF[%d]=%0llX + 4 > dofSectionSize=%0lX\n", int(i),
                       (unsigned long long)offsetsInDOF[i], (unsigned long)dofSize);
        }
        // The library's bytes need not outlive it: the link keeps a copy.
        uint8_t* content = new uint8_t[dofSize];
        std::memcpy(content, dof, dofSize);

        const char* sectionName = sectionNameFor(provider.name, usedSectionNames);
        const std::string atomName = "__dtrace_dof_for_provider_" + provider.name;
        File* file = new File("__TEXT", sectionName, "dtrace", content, dofSize, ka::File::Ordinal(0),
                              atomName.c_str());
        Atom& atom = file->atom();
        for (size_t i = 0; i < count; ++i) {
            const DTraceProbeInfo& site = provider.sites[i];
            const uint32_t at = uint32_t(offsetsInDOF[i]);
            atom.addFixup(ka::Fixup(at, ka::Fixup::cluster1of4, ka::Fixup::kindSetTargetAddress, site.atom));
            // The target address of a Thumb atom carries bit 0, as a code
            // pointer must; a probe site is an instruction's own address, so
            // the addend takes that bit back off.
            const uint64_t addend = site.atom->isThumb() ? uint64_t(site.offset) - 1 : uint64_t(site.offset);
            atom.addFixup(ka::Fixup(at, ka::Fixup::cluster2of4, ka::Fixup::kindAddAddend, addend));
            atom.addFixup(ka::Fixup(at, ka::Fixup::cluster3of4, ka::Fixup::kindSubtractTargetAddress, &atom));
            atom.addFixup(ka::Fixup(at, ka::Fixup::cluster4of4, ka::Fixup::kindStoreLittleEndian32));
        }
        state.addAtom(atom);
    }
}

} // namespace dtrace
} // namespace passes
} // namespace ka
