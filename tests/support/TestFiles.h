// Files and directories for tests: reading a whole file, and a scratch
// directory that goes away with its owner.
#ifndef KA_TEST_FILES_H
#define KA_TEST_FILES_H

#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace katest {

// The lines of a text, without their line ends.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        result.push_back(line);
    return result;
}

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Bytes from text: hex bytes separated by blanks; 'name' stands for the
// name's characters and its NUL.
inline std::vector<uint8_t> bytesOf(const std::string& text) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
        } else if (text[i] == '\'') {
            const size_t close = text.find('\'', i + 1);
            out.insert(out.end(), text.begin() + long(i) + 1, text.begin() + long(close));
            out.push_back(0);
            i = close + 1;
        } else {
            out.push_back(uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
            i += 2;
        }
    }
    return out;
}

// A fresh directory under /tmp, removed when the object goes away.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/ka-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        _path = made ? made : "";
    }
    ~TempDir() {
        if (!_path.empty()) {
            std::string cmd = "rm -rf '" + _path + "'";
            (void)std::system(cmd.c_str());
        }
    }
    const std::string& path() const { return _path; }
    std::string operator/(const std::string& name) const { return _path + "/" + name; }

private:
    std::string _path;
};

} // namespace katest

#endif
