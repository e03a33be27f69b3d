// Bitcode input files and link-time optimisation through libLTO.
//
// A bitcode file takes part in resolution through placeholder atoms, one per
// symbol it defines, plus one internal atom that refers to every name the file
// defines or uses. Once resolution is done, `optimize` merges every bitcode
// file the resolver loaded (an archive member read but never loaded takes no
// part), lets libLTO optimise and generate one object, reads that object
// and ties its atoms to the placeholders.
//
// libLTO is not safe for concurrent use: every call into it, from any thread,
// is made while holding `lto::Mutex::lto_lock`.
#ifndef KA_LTO_FILE_H
#define KA_LTO_FILE_H

#include <cstdint>
#include <ctime>
#include <functional>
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

// The architecture a bitcode file was built for, "unknown bitcode
// architecture" for a wrapper of no known one, or NULL when the bytes are not
// a bitcode wrapper.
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
    // The exit status of a relocatable link that ends with the merged bitcode
    // as its output (0 when unset).
    std::function<int()> mergedBitcodeExitStatus;
};

// Optimises the bitcode files of the link and ties the generated code to
// their atoms. `strippedAtoms` are the link's own atoms that dead stripping
// took out before optimisation: what they refer to in bitcode is kept
// through code generation, since the generated code may reach them again.
// New atoms go to `newAtoms`, names the generated code needs to
// `additionalUndefines`. False when no bitcode file was loaded.
bool optimize(const std::vector<const ka::Atom*>& allAtoms, const std::vector<const ka::Atom*>& strippedAtoms,
              ka::Internal& state, const OptimizeOptions& options, ka::File::AtomHandler& handler,
              std::vector<const ka::Atom*>& newAtoms, std::vector<const char*>& additionalUndefines);

} // namespace lto

#endif
