// The export-information atom: the image's exported symbols as an export
// trie in __LINKEDIT,__export.
#ifndef KA_LINK_EDIT_EXPORT_HPP
#define KA_LINK_EDIT_EXPORT_HPP

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Diagnostics.h"
#include "LinkEdit.hpp"
#include "MachOConstants.hpp"
#include "MachOTrie.hpp"
#include "Options.h"
#include "OutputFile.h"
#include "StableRadixSort.h"
#include "ka.h"

namespace ka {
namespace tool {

template <typename A>
class ExportInfoAtom : public LinkEditAtom {
public:
    ExportInfoAtom(const Options& opts, ka::Internal& state, OutputFile& writer)
        : LinkEditAtom(opts, state, writer, _s_section, sizeof(pint_t)) {}

    const char* name() const override { return "export info"; }
    void encode() override;

    // Entries named in the -exported_symbols_order file first, in its order;
    // then by address (a re-export counts as address 0), then by name, so the
    // order never depends on the sort. Without an order file every name is
    // unlisted, and the sort is by address and name alone.
    class TrieEntriesSorter {
    public:
        explicit TrieEntriesSorter(const Options& opts) : _options(opts) {}
        bool operator()(const mach_o::trie::Entry& left, const mach_o::trie::Entry& right) const {
            uint32_t leftPosition;
            uint32_t rightPosition;
            _options.exportedSymbolOrder(left.name, &leftPosition);
            _options.exportedSymbolOrder(right.name, &rightPosition);
            if (leftPosition != rightPosition)
                return leftPosition < rightPosition;
            return byAddress(left, right);
        }
        static bool byAddress(const mach_o::trie::Entry& left, const mach_o::trie::Entry& right) {
            if (left.address != right.address)
                return left.address < right.address;
            return std::strcmp(left.name, right.name) < 0;
        }

    private:
        const Options& _options;
    };

    static ka::Section _s_section;

