// The export-trie writer (see MachOTrie.hpp for the byte format).
#include "MachOTrie.hpp"

#include <memory>

#include "Diagnostics.h"

namespace mach_o {
namespace trie {

namespace {

const uint32_t kNone = UINT32_MAX;

// A node of the trie being built, with the edge that leads to it from its
// parent. The label is a slice of a name: the characters from
// cumulativeLength - labelLength to cumulativeLength of the name of an export
// at or below the node, so the label's start less that much is the node's
// name.
struct Node {
    const char* label; // not NUL-terminated; may be empty
    uint32_t labelLength;
    uint32_t cumulativeLength;
    uint32_t parent;
    uint32_t firstChild; // the children, in insertion order
    uint32_t lastChild;
    uint32_t nextSibling;
    uint32_t childCount;
    uint32_t childBytes; // the children's labels with their NULs, and a byte per child offset
    uint32_t entry; // the export's index in the entries, or kNone
    uint32_t position; // the place in the bytes' order (set when the trie is written)
    uint32_t orderPrevious; // the nodes in the bytes' order, a list kept while nodes are added
    uint32_t orderNext;
    char first; // label[0], or 0 for an empty label

    Node() = default;
    Node(const char* text, uint32_t length, uint32_t cumulative, uint32_t up)
        : label(text), labelLength(length), cumulativeLength(cumulative), parent(up), firstChild(kNone),
          lastChild(kNone), nextSibling(kNone), childCount(0), childBytes(0), entry(kNone), position(kNone),
          orderPrevious(kNone), orderNext(kNone), first(length != 0 ? text[0] : 0) {}
};

// A node on the path of the last name inserted, with its name's length.
struct PathStep {
    uint32_t node;
    uint32_t cumulativeLength;
};

class TrieBuilder {
public:
    explicit TrieBuilder(const std::vector<Entry>& entries) : _entries(entries) {
        // Each insertion makes at most two nodes (a split and a leaf); a node
        // is set when it is made.
        _nodes.reset(new Node[2 * entries.size() + 1]);
        _nodes[0] = Node("", 0, 0, kNone);
        _nodeCount = 1;
        _lastInOrder = 0;
    }

    // Inserts entry `index` below `from`, which lies on the path its name
    // takes from the root; the nodes taken below `from` are appended to
    // `path`. Returns the export's node.
    uint32_t addSymbol(uint32_t from, uint32_t index, std::vector<PathStep>& path);
    void write(std::vector<uint8_t>& output);

private:
    void addChild(uint32_t parent, uint32_t child) {
        Node& p = _nodes[parent];
        if (p.lastChild != kNone)
            _nodes[p.lastChild].nextSibling = child;
        else
            p.firstChild = child;
        p.lastChild = child;
        ++p.childCount;
        p.childBytes += _nodes[child].labelLength + 2;
    }
    uint32_t exportInfoSize(const Entry& e) const;
    // The bytes' order is the order of first visit along the entries, kept
    // as nodes are made: a new leaf is first visited by its own entry, after
    // every node made before it, so it goes last; a node made by a split is
    // first visited by the first entry below it, just before the node below
    // it; a name given twice hangs from the earlier export's node, which its
    // walk reaches last, so it goes right after that node.
    void orderAfter(uint32_t node, uint32_t before) {
        Node& n = _nodes[node];
        Node& b = _nodes[before];
        n.orderPrevious = before;
        n.orderNext = b.orderNext;
        if (b.orderNext != kNone)
            _nodes[b.orderNext].orderPrevious = node;
        else
            _lastInOrder = node;
        b.orderNext = node;
    }

