// Content hashing and coalescing of the atoms of object files.
#include "macho_relocatable_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace mach_o {
namespace relocatable {

//
// Content hashing and coalescing: the hashes and equality tests by which the
// symbol table merges equal literals, strings and pointers of all files.
//

namespace {

// h = h * factor + c over the bytes of a string that ends at its NUL or after
// `limit` bytes, each byte taken as a signed value.
uint64_t hashSignedString(uint64_t h, const char* s, size_t limit = SIZE_MAX) {
    // The limit is tested before the byte is read, so nothing past `limit` is touched. Signedness
    // matters for bytes from 0x80 up: from a seed of 5381, 0xE9 adds -23 to 177573 and gives
    // 177550. Overflow wraps modulo 2^64.
    for (size_t i = 0; i < limit && s[i] != '\0'; ++i)
        h = h * 33 + uint64_t(int64_t(static_cast<signed char>(s[i])));
    return h;
}

// Works from the highest byte down, so the result does not depend on the host's byte order or on
// alignment: the bytes 34 12 give 0x1234. A width above 8 would lose the upper bytes.
uint64_t littleEndianValue(const uint8_t* p, unsigned width) {
    uint64_t v = 0;
    for (unsigned i = width; i > 0; --i)
        v = (v << 8) | p[i - 1];
    return v;
}

// The atom's bytes; NULL for atoms without content in the file.
template <typename A>
const uint8_t* bytesOf(const Atom<A>& atom) {
    return atom.contentPointer();
}

template <typename A>
uint64_t fixupCountOf(const Atom<A>* atom) {
    return uint64_t(atom->fixupsEnd() - atom->fixupsBegin());
}

// A pointer whose references do not name one target cannot be compared with
// other pointers; the object is refused rather than guessed at.
template <typename A>
[[noreturn]] void throwBadPointer(const Atom<A>* atom, const char* what) {
    // Being noreturn, this can end a switch default or a failed check without a return value after
    // it; the callers rely on control not coming back.
    throwf("malformed .o file %s: pointer at 0x%llX in section %s,%s %s", atom->machofile().path(),
           (unsigned long long)atom->objectAddress(), atom->section().segmentName(), atom->section().sectionName(),
           what);
}

// The atom a fixup bound by content, directly or through a slot reaches.
const ka::Atom* fixupTarget(const ka::Fixup& f, const ka::IndirectBindingTable& ind) {
    // An indirect binding is resolved through the table, the others carry the atom themselves. A
    // fixup still unbound by name yields NULL, so callers have to test the result.
    switch (f.binding) {
    case ka::Fixup::bindingDirectlyBound:
    case ka::Fixup::bindingByContentBound:
        return f.u.target;
    case ka::Fixup::bindingsIndirectlyBound:
        return ind.indirectAtom(f.u.bindingIndex);
    default:
        return NULL;
    }
}

// The C string that a literal pointer reaches: the content of an object-file
// atom, terminated inside that atom.
template <typename A>
const char* cstringContentOf(const Atom<A>* pointer, const ka::Atom* target) {
    // The cast also fails for an atom that does not come from an object file of this architecture,
    // since its content could not be read through contentPointer().
    const Atom<A>* targetAtom = dynamic_cast<const Atom<A>*>(target);
    if (targetAtom == NULL)
        throwBadPointer(pointer, "does not point into an object file");
    const uint8_t* p = targetAtom->contentPointer();
    // Finding the NUL inside the atom is what lets callers use strcmp and unbounded hashing on the
    // result. An atom of size 0 has no NUL to find and is refused too.
    if (p == NULL || std::memchr(p, '\0', size_t(targetAtom->size())) == NULL)
        throwBadPointer(pointer, "does not point to a C string");
    return reinterpret_cast<const char*>(p);
}

bool equalStrings(const uint8_t* a, uint64_t aSize, const uint8_t* b, uint64_t bSize) {
    // Lengths stop at the first NUL or at the atom's end, the same place where hashSignedString
    // stops, so strings equal here also hash equally. Bytes after the NUL do not count: 61 00 00
    // and 61 00 7A are equal.
    size_t aLen = strnlen(reinterpret_cast<const char*>(a), size_t(aSize));
    size_t bLen = strnlen(reinterpret_cast<const char*>(b), size_t(bSize));
    return aLen == bLen && std::memcmp(a, b, aLen) == 0;
}

} // namespace

// The value of the literal is its own hash: the bytes 00 00 80 3F give 0x3F800000. An atom without
// content hashes to 0, which a literal of zero does as well; canCoalesceWith tells them apart.
template <typename A>
unsigned long Literal4Section<A>::contentHash(const Atom<A>& atom, const ka::IndirectBindingTable&) const {
    const uint8_t* p = bytesOf(atom);
    return p != NULL ? (unsigned long)littleEndianValue(p, 4) : 0;
}

template <typename A>
unsigned long Literal8Section<A>::contentHash(const Atom<A>& atom, const ka::IndirectBindingTable&) const {
    const uint8_t* p = bytesOf(atom);
    return p != NULL ? (unsigned long)littleEndianValue(p, 8) : 0;
}

// Sixteen bytes do not fit the result, so they are mixed. Zero bytes count like any other, and the
// length is fixed, so there is no terminator to look for.
template <typename A>
unsigned long Literal16Section<A>::contentHash(const Atom<A>& atom, const ka::IndirectBindingTable&) const {
    const uint8_t* p = bytesOf(atom);
    if (p == NULL)
        return 0;
    uint64_t h = 5381;
    for (unsigned i = 0; i < 16; ++i)
        h = h * 33 + p[i];
    return (unsigned long)h;
}

namespace {

// Equal fixed-size literals: same section type and the same `width` bytes.
template <typename A>
bool sameLiteral(const Section<A>& sect, const Atom<A>& atom, const ka::Atom& rhs, unsigned width) {
    // The section type is checked first because the assertion after the cast relies on it: a
    // literal of the same type is expected to be an object-file atom of the same architecture.
    if (rhs.section().type() != sect.type())
        return false;
    const Atom<A>* rhsAtom = dynamic_cast<const Atom<A>*>(&rhs);
    KA_ASSERT(rhsAtom != NULL);
    const uint8_t* a = atom.contentPointer();
    const uint8_t* b = rhsAtom->contentPointer();
    // Equality is by bits, not by numeric value: 0.0 and -0.0 stay apart, while NaNs with
    // identical bits merge. If either side has no content the two do not match.
    return a != NULL && b != NULL && std::memcmp(a, b, width) == 0;
}

} // namespace

// The width has to be the number of bytes that contentHash covers, so that literals found equal
// also have equal hashes. The same holds for the 8-byte and 16-byte forms below.
template <typename A>
bool Literal4Section<A>::canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs,
                                         const ka::IndirectBindingTable&) const {
    return sameLiteral(*this, atom, rhs, 4);
}

