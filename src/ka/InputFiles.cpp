#include "InputFiles.h"

namespace ka {
namespace tool {

InputFiles::InputFiles(Options& opts, const char**)
    : _objectCount(0), _objectBytes(0), _archiveCount(0), _archiveBytes(0), _dylibCount(0), _options(opts) {}

InputFiles::~InputFiles() {}

void InputFiles::forEachInitialAtom(ka::File::AtomHandler&) {}

bool InputFiles::searchLibraries(const char*, bool, bool, bool, ka::File::AtomHandler&) const { return false; }

bool InputFiles::searchWeakDefInDylib(const char*) const { return false; }

void InputFiles::dylibs(ka::Internal&) {}

} // namespace tool
} // namespace ka
