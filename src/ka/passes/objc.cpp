// The Objective-C pass: checks that the garbage-collection settings of the
// object files agree with those of the linked dylibs, adds the image's
// Objective-C image info, and folds the methods, protocols and properties of
// categories into the classes the link defines.
//
// Merging works on atoms and fixups only, before any address is known: every
// pointer in the metadata is read through the fixup that fills it and changed
// by retargeting that fixup. A merged list is a new atom that holds only its
// header; its entries come from the fixups of the lists it replaces.
#include "objc.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Architectures.hpp"
#include "Options.h"
#include "ka.h"

namespace ka {
namespace passes {
namespace objc {

namespace {

bool sectionIs(const ka::Section& sect, const char* segmentName, const char* sectionName) {
    return std::strcmp(sect.segmentName(), segmentName) == 0 && std::strcmp(sect.sectionName(), sectionName) == 0;
}

} // namespace

//
// Image info
//

// The 8-byte record that tells the Objective-C runtime whether the image's
// code supports or requires garbage collection.
template <typename A>
class ObjCImageInfoAtom : public ka::Atom {
public:
    ObjCImageInfoAtom(ka::File::ObjcConstraint objcConstraint, bool compaction, bool abi2)
        : ka::Atom(abi2 ? _s_sectionABI2 : _s_sectionABI1, ka::Atom::definitionRegular, ka::Atom::combineNever,
                   ka::Atom::scopeLinkageUnit, ka::Atom::typeUnclassified, ka::Atom::symbolTableNotIn, false, false,
                   false, ka::Atom::Alignment(2)),
          _version(0), _flags(0) {
        switch (objcConstraint) {
        case ka::File::objcConstraintNone:
        case ka::File::objcConstraintRetainRelease:
            if (compaction)
                warning("ignoring -objc_gc_compaction because code not compiled for ObjC garbage collection");
            break;
        case ka::File::objcConstraintRetainReleaseOrGC:
            _flags = kSupportsGC | (compaction ? kCompaction : 0);
            break;
        case ka::File::objcConstraintGC:
            _flags = kSupportsGC | kRequiresGC | (compaction ? kCompaction : 0);
            break;
        }
    }

    const ka::File* file() const override { return NULL; }
    const char* name() const override { return "objc image info"; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override { return 8; }
    void copyRawContent(uint8_t buffer[]) const override {
        LittleEndian::set32(buffer, _version);
        LittleEndian::set32(buffer + 4, _flags);
    }

    static ka::Section _s_sectionABI2;
    static ka::Section _s_sectionABI1;

private:
    static constexpr uint32_t kSupportsGC = 2, kRequiresGC = 4, kCompaction = 16;

    uint32_t _version;
    uint32_t _flags;
};

template <typename A>
ka::Section ObjCImageInfoAtom<A>::_s_sectionABI2("__DATA", "__objc_imageinfo", ka::Section::typeUnclassified);
template <typename A>
ka::Section ObjCImageInfoAtom<A>::_s_sectionABI1("__OBJC", "__image_info", ka::Section::typeUnclassified);

//
// Reading and changing pointers through fixups
//

template <typename A>
class ObjCData {
public:
    // The atom the pointer at `offset` names, or NULL; sets *hasAddend when
    // the pointer carries an addend.
    static const ka::Atom* getPointerInContent(ka::Internal& state, const ka::Atom* contentAtom, uint32_t offset,
                                               bool* hasAddend = NULL) {
        if (hasAddend != NULL)
            *hasAddend = false;
        const ka::Atom* target = NULL;
        for (ka::Fixup* fit = contentAtom->fixupsBegin(), *end = contentAtom->fixupsEnd(); fit != end; ++fit) {
            if (fit->offsetInAtom != offset)
                continue;
            switch (fit->binding) {
            case ka::Fixup::bindingDirectlyBound:
                target = fit->u.target;
                break;
            case ka::Fixup::bindingsIndirectlyBound:
                target = slot(state, fit->u.bindingIndex);
                break;
            case ka::Fixup::bindingNone:
                if (fit->kind == ka::Fixup::kindAddAddend && hasAddend != NULL)
                    *hasAddend = true;
                break;
            default:
                break;
            }
        }
        return target;
    }

    // The atom any fixup refers to, however it is bound, or NULL.
    static const ka::Atom* referredTo(ka::Internal& state, const ka::Fixup& fixup) {
        switch (fixup.binding) {
        case ka::Fixup::bindingDirectlyBound:
        case ka::Fixup::bindingByContentBound:
            return fixup.u.target;
        case ka::Fixup::bindingsIndirectlyBound:
            return slot(state, fixup.u.bindingIndex);
        default:
            return NULL;
        }
    }

    // What a change of the pointer at `offset` goes through (the fixup that
    // setPointerInContent changes): the atom and the offset for a pointer
    // bound directly, or without a fixup to change; NULL and the table slot
    // for one bound through the indirect binding table, which changes with
    // every other pointer bound through that slot.
    typedef std::pair<const ka::Atom*, uint64_t> Binding;
    static Binding binding(const ka::Atom* contentAtom, uint32_t offset) {
        const ka::Fixup* fit = boundFixup(contentAtom, offset);
        if (fit != NULL && fit->binding == ka::Fixup::bindingsIndirectlyBound)
            return Binding(NULL, fit->u.bindingIndex);
        return Binding(contentAtom, offset);
    }

    // Points the pointer at `offset` at `newAtom`. A pointer bound through the
    // indirect binding table is changed in the table, for every reference.
    static void setPointerInContent(ka::Internal& state, const ka::Atom* contentAtom, uint32_t offset,
                                    const ka::Atom* newAtom) {
        ka::Fixup* fit = boundFixup(contentAtom, offset);
        KA_ASSERT_MSG(fit != NULL, "could not update method list");
        if (fit->binding == ka::Fixup::bindingDirectlyBound) {
            fit->u.target = newAtom;
            return;
        }
        KA_ASSERT(fit->u.bindingIndex < state.indirectBindingTable.size());
        state.indirectBindingTable[fit->u.bindingIndex] = newAtom;
    }

private:
    // The first fixup of the pointer at `offset` that binds it, directly or
    // through the indirect binding table, or NULL.
    static ka::Fixup* boundFixup(const ka::Atom* contentAtom, uint32_t offset) {
        for (ka::Fixup* fit = contentAtom->fixupsBegin(), *end = contentAtom->fixupsEnd(); fit != end; ++fit) {
            if (fit->offsetInAtom == offset && (fit->binding == ka::Fixup::bindingDirectlyBound ||
                                                fit->binding == ka::Fixup::bindingsIndirectlyBound))
                return fit;
        }
        return NULL;
    }