template <typename A>
bool Literal8Section<A>::canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs,
                                         const ka::IndirectBindingTable&) const {
    return sameLiteral(*this, atom, rhs, 8);
}

template <typename A>
bool Literal16Section<A>::canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs,
                                          const ka::IndirectBindingTable&) const {
    return sameLiteral(*this, atom, rhs, 16);
}

// The atom's size bounds the scan in case the string lacks a NUL. Bytes are taken as signed, so
// this hash differs from an unsigned one for text outside ASCII.
template <typename A>
unsigned long CStringSection<A>::contentHash(const Atom<A>& atom, const ka::IndirectBindingTable&) const {
    const uint8_t* p = bytesOf(atom);
    if (p == NULL)
        return 0;
    return (unsigned long)hashSignedString(5381, reinterpret_cast<const char*>(p), size_t(atom.size()));
}

template <typename A>
bool CStringSection<A>::canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs,
                                        const ka::IndirectBindingTable&) const {
    if (rhs.section().type() != ka::Section::typeCString)
        return false;
    // These are preconditions on the caller: string atoms may be compared only within one section
    // name and segment name. A mismatch is an assertion failure, not a plain "not equal".
    KA_ASSERT(this->type() == ka::Section::typeCString);
    KA_ASSERT(std::strcmp(this->sectionName(), rhs.section().sectionName()) == 0);
    KA_ASSERT(std::strcmp(this->segmentName(), rhs.section().segmentName()) == 0);
    const Atom<A>* rhsAtom = dynamic_cast<const Atom<A>*>(&rhs);
    KA_ASSERT(rhsAtom != NULL);
    // Stricter than the hash, which stops at the NUL: "ab" stored in 3 bytes and "ab" padded to 4
    // have the same hash but are not merged.
    if (atom.size() != rhsAtom->size())
        return false;
    const uint8_t* a = atom.contentPointer();
    const uint8_t* b = rhsAtom->contentPointer();
    return a != NULL && b != NULL && equalStrings(a, atom.size(), b, rhsAtom->size());
}

