// Code-signing blobs: big-endian records that start with a magic and the
// whole blob's length. A super-blob adds a count and that many index entries
// {type, offset from the super-blob's start, 0 meaning absent}, followed by
// the sub-blobs. SuperBlobCore::Maker builds one.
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
#include <cstdlib>
#include <cstring>
#include <map>

#include "Architectures.hpp"

namespace Vigil {

enum : uint32_t {
    kEmbeddedSignatureMagic = 0xfade0cc0, // the super-blob at the code-signature data
    kRequirementsMagic = 0xfade0c01,      // a requirement set (index type 2 of a signature)
    kRequirementMagic = 0xfade0c00,       // one requirement (index type 3 of a set: the designated one)
    kDependentDRListMagic = 0xfade0c05,   // the requirements of an image's dependent libraries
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

    // Writes the header words.
    void initialize(uint32_t magic, uint32_t length) {
        BigEndian::set32(static_cast<void*>(_magic), magic);
        BigEndian::set32(static_cast<void*>(_length), length);
    }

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
        // The count is read only once the length covers it and the limit
        // covers the length.
        if (!BlobCore::validateBlob(Magic, kHeaderSize, maxSize))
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

    // Writes the header words of a super-blob of `count` entries.
    void setup(uint32_t length, uint32_t count) {
        this->initialize(Magic, length);
        BigEndian::set32(static_cast<void*>(_count), count);
    }

    // Collects sub-blobs by type and lays them out in ascending type order,
    // each after the previous one raised to a multiple of 4. Owns the copies
    // it is given (malloc'd, freed here); a NULL blob gives an index entry
    // with offset 0.
    class Maker {
    public:
        Maker() = default;
        Maker(const Maker&) = delete;
        Maker& operator=(const Maker&) = delete;
        ~Maker() {
            for (auto& entry : _blobs)
                std::free(entry.second);
        }

        // Stores `blob` for `type`, freeing a blob stored for it before.
        void add(uint32_t type, BlobCore* blob) {
            auto it = _blobs.find(type);
            if (it != _blobs.end()) {
                std::free(it->second);
                it->second = blob;
            } else {
                _blobs.emplace(type, blob);
            }
        }

        // The size of the super-blob, with room for one more index entry and
        // the bytes of each size of the zero-ended `extraSizes` list.
        uint64_t size(const size_t* extraSizes = NULL) const {
            uint64_t count = _blobs.size();
            uint64_t total = 0;
            for (const auto& entry : _blobs) {
                if (entry.second != NULL)
                    total += roundUp(entry.second->length());
            }
            for (const size_t* extra = extraSizes; extra != NULL && *extra != 0; ++extra) {
                ++count;
                total += *extra;
            }
            return kHeaderSize + kIndexEntrySize * count + total;
        }

        // The built super-blob, zero-filled beyond its contents and owned by
        // the caller (free); NULL with errno ENOMEM when it cannot be
        // allocated or its size does not fit its 32-bit length.
        SuperBlobCore* make() const {
            const uint64_t total = size();
            if (total > UINT32_MAX) {
                errno = ENOMEM;
                return NULL;
            }
            uint8_t* bytes = static_cast<uint8_t*>(std::calloc(1, size_t(total)));
            if (bytes == NULL) {
                errno = ENOMEM;
                return NULL;
            }
            SuperBlobCore* result = reinterpret_cast<SuperBlobCore*>(bytes);
            result->setup(uint32_t(total), uint32_t(_blobs.size()));
            uint64_t offset = kHeaderSize + kIndexEntrySize * _blobs.size();
            uint8_t* entry = bytes + kHeaderSize;
            for (const auto& typeAndBlob : _blobs) {
                BigEndian::set32(static_cast<void*>(entry), typeAndBlob.first);
                const BlobCore* blob = typeAndBlob.second;
                if (blob != NULL) {
                    BigEndian::set32(static_cast<void*>(entry + 4), uint32_t(offset));
                    std::memcpy(bytes + offset, blob, blob->length());
                    offset += roundUp(blob->length());
                }
                entry += kIndexEntrySize;
            }
            return result;
        }

    private:
        static uint64_t roundUp(uint64_t length) { return (length + 3) & ~uint64_t(3); }

        std::map<uint32_t, BlobCore*> _blobs;
    };

private:
    const uint8_t* index(uint32_t n) const { return bytes() + kHeaderSize + size_t(n) * kIndexEntrySize; }

    uint8_t _count[4];
};

template <uint32_t Magic>
class SuperBlob : public SuperBlobCore<Magic> {};

using EmbeddedSignatureBlob = SuperBlob<kEmbeddedSignatureMagic>;
using Requirements = SuperBlob<kRequirementsMagic>;
using DependentDRList = SuperBlob<kDependentDRListMagic>;

} // namespace Vigil

#endif
