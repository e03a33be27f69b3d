// The export-trie writer (see MachOTrie.hpp for the byte format).
#include "MachOTrie.hpp"

#include "Diagnostics.h"

namespace mach_o {
namespace trie {

Node::Node(const char* name, size_t cumulativeLength, Node* parent)
    : _name(name), _cumulativeLength(cumulativeLength), _parent(parent), _firstChild(NULL), _lastChild(NULL),
      _childCount(0), _address(0), _flags(0), _other(0), _importedName(NULL), _ordered(false), _hasExportInfo(false),
      _fixedSize(0), _exportInfoSize(0), _trieOffset(0) {}

void Node::addChild(Edge* edge) {
    if (_lastChild != NULL)
        _lastChild->next = edge;
    else
        _firstChild = edge;
    _lastChild = edge;
    ++_childCount;
}

Node* Node::addSymbol(const char* fullName, uint64_t address, uint64_t flags, uint64_t other, const char* importName,
                      std::deque<Node>& nodes, std::deque<Edge>& edges, std::vector<Node*>& path) {
    Node* node = this;
    for (;;) {
        const char* rest = fullName + node->_cumulativeLength;
        Node* next = NULL;
        for (Edge* e = node->_firstChild; e != NULL; e = e->next) {
            Edge& edge = *e;
            const size_t labelLength = edge.labelLength;
            // A label whose first byte differs takes nothing: it is no
            // prefix and shares no first part.
            if (labelLength != 0 && edge.label[0] != rest[0])
                continue;
            if (std::strncmp(edge.label, rest, labelLength) == 0) {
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
                nodes.emplace_back(old->_name, old->_cumulativeLength - (labelLength - common), node);
                Node* middle = &nodes.back();
                edges.emplace_back(edge.label + common, labelLength - common, old);
                middle->addChild(&edges.back());
                old->_parent = middle;
                edge.labelLength = uint32_t(common);
                edge.child = middle;
                next = middle;
                break;
            }
        }
        if (next != NULL) {
            node = next;
            path.push_back(node);
            continue;
        }

        if (flags & EXPORT_SYMBOL_FLAGS_REEXPORT) {
            KA_ASSERT(importName != NULL);
            KA_ASSERT(other != 0);
        }
        if (flags & EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER)
            KA_ASSERT(other != 0);
        const size_t nameLength = node->_cumulativeLength + std::strlen(rest);
        nodes.emplace_back(fullName, nameLength, node);
        Node* leaf = &nodes.back();
        leaf->_address = address;
        leaf->_flags = flags;
        leaf->_other = other;
        if ((flags & EXPORT_SYMBOL_FLAGS_REEXPORT) && std::strcmp(importName, fullName) != 0)
            leaf->_importedName = importName;
        leaf->_hasExportInfo = true;
        edges.emplace_back(rest, nameLength - node->_cumulativeLength, leaf);
        node->addChild(&edges.back());
        path.push_back(leaf);
        return leaf;
    }
}

void Node::addOrderedNodes(std::vector<Node*>& orderedNodes) {
    // The nodes not yet listed are the last ones of the path: once a node is
    // listed, so are the nodes above it.
    const size_t first = orderedNodes.size();
    for (Node* node = this; node != NULL && !node->_ordered; node = node->_parent) {
        orderedNodes.push_back(node);
        node->_ordered = true;
    }
    std::reverse(orderedNodes.begin() + ptrdiff_t(first), orderedNodes.end());
    // A name given twice hangs its second export from the first one's node
    // by an empty edge, which the name's path also takes.
    for (Node* node = this;;) {
        Node* next = NULL;
        for (const Edge* edge = node->_firstChild; edge != NULL; edge = edge->next) {
            if (edge->labelLength == 0) {
                next = edge->child;
                break;
            }
        }
        if (next == NULL)
            break;
        if (!next->_ordered) {
            orderedNodes.push_back(next);
            next->_ordered = true;
        }
        node = next;
    }
}

// Bytes of the export information after the terminal size.
uint64_t Node::exportInfoSize() const {
    if (_flags & EXPORT_SYMBOL_FLAGS_REEXPORT) {
        const uint64_t importLength = _importedName != NULL ? std::strlen(_importedName) : 0;
        return leb128::sizeULEB128(_flags) + leb128::sizeULEB128(_other) + importLength + 1;
    }
    uint64_t size = leb128::sizeULEB128(_flags) + leb128::sizeULEB128(_address);
    if (_flags & EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER)
        size += leb128::sizeULEB128(_other);
    return size;
}

uint32_t Node::fixedSize() const {
    uint64_t nodeSize = 1; // the terminal size 0
    if (_hasExportInfo)
        nodeSize = leb128::sizeULEB128(_exportInfoSize) + _exportInfoSize;
    ++nodeSize; // the child count
    for (const Edge* edge = _firstChild; edge != NULL; edge = edge->next)
        nodeSize += edge->labelLength + 1;
    return uint32_t(nodeSize);
}

void Node::placeAtLeast(uint32_t& offset) {
    if (_hasExportInfo)
        _exportInfoSize = uint32_t(exportInfoSize());
    _fixedSize = fixedSize();
    _trieOffset = offset;
    offset += _fixedSize + uint32_t(_childCount);
}

bool Node::updateOffset(uint32_t& offset) {
    uint32_t nodeSize = _fixedSize;
    for (const Edge* edge = _firstChild; edge != NULL; edge = edge->next)
        nodeSize += leb128::sizeULEB128(edge->child->_trieOffset);
    const bool changed = _trieOffset != offset;
    _trieOffset = offset;
    offset += nodeSize;
    return changed;
}

uint8_t* Node::write(uint8_t* out) const {
    if (_hasExportInfo) {
        out = leb128::writeULEB128(out, _exportInfoSize);
        out = leb128::writeULEB128(out, _flags);
        if (_flags & EXPORT_SYMBOL_FLAGS_REEXPORT) {
            out = leb128::writeULEB128(out, _other);
            if (_importedName != NULL) {
                const size_t length = std::strlen(_importedName);
                std::memcpy(out, _importedName, length);
                out += length;
            }
            *out++ = 0;
        } else {
            out = leb128::writeULEB128(out, _address);
            if (_flags & EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER)
                out = leb128::writeULEB128(out, _other);
        }
    } else {
        *out++ = 0;
    }
    // The child count is one byte.
    if (_childCount > 255)
        throwf("cannot write export trie: the node for names starting with '%.*s' has %zu children, more than "
               "the 255 a node can hold",
               int(_cumulativeLength), _name, _childCount);
    *out++ = uint8_t(_childCount);
    for (const Edge* edge = _firstChild; edge != NULL; edge = edge->next) {
        std::memcpy(out, edge->label, edge->labelLength);
        out += edge->labelLength;
        *out++ = 0;
        out = leb128::writeULEB128(out, edge->child->_trieOffset);
    }
    return out;
}

void makeTrie(const std::vector<Entry>& entries, std::vector<uint8_t>& output) {
    if (entries.empty())
        return;
    // Deques keep every node and edge where it was made while more are added.
    std::deque<Node> nodes;
    std::deque<Edge> edges;
    nodes.emplace_back("", 0, nullptr);
    Node* const root = &nodes.front();

    // `path` holds the nodes from the root to the previous entry's node. The
    // new name takes the same edges as long as they end within the first
    // part the two names share, and the node it leaves from is passed inside
    // that part: a sibling edge before the one taken has a first byte other
    // than the previous name's there, so it does not take the new name
    // either (an empty label, which takes every name, comes last among its
    // siblings and would have taken the previous name).
    std::vector<Node*> exportNodes;
    exportNodes.reserve(entries.size());
    std::vector<Node*> path{root};
    const char* previous = "";
    for (const Entry& entry : entries) {
        size_t shared = 0;
        while (previous[shared] != '\0' && previous[shared] == entry.name[shared])
            ++shared;
        size_t keep = 1;
        while (keep < path.size() && path[keep - 1]->cumulativeLength() < shared &&
               path[keep]->cumulativeLength() <= shared)
            ++keep;
        path.resize(keep);
        exportNodes.push_back(
            path.back()->addSymbol(entry.name, entry.address, entry.flags, entry.other, entry.importName, nodes, edges, path));
        previous = entry.name;
    }

    std::vector<Node*> orderedNodes;
    orderedNodes.reserve(nodes.size());
    for (Node* node : exportNodes)
        node->addOrderedNodes(orderedNodes);
    KA_ASSERT(orderedNodes.size() == nodes.size());

    // Offsets only grow from one pass to the next, so the passes end.
    uint32_t trieSize = 0;
    for (Node* node : orderedNodes)
        node->placeAtLeast(trieSize);
    for (bool more = true; more;) {
        more = false;
        trieSize = 0;
        for (Node* node : orderedNodes) {
            if (node->updateOffset(trieSize))
                more = true;
        }
    }

    const size_t start = output.size();
    output.resize(start + trieSize);
    uint8_t* out = output.data() + start;
    for (const Node* node : orderedNodes)
        out = node->write(out);
    KA_ASSERT(out == output.data() + output.size());
}

} // namespace trie
} // namespace mach_o
