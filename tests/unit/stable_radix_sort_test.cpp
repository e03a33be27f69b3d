// The writer's radix sorts must give exactly std::stable_sort's order: random
// keys and names with many duplicates, long shared prefixes, names that are
// prefixes of others, and bytes above 0x7F.
#include "StableRadixSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Keyed {
    uint64_t key;
    size_t order;
    bool operator==(const Keyed& other) const { return key == other.key && order == other.order; }
};

TEST(StableRadixSort, ByKeyEqualsStableSort) {
    std::mt19937_64 random(36);
    // Key ranges: one key, a byte, sparse high bytes, every bit.
    const uint64_t masks[] = {0, 0xFF, 0xFF00FF0000000000ull, ~uint64_t(0)};
    for (uint64_t mask : masks) {
        for (size_t count : {0, 1, 2, 17, 300, 5000}) {
            std::vector<Keyed> items;
            for (size_t i = 0; i < count; ++i)
                items.push_back(Keyed{random() & mask & (i % 3 == 0 ? ~uint64_t(0xF0) : ~uint64_t(0)), i});
            std::vector<Keyed> expected = items;
            std::stable_sort(expected.begin(), expected.end(),
                             [](const Keyed& l, const Keyed& r) { return l.key < r.key; });
            ka::stableRadixSort(items, [](const Keyed& k) { return k.key; });
            EXPECT_EQ(items, expected) << "mask " << mask << ", " << count << " items";
        }
    }
}

TEST(StableRadixSort, ByNameEqualsStableSort) {
    std::mt19937 random(36);
    const std::string prefixes[] = {"", "_", "_u1_f", "_ZN3foo3barE", "_a_long_common_prefix_of_more_than_16_bytes_"};
    const char alphabet[] = {'a', 'b', '_', '0', '1', 'z', char(0x80), char(0xFF)};
    // Names from all prefixes, and names that all share the longest one.
    for (const bool onePrefix : {false, true})
    for (size_t count : {0, 1, 2, 16, 17, 200, 3000}) {
        std::vector<std::string> storage;
        for (size_t i = 0; i < count; ++i) {
            std::string name = prefixes[onePrefix ? 4 : random() % 5];
            const size_t length = random() % 20;
            for (size_t j = 0; j < length; ++j)
                name += alphabet[random() % (random() % 2 ? 2 : 8)];
            storage.push_back(name);
        }
        std::vector<std::pair<const char*, size_t>> items;
        for (size_t i = 0; i < count; ++i)
            items.emplace_back(storage[i].c_str(), i);
        auto expected = items;
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto& l, const auto& r) { return std::strcmp(l.first, r.first) < 0; });
        ka::stableSortByName(items, [](const std::pair<const char*, size_t>& item) { return item.first; });
        EXPECT_EQ(items, expected) << count << " names";
    }
}

// Names that share long starts ("y", "xy", "xxy", ..., and names of a
// megabyte that differ only at their ends) take one step of the sort per
// eight bytes; they must not take one level of calls each.
TEST(StableRadixSort, ByNameLongSharedRuns) {
    std::vector<std::string> storage;
    for (size_t i = 0; i < 3000; ++i)
        storage.push_back(std::string((i * 7919) % 3000, 'x') + "y");
    for (const char* end : {"2", "1", "3", "1"})
        storage.push_back(std::string(size_t(1) << 20, 'a') + end);
    std::vector<std::pair<const char*, size_t>> items;
    for (size_t i = 0; i < storage.size(); ++i)
        items.emplace_back(storage[i].c_str(), i);
    auto expected = items;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const auto& l, const auto& r) { return std::strcmp(l.first, r.first) < 0; });
    ka::stableSortByName(items, [](const std::pair<const char*, size_t>& item) { return item.first; });
    EXPECT_EQ(items, expected);
}

} // namespace
