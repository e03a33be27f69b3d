// The link map (-map).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Options.h"
#include "OutputFile.h"

namespace ka {
namespace tool {

//
// Link map
//

void OutputFile::writeMapFile(ka::Internal& state) {
    // Without a map path there is no map to write, and the method returns before it touches the
    // file system.
    if (_options.mapPath() == NULL)
        return;
    FILE* mapFile = std::fopen(_options.mapPath(), "w");
    // A map that cannot be opened costs only a warning, so the link itself still goes on.
    if (mapFile == NULL) {
        warning("could not write map file: %s\n", _options.mapPath());
        return;
    }
    std::fprintf(mapFile, "# Path: %s\n", _options.outputFilePath());
    std::fprintf(mapFile, "# Arch: %s\n", _options.architectureName());

    // The files of the atoms of visible sections, in link order.
    std::vector<const ka::File*> files;
    // insert().second is true only the first time a file is met, so each file is listed once
    // however many atoms it has. Atoms without a file add nothing here.
    std::unordered_set<const ka::File*> filesSeen;
    for (const ka::Internal::FinalSection* sect : state.sections) {
        if (sect->isHidden())
            continue;
        for (const ka::Atom* atom : sect->atoms) {
            const ka::File* file = atom->file();
            if (file != NULL && filesSeen.insert(file).second)
                files.push_back(file);
        }
    }
    // Files with equal ordinals stay in the order in which the sections first mentioned them.
    std::stable_sort(files.begin(), files.end(),
                     [](const ka::File* left, const ka::File* right) { return left->ordinal() < right->ordinal(); });
    std::unordered_map<const ka::File*, unsigned int> readerToFileOrdinal;
    std::fprintf(mapFile, "# Object files:\n");
    // Index 0 is kept for atoms that belong to no file. Real files are numbered from 1, so the
    // default fileOrdinal of 0 further down points at this row.
    std::fprintf(mapFile, "[%3u] %s\n", 0, "linker synthesized");
    unsigned int fileIndex = 1;
    for (const ka::File* file : files) {
        readerToFileOrdinal[file] = fileIndex;
        std::fprintf(mapFile, "[%3u] %s\n", fileIndex, file->path());
        ++fileIndex;
    }

    std::fprintf(mapFile, "# Sections:\n");
    std::fprintf(mapFile, "# Address\tSize    \tSegment\tSection\n");
    for (const ka::Internal::FinalSection* sect : state.sections) {
        if (sect->isHidden())
            continue;
        std::fprintf(mapFile, "0x%08llX\t0x%08llX\t%s\t%s\n", (unsigned long long)sect->address,
                     (unsigned long long)sect->size, sect->segmentName(), sect->sectionName());
    }

    std::fprintf(mapFile, "# Symbols:\n");
    std::fprintf(mapFile, "# Address\tSize    \tFile  Name\n");
    // Shared by all the made-up names: name may point into it until the row is printed, and the
    // next such atom overwrites it. snprintf cuts longer names at 4095 characters plus the
    // terminator.
    char buffer[4096];
    for (const ka::Internal::FinalSection* sect : state.sections) {
        if (sect->isHidden())
            continue;
        for (const ka::Atom* atom : sect->atoms) {
            // An empty atom is left out only if it also has no symbol in final images; other empty
            // atoms still get a row.
            if (atom->size() == 0 && atom->symbolTableInclusion() == ka::Atom::symbolTableNotInFinalLinkedImages)
                continue;
            const char* name = atom->name();
            if (atom->contentType() == ka::Atom::typeCString) {
                // The string itself, bounded by the atom's size.
                const uint8_t* content = atom->rawContentPointer();
                // Declared outside the branch that fills it because content may point into it
                // until snprintf has run.
                std::vector<uint8_t> copy;
                if (content == NULL) {
                    // copyRawContent is given no length, so it is called only when the whole atom
                    // fits. A larger atom leaves the bytes zero-filled and prints as an empty
                    // string.
                    copy.resize(size_t(std::min<uint64_t>(atom->size(), sizeof(buffer))));
                    if (!copy.empty() && atom->size() <= sizeof(buffer))
                        atom->copyRawContent(copy.data());
                    content = copy.empty() ? NULL : copy.data();
                }
                const size_t maxLength = size_t(std::min<uint64_t>(atom->size(), sizeof(buffer)));
                // The atom's size stops the scan when no terminator is found. A 6-byte atom
                // holding "hello" and its zero byte gives 5.
                const int length = content != NULL ? int(strnlen((const char*)content, maxLength)) : 0;
                std::snprintf(buffer, sizeof(buffer), "literal string: %.*s", length,
                              content != NULL ? (const char*)content : "");
                name = buffer;
            } else if (atom->contentType() == ka::Atom::typeCFI && std::strcmp(name, "FDE") == 0) {
                // Looks for the function this entry describes. Targets outside code sections are
                // passed over, and if none is in code the plain name "FDE" stays.
                for (const ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
                    if (fit->kind == ka::Fixup::kindSetTargetAddress && fit->clusterSize == ka::Fixup::cluster1of4) {
                        KA_ASSERT_MSG(fit->binding == ka::Fixup::bindingDirectlyBound,
                                      "fit->binding == ka::Fixup::bindingDirectlyBound");
                        if (fit->u.target->section().type() == ka::Section::typeCode) {
                            std::snprintf(buffer, sizeof(buffer), "FDE for: %s", fit->u.target->name());
                            name = buffer;
                        }
                    }
                }
            } else if (atom->contentType() == ka::Atom::typeNonLazyPointer) {
                std::snprintf(buffer, sizeof(buffer), "non-lazy-pointer");
                // The first bound fixup names the pointer and ends the search. An indirect binding
                // has to go through the table to reach its atom; with no bound fixup the text set
                // above stays.
                for (const ka::Fixup* fit = atom->fixupsBegin(), *end = atom->fixupsEnd(); fit != end; ++fit) {
                    if (fit->binding == ka::Fixup::bindingsIndirectlyBound) {
                        std::snprintf(buffer, sizeof(buffer), "non-lazy-pointer-to: %s",
                                      state.indirectBindingTable[fit->u.bindingIndex]->name());
                        break;
                    } else if (fit->binding == ka::Fixup::bindingDirectlyBound) {
                        std::snprintf(buffer, sizeof(buffer), "non-lazy-pointer-to-local: %s",
                                      fit->u.target->name());
                        break;
                    }
                }
                name = buffer;
            }
            unsigned int fileOrdinal = 0;
            if (atom->file() != NULL) {
                auto pos = readerToFileOrdinal.find(atom->file());
                if (pos != readerToFileOrdinal.end())
                    fileOrdinal = pos->second;
            }
            std::fprintf(mapFile, "0x%08llX\t0x%08llX\t[%3u] %s\n", (unsigned long long)atom->finalAddress(),
                         (unsigned long long)atom->size(), fileOrdinal, name);
        }
    }
    std::fclose(mapFile);
}

} // namespace tool
} // namespace ka