// Hashes UTF-16 units instead of bytes, because a zero byte inside a unit does not end the string.
template <typename A>
unsigned long UTF16StringSection<A>::contentHash(const Atom<A>& atom, const ka::IndirectBindingTable&) const {
    uint64_t h = 5381;
    const uint8_t* p = bytesOf(atom);
    // The size test protects the subtraction below: with fewer than 2 bytes, size / 2 - 1 would
    // wrap to a huge count. Such atoms hash to the bare seed.
    if (p == NULL || atom.size() < 2)
        return (unsigned long)h;
    // The last unit is taken to be the terminator and left out, so 6 bytes give 2 hashed units. An
    // odd size rounds down, and 5 bytes give 1.
    const uint64_t units = atom.size() / 2 - 1;
    for (uint64_t i = 0; i < units; ++i)
        h = h * 33 + littleEndianValue(p + 2 * i, 2);
    return (unsigned long)h;
}

// A pointer is identified by the name of its target, whichever way the fixup is bound, so an
// unbound reference in one file can match a bound one in another. Direct binding is not accepted
// here, unlike in the class reference section.
template <typename A>
const char* NonLazyPointerSection<A>::targetName(const Atom<A>* atom, const ka::IndirectBindingTable& ind) {
    KA_ASSERT(atom->combine() == ka::Atom::combineByNameAndReferences);
    if (fixupCountOf(atom) != 1)
        throwBadPointer(atom, "does not reference exactly one symbol");
    const ka::Fixup& f = *atom->fixupsBegin();
    const char* name = NULL;
    switch (f.binding) {
    case ka::Fixup::bindingByNameUnbound:
        name = f.u.name;
        break;
    case ka::Fixup::bindingByContentBound:
        name = f.u.target->name();
        break;
    case ka::Fixup::bindingsIndirectlyBound:
        name = ind.indirectName(f.u.bindingIndex);
        break;
    default:
        throwBadPointer(atom, "does not reference a symbol by name");
    }
    // Both an atom's name and a slot's name end up in this one test, so hashing and strcmp below
    // receive a real string.
    if (name == NULL)
        throwBadPointer(atom, "references a symbol without a name");
    return name;
}

// Uses the same targetName as canCoalesceWith, so pointers that compare equal hash equally. The
// section is not part of the hash; pointers from different sections may collide and are separated
// by the comparison.
template <typename A>
unsigned long NonLazyPointerSection<A>::contentHash(const Atom<A>& atom, const ka::IndirectBindingTable& ind) const {
    return (unsigned long)hashSignedString(9508, targetName(&atom, ind));
}

template <typename A>
bool NonLazyPointerSection<A>::canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs,
                                               const ka::IndirectBindingTable& ind) const {
    // Two pointers to the same symbol must also be in matching sections; the type alone is not
    // enough to merge them.
    if (rhs.section().type() != ka::Section::typeNonLazyPointer || rhs.section() != *this)
        return false;
    const Atom<A>* rhsAtom = dynamic_cast<const Atom<A>*>(&rhs);
    KA_ASSERT(rhsAtom != NULL);
    return std::strcmp(targetName(&atom, ind), targetName(rhsAtom, ind)) == 0;
}

// Like the lookup for non-lazy pointers, but a directly bound class is accepted as well and
// identified by its atom's name.
template <typename A>
const char* ObjC2ClassRefsSection<A>::targetClassName(const Atom<A>* atom,
                                                      const ka::IndirectBindingTable& ind) const {
    if (fixupCountOf(atom) != 1)
        throwBadPointer(atom, "does not reference exactly one class");
    const ka::Fixup& f = *atom->fixupsBegin();
    const char* name = NULL;
    switch (f.binding) {
    case ka::Fixup::bindingByNameUnbound:
        name = f.u.name;
        break;
    case ka::Fixup::bindingDirectlyBound:
    case ka::Fixup::bindingByContentBound:
        name = f.u.target->name();
        break;
    case ka::Fixup::bindingsIndirectlyBound:
        name = ind.indirectName(f.u.bindingIndex);
        break;
    default:
        throwBadPointer(atom, "does not reference a class");
    }
    if (name == NULL)
        throwBadPointer(atom, "references a class without a name");
    return name;
}

