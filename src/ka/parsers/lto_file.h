// Bitcode input files. Until the bitcode reader is built, these entry points
// recognise bitcode of the link's architecture only to refuse it: `parse`
// fails naming the missing reader, for inputs and archive members alike.
#ifndef KA_LTO_FILE_H
#define KA_LTO_FILE_H

#include <cstdint>
#include <ctime>
#include <vector>

#include "ka.h"

namespace lto {

// A bitcode file of this cpu type and subtype, or NULL when the bytes are not one.
ka::relocatable::File* parse(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
                             ka::File::Ordinal ordinal, uint32_t architecture, uint32_t subArchitecture,
                             bool logAllFiles);

// Whether the bytes are a bitcode file for this cpu type and subtype.
bool isObjectFile(const uint8_t* fileContent, uint64_t fileLength, uint32_t architecture,
                  uint32_t subArchitecture);

// The architecture a bitcode file was built for, or NULL when the bytes are not bitcode.
const char* archName(const uint8_t* fileContent, uint64_t fileLength);

// Whether libLTO answers; consulted before a bitcode input is reported as unreadable.
bool libLTOisLoaded();

// libLTO's version text, or NULL.
const char* version();

// What the resolver tells the optimiser about the link.
struct OptimizeOptions {
    const char* outputFilePath;
    const char* tmpObjectFilePath;
    bool preserveAllGlobals;
    bool verbose;
    bool saveTemps;
    bool pie;
    bool mainExecutable;
    bool staticExecutable;
    bool relocatable;
    bool allowTextRelocs;
    bool linkerDeadStripping;
    uint32_t arch;
    std::vector<const char*> llvmOptions;
};

// Optimises the bitcode files of the link and ties the generated code to
// their atoms. New atoms go to `newAtoms`, names the generated code needs to
// `additionalUndefines`. False when no bitcode file was read.
bool optimize(const std::vector<const ka::Atom*>& allAtoms, ka::Internal& state, const OptimizeOptions& options,
              ka::File::AtomHandler& handler, std::vector<const ka::Atom*>& newAtoms,
              std::vector<const char*>& additionalUndefines);

} // namespace lto

#endif
