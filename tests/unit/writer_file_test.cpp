// How the output writer puts the image at its path: a plain file through a
// temporary file beside it, a mapped temporary file, or a device written in
// place; and what a failed link leaves behind.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "OutputFile.h"
#include "ImageTestSupport.h"

using namespace katest;

namespace {

// A small program; with `failure`, copying its function fails.
struct Program {
    Sections s;
    TestLinkState state;
    std::unique_ptr<ImageAtom> header, function;

    explicit Program(const char* failure = NULL, bool relocatable = false) {
        ImageAtomSpec a;
        a.section = &s.header;
        a.name = relocatable ? "__mh_object_header" : "__mh_execute_header";
        a.inclusion = ka::Atom::symbolTableInAndNeverStrip;
        header.reset(new ImageAtom(a));
        state.addAtom(*header);
        a = ImageAtomSpec();
        a.section = &s.text;
        a.name = "_bad";
        a.content = std::vector<uint8_t>(64, 0xC3);
        a.failure = failure;
        function.reset(new ImageAtom(a));
        state.addAtom(*function);
        // A final image starts at its function.
        if (!relocatable)
            state.entryPoint = function.get();
    }
};

// Writes the program to `path`; answers the failure text, or "" on success.
std::string link(const std::string& path, const char* failure = NULL, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-arch", "x86_64", "-static", "-no_encryption", "-o", path};
    args.insert(args.end(), extra.begin(), extra.end());
    TestOptions opts(args);
    Program prog(failure, opts->outputKind() == Options::kObjectFile);
    ka::tool::OutputFile writer(*opts);
    try {
        writer.write(prog.state);
    } catch (const char* msg) {
        return msg;
    }
    return "";
}

// The names in a directory, other than . and ..
std::vector<std::string> listDir(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (struct dirent* e = ::readdir(d)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

class WriterFile : public testing::Test {
protected:
    void SetUp() override { dir = makeTempDir("writer_file"); }
    void TearDown() override { ka::tool::OutputFile::_s_fileSystemTypeNameOverride = NULL; }
    std::string dir;
};

TEST_F(WriterFile, FailedLinkLeavesNothingBehind) {
    const std::vector<uint8_t> previous = {'o', 'l', 'd'};
    struct Case {
        const char* what;
        bool mapped;
        bool existing;
        bool fileRemains; // the previous file, unchanged
    };
    const Case cases[] = {
        {"plain file, new path", false, false, false},
        {"plain file, existing output", false, true, true},
        {"mapped temporary file, new path", true, false, false},
        // On such a volume the old output is removed before the image is built.
        {"mapped temporary file, existing output", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sub = makeTempDir("writer_fail");
        const std::string path = sub + "/out";
        if (c.existing)
            writeFile(path, previous);
        ka::tool::OutputFile::_s_fileSystemTypeNameOverride = c.mapped ? "tovra" : NULL;
        EXPECT_EQ(link(path, "cannot copy"), "cannot copy in '_bad'");
        EXPECT_EQ(exists(path), c.fileRemains);
        if (c.fileRemains) {
            EXPECT_EQ(readFile(path), previous);
        }
        EXPECT_EQ(listDir(sub).size(), c.fileRemains ? 1u : 0u) << "no temporary file is left";
    }
}

TEST_F(WriterFile, WaysOfWritingGiveTheSameImage) {
    ASSERT_EQ(link(dir + "/plain"), "");
    const std::vector<uint8_t> image = readFile(dir + "/plain");
    ASSERT_FALSE(image.empty());

    // Over an existing, longer file: exactly the image, the file's mode kept.
    writeFile(dir + "/existing", std::vector<uint8_t>(3 * image.size(), 0xAA));
    ::chmod((dir + "/existing").c_str(), 0640);
    ASSERT_EQ(link(dir + "/existing"), "");
    EXPECT_EQ(readFile(dir + "/existing"), image);
    struct stat st;
    ASSERT_EQ(::stat((dir + "/existing").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Through a symbolic link, the file it names is replaced.
    ASSERT_EQ(::symlink("existing", (dir + "/link").c_str()), 0);
    writeFile(dir + "/existing", {'x'});
    ASSERT_EQ(link(dir + "/link"), "");
    EXPECT_EQ(readFile(dir + "/existing"), image);
    struct stat linkStat;
    ASSERT_EQ(::lstat((dir + "/link").c_str(), &linkStat), 0);
    EXPECT_TRUE(S_ISLNK(linkStat.st_mode));

    // A character device is written in place.
    ASSERT_EQ(link("/dev/null"), "");
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // A mapped temporary file, new and over an existing file.
    ka::tool::OutputFile::_s_fileSystemTypeNameOverride = "tovra";
    ASSERT_EQ(link(dir + "/mapped"), "");
    EXPECT_EQ(readFile(dir + "/mapped"), image);
    writeFile(dir + "/mapped", std::vector<uint8_t>(3 * image.size(), 0xAA));
    ASSERT_EQ(link(dir + "/mapped"), "");
    EXPECT_EQ(readFile(dir + "/mapped"), image);

    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"existing", "link", "mapped", "plain"}));
}

TEST_F(WriterFile, NewFilesTakeTheirModeLessTheMask) {
    const mode_t saved = ::umask(022);
    ASSERT_EQ(link(dir + "/program"), "");
    ASSERT_EQ(link(dir + "/object.o", NULL, {"-r"}), "");
    for (const char* mapped : {static_cast<const char*>(NULL), "tovra"}) {
        ka::tool::OutputFile::_s_fileSystemTypeNameOverride = mapped;
        ASSERT_EQ(link(dir + (mapped ? "/mapped_program" : "/plain_program")), "");
    }
    ::umask(saved);
    struct stat st;
    for (const char* name : {"/program", "/plain_program", "/mapped_program"}) {
        ASSERT_EQ(::stat((dir + name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u) << name;
    }
    ASSERT_EQ(::stat((dir + "/object.o").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(WriterFile, FailuresToCreateOrWriteTheFile) {
    EXPECT_EQ(link(dir + "/missing/out"), "can't open output file for writing: " + dir + "/missing/out, errno=2");

    // A file-size limit below the image's size: the mapped file cannot be
    // given its length, and the plain file cannot be written. Neither leaves
    // a partial file, and an existing output stays as it was.
    struct sigaction ignore = {}, saved = {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &saved);
    struct rlimit limit;
    ::getrlimit(RLIMIT_FSIZE, &limit);
    const struct rlimit small = {1024, limit.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
    writeFile(dir + "/kept", {'k', 'e', 'p', 't'});
    const std::string plainFailure = link(dir + "/kept");
    ka::tool::OutputFile::_s_fileSystemTypeNameOverride = "tovra";
    const std::string mappedFailure = link(dir + "/mapped");
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::sigaction(SIGXFSZ, &saved, NULL);

    EXPECT_EQ(plainFailure, "can't write to output file: " + dir + "/kept, errno=27");
    EXPECT_EQ(readFile(dir + "/kept"), (std::vector<uint8_t>{'k', 'e', 'p', 't'}));
    EXPECT_EQ(mappedFailure.rfind("can't create buffer of ", 0), 0u) << mappedFailure;
    EXPECT_EQ(listDir(dir), (std::vector<std::string>{"kept"}));
}

TEST_F(WriterFile, ExistingOutputThatCannotBeWritten) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "every file is writable for the superuser";
    writeFile(dir + "/readonly", {'r'});
    ::chmod((dir + "/readonly").c_str(), 0444);
    EXPECT_EQ(link(dir + "/readonly"), "can't write output file: " + dir + "/readonly");
    EXPECT_EQ(readFile(dir + "/readonly"), (std::vector<uint8_t>{'r'}));
}

} // namespace