// The seed differs from the one for non-lazy pointers, so a class reference and a pointer to the
// same symbol start from different values.
template <typename A>
unsigned long ObjC2ClassRefsSection<A>::contentHash(const Atom<A>& atom, const ka::IndirectBindingTable& ind) const {
    return (unsigned long)hashSignedString(978, targetClassName(&atom, ind));
}

template <typename A>
bool ObjC2ClassRefsSection<A>::canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs,
                                               const ka::IndirectBindingTable& ind) const {
    // Only the type of the section is compared here, not the section itself as for non-lazy
    // pointers.
    if (rhs.section().type() != this->type())
        return false;
    const Atom<A>* rhsAtom = dynamic_cast<const Atom<A>*>(&rhs);
    KA_ASSERT(rhsAtom != NULL);
    return std::strcmp(targetClassName(&atom, ind), targetClassName(rhsAtom, ind)) == 0;
}

// The key of such a pointer is the text it reaches, not the target's name or address. The result
// points into the content of the target atom, so the caller must not free it.
template <typename A>
const char* PointerToCStringSection<A>::targetCString(const Atom<A>* atom,
                                                      const ka::IndirectBindingTable& ind) const {
    if (fixupCountOf(atom) != 1)
        throwBadPointer(atom, "does not reference exactly one string");
    const ka::Fixup& f = *atom->fixupsBegin();
    // Only these two bindings can lead to a literal that is merged by content. A by-name or direct
    // binding is refused before fixupTarget is asked.
    if (f.binding != ka::Fixup::bindingByContentBound && f.binding != ka::Fixup::bindingsIndirectlyBound)
        throwBadPointer(atom, "does not reference a string literal");
    const ka::Atom* target = fixupTarget(f, ind);
    if (target == NULL)
        throwBadPointer(atom, "references a string that is not there");
    return cstringContentOf(atom, target);
}

template <typename A>
const char* Objc1ClassReferences<A>::targetCString(const Atom<A>* atom, const ka::IndirectBindingTable& ind) const {
    // The class pointer, after the by-name reference to the class symbol that
    // this section's relocations put ahead of it.
    if (fixupCountOf(atom) != 2)
        throwBadPointer(atom, "does not reference a class name");
    // Of the two fixups, the one to use is the second if the first only sets a target address, and
    // otherwise the first. The binding test below then refuses a by-name reference picked by
    // mistake.
    const ka::Fixup* f = atom->fixupsBegin();
    if (f->kind == ka::Fixup::kindSetTargetAddress)
        ++f;
    if (f->binding != ka::Fixup::bindingByContentBound && f->binding != ka::Fixup::bindingsIndirectlyBound)
        throwBadPointer(atom, "does not reference a class name literal");
    const ka::Atom* target = fixupTarget(*f, ind);
    if (target == NULL) {
        // Only an indirect binding has a slot name to report. It is printed before the throw
        // because the exception text gives the pointer's location but not the missing name.
        if (f->binding == ka::Fixup::bindingsIndirectlyBound)
            std::fprintf(stderr, "missing target named %s\n", ind.indirectName(f->u.bindingIndex));
        throwBadPointer(atom, "references a class name that is not there");
    }
    return cstringContentOf(atom, target);
}

// The section name is hashed first and the string continues from that value. Pointers to the same
// text in differently named sections therefore usually get different hashes, in keeping with the
// section test in canCoalesceWith.
template <typename A>
unsigned long PointerToCStringSection<A>::contentHash(const Atom<A>& atom,
                                                      const ka::IndirectBindingTable& ind) const {
    uint64_t h = hashSignedString(123, this->sectionName());
    return (unsigned long)hashSignedString(h, targetCString(&atom, ind));
}

template <typename A>
bool PointerToCStringSection<A>::canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs,
                                                 const ka::IndirectBindingTable& ind) const {
    if (rhs.section().type() != this->type() || rhs.section() != *this)
        return false;
    const Atom<A>* rhsAtom = dynamic_cast<const Atom<A>*>(&rhs);
    KA_ASSERT(rhsAtom != NULL);
    // Texts are compared, not target atoms, so pointers to two separate copies of the same string
    // count as equal even if those copies have not been merged.
    const char* cstringContent = targetCString(&atom, ind);
    const char* rhsCstringContent = targetCString(rhsAtom, ind);
    KA_ASSERT(cstringContent != NULL);
    KA_ASSERT(rhsCstringContent != NULL);
    return std::strcmp(cstringContent, rhsCstringContent) == 0;
}

