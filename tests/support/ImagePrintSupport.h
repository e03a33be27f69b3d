// Running imageprint in tests, and editing images that ka linked so that
// their link-edit tables hold chosen bytes.
#ifndef KA_IMAGE_PRINT_SUPPORT_H
#define KA_IMAGE_PRINT_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "MachOConstants.hpp"
#include "RunProcess.h"
#include "TestFiles.h"

namespace katest {

inline std::string imageprintBinary() { return std::string(KA_BINARY_DIR) + "/imageprint"; }

inline ProcessResult imageprint(const std::vector<std::string>& args) {
    std::vector<std::string> argv{imageprintBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProcess(argv);
}

inline std::string testInput(const std::string& name) { return std::string(KA_TEST_INPUTS_DIR) + "/" + name; }

// Links with ka; the test fails when the link does.
inline bool kaLink(const std::vector<std::string>& args) {
    std::vector<std::string> argv{kaBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProcessResult r = runProcess(argv);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.status == 0;
}

inline void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) { std::memcpy(&b[off], &v, 4); }
inline void put64(std::vector<uint8_t>& b, size_t off, uint64_t v) { std::memcpy(&b[off], &v, 8); }

// The whitespace-separated words of a line.
inline std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    std::string w;
    while (in >> w)
        result.push_back(w);
    return result;
}

// Offsets of the fields of LC_VORN_INFO(_ONLY) by table: rebase, bind, weak
// bind, lazy bind, export.
enum class VornTable { rebase = 0, bind = 1, weakBind = 2, lazyBind = 3, exports = 4 };

// Appends `bytes` to the little-endian image and points `table` at them
// (offset and size); an offset of 0 marks the table absent.
inline void setVornTable(std::vector<uint8_t>& image, VornTable table, const std::vector<uint8_t>& bytes,
                         bool absent = false) {
    for (const auto& [kind, offset] : loadCommands(image)) {
        if (kind == LC_VORN_INFO || kind == LC_VORN_INFO_ONLY) {
            const size_t field = offset + 8 + 8 * size_t(table);
            put32(image, field, absent ? 0 : uint32_t(image.size()));
            put32(image, field + 4, uint32_t(bytes.size()));
            image.insert(image.end(), bytes.begin(), bytes.end());
            return;
        }
    }
    ADD_FAILURE() << "image has no loader-information command";
}

// Appends `bytes` and points the link-edit data command `cmd` at them.
inline void setLinkEditData(std::vector<uint8_t>& image, uint32_t cmd, const std::vector<uint8_t>& bytes) {
    for (const auto& [kind, offset] : loadCommands(image)) {
        if (kind == cmd) {
            put32(image, offset + 8, uint32_t(image.size()));
            put32(image, offset + 12, uint32_t(bytes.size()));
            image.insert(image.end(), bytes.begin(), bytes.end());
            return;
        }
    }
    ADD_FAILURE() << "image has no load command 0x" << std::hex << cmd;
}

// The vmaddr of segment `index` (in load-command order) of a little-endian image.
inline uint64_t segmentAddress(const std::vector<uint8_t>& image, unsigned index) {
    unsigned n = 0;
    for (const auto& [kind, offset] : loadCommands(image)) {
        if (kind == LC_SEGMENT_64 || kind == LC_SEGMENT) {
            if (n++ == index)
                return kind == LC_SEGMENT_64 ? get64(image, offset + 24) : get32(image, offset + 24);
        }
    }
    ADD_FAILURE() << "no segment " << index;
    return 0;
}

} // namespace katest

#endif
