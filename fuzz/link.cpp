// Whole links of one object: the input is linked by the driver of the `ka`
// program (linkerMain), through the resolver, every pass and the writer, into
// a scratch directory. Each target makes one kind of output
// (KA_FUZZ_LINK):
//   staticExecutable  -static, with the system library's declarations as an
//                     object (basal_<arch>.o), so that the C names resolve;
//   pie               a position-independent main executable against the
//                     system library (libBasal.dylib), -undefined dynamic_lookup;
//   dylib             a dylib against the system library, -undefined dynamic_lookup;
//   relocatable       -r.
// The executables also take an object with a weak _main (fuzz_entry_<arch>.o),
// their entry point unless the input defines its own. No -arch is given: the
// linker takes the architecture of the input, and the companions are those of
// the input's cputype (x86_64 for anything else), so that i386 and armv7
// objects link too.
//
// What counts as a finding, besides the sanitizers' reports:
// - a failed internal check (LinkDiagnostics.cpp), or an internal error (the
//   linker's own fault, whatever the input: InternalErrorFinding.cpp);
// - an image written with status 0 that imagelint's checks refuse (not for
//   -r output, which imagelint does not take);
// - a failed link that leaves its output file, or anything else left in the
//   scratch directory.
// Any other failure thrown as text is the normal end of a link of a damaged
// input.
//
// Each run is a link of its own, as in a new process: the input-file manager
// starts no worker thread (it parses each input on the calling thread, and no
// thread outlives the run), the warning count starts at zero, and what a link
// records process-wide (the snapshot, the segment names seen, the numbering of
// anonymous symbols) is released or started afresh by the link itself. The
// input, its companions and the output live in one scratch directory, reused
// by every run and removed at exit; every mapping of its files is released
// after each run. libLTO is not loaded (fuzz/CMakeLists.txt), so no bitcode
// file is ever kept between links.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <set>

#include "Driver.h"
#include "FuzzSupport.h"
#include "InputFiles.h"

// imagelint's checks, for the images the links write.
#define main imagelintMain
#include "../src/other/imagelint.cpp"
#undef main

namespace kafuzz_link {

using kafuzz::finding;

enum class Kind { staticExecutable, pie, dylib, relocatable };
constexpr Kind kKind = Kind::KA_FUZZ_LINK;

struct Arch {
    int32_t cpuType;
    const char* name;
    const char* versionOption;
    const char* version;
};
// The first is the default.
const Arch kArchs[] = {
    {0x01000007, "x86_64", "-tarnos_version_min", "10.8"},
    {7, "i386", "-tarnos_version_min", "10.8"},
    {12, "armv7", "-pell_version_min", "6.0"},
};

// The companions of the input's architecture: that of a little-endian Mach-O
// header's cputype, else the first.
const Arch& archOf(const uint8_t* data, size_t size) {
    if (size >= 8) {
        const uint32_t magic = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                               uint32_t(data[3]) << 24;
        const int32_t cpuType = int32_t(uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
                                        uint32_t(data[7]) << 24);
        if (magic == 0xfeedface || magic == 0xfeedfacf)
            for (const Arch& a : kArchs)
                if (a.cpuType == cpuType)
                    return a;
    }
    return kArchs[0];
}

kafuzz::InputPath& input() {
    static kafuzz::InputPath path;
    return path;
}

// The scratch directory: beside the input file and named after it, so that
// the input's unmapAll releases the mappings of its files too.
class Scratch {
public:
    Scratch() : _dir(input().path().substr(0, input().path().size() - 4) + ".link") {
        removeStale();
        removeAll(_dir);
        if (::mkdir(_dir.c_str(), 0700) != 0)
            finding("cannot make the scratch directory " + _dir);
        for (const Arch& a : kArchs) {
            copy(std::string("fuzz_entry_") + a.name + ".o");
            copy(std::string("basal_") + a.name + ".o");
            copy(std::string("basal/") + a.name + "/libBasal.dylib", std::string(a.name) + "-libBasal.dylib");
        }
    }
    ~Scratch() { removeAll(_dir); }

