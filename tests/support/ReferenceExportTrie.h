// The export-trie writer as it was before it was rewritten for speed: every
// name inserted from the root, the node order found by a second walk per
// name, and the offsets settled by passes over all nodes. Tests build the same
// entries with both writers and compare the bytes.
#ifndef KATEST_REFERENCE_EXPORT_TRIE_H
#define KATEST_REFERENCE_EXPORT_TRIE_H

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "Diagnostics.h"
#include "LEB128.hpp"
#include "MachOConstants.hpp"
#include "MachOTrie.hpp"

namespace katest {
namespace reference_trie {

using mach_o::trie::Entry;

class Node;

struct Edge {
    Edge(const char* text, size_t length, Node* to) : label(text, length), child(to) {}
    std::string label; // the part of the name this edge adds; may be empty
    Node* child;
};

class Node {
public:
    // A node for the first `cumulativeLength` characters of `name`.
    Node(const char* name, size_t cumulativeLength)
        : _name(name), _cumulativeLength(cumulativeLength), _address(0), _flags(0), _other(0), _importedName(NULL),
          _ordered(false), _hasExportInfo(false), _trieOffset(0) {}

    // Inserts one export below this node (the root); new nodes are made in `nodes`.
    void addSymbol(const char* fullName, uint64_t address, uint64_t flags, uint64_t other, const char* importName,
                   std::deque<Node>& nodes);
    // Appends the nodes along the path of `name` that are not yet listed.
    void addOrderedNodes(const char* name, std::vector<Node*>& orderedNodes);
    // Places the node at `offset` and advances it by the node's size; answers
    // whether the node's offset changed.
    bool updateOffset(uint32_t& offset);
    void appendToStream(std::vector<uint8_t>& out) const;
    static void append_string(const char* str, std::vector<uint8_t>& out);

private:
    uint64_t exportInfoSize() const;

