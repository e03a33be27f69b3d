#ifndef KA_OUTPUT_FILE_H
#define KA_OUTPUT_FILE_H

#include <cstdint>

#include "ka.h"

class Options;

namespace ka {
namespace tool {

// Lays out the link state and writes the output image.
class OutputFile {
public:
    explicit OutputFile(const Options& opts);
    ~OutputFile();

    void write(ka::Internal& state);
    uint64_t fileSize() const { return _fileSize; }

private:
    const Options& _options;
    uint64_t _fileSize;
};

} // namespace tool
} // namespace ka

#endif
