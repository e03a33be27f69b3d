#include "OutputFile.h"

namespace ka {
namespace tool {

OutputFile::OutputFile(const Options& opts) : _options(opts), _fileSize(0) {}

OutputFile::~OutputFile() {}

void OutputFile::write(ka::Internal&) {
}

} // namespace tool
} // namespace ka
