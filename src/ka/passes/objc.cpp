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

    // Points the pointer at `offset` at `newAtom`. A pointer bound through the
    // indirect binding table is changed in the table, for every reference.
    static void setPointerInContent(ka::Internal& state, const ka::Atom* contentAtom, uint32_t offset,
                                    const ka::Atom* newAtom) {
        for (ka::Fixup* fit = contentAtom->fixupsBegin(), *end = contentAtom->fixupsEnd(); fit != end; ++fit) {
            if (fit->offsetInAtom != offset)
                continue;
            if (fit->binding == ka::Fixup::bindingDirectlyBound) {
                fit->u.target = newAtom;
                return;
            }
            if (fit->binding == ka::Fixup::bindingsIndirectlyBound) {
                KA_ASSERT(fit->u.bindingIndex < state.indirectBindingTable.size());
                state.indirectBindingTable[fit->u.bindingIndex] = newAtom;
                return;
            }
        }
        KA_ASSERT_MSG(false, "could not update method list");
    }

private:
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
    typedef std::set<const ka::Atom*> AtomSet;

    MergedListAtom(const ka::Section& section, ListKind kind)
        : ka::Atom(section, ka::Atom::definitionRegular, ka::Atom::combineNever, ka::Atom::scopeLinkageUnit,
                   ka::Atom::typeUnclassified, ka::Atom::symbolTableNotIn, false, false, false,
                   ka::Atom::Alignment(3)),
          _file(NULL), _count(0), _kind(kind) {}

    // Credits the class's own list, counts the categories' lists of the kind
    // at `slot` (all of them go to `replaced`) and reserves room for their
    // fixups.
    void gather(ka::Internal& state, const ka::Atom* baseList, const AtomVector& categories, uint32_t slot,
                AtomSet& replaced) {
        uint64_t total = 0;
        size_t fixupCount = 0;
        if (baseList != NULL) {
            _file = baseList->file();
            total += ListShape<A>::count(baseList, _kind);
            replaced.insert(baseList);
            fixupCount += size_t(baseList->fixupsEnd() - baseList->fixupsBegin());
        }
        for (const ka::Atom* category : categories) {
            const ka::Atom* list = ObjCData<A>::getPointerInContent(state, category, slot);
            if (list == NULL)
                continue;
            total += ListShape<A>::count(list, _kind);
            replaced.insert(list);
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
    void gatherAndAppend(ka::Internal& state, const ka::Atom* baseList, const AtomVector& categories, uint32_t slot,
                         AtomSet& replaced) {
        gather(state, baseList, categories, slot, replaced);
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
    typedef typename MergedListAtom<A>::AtomSet AtomSet;
    static constexpr uint32_t P = A::P::size;

public:
    // The last category's methods first, then the other categories' in
    // reverse order, then the class's own.
    MethodListAtom(ka::Internal& state, const ka::Atom* baseMethodList, bool meta, const AtomVector& categories,
                   AtomSet& replaced)
        : MergedListAtom<A>(_s_section, ListKind::methods) {
        const uint32_t slot = meta ? 3 * P : 2 * P;
        this->gather(state, baseMethodList, categories, slot, replaced);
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
    typedef typename MergedListAtom<A>::AtomSet AtomSet;

public:
    ProtocolListAtom(ka::Internal& state, const ka::Atom* baseProtocolList, const AtomVector& categories,
                     AtomSet& replaced)
        : MergedListAtom<A>(_s_section, ListKind::protocols) {
        this->gatherAndAppend(state, baseProtocolList, categories, 4 * A::P::size, replaced);
    }
    const char* name() const override { return "objc merged protocol list"; }

    static ka::Section _s_section;
};

// The categories' instance properties (first category first), then the class's own.
template <typename A>
class PropertyListAtom : public MergedListAtom<A> {
    typedef typename MergedListAtom<A>::AtomVector AtomVector;
    typedef typename MergedListAtom<A>::AtomSet AtomSet;

public:
    PropertyListAtom(ka::Internal& state, const ka::Atom* basePropertyList, const AtomVector& categories,
                     AtomSet& replaced)
        : MergedListAtom<A>(_s_section, ListKind::properties) {
        this->gatherAndAppend(state, basePropertyList, categories, 5 * A::P::size, replaced);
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

    static const ka::Atom* getInstanceMethodList(ka::Internal& state, const ka::Atom* classAtom) {
        return ObjCData<A>::getPointerInContent(state, classRO(state, classAtom), baseMethodsOffset);
    }
    static const ka::Atom* getClassMethodList(ka::Internal& state, const ka::Atom* classAtom) {
        return getInstanceMethodList(state, metaClass(state, classAtom));
    }
    static const ka::Atom* getInstanceProtocolList(ka::Internal& state, const ka::Atom* classAtom) {
        return ObjCData<A>::getPointerInContent(state, classRO(state, classAtom), baseProtocolsOffset);
    }
    static const ka::Atom* getInstancePropertyList(ka::Internal& state, const ka::Atom* classAtom) {
        return ObjCData<A>::getPointerInContent(state, classRO(state, classAtom), basePropertiesOffset);
    }

    static const ka::Atom* setInstanceMethodList(ka::Internal& state, const ka::Atom* classAtom,
                                                 const ka::Atom* methodListAtom, AtomSet& replaced) {
        return setList(state, classAtom, methodListAtom, replaced, baseMethodsOffset,
                       &ClassROOverlayAtom<A>::addMethodListFixup);
    }
    static const ka::Atom* setClassMethodList(ka::Internal& state, const ka::Atom* classAtom,
                                              const ka::Atom* methodListAtom, AtomSet& replaced) {
        return setInstanceMethodList(state, metaClass(state, classAtom), methodListAtom, replaced);
    }
    static const ka::Atom* setInstanceProtocolList(ka::Internal& state, const ka::Atom* classAtom,
                                                   const ka::Atom* protocolListAtom, AtomSet& replaced) {
        return setList(state, classAtom, protocolListAtom, replaced, baseProtocolsOffset,
                       &ClassROOverlayAtom<A>::addProtocolListFixup);
    }
    static const ka::Atom* setClassProtocolList(ka::Internal& state, const ka::Atom* classAtom,
                                                const ka::Atom* protocolListAtom, AtomSet& replaced) {
        return setInstanceProtocolList(state, metaClass(state, classAtom), protocolListAtom, replaced);
    }
    static const ka::Atom* setInstancePropertyList(ka::Internal& state, const ka::Atom* classAtom,
                                                   const ka::Atom* propertyListAtom, AtomSet& replaced) {
        return setList(state, classAtom, propertyListAtom, replaced, basePropertiesOffset,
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
    // Points the class_ro's slot at `offset` at `list`. A class_ro without a
    // list of that kind has no fixup there: it is replaced by an overlay with
    // one, which is returned.
    static const ka::Atom* setList(ka::Internal& state, const ka::Atom* classAtom, const ka::Atom* list,
                                   AtomSet& replaced, uint32_t offset, void (ClassROOverlayAtom<A>::*addFixup)()) {
        const ka::Atom* classROAtom = classRO(state, classAtom);
        if (ObjCData<A>::getPointerInContent(state, classROAtom, offset) != NULL) {
            ObjCData<A>::setPointerInContent(state, classROAtom, offset, list);
            return NULL;
        }
        ClassROOverlayAtom<A>* overlay = new ClassROOverlayAtom<A>(classROAtom);
        (overlay->*addFixup)();
        ObjCData<A>::setPointerInContent(state, classAtom, dataOffset, overlay);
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

    // A category record: name, class, instance methods, class methods,
    // protocols, instance properties.
    static constexpr uint32_t categorySize = 6 * P;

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

    static AtomSet classesToLeaveAlone(ka::Internal& state, const AtomVector& classOrder,
                                      const std::map<const ka::Atom*, AtomVector>& classToCategories,
                                      const std::map<const ka::Atom*, AtomVector>& classToEntries);

    static void appendOverlay(ka::Internal::FinalSection* sect, const ka::Atom* overlay) {
        if (overlay == NULL)
            return;
        KA_ASSERT_MSG(std::strcmp(overlay->section().sectionName(), "__objc_const") == 0,
                      "class read-only data outside __objc_const");
        sect->atoms.push_back(overlay);
    }
};

// The classes whose merge would remove an atom that something else in the
// image still points at: an atom that neither that merge nor the merge of
// another class removes or rewrites. Such a class and its categories stay as
// they are. Merging removes a class's categories and their list entries, and,
// for each kind of list it merges, the categories' lists of that kind and the
// class's own, or the class_ro (of the class or its metaclass) that an overlay
// stands in for when there is no list of that kind; it rewrites the class, its
// metaclass and their class_ro records. Lists shared between categories of
// different classes tie those classes together: when one stays unmerged, what
// it keeps points at what the other would remove, and that one stays too.
template <typename A>
typename OptimizeCategories<A>::AtomSet
OptimizeCategories<A>::classesToLeaveAlone(ka::Internal& state, const AtomVector& classOrder,
                                           const std::map<const ka::Atom*, AtomVector>& classToCategories,
                                           const std::map<const ka::Atom*, AtomVector>& classToEntries) {
    // Atom -> the classes whose merge removes it; atom -> how many classes
    // still to merge remove or rewrite it; class -> the atoms its merge
    // removes or rewrites.
    std::unordered_map<const ka::Atom*, AtomVector> removers;
    std::unordered_map<const ka::Atom*, size_t> handlers;
    std::map<const ka::Atom*, AtomSet> handled;
    for (const ka::Atom* classAtom : classOrder) {
        const AtomVector& categories = classToCategories.at(classAtom);
        AtomSet removed(categories.begin(), categories.end());
        removed.insert(classToEntries.at(classAtom).begin(), classToEntries.at(classAtom).end());
        AtomSet rewritten = {classAtom};
        // The list of a kind at `offset` of `classRO`, or the class_ro when it
        // has none, and the categories' lists of that kind at `slot`.
        auto mergeKind = [&](const ka::Atom* owner, uint32_t offset, uint32_t slot) {
            const ka::Atom* classROAtom = Class<A>::classRO(state, owner);
            rewritten.insert(owner);
            rewritten.insert(classROAtom);
            const ka::Atom* list = ObjCData<A>::getPointerInContent(state, classROAtom, offset);
            removed.insert((list != NULL) ? list : classROAtom);
            for (const ka::Atom* category : categories) {
                if (const ka::Atom* categoryList = ObjCData<A>::getPointerInContent(state, category, slot))
                    removed.insert(categoryList);
            }
        };
        if (hasInstanceMethods(state, categories))
            mergeKind(classAtom, Class<A>::baseMethodsOffset, 2 * P);
        if (hasClassMethods(state, categories))
            mergeKind(Class<A>::metaClass(state, classAtom), Class<A>::baseMethodsOffset, 3 * P);
        if (hasProtocols(state, categories)) {
            mergeKind(classAtom, Class<A>::baseProtocolsOffset, 4 * P);
            // The metaclass takes the merged list too: in place of its own,
            // which stays, or through an overlay.
            const ka::Atom* metaClassAtom = Class<A>::metaClass(state, classAtom);
            const ka::Atom* metaClassROAtom = Class<A>::classRO(state, metaClassAtom);
            rewritten.insert(metaClassAtom);
            rewritten.insert(metaClassROAtom);
            if (ObjCData<A>::getPointerInContent(state, metaClassROAtom, Class<A>::baseProtocolsOffset) == NULL)
                removed.insert(metaClassROAtom);
        }
        if (hasProperties(state, categories))
            mergeKind(classAtom, Class<A>::basePropertiesOffset, 5 * P);
        for (const ka::Atom* atom : removed)
            removers[atom].push_back(classAtom);
        AtomSet& all = handled[classAtom];
        all.insert(removed.begin(), removed.end());
        all.insert(rewritten.begin(), rewritten.end());
        for (const ka::Atom* atom : all)
            ++handlers[atom];
    }

    AtomSet leftAlone;
    AtomVector newlyLeftAlone;
    // What `atom` points at may no longer be removed.
    auto pointsAt = [&](const ka::Atom* atom) {
        for (ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
            const ka::Atom* target = ObjCData<A>::referredTo(state, *fit);
            if (target == NULL)
                continue;
            auto pos = removers.find(target);
            if (pos == removers.end())
                continue;
            for (const ka::Atom* classAtom : pos->second) {
                if (leftAlone.insert(classAtom).second)
                    newlyLeftAlone.push_back(classAtom);
            }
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
            if (handlers.count(atom) == 0)
                pointsAt(atom);
        }
    }
    // What a class left alone keeps points at what it pointed at before.
    while (!newlyLeftAlone.empty()) {
        const ka::Atom* classAtom = newlyLeftAlone.back();
        newlyLeftAlone.pop_back();
        for (const ka::Atom* atom : handled[classAtom]) {
            if (--handlers[atom] == 0)
                pointsAt(atom);
        }
    }
    return leftAlone;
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
    const AtomSet leftAlone = classesToLeaveAlone(state, classOrder, classToCategories, classToEntries);

    for (const ka::Atom* classAtom : classOrder) {
        if (leftAlone.count(classAtom) != 0)
            continue;
        const AtomVector& categories = classToCategories[classAtom];
        KA_ASSERT(!categories.empty());
        replaced.insert(categories.begin(), categories.end());
        replaced.insert(classToEntries[classAtom].begin(), classToEntries[classAtom].end());
        if (hasInstanceMethods(state, categories)) {
            const ka::Atom* list = new MethodListAtom<A>(state, Class<A>::getInstanceMethodList(state, classAtom),
                                                         false, categories, replaced);
            const ka::Atom* overlay = Class<A>::setInstanceMethodList(state, classAtom, list, replaced);
            methodListSection->atoms.push_back(list);
            appendOverlay(methodListSection, overlay);
        }
        if (hasClassMethods(state, categories)) {
            const ka::Atom* list = new MethodListAtom<A>(state, Class<A>::getClassMethodList(state, classAtom), true,
                                                         categories, replaced);
            const ka::Atom* overlay = Class<A>::setClassMethodList(state, classAtom, list, replaced);
            methodListSection->atoms.push_back(list);
            appendOverlay(methodListSection, overlay);
        }
        if (hasProtocols(state, categories)) {
            const ka::Atom* list = new ProtocolListAtom<A>(state, Class<A>::getInstanceProtocolList(state, classAtom),
                                                           categories, replaced);
            const ka::Atom* overlay = Class<A>::setInstanceProtocolList(state, classAtom, list, replaced);
            const ka::Atom* metaOverlay = Class<A>::setClassProtocolList(state, classAtom, list, replaced);
            methodListSection->atoms.push_back(list);
            appendOverlay(methodListSection, overlay);
            appendOverlay(methodListSection, metaOverlay);
        }
        if (hasProperties(state, categories)) {
            const ka::Atom* list = new PropertyListAtom<A>(
                state, Class<A>::getInstancePropertyList(state, classAtom), categories, replaced);
            const ka::Atom* overlay = Class<A>::setInstancePropertyList(state, classAtom, list, replaced);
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