    static const ka::Atom* slot(ka::Internal& state, uint32_t bindingIndex) {
        KA_ASSERT(bindingIndex < state.indirectBindingTable.size());
        return state.indirectBindingTable[bindingIndex];
    }
};

//
// Lists: their shapes and counts
//

enum class ListKind { methods, protocols, properties };

template <typename A>
struct ListShape {
    static constexpr uint32_t P = A::P::size;

    // Bytes before the first entry, and bytes per entry.
    static uint32_t headerSize(ListKind kind) { return (kind == ListKind::protocols) ? P : 8; }
    static uint32_t entrySize(ListKind kind) {
        switch (kind) {
        case ListKind::methods:
            return 3 * P;
        case ListKind::protocols:
            return P;
        case ListKind::properties:
            return 2 * P;
        }
        return P;
    }
    static const char* what(ListKind kind) {
        switch (kind) {
        case ListKind::methods:
            return "method";
        case ListKind::protocols:
            return "protocol";
        case ListKind::properties:
            return "property";
        }
        return "";
    }

    // The entry count of a list atom from an input file. The count must fit
    // in the atom, and every pointer of the list must lie inside its counted
    // entries, since a merged list places the entries of one list right
    // after those of the other.
    static uint32_t count(const ka::Atom* list, ListKind kind) {
        const uint64_t size = list->size();
        const uint32_t header = headerSize(kind);
        const uint32_t entry = entrySize(kind);
        const uint8_t* content = list->rawContentPointer();
        if (content == NULL)
            throwf("Objective-C %s list %s in %s has no content to read its count from", what(kind), list->name(),
                   pathOf(list));
        if (size < header)
            throwf("malformed Objective-C %s list %s in %s: %llu bytes are too few for its header", what(kind),
                   list->name(), pathOf(list), (unsigned long long)size);
        const uint64_t value = (kind == ListKind::protocols) ? A::P::getP(content) : A::P::E::get32(content + 4);
        if (value > (size - header) / entry || value > UINT32_MAX)
            throwf("malformed Objective-C %s list %s in %s: its count %llu does not fit in its %llu bytes",
                   what(kind), list->name(), pathOf(list), (unsigned long long)value, (unsigned long long)size);
        const uint64_t entriesEnd = header + value * entry;
        for (ka::Fixup* fit = list->fixupsBegin(), *end = list->fixupsEnd(); fit != end; ++fit) {
            const unsigned width = ka::Fixup::storeWidth(fit->kind);
            if (width != 0 && (fit->offsetInAtom < header || uint64_t(fit->offsetInAtom) + width > entriesEnd))
                throwf("malformed Objective-C %s list %s in %s: its count %llu leaves the pointer at offset 0x%X "
                       "outside its entries",
                       what(kind), list->name(), pathOf(list), (unsigned long long)value, fit->offsetInAtom);
        }
        return uint32_t(value);
    }
};

//
// Atoms made by merging
//

// A class's read-only data with one more pointer: stands in for the class_ro
// atom it copies when a class gets a list of a kind it had none of.
template <typename A>
class ClassROOverlayAtom : public ka::Atom {
public:
    explicit ClassROOverlayAtom(const ka::Atom* classROAtom)
        : ka::Atom(classROAtom->section(), ka::Atom::definitionRegular, ka::Atom::combineNever,
                   ka::Atom::scopeTranslationUnit, ka::Atom::typeUnclassified, ka::Atom::symbolTableNotIn, false,
                   false, false, ka::Atom::Alignment(0)),
          _atom(classROAtom) {
        copyAttributesFrom(*classROAtom);
        if (classROAtom->fixupsBegin() != classROAtom->fixupsEnd())
            _fixups.assign(classROAtom->fixupsBegin(), classROAtom->fixupsEnd());
    }

    const ka::File* file() const override { return _atom->file(); }
    const char* name() const override { return _atom->name(); }
    uint64_t objectAddress() const override { return _atom->objectAddress(); }
    uint64_t size() const override { return _atom->size(); }
    void copyRawContent(uint8_t buffer[]) const override { _atom->copyRawContent(buffer); }
    const uint8_t* rawContentPointer() const override { return _atom->rawContentPointer(); }
    unsigned long contentHash(const ka::IndirectBindingTable& ind) const override { return _atom->contentHash(ind); }
    bool canCoalesceWith(const ka::Atom& rhs, const ka::IndirectBindingTable& ind) const override {
        return _atom->canCoalesceWith(rhs, ind);
    }
    ka::Fixup* fixupsBegin() const override { return _fixups.empty() ? NULL : &_fixups[0]; }
    ka::Fixup* fixupsEnd() const override { return _fixups.empty() ? NULL : &_fixups[0] + _fixups.size(); }

    void addMethodListFixup();
    void addProtocolListFixup();
    void addPropertyListFixup();

private:
    // A pointer store at `offset`, aimed at the overlay itself until the
    // caller retargets it.
    void addListFixup(uint32_t offset) {
        _fixups.push_back(ka::Fixup(offset, ka::Fixup::cluster1of1,
                                    (A::P::size == 8) ? ka::Fixup::kindStoreTargetAddressLittleEndian64
                                                      : ka::Fixup::kindStoreTargetAddressLittleEndian32,
                                    this));
    }

