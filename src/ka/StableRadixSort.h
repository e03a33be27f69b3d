// Stable sorts for the writer's large lists (exports and rebases by address,
// symbol names): by a 64-bit unsigned key, a counting and a distribution pass
// for each byte in which keys differ, least significant first; by name, that
// sort on eight bytes at a time. Items of equal keys keep their order, as
// with std::stable_sort.
#ifndef KA_STABLE_RADIX_SORT_H
#define KA_STABLE_RADIX_SORT_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ka {

// Sorts `items` by `key(item)` (a uint64_t), stably. `Item` is copied, so it
// should be small and trivially copyable.
template <typename Item, typename Key>
void stableRadixSort(std::vector<Item>& items, Key key) {
    const size_t count = items.size();
    if (count < 2)
        return;
    // The bits in which some key differs from the first: a byte without any
    // orders nothing and takes no pass.
    const uint64_t first = key(items[0]);
    uint64_t differing = 0;
    for (const Item& item : items)
        differing |= key(item) ^ first;
    std::vector<Item> other;
    std::vector<Item>* from = &items;
    std::vector<Item>* to = &other;
    size_t bucket[256];
    for (unsigned shift = 0; shift < 64; shift += 8) {
        if (((differing >> shift) & 0xFF) == 0)
            continue;
        if (other.empty())
            other.resize(count);
        std::fill(bucket, bucket + 256, size_t(0));
        for (const Item& item : *from)
            ++bucket[(key(item) >> shift) & 0xFF];
        size_t position = 0;
        for (size_t& b : bucket) {
            const size_t n = b;
            b = position;
            position += n;
        }
        Item* out = to->data();
        for (const Item& item : *from)
            out[bucket[(key(item) >> shift) & 0xFF]++] = item;
        std::swap(from, to);
    }
    if (from != &items)
        items.swap(*from);
}

namespace radix_detail {

// Eight bytes of a name from `offset` (which lies within the name) as a
// number whose order is the names' byte order; past the name's end the bytes
// are zero.
inline uint64_t nameBytesAt(const char* name, size_t offset) {
    uint64_t bytes = 0;
    for (unsigned i = 0; i < 8 && name[offset + i] != '\0'; ++i)
        bytes |= uint64_t(uint8_t(name[offset + i])) << (56 - 8 * i);
    return bytes;
}

struct Named {
    uint64_t bytes; // the name's eight bytes at the depth being sorted
    const char* name;
    size_t index; // in the list being sorted
};

// Orders a range of names that agree in their first `offset` bytes, stably,
// by their next eight bytes (which it keeps in `bytes`).
inline void orderByBytesAt(Named* first, Named* last, size_t offset) {
    for (Named* n = first; n != last; ++n)
        n->bytes = nameBytesAt(n->name, offset);
    if (last - first <= 16) {
        for (Named* n = first + 1; n < last; ++n) {
            const Named item = *n;
            Named* p = n;
            for (; p != first && item.bytes < (p - 1)->bytes; --p)
                *p = *(p - 1);
            *p = item;
        }
    } else if (last - first <= 1024) {
        std::stable_sort(first, last, [](const Named& left, const Named& right) { return left.bytes < right.bytes; });
    } else {
        std::vector<Named> range(first, last);
        stableRadixSort(range, [](const Named& n) { return n.bytes; });
        std::copy(range.begin(), range.end(), first);
    }
}

// Given a range ordered by the eight bytes from `offset`, sorts each run of
// names that agree in those bytes (and go on past them) by the bytes after.
// The largest run is sorted by this loop and the others by calls, each at
// most half the range, so that the depth of calls stays within the
// logarithm of the count however long the names that share a start.
inline void sortRunsFrom(Named* first, Named* last, size_t offset) {
    for (;;) {
        Named* largestFirst = NULL;
        Named* largestLast = NULL;
        for (Named* run = first; run != last;) {
            Named* runEnd = run + 1;
            while (runEnd != last && runEnd->bytes == run->bytes)
                ++runEnd;
            // Names that end within these bytes are equal and keep their order.
            if (runEnd - run > 1 && (run->bytes & 0xFF) != 0) {
                Named* otherFirst = run;
                Named* otherLast = runEnd;
                if (largestFirst == NULL || runEnd - run > largestLast - largestFirst) {
                    otherFirst = largestFirst;
                    otherLast = largestLast;
                    largestFirst = run;
                    largestLast = runEnd;
                }
                if (otherFirst != NULL) {
                    orderByBytesAt(otherFirst, otherLast, offset + 8);
                    sortRunsFrom(otherFirst, otherLast, offset + 8);
                }
            }
            run = runEnd;
        }
        if (largestFirst == NULL)
            return;
        first = largestFirst;
        last = largestLast;
        offset += 8;
        orderByBytesAt(first, last, offset);
    }
}

} // namespace radix_detail

// Sorts `items` by `nameOf(item)` (a C string) in byte order, stably: by the
// names' first eight bytes, then the runs that share those by the next
// eight, and so on.
template <typename Item, typename NameOf>
void stableSortByName(std::vector<Item>& items, NameOf nameOf) {
    std::vector<radix_detail::Named> named;
    named.reserve(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        const char* name = nameOf(items[i]);
        named.push_back(radix_detail::Named{radix_detail::nameBytesAt(name, 0), name, i});
    }
    stableRadixSort(named, [](const radix_detail::Named& n) { return n.bytes; });
    radix_detail::sortRunsFrom(named.data(), named.data() + named.size(), 0);
    std::vector<Item> sorted;
    sorted.reserve(items.size());
    for (const radix_detail::Named& n : named)
        sorted.push_back(items[n.index]);
    items.swap(sorted);
}

} // namespace ka

#endif
