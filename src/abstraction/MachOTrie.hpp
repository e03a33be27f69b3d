// The export trie of compressed loader information: a byte string of nodes,
// the root at offset 0. A node is its terminal size (ULEB128; 0 when the node
// exports nothing), that many bytes of export information (flags; then for a
// re-export the library ordinal and the import name, otherwise the address
// and, for a stub-and-resolver export, the resolver's address), one byte with
// the number of children, and per child the edge label (NUL-terminated) and
// the child node's offset from the trie start (ULEB128, never 0). The full
// name of an export is the concatenation of the edge labels from the root.
//
// The reader below is shared by the dylib reader and imageprint. Every read
// is bounded by the trie's end; a malformed trie is a thrown failure text.
// The writer after it (makeTrie) builds the bytes from a list of exports.
#ifndef KA_ABSTRACTION_MACHO_TRIE_HPP
#define KA_ABSTRACTION_MACHO_TRIE_HPP

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LEB128.hpp"
#include "MachOConstants.hpp"

namespace mach_o {
namespace trie {

// One export as read from a trie.
struct Entry {
    const char* name;       // full symbol name, a heap copy
    uint64_t address;       // 0 for a re-export
    uint64_t flags;         // EXPORT_SYMBOL_FLAGS_*
    uint64_t other;         // re-export: library ordinal; stub-and-resolver: resolver address; else 0
    const char* importName; // re-export: the name in the other library, inside the trie bytes; else NULL
};

struct EntryWithOffset {
    uint64_t nodeOffset; // offset of the node's export information from the trie start
    Entry entry;

    bool operator<(const EntryWithOffset& other) const { return nodeOffset < other.nodeOffset; }
};

// Reads one ULEB128 number at p, never at or past end, and advances p.
inline uint64_t read_uleb128(const uint8_t*& p, const uint8_t* end) {
    uint64_t value = 0;
    switch (leb128::decodeULEB128(p, end, value)) {
    case leb128::Status::ok:
        return value;
    case leb128::Status::malformed:
        throw "malformed uleb128 extends beyond trie";
    case leb128::Status::tooBig:
        break;
    }
    throw "uleb128 too big for 64-bits";
}

// Walks the nodes of the trie in [start, end) depth first from `node`,
// children in stored order, with a stack of its own (deep tries cannot
// exhaust the thread's stack). The name along the current path is kept in
// `name`, whose first `nameLength` characters are the name of `node`; the
// buffer holds (end - start + 1) characters: a name longer than the trie
// cannot come from a well-formed trie and is refused.
//
// `enter(node, nameLength)` is called for each node reached and returns
// where the node's child count byte is; `edge(parentOffset, label,
// childOffset)` is called for each child link before its node is entered.
// A child offset of 0, one at or past the end, or one that leads back to a
// node on the current path is refused (a node reached again along another
// path is legal). Every node occupies at least two bytes, so a trie of n
// bytes whose nodes are not shared has fewer than n nodes; a walk that
// visits more nodes than the trie has bytes is refused too, which bounds
// the work of tries whose shared nodes multiply the paths.
template <typename Enter, typename Edge>
void walkTrieNodes(const uint8_t* const start, const uint8_t* node, const uint8_t* const end, char* name,
                   size_t nameLength, Enter&& enter, Edge&& edge) {
    const uint64_t trieSize = uint64_t(end - start);
    if (nameLength > trieSize)
        throw "malformed trie, name longer than trie";
    std::vector<uint8_t> onPath(trieSize, 0);
    uint64_t visits = 0;

    struct Frame {
        const uint8_t* cursor; // next child entry
        uint32_t remaining;    // children not yet walked
        size_t nameLength;     // length of this node's name
        uint64_t nodeOffset;
    };
    std::vector<Frame> stack;

    auto visit = [&](const uint8_t* n, size_t length) {
        if (n < start || n >= end)
            throw "malformed trie, node past end";
        const uint64_t nodeOffset = uint64_t(n - start);
        if (onPath[nodeOffset])
            throw "malformed trie, child node offset loops back to a node on its path";
        if (++visits > trieSize)
            throw "malformed trie, more nodes visited than the trie has bytes";
        const uint8_t* children = enter(n, length);
        if (children >= end)
            throw "malformed trie, children count past end";
        const uint8_t childrenCount = *children++;
        onPath[nodeOffset] = 1;
        stack.push_back(Frame{children, childrenCount, length, nodeOffset});
    };

    visit(node, nameLength);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.remaining == 0) {
            onPath[top.nodeOffset] = 0;
            stack.pop_back();
            continue;
        }
        --top.remaining;
        const uint8_t* s = top.cursor;
        const void* nul = s < end ? std::memchr(s, '\0', size_t(end - s)) : NULL;
        if (nul == NULL)
            throw "malformed trie, edge label extends beyond trie";
        const size_t labelLength = size_t(static_cast<const uint8_t*>(nul) - s);
        if (labelLength > trieSize - top.nameLength)
            throw "malformed trie, name longer than trie";
        std::memcpy(name + top.nameLength, s, labelLength);
        name[top.nameLength + labelLength] = '\0';
        const uint8_t* p = s + labelLength + 1;
        const uint64_t childNodeOffset = read_uleb128(p, end);
        top.cursor = p;
        if (childNodeOffset == 0)
            throw "malformed trie, childNodeOffset==0";
        if (childNodeOffset >= trieSize)
            throw "malformed trie, node past end";
        const size_t childNameLength = top.nameLength + labelLength;
        edge(top.nodeOffset, reinterpret_cast<const char*>(s), childNodeOffset);
        visit(start + childNodeOffset, childNameLength); // may grow the stack: `top` is not used after this
    }
}