    const ka::Atom* _atom;
    mutable std::vector<ka::Fixup> _fixups;
};

// The shared part of the three merged lists: the file the list is credited
// to, its entry count and the fixups copied from the lists it replaces.
template <typename A>
class MergedListAtom : public ka::Atom {
public:
    const ka::File* file() const override { return _file; }
    uint64_t objectAddress() const override { return 0; }
    uint64_t size() const override {
        return ListShape<A>::headerSize(_kind) + uint64_t(_count) * ListShape<A>::entrySize(_kind);
    }
    void copyRawContent(uint8_t buffer[]) const override {
        std::memset(buffer, 0, size());
        if (_kind == ListKind::protocols) {
            A::P::setP(buffer, _count);
        } else {
            A::P::E::set32(buffer, ListShape<A>::entrySize(_kind));
            A::P::E::set32(buffer + 4, _count);
        }
    }
    ka::Fixup* fixupsBegin() const override { return _fixups.empty() ? NULL : &_fixups[0]; }
    ka::Fixup* fixupsEnd() const override { return _fixups.empty() ? NULL : &_fixups[0] + _fixups.size(); }

protected:
    typedef std::vector<const ka::Atom*> AtomVector;

    MergedListAtom(const ka::Section& section, ListKind kind)
        : ka::Atom(section, ka::Atom::definitionRegular, ka::Atom::combineNever, ka::Atom::scopeLinkageUnit,
                   ka::Atom::typeUnclassified, ka::Atom::symbolTableNotIn, false, false, false,
                   ka::Atom::Alignment(3)),
          _file(NULL), _count(0), _kind(kind) {}

    // Credits the class's own list, counts the categories' lists of the kind
    // at `slot` and reserves room for their fixups.
    void gather(ka::Internal& state, const ka::Atom* baseList, const AtomVector& categories, uint32_t slot) {
        uint64_t total = 0;
        size_t fixupCount = 0;
        if (baseList != NULL) {
            _file = baseList->file();
            total += ListShape<A>::count(baseList, _kind);
            fixupCount += size_t(baseList->fixupsEnd() - baseList->fixupsBegin());
        }
        for (const ka::Atom* category : categories) {
            const ka::Atom* list = ObjCData<A>::getPointerInContent(state, category, slot);
            if (list == NULL)
                continue;
            total += ListShape<A>::count(list, _kind);
            if (_file == NULL)
                _file = list->file();
            fixupCount += size_t(list->fixupsEnd() - list->fixupsBegin());
        }
        if (ListShape<A>::headerSize(_kind) + total * ListShape<A>::entrySize(_kind) > UINT32_MAX)
            throwf("merged Objective-C %s list of %llu entries is too large", ListShape<A>::what(_kind),
                   (unsigned long long)total);
        _count = uint32_t(total);
        _fixups.reserve(fixupCount);
    }

    // For the lists whose entries need no checks: the categories' lists in
    // category order, then the class's own.
    void gatherAndAppend(ka::Internal& state, const ka::Atom* baseList, const AtomVector& categories,
                         uint32_t slot) {
        gather(state, baseList, categories, slot);
        uint32_t offset = 0;
        for (const ka::Atom* category : categories) {
            if (const ka::Atom* list = ObjCData<A>::getPointerInContent(state, category, slot))
                offset = append(list, offset);
        }
        if (baseList != NULL)
            append(baseList, offset);
    }

    // Appends the fixups of `list` moved by `offset`; returns the offset of
    // the next list's entries.
    uint32_t append(const ka::Atom* list, uint32_t offset) {
        for (ka::Fixup* fit = list->fixupsBegin(), *end = list->fixupsEnd(); fit != end; ++fit) {
            ka::Fixup moved = *fit;
            moved.offsetInAtom += offset;
            _fixups.push_back(moved);
        }
        return offset + ListShape<A>::count(list, _kind) * ListShape<A>::entrySize(_kind);
    }

    const ka::File* _file;
    uint32_t _count;
    const ListKind _kind;
    mutable std::vector<ka::Fixup> _fixups;
};

template <typename A>
class MethodListAtom : public MergedListAtom<A> {
    typedef typename MergedListAtom<A>::AtomVector AtomVector;
    static constexpr uint32_t P = A::P::size;

public:
    // The last category's methods first, then the other categories' in
    // reverse order, then the class's own.
    MethodListAtom(ka::Internal& state, const ka::Atom* baseMethodList, bool meta, const AtomVector& categories)
        : MergedListAtom<A>(_s_section, ListKind::methods) {
        const uint32_t slot = meta ? 3 * P : 2 * P;
        this->gather(state, baseMethodList, categories, slot);
        std::set<const ka::Atom*> baseMethodNames;
        if (baseMethodList != NULL) {
            for (ka::Fixup* fit = baseMethodList->fixupsBegin(), *end = baseMethodList->fixupsEnd(); fit != end;
                 ++fit) {
                if (entryStart(fit->offsetInAtom))
                    baseMethodNames.insert(selectorName(state, baseMethodList, *fit));
            }
        }
        std::set<const ka::Atom*> categoryMethodNames;
        uint32_t offset = 0;
        for (auto it = categories.rbegin(); it != categories.rend(); ++it) {
            const ka::Atom* list = ObjCData<A>::getPointerInContent(state, *it, slot);
            if (list == NULL)
                continue;
            for (ka::Fixup* fit = list->fixupsBegin(), *end = list->fixupsEnd(); fit != end; ++fit) {
                if (!entryStart(fit->offsetInAtom))
                    continue;
                const ka::Atom* sel = selectorName(state, list, *fit);
                if (baseMethodNames.count(sel) != 0)
                    warning("%s method '%s' in category from %s overrides method from class in %s",
                            meta ? "meta" : "instance", text(sel).c_str(), pathOf(list), pathOf(baseMethodList));
                if (!categoryMethodNames.insert(sel).second)
                    warning("%s method '%s' in category from %s conflicts with same method from another category",
                            meta ? "meta" : "instance", text(sel).c_str(), pathOf(list));
            }
            offset = this->append(list, offset);
        }
        if (baseMethodList != NULL)
            this->append(baseMethodList, offset);
    }

    const char* name() const override { return "objc merged method list"; }

