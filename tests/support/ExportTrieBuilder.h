// Test tooling: builds export tries from a list of exports, either as the
// bytes of the format (for in-memory reader tests) or as the structured
// `ExportTrie:` block of a yaml2obj description (for the test dylibs).
//
// Children keep the order in which their names were first added, so the
// order of the exports decides the order of the nodes in the bytes. yaml2obj
// writes every number of a structured trie as SLEB128 (a value of 0x40..0x7f
// takes two bytes); in that mode node offsets and terminal sizes are computed
// for that encoding, so that the written bytes are consistent.
#ifndef KA_TEST_EXPORT_TRIE_BUILDER_H
#define KA_TEST_EXPORT_TRIE_BUILDER_H

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "LEB128.hpp"

namespace katest {

struct TrieExport {
    std::string name;
    uint64_t flags = 0;
    uint64_t address = 0;
    uint64_t other = 0;          // re-export ordinal, or resolver address
    std::string importName;      // re-export only
};

class ExportTrieBuilder {
public:
    enum class Encoding { uleb, yaml2objSleb };

    explicit ExportTrieBuilder(const std::vector<TrieExport>& exports, Encoding enc = Encoding::uleb)
        : _encoding(enc), _root(new Node) {
        for (const TrieExport& e : exports)
            add(e);
        layout();
    }

    // The trie in the format's bytes (always ULEB128).
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out;
        emit(*_root, out);
        return out;
    }

    // Size of the trie as written in the selected encoding.
    uint64_t size() const { return _size; }

    // The yaml2obj `ExportTrie:` mapping, indented by `indent` spaces (the
    // key itself is not written).
    std::string yaml(unsigned indent) const {
        std::string out;
        yamlNode(*_root, "", indent, false, out);
        return out;
    }

private:
    struct Node;
    struct Edge {
        std::string label;
        std::unique_ptr<Node> child;
    };
    struct Node {
        bool terminal = false;
        TrieExport info;
        std::vector<Edge> children;
        uint64_t offset = 0;
    };

    unsigned lebSize(uint64_t v) const {
        return _encoding == Encoding::uleb ? leb128::sizeULEB128(v) : leb128::sizeSLEB128(int64_t(v));
    }

    uint64_t terminalSize(const Node& n) const {
        if (!n.terminal)
            return 0;
        uint64_t s = lebSize(n.info.flags);
        if (n.info.flags & 0x08) {
            s += lebSize(n.info.other) + n.info.importName.size() + 1;
        } else {
            s += lebSize(n.info.address);
            if (n.info.flags & 0x10)
                s += lebSize(n.info.other);
        }
        return s;
    }

    void add(const TrieExport& e) {
        Node* node = _root.get();
        size_t pos = 0;
        while (pos < e.name.size()) {
            Edge* match = nullptr;
            for (Edge& edge : node->children)
                if (edge.label[0] == e.name[pos])
                    match = &edge;
            if (match == nullptr) {
                Edge edge;
                edge.label = e.name.substr(pos);
                edge.child.reset(new Node);
                node->children.push_back(std::move(edge));
                node = node->children.back().child.get();
                pos = e.name.size();
                break;
            }
            size_t common = 0;
            while (common < match->label.size() && pos + common < e.name.size() &&
                   match->label[common] == e.name[pos + common])
                ++common;
            if (common < match->label.size()) {
                // Split the edge at the end of the common part.
                std::unique_ptr<Node> middle(new Node);
                Edge rest;
                rest.label = match->label.substr(common);
                rest.child = std::move(match->child);
                middle->children.push_back(std::move(rest));
                match->label.resize(common);
                match->child = std::move(middle);
            }
            node = match->child.get();
            pos += common;
        }
        node->terminal = true;
        node->info = e;
    }

    // Preorder layout, repeated until the offsets (whose own encoded sizes
    // take part in the node sizes) no longer change.
    void layout() {
        for (bool changed = true; changed;) {
            changed = false;
            uint64_t offset = 0;
            place(*_root, offset, changed);
            _size = offset;
        }
    }

    void place(Node& n, uint64_t& offset, bool& changed) {
        if (n.offset != offset) {
            n.offset = offset;
            changed = true;
        }
        const uint64_t ts = terminalSize(n);
        offset += lebSize(ts) + ts + 1;
        for (const Edge& e : n.children)
            offset += e.label.size() + 1 + lebSize(e.child->offset);
        for (Edge& e : n.children)
            place(*e.child, offset, changed);
    }

    void emit(const Node& n, std::vector<uint8_t>& out) const {
        const uint64_t ts = terminalSize(n);
        leb128::appendULEB128(out, ts);
        if (n.terminal) {
            leb128::appendULEB128(out, n.info.flags);
            if (n.info.flags & 0x08) {
                leb128::appendULEB128(out, n.info.other);
                out.insert(out.end(), n.info.importName.begin(), n.info.importName.end());
                out.push_back(0);
            } else {
                leb128::appendULEB128(out, n.info.address);
                if (n.info.flags & 0x10)
                    leb128::appendULEB128(out, n.info.other);
            }
        }
        out.push_back(uint8_t(n.children.size()));
        for (const Edge& e : n.children) {
            out.insert(out.end(), e.label.begin(), e.label.end());
            out.push_back(0);
            leb128::appendULEB128(out, e.child->offset);
        }
        for (const Edge& e : n.children)
            emit(*e.child, out);
    }

    static std::string hex(uint64_t v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "0x%llx", (unsigned long long)v);
        return buf;
    }

    void yamlNode(const Node& n, const std::string& label, unsigned indent, bool listItem, std::string& out) const {
        const std::string pad(indent, ' ');
        const std::string first = listItem ? std::string(indent - 2, ' ') + "- " : pad;
        out += first + "TerminalSize: " + std::to_string(terminalSize(n)) + "\n";
        out += pad + "NodeOffset: " + std::to_string(n.offset) + "\n";
        out += pad + "Name: '" + label + "'\n";
        out += pad + "Flags: " + hex(n.terminal ? n.info.flags : 0) + "\n";
        out += pad + "Address: " + hex(n.terminal ? n.info.address : 0) + "\n";
        out += pad + "Other: " + hex(n.terminal ? n.info.other : 0) + "\n";
        out += pad + "ImportName: '" + (n.terminal ? n.info.importName : std::string()) + "'\n";
        if (!n.children.empty()) {
            out += pad + "Children:\n";
            for (const Edge& e : n.children)
                yamlNode(*e.child, e.label, indent + 4, true, out);
        }
    }

    Encoding _encoding;
    std::unique_ptr<Node> _root;
    uint64_t _size = 0;
};

} // namespace katest

#endif