    // The name prefix that leads here: the first _cumulativeLength characters
    // of _name (the name of an export at or below this node).
    const char* _name;
    size_t _cumulativeLength;
    std::vector<Edge> _children; // in insertion order
    uint64_t _address;
    uint64_t _flags;
    uint64_t _other;
    const char* _importedName; // a re-export's import name when it differs from the name
    bool _ordered;
    bool _hasExportInfo;
    uint32_t _trieOffset;
};

inline void Node::addSymbol(const char* fullName, uint64_t address, uint64_t flags, uint64_t other, const char* importName,
                     std::deque<Node>& nodes) {
    Node* node = this;
    for (;;) {
        const char* rest = fullName + node->_cumulativeLength;
        Node* next = NULL;
        for (Edge& edge : node->_children) {
            const size_t labelLength = edge.label.size();
            if (std::strncmp(edge.label.c_str(), rest, labelLength) == 0) {
                next = edge.child;
                break;
            }
            // The label is no prefix of the rest: split the edge after the
            // longest first part the two share, if they share one.
            size_t common = 0;
            while (common + 1 < labelLength && edge.label[common] == rest[common])
                ++common;
            if (common != 0) {
                Node* old = edge.child;
                nodes.emplace_back(old->_name, old->_cumulativeLength - (labelLength - common));
                Node* middle = &nodes.back();
                middle->_children.emplace_back(edge.label.c_str() + common, labelLength - common, old);
                edge.label.resize(common);
                edge.child = middle;
                next = middle;
                break;
            }
        }
        if (next != NULL) {
            node = next;
            continue;
        }

        if (flags & EXPORT_SYMBOL_FLAGS_REEXPORT) {
            KA_ASSERT(importName != NULL);
            KA_ASSERT(other != 0);
        }
        if (flags & EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER)
            KA_ASSERT(other != 0);
        const size_t nameLength = std::strlen(fullName);
        nodes.emplace_back(fullName, nameLength);
        Node* leaf = &nodes.back();
        leaf->_address = address;
        leaf->_flags = flags;
        leaf->_other = other;
        if ((flags & EXPORT_SYMBOL_FLAGS_REEXPORT) && std::strcmp(importName, fullName) != 0)
            leaf->_importedName = importName;
        leaf->_hasExportInfo = true;
        node->_children.emplace_back(rest, nameLength - node->_cumulativeLength, leaf);
        return;
    }
}

inline void Node::addOrderedNodes(const char* name, std::vector<Node*>& orderedNodes) {
    for (Node* node = this; node != NULL;) {
        if (!node->_ordered) {
            orderedNodes.push_back(node);
            node->_ordered = true;
        }
        const char* rest = name + node->_cumulativeLength;
        Node* next = NULL;
        for (const Edge& edge : node->_children) {
            if (std::strncmp(edge.label.c_str(), rest, edge.label.size()) == 0) {
                next = edge.child;
                break;
            }
        }
        node = next;
    }
}

// Bytes of the export information after the terminal size.
inline uint64_t Node::exportInfoSize() const {
    if (_flags & EXPORT_SYMBOL_FLAGS_REEXPORT) {
        const uint64_t importLength = _importedName != NULL ? std::strlen(_importedName) : 0;
        return leb128::sizeULEB128(_flags) + leb128::sizeULEB128(_other) + importLength + 1;
    }
    uint64_t size = leb128::sizeULEB128(_flags) + leb128::sizeULEB128(_address);
    if (_flags & EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER)
        size += leb128::sizeULEB128(_other);
    return size;
}

inline bool Node::updateOffset(uint32_t& offset) {
    uint64_t nodeSize = 1; // the terminal size 0
    if (_hasExportInfo) {
        const uint64_t infoSize = exportInfoSize();
        nodeSize = leb128::sizeULEB128(infoSize) + infoSize;
    }
    ++nodeSize; // the child count
    for (const Edge& edge : _children)
        nodeSize += edge.label.size() + 1 + leb128::sizeULEB128(edge.child->_trieOffset);
    const bool changed = _trieOffset != offset;
    _trieOffset = offset;
    offset += uint32_t(nodeSize);
    return changed;
}

inline void Node::appendToStream(std::vector<uint8_t>& out) const {
    if (_hasExportInfo) {
        leb128::appendULEB128(out, exportInfoSize());
        leb128::appendULEB128(out, _flags);
        if (_flags & EXPORT_SYMBOL_FLAGS_REEXPORT) {
            leb128::appendULEB128(out, _other);
            append_string(_importedName != NULL ? _importedName : "", out);
        } else {
            leb128::appendULEB128(out, _address);
            if (_flags & EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER)
                leb128::appendULEB128(out, _other);
        }
    } else {
        out.push_back(0);
    }
    // The child count is one byte.
    if (_children.size() > 255)
        throwf("cannot write export trie: the node for names starting with '%.*s' has %zu children, more than "
               "the 255 a node can hold",
               int(_cumulativeLength), _name, _children.size());
    out.push_back(uint8_t(_children.size()));
    for (const Edge& edge : _children) {
        append_string(edge.label.c_str(), out);
        leb128::appendULEB128(out, edge.child->_trieOffset);
    }
}

inline void Node::append_string(const char* str, std::vector<uint8_t>& out) {
    out.insert(out.end(), str, str + std::strlen(str) + 1);
}

inline void makeTrie(const std::vector<Entry>& entries, std::vector<uint8_t>& output) {
    if (entries.empty())
        return;
    // A deque keeps every node where it was made while more are added.
    std::deque<Node> nodes;
    nodes.emplace_back("", 0);
    Node& root = nodes.front();
    for (const Entry& entry : entries)
        root.addSymbol(entry.name, entry.address, entry.flags, entry.other, entry.importName, nodes);

    std::vector<Node*> orderedNodes;
    orderedNodes.reserve(entries.size() * 2);
    for (const Entry& entry : entries)
        root.addOrderedNodes(entry.name, orderedNodes);
    KA_ASSERT(orderedNodes.size() == nodes.size());

    // Offsets only grow from one pass to the next, so the passes end.
    uint32_t trieSize = 0;
    for (bool more = true; more;) {
        more = false;
        trieSize = 0;
        for (Node* node : orderedNodes) {
            if (node->updateOffset(trieSize))
                more = true;
        }
    }

    const size_t start = output.size();
    output.reserve(start + trieSize);
    for (const Node* node : orderedNodes)
        node->appendToStream(output);
    KA_ASSERT(output.size() - start == trieSize);
}

} // namespace reference_trie
} // namespace katest

#endif
