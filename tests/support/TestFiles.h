// Files and directories for tests: reading a whole file, and a scratch
// directory that goes away with its owner.
#ifndef KA_TEST_FILES_H
#define KA_TEST_FILES_H

#include <stdlib.h>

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