    // The entries come in the symbol table's order, by name: a stable sort
    // by address alone puts them in address and name order. Where two
    // entries have one address and one name that order is not the only one,
    // and the entries take the order of the full sort instead.
    // The sort moves (address, place) pairs rather than whole entries.
    static void sortByAddressAndName(std::vector<mach_o::trie::Entry>& entries) {
        struct Place {
            uint64_t address;
            size_t index;
        };
        std::vector<Place> places(entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            places[i] = Place{entries[i].address, i};
        stableRadixSort(places, [](const Place& p) { return p.address; });
        for (size_t i = 1; i < places.size(); ++i) {
            if (!TrieEntriesSorter::byAddress(entries[places[i - 1].index], entries[places[i].index])) {
                std::sort(entries.begin(), entries.end(), TrieEntriesSorter::byAddress);
                return;
            }
        }
        std::vector<mach_o::trie::Entry> sorted(entries.size());
        for (size_t i = 0; i < places.size(); ++i)
            sorted[i] = entries[places[i].index];
        entries.swap(sorted);
    }

private:
    typedef typename A::P::uint_t pint_t;

    const ka::Atom* stubForResolverFunction(const ka::Atom* resolver) const;
};

template <typename A>
ka::Section ExportInfoAtom<A>::_s_section("__LINKEDIT", "__export", ka::Section::typeLinkEdit, true);

template <typename A>
const ka::Atom* ExportInfoAtom<A>::stubForResolverFunction(const ka::Atom* resolver) const {
    for (const ka::Internal::FinalSection* sect : this->_state.sections) {
        if (sect->type() != ka::Section::typeStub && sect->type() != ka::Section::typeStubClose)
            continue;
        for (const ka::Atom* atom : sect->atoms) {
            if (std::strcmp(atom->name(), resolver->name()) == 0)
                return atom;
        }
    }
    return NULL;
}

template <typename A>
void ExportInfoAtom<A>::encode() {
    const uint64_t imageBaseAddress = this->_writer.headerAndLoadCommandsOutputSection()->address;
    std::vector<mach_o::trie::Entry> entries;
    // Sized for every exported atom at once; the entries made are counted.
    entries.resize(this->_writer.exportedAtoms().size());
    size_t made = 0;
    for (const ka::Atom* atom : this->_writer.exportedAtoms()) {
        KA_ASSERT(atom->hasFinalAddress());
        const uint64_t kind = atom->contentType() == ka::Atom::typeTLV ? EXPORT_SYMBOL_FLAGS_KIND_THREAD_LOCAL
                                                                        : EXPORT_SYMBOL_FLAGS_KIND_REGULAR;
        mach_o::trie::Entry entry;
        entry.name = atom->name();
        entry.importName = NULL;

        if (atom->definition() == ka::Atom::definitionProxy) {
            // A symbol this image re-exports from another library.
            entry.flags = kind | EXPORT_SYMBOL_FLAGS_REEXPORT;
            if (atom->combine() == ka::Atom::combineByName)
                entry.flags |= EXPORT_SYMBOL_FLAGS_WEAK_DEFINITION;
            const ka::File* file = atom->file();
            int ordinal = this->_writer.compressedOrdinalForAtom(atom);
            // A flat name space looks the names it binds up in every image,
            // but a re-export still names the library the symbol comes from.
            if (ordinal == BIND_SPECIAL_DYLIB_FLAT_LOOKUP && file != NULL && file->type() == ka::File::typeDylib)
                ordinal = this->_writer.dylibToOrdinal(static_cast<const ka::dylib::File*>(file));
            if (ordinal < 0) {
                if (file == NULL)
                    throwf("cannot re-export %s: no input defines it, it is only left for lookup at run time",
                           entry.name);
                throwf("cannot re-export %s from the main executable %s: a re-export names one of the image's "
                       "dependent libraries",
                       entry.name, file->path());
            }
            if (ordinal == 0) {
                warning("not adding explict export for symbol %s because it is already re-exported from dylib %s",
                        entry.name, file != NULL ? file->path() : "(unknown)");
                continue;
            }
            entry.other = uint64_t(int64_t(ordinal));
            if (atom->isAlias()) {
                const ka::Atom* aliasOf = aliasTarget(atom);
                KA_ASSERT(aliasOf != NULL);
                entry.importName = aliasOf->name();
            } else {
                entry.importName = atom->name();
            }
            entry.address = 0;
        } else {
            entry.flags = kind;
            if (atom->definition() == ka::Atom::definitionRegular && atom->combine() == ka::Atom::combineByName)
                entry.flags |= EXPORT_SYMBOL_FLAGS_WEAK_DEFINITION;
            entry.address = atom->finalAddress() - imageBaseAddress;
            if (atom->isThumb())
                entry.address |= 1;
            entry.other = 0;
            if (atom->contentType() == ka::Atom::typeResolver) {
                // The loader calls the resolver through the stub made for it.
                const ka::Atom* stub = stubForResolverFunction(atom);
                KA_ASSERT_MSG(stub != NULL, "no stub for resolver function");
                entry.flags |= EXPORT_SYMBOL_FLAGS_STUB_AND_RESOLVER;
                entry.other = entry.address;
                entry.address = stub->finalAddress() - imageBaseAddress;
                if (stub->isThumb())
                    entry.address |= 1;
            }
        }
        entries[made++] = entry;
    }

    entries.resize(made);

    if (this->_options.hasExportedSymbolOrder())
        std::sort(entries.begin(), entries.end(), TrieEntriesSorter(this->_options));
    else
        sortByAddressAndName(entries);

    std::vector<uint8_t> trie;
    mach_o::trie::makeTrie(entries, trie);
    this->_encodedData.append_mem(trie.data(), trie.size());
    this->_encodedData.pad_to_size(sizeof(pint_t));
    this->_encoded = true;
}

} // namespace tool
} // namespace ka

#endif
