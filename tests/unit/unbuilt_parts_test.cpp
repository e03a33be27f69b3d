// Inputs that need a part of the linker that is not built yet are refused
// with a message naming that part, never linked into an incomplete image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "RunProcess.h"
#include "TestFiles.h"

namespace {

std::string input(const std::string& name) { return std::string(KA_TEST_INPUTS_DIR) + "/" + name; }

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

TEST(UnbuiltParts, InputsThatNeedThemAreRefusedOrWarnedAbout) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string message; // appears exactly once on standard error
    };
    const Case cases[] = {
        {"DTrace probe site",
         {"-arch", "x86_64", "-static", "-e", "_main", input("unbuilt_dtrace_x86_64.o")},
         1,
         "ka: DTrace probe sites need the DTrace pass, which is not built yet: probe site in _main for "
         "architecture x86_64\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        katest::TempDir dir;
        const std::string out = dir / "out";
        std::vector<std::string> argv{katest::kaBinary(), "-o", out};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const katest::ProcessResult r = katest::runProcess(argv);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(occurrences(r.err, c.message), 1u) << r.err;
        EXPECT_EQ(::access(out.c_str(), F_OK) == 0, c.status == 0);
    }
}

} // namespace