    static ka::Section _s_section;

private:
    // Whether a pointer at `offset` is the first of a method entry.
    static bool entryStart(uint32_t offset) { return offset >= 8 && (offset - 8) % (3 * P) == 0; }

    // The method name an entry of `list` starts with: a C string literal,
    // which the symbol table binds by content. Only a damaged object names
    // anything else there.
    static const ka::Atom* selectorName(ka::Internal& state, const ka::Atom* list, const ka::Fixup& fixup) {
        const ka::Atom* sel = NULL;
        if (fixup.binding == ka::Fixup::bindingsIndirectlyBound) {
            KA_ASSERT(fixup.u.bindingIndex < state.indirectBindingTable.size());
            sel = state.indirectBindingTable[fixup.u.bindingIndex];
        }
        if (sel == NULL || sel->contentType() != ka::Atom::typeCString)
            throwf("malformed Objective-C method list %s in %s: the name of a method is not a method name",
                   list->name(), pathOf(list));
        return sel;
    }

    static std::string text(const ka::Atom* cstring) {
        const char* bytes = reinterpret_cast<const char*>(cstring->rawContentPointer());
        if (bytes == NULL)
            return cstring->name();
        return std::string(bytes, strnlen(bytes, size_t(cstring->size())));
    }
};

// The categories' protocols (first category first), then the class's own.
template <typename A>
class ProtocolListAtom : public MergedListAtom<A> {
    typedef typename MergedListAtom<A>::AtomVector AtomVector;

public:
    ProtocolListAtom(ka::Internal& state, const ka::Atom* baseProtocolList, const AtomVector& categories)
        : MergedListAtom<A>(_s_section, ListKind::protocols) {
        this->gatherAndAppend(state, baseProtocolList, categories, 4 * A::P::size);
    }
    const char* name() const override { return "objc merged protocol list"; }

    static ka::Section _s_section;
};

// The categories' instance properties (first category first), then the class's own.
template <typename A>
class PropertyListAtom : public MergedListAtom<A> {
    typedef typename MergedListAtom<A>::AtomVector AtomVector;

public:
    PropertyListAtom(ka::Internal& state, const ka::Atom* basePropertyList, const AtomVector& categories)
        : MergedListAtom<A>(_s_section, ListKind::properties) {
        this->gatherAndAppend(state, basePropertyList, categories, 5 * A::P::size);
    }
    const char* name() const override { return "objc merged property list"; }

    static ka::Section _s_section;
};

template <typename A>
ka::Section MethodListAtom<A>::_s_section("__DATA", "__objc_const", ka::Section::typeUnclassified);
template <typename A>
ka::Section ProtocolListAtom<A>::_s_section("__DATA", "__objc_const", ka::Section::typeUnclassified);
template <typename A>
ka::Section PropertyListAtom<A>::_s_section("__DATA", "__objc_const", ka::Section::typeUnclassified);

//
// Classes
//

template <typename A>
class Class {
    static constexpr uint32_t P = A::P::size;

public:
    // class_ro: a fixed header, then pointer slots.
    static constexpr uint32_t class_ro_header_size = (P == 8) ? 16 : 12;
    static constexpr uint32_t baseMethodsOffset = class_ro_header_size + 2 * P;
    static constexpr uint32_t baseProtocolsOffset = class_ro_header_size + 3 * P;
    static constexpr uint32_t basePropertiesOffset = class_ro_header_size + 6 * P;
    // A class record's slot of its class_ro; slot 0 names the metaclass.
    static constexpr uint32_t dataOffset = 4 * P;

    typedef std::set<const ka::Atom*> AtomSet;

    // The set operations take from the class's merge plan whether the
    // class_ro has a list of the kind (`inPlace`); `replaced` receives the
    // overlays this merge made before that a new one copies.
    static const ka::Atom* setInstanceMethodList(ka::Internal& state, const ka::Atom* classAtom,
                                                 const ka::Atom* methodListAtom, bool inPlace, AtomSet& replaced) {
        return setList(state, classAtom, methodListAtom, inPlace, replaced, baseMethodsOffset,
                       &ClassROOverlayAtom<A>::addMethodListFixup);
    }
    static const ka::Atom* setClassMethodList(ka::Internal& state, const ka::Atom* classAtom,
                                              const ka::Atom* methodListAtom, bool inPlace, AtomSet& replaced) {
        return setInstanceMethodList(state, metaClass(state, classAtom), methodListAtom, inPlace, replaced);
    }
    static const ka::Atom* setInstanceProtocolList(ka::Internal& state, const ka::Atom* classAtom,
                                                   const ka::Atom* protocolListAtom, bool inPlace,
                                                   AtomSet& replaced) {
        return setList(state, classAtom, protocolListAtom, inPlace, replaced, baseProtocolsOffset,
                       &ClassROOverlayAtom<A>::addProtocolListFixup);
    }
    static const ka::Atom* setClassProtocolList(ka::Internal& state, const ka::Atom* classAtom,
                                                const ka::Atom* protocolListAtom, bool inPlace, AtomSet& replaced) {
        return setInstanceProtocolList(state, metaClass(state, classAtom), protocolListAtom, inPlace, replaced);
    }
    static const ka::Atom* setInstancePropertyList(ka::Internal& state, const ka::Atom* classAtom,
                                                   const ka::Atom* propertyListAtom, bool inPlace,
                                                   AtomSet& replaced) {
        return setList(state, classAtom, propertyListAtom, inPlace, replaced, basePropertiesOffset,
                       &ClassROOverlayAtom<A>::addPropertyListFixup);
    }