// Finds the characters behind a string object and reports how to read them. `count` is written
// only for the two known string kinds, so callers set it to 0 beforehand. The result is borrowed
// from the target atom.
template <typename A>
const uint8_t* XFStringSection<A>::targetContent(const Atom<A>* atom, const ka::IndirectBindingTable& ind,
                                                 ContentType& kind, uint32_t& count) {
    kind = targetIsOther;
    // The string pointer: the class pointer, bound by name, may come first
    // when the object lists its relocation first; it designates no string.
    const ka::Fixup* f = atom->fixupsBegin();
    const ka::Fixup* end = atom->fixupsEnd();
    while (f != end && f->binding == ka::Fixup::bindingByNameUnbound)
        ++f;
    if (f == end)
        return NULL;
    // dynamic_cast passes NULL through, so a fixup without a resolved atom and an atom of another
    // kind both leave by the test below.
    const Atom<A>* target = dynamic_cast<const Atom<A>*>(fixupTarget(*f, ind));
    if (target == NULL)
        return NULL;
    const uint8_t* content = target->contentPointer();
    if (content == NULL)
        return NULL;
    switch (target->section().type()) {
    // The count is in bytes for C strings and in 16-bit units for UTF-16, in both cases with the
    // terminator included. The UTF-16 count rounds up: 6 bytes give 3 units and 7 bytes give 4.
    case ka::Section::typeCString:
        kind = targetIsCString;
        count = uint32_t(target->size());
        break;
    case ka::Section::typeUTF16Strings:
        kind = targetIsUTF16;
        count = uint32_t((target->size() + 1) / 2);
        break;
    // Content in another kind of section is still returned, but with targetIsOther and an
    // untouched count, so callers must look at the kind before reading through the pointer.
    default:
        break;
    }
    return content;
}

template <typename A>
unsigned long XFStringSection<A>::contentHash(const Atom<A>& atom, const ka::IndirectBindingTable& ind) const {
    ContentType kind;
    uint32_t count = 0;
    const uint8_t* content = targetContent(&atom, ind, kind, count);
    switch (kind) {
    case targetIsCString:
        return (unsigned long)hashSignedString(9408, reinterpret_cast<const char*>(content), count);
    case targetIsUTF16: {
        // Every unit but the terminator.
        uint64_t h = 407955;
        // Writing the bound as i + 1 < count avoids the wrap of count - 1 when count is 0. For an
        // atom of 7 bytes the count is 4 and units 0 to 2 are read, bytes 0 to 5, which stays
        // inside the atom.
        for (uint32_t i = 0; i + 1 < count; ++i)
            h = h * 1025 + littleEndianValue(content + 2 * uint64_t(i), 2);
        return (unsigned long)h;
    }
    case targetIsOther:
        break;
    }
    // Strings of an unknown kind all share hash 0, which is allowed because canCoalesceWith makes
    // the decision.
    return 0;
}

template <typename A>
bool XFStringSection<A>::canCoalesceWith(const Atom<A>& atom, const ka::Atom& rhs,
                                         const ka::IndirectBindingTable& ind) const {
    // An atom equals itself without its target being resolved, so this comes before the lookups.
    if (&atom == &rhs)
        return true;
    if (rhs.section().type() != ka::Section::typeXFString)
        return false;
    KA_ASSERT(std::strcmp(this->sectionName(), "__xfstring") == 0);
    const Atom<A>* rhsAtom = dynamic_cast<const Atom<A>*>(&rhs);
    KA_ASSERT(rhsAtom != NULL);
    ContentType kind, rhsKind;
    uint32_t count = 0, rhsCount = 0;
    const uint8_t* content = targetContent(&atom, ind, kind, count);
    const uint8_t* rhsContent = targetContent(rhsAtom, ind, rhsKind, rhsCount);
    // The kinds must agree before the counts mean anything, since one counts bytes and the other
    // units. The same text stored once as a C string and once as UTF-16 is not merged.
    if (kind != rhsKind)
        return false;
    if (content == rhsContent)
        return true;
    // As for plain C strings, a different stored size rules out a match even if the text up to the
    // NUL is the same.
    if (count != rhsCount)
        return false;
    switch (kind) {
    case targetIsCString:
        return equalStrings(content, count, rhsContent, rhsCount);
    // Compares the same units that contentHash covers. With a count of 4 that is 6 bytes, so atoms
    // of 7 and 8 bytes can match; a count of 0 is handled first because count - 1 would wrap.
    case targetIsUTF16:
        // Unit by unit up to the terminator, which an odd-sized string lacks
        // inside its atom.
        return count == 0 || std::memcmp(content, rhsContent, (size_t(count) - 1) * 2) == 0;
    case targetIsOther:
        break;
    }
    // Reached when the target's kind is unknown and the two content pointers differ: without
    // knowing how to compare the bytes, the atoms are kept apart.
    return false;
}