    const std::vector<Entry>& _entries;
    std::unique_ptr<Node[]> _nodes;
    uint32_t _nodeCount;
    uint32_t _lastInOrder;
};

uint32_t TrieBuilder::addSymbol(uint32_t from, uint32_t index, std::vector<PathStep>& path) {
    const Entry& entry = _entries[index];
    const char* const fullName = entry.name;
    uint32_t node = from;
    for (;;) {
        const char* rest = fullName + _nodes[node].cumulativeLength;
        // Among the children, non-empty labels have distinct first bytes and
        // an empty label, which takes every name, comes last: the first child
        // that is not skipped is the one taken.
        uint32_t previous = kNone;
        uint32_t child = _nodes[node].firstChild;
        while (child != kNone) {
            const Node& c = _nodes[child];
            if (c.labelLength == 0 || c.first == rest[0])
                break;
            previous = child;
            child = c.nextSibling;
        }
        if (child != kNone) {
            const uint32_t labelLength = _nodes[child].labelLength;
            const char* const label = _nodes[child].label;
            uint32_t common = 0;
            while (common < labelLength && label[common] == rest[common])
                ++common;
            if (common < labelLength) {
                // The label is no prefix of the rest: split the edge after
                // the first part the two share (at least the first byte).
                const uint32_t middle = _nodeCount++;
                _nodes[middle] = Node(label, common, _nodes[node].cumulativeLength + common, node);
                Node& m = _nodes[middle];
                Node& old = _nodes[child];
                m.nextSibling = old.nextSibling;
                m.firstChild = m.lastChild = child;
                m.childCount = 1;
                m.childBytes = labelLength - common + 2;
                old.label += common;
                old.labelLength -= common;
                old.first = old.label[0];
                old.parent = middle;
                old.nextSibling = kNone;
                orderAfter(middle, old.orderPrevious);
                Node& p = _nodes[node];
                p.childBytes -= labelLength - common;
                if (previous != kNone)
                    _nodes[previous].nextSibling = middle;
                else
                    p.firstChild = middle;
                if (p.lastChild == child)
                    p.lastChild = middle;
                child = middle;
            }
            node = child;
            path.push_back(PathStep{node, _nodes[node].cumulativeLength});
            continue;
        }

        if (entry.flags & EXPORT_SYMBOL_FLAGS_REEXPORT) {
            KA_ASSERT(entry.importName != NULL);
            KA_ASSERT(entry.other != 0);
        }
        if (entry.flags & EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER)
            KA_ASSERT(entry.other != 0);
        const uint32_t restLength = uint32_t(std::strlen(rest));
        const uint32_t leaf = _nodeCount++;
        _nodes[leaf] = Node(rest, restLength, _nodes[node].cumulativeLength + restLength, node);
        _nodes[leaf].entry = index;
        orderAfter(leaf, restLength == 0 && _nodes[node].entry != kNone ? node : _lastInOrder);
        addChild(node, leaf);
        path.push_back(PathStep{leaf, _nodes[leaf].cumulativeLength});
        return leaf;
    }
}

// Bytes of the export information after the terminal size.
uint32_t TrieBuilder::exportInfoSize(const Entry& e) const {
    if (e.flags & EXPORT_SYMBOL_FLAGS_REEXPORT) {
        const bool ownName = std::strcmp(e.importName, e.name) == 0;
        const size_t importLength = ownName ? 0 : std::strlen(e.importName);
        return uint32_t(leb128::sizeULEB128(e.flags) + leb128::sizeULEB128(e.other) + importLength + 1);
    }
    uint32_t size = leb128::sizeULEB128(e.flags) + leb128::sizeULEB128(e.address);
    if (e.flags & EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER)
        size += leb128::sizeULEB128(e.other);
    return size;
}

void TrieBuilder::write(std::vector<uint8_t>& output) {
    const size_t count = _nodeCount;
    // Per node in the bytes' order: its size with every child offset taken
    // as one byte, the export information's size, and the place of its
    // parent.
    // (Each is set before it is read.)
    std::unique_ptr<uint32_t[]> size(new uint32_t[count]);
    std::unique_ptr<uint32_t[]> infoSize(new uint32_t[count]);
    std::unique_ptr<uint32_t[]> parent(new uint32_t[count]);
    size_t place = 0;
    for (uint32_t n = 0; n != kNone; n = _nodes[n].orderNext, ++place) {
        Node& node = _nodes[n];
        node.position = uint32_t(place);
        uint32_t nodeSize = 1; // the terminal size 0
        if (node.entry != kNone) {
            infoSize[place] = exportInfoSize(_entries[node.entry]);
            nodeSize = leb128::sizeULEB128(infoSize[place]) + infoSize[place];
        }
        size[place] = nodeSize + 1 + node.childBytes; // the child count, the edges
        parent[place] = node.parent != kNone ? _nodes[node.parent].position : 0;
    }
    KA_ASSERT(place == count);

    // Every node but the root is a child once. A pass places the nodes with
    // the sizes known so far; where a node's offset takes more bytes than its
    // parent's size counts for it, the parent grows and another pass follows.
    // Sizes only grow, so the passes end, at the smallest consistent offsets.
    std::unique_ptr<uint32_t[]> offset(new uint32_t[count]);
    std::vector<uint8_t> offsetSize(count, 1);
    uint32_t trieSize = 0;
    for (bool more = true; more;) {
        more = false;
        trieSize = size[0];
        // Offsets rise through a pass: `bytes` is the size of the current
        // one, which grows when the offset reaches `limit`.
        uint8_t bytes = leb128::sizeULEB128(trieSize);
        uint64_t limit = uint64_t(1) << (7 * bytes);
        for (size_t i = 1; i < count; ++i) {
            offset[i] = trieSize;
            while (trieSize >= limit) {
                ++bytes;
                limit <<= 7;
            }
            if (bytes != offsetSize[i]) {
                size[parent[i]] += bytes - offsetSize[i];
                offsetSize[i] = bytes;
                more = true;
            }
            trieSize += size[i];
        }
    }

    const size_t start = output.size();
    output.resize(start + trieSize);
    uint8_t* out = output.data() + start;
    place = 0;
    for (uint32_t n = 0; n != kNone; n = _nodes[n].orderNext, ++place) {
        const Node& node = _nodes[n];
        if (node.entry != kNone) {
            const Entry& e = _entries[node.entry];
            out = leb128::writeULEB128(out, infoSize[place]);
            out = leb128::writeULEB128(out, e.flags);
            if (e.flags & EXPORT_SYMBOL_FLAGS_REEXPORT) {
                out = leb128::writeULEB128(out, e.other);
                if (std::strcmp(e.importName, e.name) != 0) {
                    const size_t length = std::strlen(e.importName);
                    std::memcpy(out, e.importName, length);
                    out += length;
                }
                *out++ = 0;
            } else {
                out = leb128::writeULEB128(out, e.address);
                if (e.flags & EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER)
                    out = leb128::writeULEB128(out, e.other);
            }
        } else {
            *out++ = 0;
        }
        // The child count is one byte.
        if (node.childCount > 255)
            throwf("cannot write export trie: the node for names starting with '%.*s' has %u children, more than "
                   "the 255 a node can hold",
                   int(node.cumulativeLength), node.label - (node.cumulativeLength - node.labelLength),
                   node.childCount);
        *out++ = uint8_t(node.childCount);
        for (uint32_t c = node.firstChild; c != kNone; c = _nodes[c].nextSibling) {
            const Node& child = _nodes[c];
            for (uint32_t j = 0; j < child.labelLength; ++j)
                out[j] = uint8_t(child.label[j]);
            out += child.labelLength;
            *out++ = 0;
            out = leb128::writeULEB128(out, offset[child.position]);
        }
    }
    KA_ASSERT(out == output.data() + output.size());
}

} // namespace

void makeTrie(const std::vector<Entry>& entries, std::vector<uint8_t>& output) {
    if (entries.empty())
        return;
    TrieBuilder builder(entries);

    // `path` holds the nodes from the root to the previous entry's node. The
    // new name takes the same edges as long as they end within the first
    // part the two names share, and the node it leaves from is passed inside
    // that part: a sibling edge before the one taken has a first byte other
    // than the previous name's there, so it does not take the new name
    // either (an empty label, which takes every name, comes last among its
    // siblings and would have taken the previous name).
    std::vector<PathStep> path{PathStep{0, 0}};
    const char* previous = "";
    for (uint32_t index = 0; index < uint32_t(entries.size()); ++index) {
        const char* const name = entries[index].name;
        size_t shared = 0;
        while (previous[shared] != '\0' && previous[shared] == name[shared])
            ++shared;
        // The path's lengths never fall: the steps kept are a first part of
        // it, mostly a long one, found from its end.
        size_t keep = path.size();
        while (keep > 1 && !(path[keep - 2].cumulativeLength < shared && path[keep - 1].cumulativeLength <= shared))
            --keep;
        path.resize(keep);
        builder.addSymbol(path.back().node, index, path);
        previous = name;
    }

    builder.write(output);
}

} // namespace trie
} // namespace mach_o