    // A class's read-only data, and its metaclass.
    static const ka::Atom* classRO(ka::Internal& state, const ka::Atom* classAtom) {
        const ka::Atom* classROAtom = ObjCData<A>::getPointerInContent(state, classAtom, dataOffset);
        if (classROAtom == NULL)
            throwf("malformed Objective-C class %s in %s: it has no pointer to its read-only data", classAtom->name(),
                   pathOf(classAtom));
        KA_ASSERT_MSG(classROAtom != NULL, "classROAtom != NULL");
        return classROAtom;
    }
    static const ka::Atom* metaClass(ka::Internal& state, const ka::Atom* classAtom) {
        const ka::Atom* metaClassAtom = ObjCData<A>::getPointerInContent(state, classAtom, 0);
        KA_ASSERT_MSG(metaClassAtom != NULL, "metaClassAtom != NULL");
        return metaClassAtom;
    }

private:
    // Points the class_ro's slot at `offset` at `list`: in place, or through
    // an overlay of the class_ro with one more pointer, which is returned.
    // A class that needs a second overlay (say, for protocols after one for
    // methods) gets a copy of the first, which then leaves the output.
    static const ka::Atom* setList(ka::Internal& state, const ka::Atom* classAtom, const ka::Atom* list,
                                   bool inPlace, AtomSet& replaced, uint32_t offset,
                                   void (ClassROOverlayAtom<A>::*addFixup)()) {
        const ka::Atom* classROAtom = classRO(state, classAtom);
        if (inPlace) {
            ObjCData<A>::setPointerInContent(state, classROAtom, offset, list);
            return NULL;
        }
        ClassROOverlayAtom<A>* overlay = new ClassROOverlayAtom<A>(classROAtom);
        (overlay->*addFixup)();
        ObjCData<A>::setPointerInContent(state, classAtom, dataOffset, overlay);
        if (dynamic_cast<const ClassROOverlayAtom<A>*>(classROAtom) != NULL)
            replaced.insert(classROAtom);
        ObjCData<A>::setPointerInContent(state, overlay, offset, list);
        return overlay;
    }
};

template <typename A>
void ClassROOverlayAtom<A>::addMethodListFixup() {
    addListFixup(Class<A>::baseMethodsOffset);
}
template <typename A>
void ClassROOverlayAtom<A>::addProtocolListFixup() {
    addListFixup(Class<A>::baseProtocolsOffset);
}
template <typename A>
void ClassROOverlayAtom<A>::addPropertyListFixup() {
    addListFixup(Class<A>::basePropertiesOffset);
}

//
// Category merging
//

// The order of classes: by the link order of their files, then by address
// in the file, then empty atoms first, then by name.
struct AtomSorter {
    bool operator()(const ka::Atom* left, const ka::Atom* right) const {
        if (left == right)
            return false;
        const ka::File* leftFile = left->file();
        const ka::File* rightFile = right->file();
        if (leftFile != rightFile) {
            const uint64_t l = (leftFile != NULL) ? leftFile->ordinal().value() : 0;
            const uint64_t r = (rightFile != NULL) ? rightFile->ordinal().value() : 0;
            if (l != r)
                return l < r;
        }
        if (left->objectAddress() != right->objectAddress())
            return left->objectAddress() < right->objectAddress();
        const bool leftEmpty = left->size() == 0;
        if (leftEmpty != (right->size() == 0))
            return leftEmpty;
        return std::strcmp(left->name(), right->name()) < 0;
    }
};

// A stable sort, so that classes the ordering cannot tell apart keep the
// order in which their categories were found.
inline void sortAtomVector(std::vector<const ka::Atom*>& atoms) {
    std::stable_sort(atoms.begin(), atoms.end(), AtomSorter());
}

template <typename A>
class OptimizeCategories {
    static constexpr uint32_t P = A::P::size;
    typedef std::vector<const ka::Atom*> AtomVector;
    typedef std::set<const ka::Atom*> AtomSet;
    // A pointer: the atom that holds it and the offset of its slot.
    typedef std::pair<const ka::Atom*, uint32_t> Pointer;

    // A category record: name, class, instance methods, class methods,
    // protocols, instance properties.
    static constexpr uint32_t categorySize = 6 * P;

    // One kind of list that a merge gives the class_ro of a class or its
    // metaclass.
    struct ListMerge {
        bool merged = false;
        // The class_ro's own list of the kind, whose slot then names the
        // merged list; NULL when it has none, and an overlay of the class_ro
        // carries the merged list.
        const ka::Atom* ownList = NULL;
    };

    // What merging the categories of one class changes, worked out once,
    // before anything changes: the rule that keeps classes unmerged reads it,
    // and the merge carries it out.
    struct Plan {
        const ka::Atom* classAtom = NULL;
        AtomVector categories; // in the order found
        AtomVector entries;    // their category list entries
        ListMerge instanceMethods, classMethods, protocols, metaProtocols, properties;
        // What leaves the output: the categories and their entries, the
        // categories' lists of each kind merged and the class's own, and each
        // class_ro that an overlay stands in for. Only the categories and
        // their entries take their pointers with them: a merged list carries
        // the pointers of the lists it replaces, an overlay those of its
        // class_ro.
        AtomSet removed;
        // The pointers the merge reads, and those it points at what it makes:
        // a class_ro's list slot, or the slot of a class or metaclass that
        // names a class_ro an overlay stands in for.
        std::vector<Pointer> read;
        std::vector<Pointer> rewritten;
        // False for a merge that cannot be carried out: a class that is its
        // own metaclass, or a class_ro outside __objc_const, where no overlay
        // can stand beside it, that would need one.
        bool feasible = true;
    };

public:
    static void doit(const Options& opts, ka::Internal& state);

    static bool hasInstanceMethods(ka::Internal& state, const AtomVector& categories) {
        return hasList(state, categories, 2 * P, ListKind::methods);
    }
    static bool hasClassMethods(ka::Internal& state, const AtomVector& categories) {
        return hasList(state, categories, 3 * P, ListKind::methods);
    }
    static bool hasProtocols(ka::Internal& state, const AtomVector& categories) {
        return hasList(state, categories, 4 * P, ListKind::protocols);
    }
    static bool hasProperties(ka::Internal& state, const AtomVector& categories) {
        return hasList(state, categories, 5 * P, ListKind::properties);
    }

private:
    static bool hasList(ka::Internal& state, const AtomVector& categories, uint32_t slot, ListKind kind) {
        for (const ka::Atom* category : categories) {
            const ka::Atom* list = ObjCData<A>::getPointerInContent(state, category, slot);
            if (list != NULL && ListShape<A>::count(list, kind) != 0)
                return true;
        }
        return false;
    }

