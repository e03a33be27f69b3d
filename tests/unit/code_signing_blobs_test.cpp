// Code-signing blobs: the designated requirement found through a valid
// signature, and the blobs that validation refuses, with their errno.
#include "CodeSigningBlobs.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the most significant byte first, so blob fields are big-endian whatever the host:
// 0xfade0c02 becomes fa de 0c 02.
void put32(Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(uint8_t(v >> shift));
}

// The length field counts the 8-byte header as well as the payload, so an empty payload gives 8
// and the 8-byte requirement payload below gives 16.
Bytes blob(uint32_t magic, const Bytes& payload) {
    Bytes b;
    put32(b, magic);
    put32(b, uint32_t(8 + payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

struct IndexEntry {
    uint32_t type;
    uint32_t offset; // 0: absent; ~0u: place the next sub-blob here
};

// A super-blob of `magic` whose entries point at the sub-blobs in order
// (entries with offset 0 stay absent and take no sub-blob).
Bytes superBlob(uint32_t magic, const std::vector<IndexEntry>& index, const std::vector<Bytes>& subs) {
    Bytes b;
    // Magic, length and count take 12 bytes and each index entry 8 (type, offset). Offsets count
    // from the start of the super-blob, so the first sub-blob of a two-entry index lies at 28.
    const uint32_t headerSize = uint32_t(12 + 8 * index.size());
    uint32_t length = headerSize;
    for (const Bytes& s : subs)
        length += uint32_t(s.size());
    put32(b, magic);
    put32(b, length);
    put32(b, uint32_t(index.size()));
    uint32_t next = headerSize;
    size_t sub = 0;
    for (const IndexEntry& e : index) {
        put32(b, e.type);
        if (e.offset == ~0u) {
            put32(b, next);
            // Each ~0u entry uses up one element of `subs` with no bounds check, so there must be
            // at least as many sub-blobs as such entries.
            next += uint32_t(subs[sub++].size());
        } else {
            put32(b, e.offset);
        }
    }
    for (const Bytes& s : subs)
        b.insert(b.end(), s.begin(), s.end());
    return b;
}

// The result points into the vector's storage, so `b` must outlive it and must not be resized
// meanwhile.
const Vigil::EmbeddedSignatureBlob* asSignature(const Bytes& b) {
    return reinterpret_cast<const Vigil::EmbeddedSignatureBlob*>(b.data());
}

TEST(CodeSigningBlobs, DesignatedRequirementThroughAValidSignature) {
    const Bytes requirement = blob(Vigil::kRequirementMagic, {0, 0, 0, 1, 0, 0, 0, 6});
    const Bytes other = blob(0xfade0c02, {});
    // The requirement follows the 28-byte header and the 8-byte `other`, so its entry holds offset
    // 36 and the set is 52 bytes long.
    const Bytes set = superBlob(Vigil::kRequirementsMagic, {{2, ~0u}, {3, ~0u}}, {other, requirement});
    const Bytes signature = superBlob(Vigil::kEmbeddedSignatureMagic, {{0, ~0u}, {2, ~0u}}, {other, set});

    const Vigil::EmbeddedSignatureBlob* sig = asSignature(signature);
    ASSERT_TRUE(sig->validateBlob(signature.size()));
    const Vigil::Requirements* reqs = sig->find<Vigil::Requirements>(2);
    ASSERT_NE(reqs, nullptr);
    ASSERT_TRUE(reqs->validateBlob());
    const Vigil::BlobCore* designated = reqs->find(3);
    ASSERT_NE(designated, nullptr);
    EXPECT_TRUE(designated->validateBlob(Vigil::kRequirementMagic));
    EXPECT_EQ(designated->length(), 16u);
    // The compared 16 bytes start at the blob's own header, which shows that the lookup landed on
    // its first byte.
    EXPECT_EQ(Bytes(designated->bytes(), designated->bytes() + 16), requirement);

    // The typed find refuses a sub-blob that is not a requirement set.
    EXPECT_EQ(sig->find<Vigil::Requirements>(0), nullptr);
    EXPECT_EQ(sig->find<Vigil::Requirements>(7), nullptr);
}

TEST(CodeSigningBlobs, AbsentEntryIsNeverFollowed) {
    const Bytes requirement = blob(Vigil::kRequirementMagic, {});
    // Both entries have type 3, but only the second points at a blob, at offset 28. A lookup that
    // skipped absent entries would return that one.
    const Bytes set = superBlob(Vigil::kRequirementsMagic, {{3, 0}, {3, ~0u}}, {requirement});
    const Vigil::Requirements* reqs = reinterpret_cast<const Vigil::Requirements*>(set.data());
    ASSERT_TRUE(reqs->validateBlob(set.size()));
    EXPECT_EQ(reqs->find(3), nullptr); // the first entry of type 3 is absent
}

TEST(CodeSigningBlobs, InvalidSuperBlobsAreRefused) {
    const Bytes sub = blob(0xfade0c00, {1, 2, 3, 4});
    // Takes the vector by value, so `good` stays intact and each case differs from it in one word.
    auto withWord = [](Bytes b, size_t at, uint32_t v) {
        b[at] = uint8_t(v >> 24);
        b[at + 1] = uint8_t(v >> 16);
        b[at + 2] = uint8_t(v >> 8);
        b[at + 3] = uint8_t(v);
        return b;
    };
    // 32 bytes: count at 8, entry type at 12, entry offset at 16, then the 12-byte sub-blob at 20
    // with its length at 24. The cases patch these positions; a count of 3, for instance, needs 12
    // + 24 = 36 bytes.
    const Bytes good = superBlob(Vigil::kEmbeddedSignatureMagic, {{2, ~0u}}, {sub});
    ASSERT_TRUE(asSignature(good)->validateBlob(good.size()));

    struct Case {
        const char* what;
        Bytes bytes;
        // 0 sets no limit: the cases that pass it expect EINVAL, not ENOMEM.
        size_t maxSize;
        int err;
    };
    const Case cases[] = {
        {"wrong magic", withWord(good, 0, Vigil::kRequirementsMagic), 0, EINVAL},
        {"shorter than a super-blob header", withWord(good, 4, 8), 0, EINVAL},
        {"count claims more entries than the length holds", withWord(good, 8, 3), 0, EINVAL},
        {"entry pointing inside the index", withWord(good, 16, 12), 0, EINVAL},
        {"sub-blob header past the end", withWord(good, 16, uint32_t(good.size()) - 4), 0, EINVAL},
        {"sub-blob longer than the super-blob", withWord(good, 24, 13), 0, EINVAL},
        // 20 + 0xfffffff0 wraps to 4 in 32 bits.
        {"sub-blob length wrapping in 32 bits", withWord(good, 24, 0xfffffff0), 0, EINVAL},
        {"longer than the limit", good, good.size() - 1, ENOMEM},
        // The count lies past a limit of 9 bytes: refused on the length alone.
        {"limit inside the super-blob header", withWord(good, 8, 3), 9, ENOMEM},
    };
    for (const Case& c : cases) {
        // Cleared so that an error left by the previous case cannot satisfy the check.
        errno = 0;
        EXPECT_FALSE(asSignature(c.bytes)->validateBlob(c.maxSize)) << c.what;
        EXPECT_EQ(errno, c.err) << c.what;
    }
}

TEST(CodeSigningBlobs, RequirementBlobChecks) {
    struct Case {
        const char* what;
        uint32_t magic;
        uint32_t length;
        bool valid;
    };
    const Case cases[] = {
        {"requirement of 8 bytes", Vigil::kRequirementMagic, 8, true},
        {"requirement of length 7", Vigil::kRequirementMagic, 7, false},
        {"another magic", Vigil::kRequirementsMagic, 8, false},
    };
    for (const Case& c : cases) {
        // Only the 8 header bytes exist, so a length of 7 is too short to cover even the header.
        Bytes b;
        put32(b, c.magic);
        put32(b, c.length);
        const Vigil::BlobCore* core = reinterpret_cast<const Vigil::BlobCore*>(b.data());
        errno = 0;
        EXPECT_EQ(core->validateBlob(Vigil::kRequirementMagic), c.valid) << c.what;
        // A successful validation must leave errno at 0.
        EXPECT_EQ(errno, c.valid ? 0 : EINVAL) << c.what;
    }
}

} // namespace