    std::string path(const std::string& name) const { return _dir + "/" + name; }

    // The names in the directory that are not companions.
    std::vector<std::string> others() const {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(_dir.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != ".." && _companions.count(name) == 0)
                    names.push_back(name);
            }
            ::closedir(d);
        }
        return names;
    }

private:
    void copy(const std::string& from, std::string to = "") {
        if (to.empty())
            to = from;
        std::ifstream in(std::string(KA_TEST_INPUTS_DIR) + "/" + from, std::ios::binary);
        std::ofstream out(path(to), std::ios::binary | std::ios::trunc);
        if (!in || !(out << in.rdbuf()))
            finding("cannot copy the test input " + from + " (build the test inputs first)");
        _companions.insert(to);
    }

    // The directory and the files in it (it holds no directory).
    static void removeAll(const std::string& dir) {
        if (DIR* d = ::opendir(dir.c_str())) {
            while (const dirent* e = ::readdir(d))
                if (e->d_name[0] != '.')
                    ::unlink((dir + "/" + e->d_name).c_str());
            ::closedir(d);
        }
        ::rmdir(dir.c_str());
    }

    // The scratch directories and input files of fuzzing processes that
    // ended without removing theirs (a finding ends a process at once).
    void removeStale() const {
        const std::string parent = _dir.substr(0, _dir.rfind('/'));
        DIR* d = ::opendir(parent.c_str());
        if (d == nullptr)
            return;
        std::vector<std::string> stale;
        while (const dirent* e = ::readdir(d)) {
            int pid = 0;
            int end = 0;
            if (std::sscanf(e->d_name, "ka-fuzz-%d.%n", &pid, &end) == 1 &&
                (std::strcmp(e->d_name + end, "link") == 0 || std::strcmp(e->d_name + end, "bin") == 0) &&
                pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH)
                stale.push_back(parent + "/" + e->d_name);
        }
        ::closedir(d);
        for (const std::string& s : stale) {
            removeAll(s);
            ::unlink(s.c_str());
        }
    }

    std::string _dir;
    std::set<std::string> _companions;
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

} // namespace kafuzz_link

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ka::tool::InputFiles::setThreadStartLimitForTesting(0);
    kafuzz_link::scratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kafuzz_link;
    const Arch& arch = archOf(data, size);
    const std::string in = input().write(data, size);
    const std::string out = scratch().path("out");
    const std::string entry = scratch().path(std::string("fuzz_entry_") + arch.name + ".o");
    const std::string basal = scratch().path(std::string(arch.name) + "-libBasal.dylib");
    std::vector<std::string> args = {"ka", arch.versionOption, arch.version, "-o", out};
    switch (kKind) {
    case Kind::staticExecutable:
        args.insert(args.end(), {"-static", "-e", "_main", in, entry,
                                 scratch().path(std::string("basal_") + arch.name + ".o")});
        break;
    case Kind::pie:
        args.insert(args.end(), {"-execute", "-pie", "-e", "_main", "-undefined", "dynamic_lookup", in, entry, basal});
        break;
    case Kind::dylib:
        args.insert(args.end(), {"-dylib", "-install_name", "/usr/lib/libfuzz.dylib", "-undefined",
                                 "dynamic_lookup", in, basal});
        break;
    case Kind::relocatable:
        args.insert(args.end(), {"-r", in});
        break;
    }
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    argv.push_back(nullptr);

    sWarningsCount = 0;
    const int status = linkerMain(int(args.size()), argv.data());

    const std::vector<std::string> others = scratch().others();
    for (const std::string& name : others)
        if (status != 0 || name != "out")
            finding((status != 0 ? "a failed link left " : "a link left ") + scratch().path(name));
    if (status == 0 && kKind != Kind::relocatable) {
        try {
            checkFile(out.c_str());
        } catch (const char* text) {
            finding(std::string("imagelint refuses an image written with status 0: ") + text);
        }
    }
    ::unlink(out.c_str());
    input().unmapAll();
    return 0;
}
