// throwf, warning with -w and the side file, and the assertion report.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "Diagnostics.h"
#include "TestFiles.h"

namespace {

using katest::readWholeFile;

// Resets the warning state around each test.
class Warnings : public testing::Test {
protected:
    // Puts the global warning state back to its defaults. The framework calls this before a test
    // and Table calls it again inside its loop, so it has to cope with a directory that already
    // exists.
    void SetUp() override {
        sEmitWarnings = true;
        sFatalWarnings = false;
        sWarningsCount = 0;
        sWarningsSideFilePath = nullptr;
        sWarningsSideFile = nullptr;
        // The table runs SetUp and TearDown again per case: one directory at a time.
        if (!_dir.empty())
            return;
        // mkdtemp writes the generated name over the X's, so the template is a writable array
        // rather than a pointer to a literal.
        char dir[] = "/tmp/ka-diag-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        _dir = dir;
    }
    // Can run twice in a row: Table calls it after its last case, then the framework calls it
    // again. Nulling the stream prevents a second fclose, and clearing _dir skips a second rm and
    // lets the next SetUp create a fresh directory.
    void TearDown() override {
        if (sWarningsSideFile != nullptr)
            std::fclose(sWarningsSideFile);
        sWarningsSideFile = nullptr;
        sWarningsSideFilePath = nullptr;
        sEmitWarnings = true;
        if (!_dir.empty()) {
            std::string cmd = "rm -rf '" + _dir + "'";
            (void)std::system(cmd.c_str());
            _dir.clear();
        }
    }
    std::string _dir;
};

TEST(Throwf, FormatsWholeMessageWithoutFixedBuffer) {
    std::string longPath(5000, 'p');
    try {
        // The message comes to 11 + 5000 + 3 = 5014 characters, and it has to arrive as a const
        // char* to reach the catch below.
        throwf("can't open %s: %d", longPath.c_str(), 2);
        FAIL() << "throwf returned";
    } catch (const char* msg) {
        EXPECT_EQ(std::string(msg), "can't open " + longPath + ": 2");
    }
}

TEST_F(Warnings, Table) {
    struct Case {
        const char* what;
        bool emit;
        bool sideFile;        // KA_WARN_FILE names a file in an existing directory
        bool sideFileMissingDir; // KA_WARN_FILE names a path in a missing directory
        const char* expectedStderr;
        const char* expectedSideFile; // appended after "old line\n"
    };
    // The silenced row expects the message in neither stderr nor the side file, yet the count
    // checked in the loop still has to be 1.
    const Case cases[] = {
        {"plain", true, false, false, "ka: warning: unused option 3\n", nullptr},
        {"silenced with -w", false, true, false, "", "old line\n"},
        {"side file appended", true, true, false, "ka: warning: unused option 3\n",
         "old line\nka: warning: unused option 3\n"},
        {"side file in missing directory", true, false, true, "ka: warning: unused option 3\n", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        std::string side = _dir + "/warnings.txt";
        if (c.sideFile) {
            // The temporary stream closes at the end of this statement, so the old line is on disk
            // before warning() appends to the file.
            std::ofstream(side) << "old line\n";
            sWarningsSideFilePath = strdup(side.c_str());
        }
        if (c.sideFileMissingDir)
            sWarningsSideFilePath = strdup((_dir + "/no/such/dir/w.txt").c_str());
        sEmitWarnings = c.emit;
        testing::internal::CaptureStderr();
        warning("unused option %d", 3);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.expectedStderr);
        EXPECT_EQ(sWarningsCount, 1);
        if (c.expectedSideFile != nullptr) {
            // The file is read before TearDown closes the stream, so a line still held in a stdio
            // buffer would be missing here.
            EXPECT_EQ(readWholeFile(side), c.expectedSideFile);
        }
        TearDown();
    }
}

TEST_F(Warnings, SideFileLinesMatchStandardErrorAndAccumulate) {
    std::string side = _dir + "/w.txt";
    // Borrows the string's buffer, so side has to outlive both warnings; TearDown drops the
    // pointer without reading it.
    sWarningsSideFilePath = side.c_str();
    testing::internal::CaptureStderr();
    warning("first %s", "one");
    warning("second %s", "two");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, readWholeFile(side));
    EXPECT_EQ(err, "ka: warning: first one\nka: warning: second two\n");
    EXPECT_EQ(sWarningsCount, 2);
}

// The death test below expects the position of this assertion as __LINE__ - 7, so adding or
// removing a line between KA_ASSERT and that expression breaks the match.
void failCheck(int value) {
    KA_ASSERT(value == 42);
}

TEST(AssertionDeathTest, ReportsBacktraceThenAssertionLineAndExitsWithOne) {
    // The backtrace comes first, one numbered frame per line, then the
    // assertion line with the expression, function, file and line.
    const std::string frame = "0  0x[0-9a-f]+  [^\n]+ \\+ -?[0-9]+\n";
    const std::string line = std::to_string(__LINE__ - 7);
    // Runs failCheck(7) in a child process and matches its stderr. The middle group takes any
    // number of further frames, and the closing $ requires the assertion line to be the last
    // output.
    EXPECT_EXIT(failCheck(7), testing::ExitedWithCode(1),
                "^" + frame + "(.*\n)*ka: Assertion failed: \\(value == 42\\), function failCheck, file "
                "tests/unit/diagnostics_test.cpp, line " + line + "\\.\n$");
}

} // namespace