    static Plan makePlan(ka::Internal& state, const ka::Atom* classAtom, AtomVector categories, AtomVector entries);
    static std::vector<bool> plansLeftAlone(ka::Internal& state, const std::vector<Plan>& plans);

    static void appendOverlay(ka::Internal::FinalSection* sect, const ka::Atom* overlay) {
        if (overlay == NULL)
            return;
        KA_ASSERT_MSG(std::strcmp(overlay->section().sectionName(), "__objc_const") == 0,
                      "class read-only data outside __objc_const");
        sect->atoms.push_back(overlay);
    }
};

template <typename A>
typename OptimizeCategories<A>::Plan OptimizeCategories<A>::makePlan(ka::Internal& state, const ka::Atom* classAtom,
                                                                    AtomVector categories, AtomVector entries) {
    Plan plan;
    plan.classAtom = classAtom;
    plan.categories = std::move(categories);
    plan.entries = std::move(entries);
    plan.removed.insert(plan.categories.begin(), plan.categories.end());
    plan.removed.insert(plan.entries.begin(), plan.entries.end());
    for (const ka::Atom* category : plan.categories)
        plan.read.emplace_back(category, P);
    const ka::Atom* metaClassAtom = NULL;
    auto metaClass = [&]() {
        if (metaClassAtom == NULL) {
            metaClassAtom = Class<A>::metaClass(state, classAtom);
            plan.read.emplace_back(classAtom, 0);
            if (metaClassAtom == classAtom)
                plan.feasible = false;
        }
        return metaClassAtom;
    };
    AtomSet overlaid;
    // Gives the class_ro of `owner` the merged list of the kind at `offset`:
    // in its own list's slot (and the own list leaves the output when
    // `replacesOwn`), or through an overlay.
    auto give = [&](ListMerge& merge, const ka::Atom* owner, uint32_t offset, bool replacesOwn) {
        const ka::Atom* classROAtom = Class<A>::classRO(state, owner);
        plan.read.emplace_back(owner, Class<A>::dataOffset);
        plan.read.emplace_back(classROAtom, offset);
        merge.merged = true;
        merge.ownList = ObjCData<A>::getPointerInContent(state, classROAtom, offset);
        if (merge.ownList != NULL) {
            plan.rewritten.emplace_back(classROAtom, offset);
            if (replacesOwn)
                plan.removed.insert(merge.ownList);
            return;
        }
        plan.removed.insert(classROAtom);
        if (overlaid.insert(owner).second)
            plan.rewritten.emplace_back(owner, Class<A>::dataOffset);
        if (std::strcmp(classROAtom->section().sectionName(), "__objc_const") != 0)
            plan.feasible = false;
    };
    // The categories' lists of the kind at `slot` are merged.
    auto take = [&](uint32_t slot) {
        for (const ka::Atom* category : plan.categories) {
            plan.read.emplace_back(category, slot);
            if (const ka::Atom* list = ObjCData<A>::getPointerInContent(state, category, slot))
                plan.removed.insert(list);
        }
    };
    if (hasInstanceMethods(state, plan.categories)) {
        give(plan.instanceMethods, classAtom, Class<A>::baseMethodsOffset, true);
        take(2 * P);
    }
    if (hasClassMethods(state, plan.categories)) {
        give(plan.classMethods, metaClass(), Class<A>::baseMethodsOffset, true);
        take(3 * P);
    }
    if (hasProtocols(state, plan.categories)) {
        // The metaclass takes the merged list too: in place of its own, which
        // stays, or through an overlay.
        give(plan.protocols, classAtom, Class<A>::baseProtocolsOffset, true);
        give(plan.metaProtocols, metaClass(), Class<A>::baseProtocolsOffset, false);
        take(4 * P);
    }
    if (hasProperties(state, plan.categories)) {
        give(plan.properties, classAtom, Class<A>::basePropertiesOffset, true);
        take(5 * P);
    }
    return plan;
}

// Which plans stay undone: their classes and categories stay as they are. A
// class stays unmerged
// - when its plan cannot be carried out;
// - when its merge would remove an atom with a global name, which the image
//   would otherwise export or list in its symbol table;
// - when its merge would change a pointer that another class's merge reads or
//   changes too (two classes that share a class_ro, say, or a list slot bound
//   through the same name);
// - when its merge would remove an atom that a pointer still points at: a
//   pointer of an atom that no merge drops, in a slot that no merge points
//   elsewhere. Merges drop the categories and their entries with their
//   pointers; a merged list or an overlay passes on the pointers of what it
//   replaces.
// Pointers shared between the metadata of different classes tie those
// classes together: when one stays unmerged, what it keeps points at what the
// other would remove, and that one stays too.
template <typename A>
std::vector<bool> OptimizeCategories<A>::plansLeftAlone(ka::Internal& state, const std::vector<Plan>& plans) {
    std::vector<bool> alone(plans.size(), false);
    std::vector<size_t> newlyAlone;
    auto leave = [&](size_t index) {
        if (!alone[index]) {
            alone[index] = true;
            newlyAlone.push_back(index);
        }
    };

    // Atom -> the plans that remove it; atom -> how many plans still to carry
    // out drop it; atom -> offset -> how many point the slot elsewhere; what a
    // change of a pointer goes through -> the plan that changes it.
    std::unordered_map<const ka::Atom*, std::vector<size_t>> removers;
    std::unordered_map<const ka::Atom*, size_t> droppers;
    std::unordered_map<const ka::Atom*, std::map<uint32_t, size_t>> rewriters;
    std::map<typename ObjCData<A>::Binding, size_t> changedBy;
    for (size_t index = 0; index < plans.size(); ++index) {
        const Plan& plan = plans[index];
        if (!plan.feasible)
            leave(index);
        for (const ka::Atom* atom : plan.removed) {
            removers[atom].push_back(index);
            if (atom->scope() == ka::Atom::scopeGlobal)
                leave(index);
        }
        for (const ka::Atom* atom : plan.categories)
            ++droppers[atom];
        for (const ka::Atom* atom : plan.entries)
            ++droppers[atom];
        for (const Pointer& pointer : plan.rewritten) {
            ++rewriters[pointer.first][pointer.second];
            const auto [pos, first] =
                changedBy.emplace(ObjCData<A>::binding(pointer.first, pointer.second), index);
            if (!first) {
                leave(pos->second);
                leave(index);
            }
        }
    }
    for (size_t index = 0; index < plans.size(); ++index) {
        for (const Pointer& pointer : plans[index].read) {
            const auto pos = changedBy.find(ObjCData<A>::binding(pointer.first, pointer.second));
            if (pos != changedBy.end() && pos->second != index) {
                leave(pos->second);
                leave(index);
            }
        }
    }

    // What the slots of `atom` that stay point at (only the one at `*offset`
    // when given) may no longer be removed.
    auto pointsAt = [&](const ka::Atom* atom, const uint32_t* offset) {
        const auto slots = rewriters.find(atom);
        for (ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
            if (offset != NULL && fit->offsetInAtom != *offset)
                continue;
            if (slots != rewriters.end()) {
                const auto slot = slots->second.find(fit->offsetInAtom);
                if (slot != slots->second.end() && slot->second != 0)
                    continue;
            }
            const ka::Atom* target = ObjCData<A>::referredTo(state, *fit);
            if (target == NULL)
                continue;
            const auto pos = removers.find(target);
            if (pos == removers.end())
                continue;
            for (size_t index : pos->second)
                leave(index);
        }
    };
    // Category list entries are left out: an entry that names a merged
    // category goes with it, one that names another category points at
    // nothing merging removes, and one that points into a merged category is
    // refused.
    for (ka::Internal::FinalSection* sect : state.sections) {
        if (sect->type() == ka::Section::typeObjC2CategoryList)
            continue;
        for (const ka::Atom* atom : sect->atoms) {
            if (droppers.count(atom) == 0)
                pointsAt(atom, NULL);
        }
    }
    // What a class left alone keeps points at what it pointed at before.
    while (!newlyAlone.empty()) {
        const Plan& plan = plans[newlyAlone.back()];
        newlyAlone.pop_back();
        auto keep = [&](const ka::Atom* atom) {
            if (--droppers[atom] == 0)
                pointsAt(atom, NULL);
        };
        std::for_each(plan.categories.begin(), plan.categories.end(), keep);
        std::for_each(plan.entries.begin(), plan.entries.end(), keep);
        for (const Pointer& pointer : plan.rewritten) {
            const auto dropped = droppers.find(pointer.first);
            if (--rewriters[pointer.first][pointer.second] == 0 && (dropped == droppers.end() || dropped->second == 0))
                pointsAt(pointer.first, &pointer.second);
        }
    }
    return alone;
}

template <typename A>
void OptimizeCategories<A>::doit(const Options&, ka::Internal& state) {
    // Categories that must be attached eagerly stay as they are.
    AtomSet nlcategories;
    for (ka::Internal::FinalSection* sect : state.sections) {
        if (!sectionIs(*sect, "__DATA", "__objc_nlcatlist"))
            continue;
        for (const ka::Atom* listAtom : sect->atoms) {
            for (uint64_t offset = 0; offset < listAtom->size(); offset += P) {
                const ka::Atom* categoryAtom = ObjCData<A>::getPointerInContent(state, listAtom, uint32_t(offset));
                if (categoryAtom == NULL)
                    throwf("malformed Objective-C category list __DATA,__objc_nlcatlist in %s: an entry points to "
                           "no category",
                           pathOf(listAtom));
                KA_ASSERT_MSG(categoryAtom != NULL, "categoryAtom != NULL");
                nlcategories.insert(categoryAtom);
            }
        }
    }

    // The categories of each class the link defines, in the order found.
    std::map<const ka::Atom*, AtomVector> classToCategories;
    std::map<const ka::Atom*, AtomVector> classToEntries;
    AtomVector classOrder;
    AtomSet replaced;
    // Entries that point into an atom stay, and so must the atom they point into.
    std::vector<std::pair<const ka::Atom*, const ka::Atom*>> entriesInside;
    ka::Internal::FinalSection* methodListSection = NULL;
    for (ka::Internal::FinalSection* sect : state.sections) {
        if (sect->type() == ka::Section::typeObjC2CategoryList) {
            for (const ka::Atom* entry : sect->atoms) {
                bool hasAddend;
                const ka::Atom* categoryAtom = ObjCData<A>::getPointerInContent(state, entry, 0, &hasAddend);
                if (hasAddend && categoryAtom != NULL)
                    entriesInside.emplace_back(entry, categoryAtom);
                if (hasAddend || categoryAtom == NULL ||
                    categoryAtom->symbolTableInclusion() == ka::Atom::symbolTableNotIn)
                    continue;
                // An import (say, under -undefined dynamic_lookup) has no record to read.
                if (categoryAtom->definition() == ka::Atom::definitionProxy)
                    throwf("malformed Objective-C category list __DATA,__objc_catlist in %s: an entry points to the "
                           "imported name %s, not to a category",
                           pathOf(entry), categoryAtom->name());
                if (categoryAtom->size() < categorySize)
                    throwf("malformed Objective-C category %s in %s: %llu bytes are too few for a category",
                           categoryAtom->name(), pathOf(categoryAtom), (unsigned long long)categoryAtom->size());
                KA_ASSERT_MSG(categoryAtom->size() >= categorySize, "categoryAtom->size() >= Category<A>::size()");
                if (nlcategories.count(categoryAtom) != 0)
                    continue;
                const ka::Atom* categoryOnClassAtom = ObjCData<A>::getPointerInContent(state, categoryAtom, P);
                if (categoryOnClassAtom == NULL)
                    throwf("malformed Objective-C category %s in %s: it has no pointer to the class it extends",
                           categoryAtom->name(), pathOf(categoryAtom));
                KA_ASSERT_MSG(categoryOnClassAtom != NULL, "categoryOnClassAtom != NULL");
                if (categoryOnClassAtom->definition() == ka::Atom::definitionProxy)
                    continue;
                auto pos = classToCategories.find(categoryOnClassAtom);
                if (pos == classToCategories.end()) {
                    pos = classToCategories.emplace(categoryOnClassAtom, AtomVector()).first;
                    classOrder.push_back(categoryOnClassAtom);
                }
                pos->second.push_back(categoryAtom);
                classToEntries[categoryOnClassAtom].push_back(entry);
            }
        }
        if (sectionIs(*sect, "__DATA", "__objc_const"))
            methodListSection = sect;
    }
    if (classOrder.empty())
        return;
    // Compiled categories come with their lists in __objc_const.
    if (methodListSection == NULL) {
        const ka::Atom* category = classToCategories[classOrder.front()].front();
        throwf("malformed Objective-C category %s in %s: there is no __DATA,__objc_const section to hold the lists "
               "merged into its class",
               category->name(), pathOf(category));
    }
    KA_ASSERT_MSG(methodListSection != NULL, "methodListSection != NULL");
    sortAtomVector(classOrder);
    std::vector<Plan> plans;
    plans.reserve(classOrder.size());
    for (const ka::Atom* classAtom : classOrder)
        plans.push_back(makePlan(state, classAtom, std::move(classToCategories[classAtom]),
                                 std::move(classToEntries[classAtom])));
    const std::vector<bool> leftAlone = plansLeftAlone(state, plans);

    for (size_t index = 0; index < plans.size(); ++index) {
        if (leftAlone[index])
            continue;
        const Plan& plan = plans[index];
        const ka::Atom* classAtom = plan.classAtom;
        const AtomVector& categories = plan.categories;
        KA_ASSERT(!categories.empty());
        replaced.insert(plan.removed.begin(), plan.removed.end());
        if (plan.instanceMethods.merged) {
            const ka::Atom* ownList = plan.instanceMethods.ownList;
            const ka::Atom* list = new MethodListAtom<A>(state, ownList, false, categories);
            const ka::Atom* overlay =
                Class<A>::setInstanceMethodList(state, classAtom, list, ownList != NULL, replaced);
            methodListSection->atoms.push_back(list);
            appendOverlay(methodListSection, overlay);
        }
        if (plan.classMethods.merged) {
            const ka::Atom* ownList = plan.classMethods.ownList;
            const ka::Atom* list = new MethodListAtom<A>(state, ownList, true, categories);
            const ka::Atom* overlay = Class<A>::setClassMethodList(state, classAtom, list, ownList != NULL, replaced);
            methodListSection->atoms.push_back(list);
            appendOverlay(methodListSection, overlay);
        }
        if (plan.protocols.merged) {
            const ka::Atom* list = new ProtocolListAtom<A>(state, plan.protocols.ownList, categories);
            const ka::Atom* overlay = Class<A>::setInstanceProtocolList(state, classAtom, list,
                                                                        plan.protocols.ownList != NULL, replaced);
            const ka::Atom* metaOverlay = Class<A>::setClassProtocolList(
                state, classAtom, list, plan.metaProtocols.ownList != NULL, replaced);
            methodListSection->atoms.push_back(list);
            appendOverlay(methodListSection, overlay);
            appendOverlay(methodListSection, metaOverlay);
        }
        if (plan.properties.merged) {
            const ka::Atom* ownList = plan.properties.ownList;
            const ka::Atom* list = new PropertyListAtom<A>(state, ownList, categories);
            const ka::Atom* overlay =
                Class<A>::setInstancePropertyList(state, classAtom, list, ownList != NULL, replaced);
            methodListSection->atoms.push_back(list);
            appendOverlay(methodListSection, overlay);
        }
    }

    for (const auto& [entry, inside] : entriesInside) {
        if (replaced.count(inside) != 0)
            throwf("malformed Objective-C category list __DATA,__objc_catlist in %s: an entry points into %s, which "
                   "category merging removes from the output",
                   pathOf(entry), inside->name());
    }

    // The merged categories, their list entries and every replaced list and
    // class_ro leave the output.
    for (ka::Internal::FinalSection* sect : state.sections) {
        sect->atoms.erase(std::remove_if(sect->atoms.begin(), sect->atoms.end(),
                                         [&](const ka::Atom* atom) { return replaced.count(atom) != 0; }),
                          sect->atoms.end());
    }
}

//
// The pass
//

namespace {

template <typename A>
void runPass(const Options& opts, ka::Internal& state) {
    constexpr bool isX86 = std::is_same_v<A, x86>;
    if (state.objcObjectConstraint != ka::File::objcConstraintNone) {
        if (state.objcObjectConstraint != state.objcDylibConstraint) {
            if (state.objcObjectConstraint == ka::File::objcConstraintGC &&
                state.objcDylibConstraint == ka::File::objcConstraintRetainRelease)
                throw "Linked dylibs built for retain/release but object files built for GC-only";
            if (state.objcObjectConstraint == ka::File::objcConstraintRetainRelease &&
                state.objcDylibConstraint == ka::File::objcConstraintGC)
                throw "Linked dylibs built for GC-only but object files built for retain/release";
        }
        const bool abi2 = !isX86 || opts.objcAbiVersion2();
        state.addAtom(*new ObjCImageInfoAtom<A>(state.objcObjectConstraint, opts.objcGcCompaction(), abi2));
    }
    // Version-1 metadata (x86 without ABI version 2) is never merged.
    if (opts.objcCategoryMerging() && (!isX86 || opts.objcAbiVersion2()))
        OptimizeCategories<A>::doit(opts, state);
}

} // namespace

void doPass(const Options& opts, ka::Internal& state) {
    const bool known = LinkerArchitectures::dispatch(uint32_t(opts.architecture()), [&](auto arch) {
        runPass<decltype(arch)>(opts, state);
    });
    KA_ASSERT_MSG(known, "unknown architecture for the Objective-C pass");
}

} // namespace objc
} // namespace passes
} // namespace ka