// The members other files use, for the three architectures.
#define KA_INSTANTIATE(A)                                                                                          \
    template unsigned long Literal4Section<A>::contentHash(const Atom<A>&, const ka::IndirectBindingTable&) const;  \
    template bool Literal4Section<A>::canCoalesceWith(const Atom<A>&, const ka::Atom&,                            \
                                                      const ka::IndirectBindingTable&) const;                     \
    template unsigned long Literal8Section<A>::contentHash(const Atom<A>&, const ka::IndirectBindingTable&) const;  \
    template bool Literal8Section<A>::canCoalesceWith(const Atom<A>&, const ka::Atom&,                            \
                                                      const ka::IndirectBindingTable&) const;                     \
    template unsigned long Literal16Section<A>::contentHash(const Atom<A>&, const ka::IndirectBindingTable&)       \
        const;                                                                                                    \
    template bool Literal16Section<A>::canCoalesceWith(const Atom<A>&, const ka::Atom&,                           \
                                                       const ka::IndirectBindingTable&) const;                    \
    template unsigned long CStringSection<A>::contentHash(const Atom<A>&, const ka::IndirectBindingTable&) const;   \
    template bool CStringSection<A>::canCoalesceWith(const Atom<A>&, const ka::Atom&,                             \
                                                     const ka::IndirectBindingTable&) const;                      \
    template unsigned long UTF16StringSection<A>::contentHash(const Atom<A>&, const ka::IndirectBindingTable&)     \
        const;                                                                                                    \
    template unsigned long NonLazyPointerSection<A>::contentHash(const Atom<A>&, const ka::IndirectBindingTable&)  \
        const;                                                                                                    \
    template bool NonLazyPointerSection<A>::canCoalesceWith(const Atom<A>&, const ka::Atom&,                      \
                                                            const ka::IndirectBindingTable&) const;               \
    template unsigned long ObjC2ClassRefsSection<A>::contentHash(const Atom<A>&, const ka::IndirectBindingTable&)  \
        const;                                                                                                    \
    template bool ObjC2ClassRefsSection<A>::canCoalesceWith(const Atom<A>&, const ka::Atom&,                      \
                                                            const ka::IndirectBindingTable&) const;               \
    template unsigned long PointerToCStringSection<A>::contentHash(const Atom<A>&,                               \
                                                                   const ka::IndirectBindingTable&) const;        \
    template bool PointerToCStringSection<A>::canCoalesceWith(const Atom<A>&, const ka::Atom&,                    \
                                                              const ka::IndirectBindingTable&) const;             \
    template const char* PointerToCStringSection<A>::targetCString(const Atom<A>*,                               \
                                                                   const ka::IndirectBindingTable&) const;        \
    template const char* Objc1ClassReferences<A>::targetCString(const Atom<A>*, const ka::IndirectBindingTable&)   \
        const;                                                                                                    \
    template unsigned long XFStringSection<A>::contentHash(const Atom<A>&, const ka::IndirectBindingTable&) const;  \
    template bool XFStringSection<A>::canCoalesceWith(const Atom<A>&, const ka::Atom&,                            \
                                                      const ka::IndirectBindingTable&) const;
// The template bodies are in a .cpp, so other translation units can link only to what is
// instantiated here. A member newly used elsewhere has to be added to the macro; helpers such as
// targetName and targetContent are instantiated implicitly by the members that call them.
KA_INSTANTIATE(x86)
KA_INSTANTIATE(x86_64)
KA_INSTANTIATE(arm)
#undef KA_INSTANTIATE

} // namespace relocatable
} // namespace mach_o
