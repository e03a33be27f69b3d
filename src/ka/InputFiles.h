// The input-file manager: opens and parses the inputs, owns the dylib set and
// searches libraries for undefined names.
#ifndef KA_INPUT_FILES_H
#define KA_INPUT_FILES_H

#include <cstdint>

#include "Options.h"
#include "ka.h"

namespace ka {
namespace tool {

// Minimal for now: parses nothing and records no dylibs.
class InputFiles {
public:
    // `archName` receives the inferred architecture's name when no -arch was given.
    InputFiles(Options& opts, const char** archName);
    ~InputFiles();

    void forEachInitialAtom(ka::File::AtomHandler& handler);
    bool searchLibraries(const char* name, bool searchDylibs, bool searchArchives, bool dataSymbolOnly,
                         ka::File::AtomHandler& handler) const;
    bool searchWeakDefInDylib(const char* name) const;
    void dylibs(ka::Internal& state);

    // Statistics read by the driver for -print_statistics.
    uint32_t _objectCount;
    uint64_t _objectBytes;
    uint32_t _archiveCount;
    uint64_t _archiveBytes;
    uint32_t _dylibCount;

private:
    Options& _options;
};

} // namespace tool
} // namespace ka

#endif