// Walks the trie from `node`, whose name so far is the first `curStrOffset`
// characters of `cummulativeString` (a buffer as walkTrieNodes wants), and
// appends one record per exporting node.
inline void processExportNode(const uint8_t* const start, const uint8_t* node, const uint8_t* const end,
                              char* cummulativeString, size_t curStrOffset, std::vector<EntryWithOffset>& output) {
    auto enter = [&](const uint8_t* n, size_t nameLength) {
        const uint8_t* p = n;
        const uint64_t terminalSize = read_uleb128(p, end);
        const uint8_t* const info = p;
        if (terminalSize != 0) {
            EntryWithOffset e;
            e.nodeOffset = uint64_t(info - start);
            e.entry.flags = read_uleb128(p, end);
            if (e.entry.flags & EXPORT_SYMBOL_FLAGS_REEXPORT) {
                e.entry.address = 0;
                e.entry.other = read_uleb128(p, end);
                if (p >= end || std::memchr(p, '\0', size_t(end - p)) == NULL)
                    throw "malformed trie, import name extends beyond trie";
                e.entry.importName = reinterpret_cast<const char*>(p);
            } else {
                e.entry.address = read_uleb128(p, end);
                e.entry.other = (e.entry.flags & EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER) ? read_uleb128(p, end) : 0;
                e.entry.importName = NULL;
            }
            // The name is copied once nothing more can fail for this node.
            cummulativeString[nameLength] = '\0';
            e.entry.name = strdup(cummulativeString);
            output.push_back(e);
        }
        if (terminalSize > uint64_t(end - info))
            throw "malformed trie, terminal size extends beyond trie";
        return info + terminalSize;
    };
    walkTrieNodes(start, node, end, cummulativeString, curStrOffset, enter, [](uint64_t, const char*, uint64_t) {});
}

// Reads every export of the trie in [start, end), in the order of their
// nodes in the bytes. An empty trie has no exports.
inline void parseTrie(const uint8_t* start, const uint8_t* end, std::vector<Entry>& output) {
    if (start == end)
        return;
    std::vector<char> cummulativeString(size_t(end - start) + 1);
    std::vector<EntryWithOffset> entries;
    try {
        processExportNode(start, start, end, cummulativeString.data(), 0, entries);
    } catch (const char*) {
        // A malformed trie yields nothing: the names read before the fault go.
        for (const EntryWithOffset& e : entries)
            std::free(const_cast<char*>(e.entry.name));
        throw;
    }
    // Nodes reached along several paths share an offset: keep walk order for them.
    std::stable_sort(entries.begin(), entries.end());
    output.reserve(output.size() + entries.size());
    for (const EntryWithOffset& e : entries)
        output.push_back(e.entry);
}

// The trie writer: from a list of exports to the bytes above.
//
// Nodes are inserted name by name, in the entries' order: an edge whose label
// is a prefix of the rest of the name is followed; an edge that shares only a
// first part with it is split there; otherwise a new edge carrying the whole
// rest is added. A name that is a proper prefix of a name inserted before it
// therefore ends at an inner node and hangs its export from that node by an
// edge with an empty label. The nodes are written in order of first visit
// along the entries, root first; since a child's offset is a ULEB128 number
// whose size depends on the offset, the offsets are recomputed over the whole
// node list until a pass changes none. The passes start from offsets no
// larger than the final ones (every child offset taken as one byte) and only
// raise them, so they end at the smallest consistent offsets.
//
// Consecutive entries usually share a long first part (names of one file,
// in address order): an insertion starts at the deepest node of the previous
// entry's path that the new name reaches the same way, which gives the same
// trie as starting at the root. Edge labels are slices of the entries' names.
// The nodes live in one array, each holding the label of the edge that leads
// to it; the offset passes and the writing run over flat arrays in the order
// of the bytes.

// Appends the trie of `entries`, in their order, to `output`; no entries give
// no bytes. The names and import names must outlive the call.
void makeTrie(const std::vector<Entry>& entries, std::vector<uint8_t>& output);

} // namespace trie
} // namespace mach_o

#endif
