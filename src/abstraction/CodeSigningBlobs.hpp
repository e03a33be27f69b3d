// Code-signing blobs: big-endian records that start with a magic and the
// whole blob's length. A super-blob adds a count and that many index entries
// {type, offset from the super-blob's start, 0 meaning absent}, followed by
// the sub-blobs.
//
// The accessors overlay the bytes, never allocate and never throw: a blob
// that does not validate answers false (errno EINVAL for a wrong magic or a
// short length, ENOMEM for a length over the limit) and is not used. Callers
// validate a blob before they follow its index; a validated super-blob's
// sub-blobs lie inside it, so validation from the outermost blob with its
// container's size as the limit keeps every read inside that container.
#ifndef KA_ABSTRACTION_CODE_SIGNING_BLOBS_HPP
#define KA_ABSTRACTION_CODE_SIGNING_BLOBS_HPP

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "Architectures.hpp"

namespace Vigil {

enum : uint32_t {
    kEmbeddedSignatureMagic = 0xfade0cc0, // the super-blob at the code-signature data
    kRequirementsMagic = 0xfade0c01,      // a requirement set (index type 2 of a signature)
    kRequirementMagic = 0xfade0c00,       // one requirement (index type 3 of a set: the designated one)
    kLibraryDependencyBlobMagic = 0xfade0c05,
};

enum : uint32_t {
    kRequirementsType = 2,         // in an embedded signature
    kDesignatedRequirementType = 3 // in a requirement set
};

class BlobCore {
public:
    uint32_t magic() const { return BigEndian::get32(static_cast<const void*>(_magic)); }
    uint32_t length() const { return BigEndian::get32(static_cast<const void*>(_length)); }

    // True when the magic is `expectedMagic` (any magic when 0), the length
    // is at least `minSize` (at least 8 when 0) and, when `maxSize` is not 0,
    // at most `maxSize`. Reads the 8 header bytes only.
    bool validateBlob(uint32_t expectedMagic = 0, size_t minSize = 0, size_t maxSize = 0) const {
        if (expectedMagic != 0 && expectedMagic != magic()) {
            errno = EINVAL;
            return false;
        }
        const uint64_t len = length();
        if (len < (minSize != 0 ? uint64_t(minSize) : uint64_t(sizeof(BlobCore)))) {
            errno = EINVAL;
            return false;
        }
        if (maxSize != 0 && len > uint64_t(maxSize)) {
            errno = ENOMEM;
            return false;
        }
        return true;
    }

    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(this); }

private:
    uint8_t _magic[4];
    uint8_t _length[4];
};
static_assert(sizeof(BlobCore) == 8, "blob header is 8 bytes");

template <uint32_t Magic>
class SuperBlobCore : public BlobCore {
public:
    static constexpr uint32_t kMagic = Magic;
    static constexpr size_t kHeaderSize = 12;
    static constexpr size_t kIndexEntrySize = 8;

    uint32_t count() const { return BigEndian::get32(static_cast<const void*>(_count)); }
    uint32_t indexType(uint32_t n) const { return BigEndian::get32(static_cast<const void*>(index(n))); }
    uint32_t indexOffset(uint32_t n) const { return BigEndian::get32(static_cast<const void*>(index(n) + 4)); }

    // Header with this magic and room for the index, every present entry
    // after the index and its sub-blob (header and length) inside this blob.
    bool validateBlob(size_t maxSize = 0) const {
        // The count is read only once the length covers it.
        if (!BlobCore::validateBlob(Magic, kHeaderSize, 0))
            return false;
        const uint64_t n = count();
        const uint64_t indexEnd = kHeaderSize + kIndexEntrySize * n;
        if (!BlobCore::validateBlob(Magic, size_t(indexEnd), maxSize))
            return false;
        const uint64_t len = length();
        for (uint64_t i = n; i-- > 0;) {
            const uint64_t offset = indexOffset(uint32_t(i));
            if (offset == 0)
                continue;
            if (offset < indexEnd || offset + sizeof(BlobCore) > len) {
                errno = EINVAL;
                return false;
            }
            const BlobCore* sub = reinterpret_cast<const BlobCore*>(bytes() + offset);
            if (offset + uint64_t(sub->length()) > len) {
                errno = EINVAL;
                return false;
            }
        }
        return true;
    }

    // The sub-blob of the first index entry of `type`; NULL when that entry's
    // offset is 0 or no entry has the type. Unchecked: validate first.
    const BlobCore* find(uint32_t type) const {
        const uint32_t n = count();
        for (uint32_t i = 0; i < n; ++i) {
            if (indexType(i) == type) {
                const uint32_t offset = indexOffset(i);
                return offset != 0 ? reinterpret_cast<const BlobCore*>(bytes() + offset) : NULL;
            }
        }
        return NULL;
    }

    // The sub-blob of `type` when it also validates as a `SubBlob` (no limit
    // beyond its own length, which validation of this blob kept inside it).
    template <typename SubBlob>
    const SubBlob* find(uint32_t type) const {
        const SubBlob* sub = reinterpret_cast<const SubBlob*>(find(type));
        return sub != NULL && sub->validateBlob() ? sub : NULL;
    }

private:
    const uint8_t* index(uint32_t n) const { return bytes() + kHeaderSize + size_t(n) * kIndexEntrySize; }

    uint8_t _count[4];
};

template <uint32_t Magic>
class SuperBlob : public SuperBlobCore<Magic> {};

using EmbeddedSignatureBlob = SuperBlob<kEmbeddedSignatureMagic>;
using Requirements = SuperBlob<kRequirementsMagic>;

} // namespace Vigil

#endif
