// Stress test of the input-file manager, built with ThreadSanitizer: hundreds
// of small inputs are parsed on worker threads, over and over, with and
// without the pipeline FIFO (fed in a shuffled order), with a limited number
// of threads and with none, and with a failing input; every time the files
// must reach the consumer in command-line order.
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "InputFiles.h"
#include "Options.h"
#include "TestFiles.h"

namespace {

int sFailures = 0;

void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++sFailures;
    }
}

using katest::readWholeFile;

class Recorder : public ka::File::AtomHandler {
public:
    void doFile(const ka::File& f) override { files.push_back(f.path()); }
    void doAtom(const ka::Atom&) override { ++atoms; }
    std::vector<std::string> files;
    size_t atoms = 0;
};

struct Run {
    bool fifo;
    int threadLimit; // threads that may be started (the FIFO reader counts); -1: no limit
    bool failing;    // the last list entry is too small to be read
};

} // namespace

int main() {
    // A link that fails stops reading its pipe while the feeding thread may
    // still write to it: that write must fail, not end the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    char dirTemplate[] = "/tmp/ka-stress-XXXXXX";
    if (mkdtemp(dirTemplate) == nullptr)
        return 1;
    const std::string dir = dirTemplate;
    const std::string inputs = KA_TEST_INPUTS_DIR;

    // Objects of two sizes, archives, universal files, dylibs and text files, so that
    // the parses take different times.
    const std::vector<std::string> kinds = {
        readWholeFile(inputs + "/inputs_a_x86_64.o"),
        readWholeFile(inputs + "/inputs_b_x86_64.o"),
        readWholeFile(inputs + "/inputs_lib.a"),
        std::string(64, 'T'),
        readWholeFile(inputs + "/inputs_fat_mk.o"),
        readWholeFile(inputs + "/inputs_dyl_dep.dylib"),
    };
    const int count = 400;
    std::vector<std::string> paths;
    std::string list;
    for (int i = 0; i < count; ++i) {
        std::string p = dir + "/in" + std::to_string(i);
        std::ofstream(p, std::ios::binary) << kinds[size_t(i * 7) % kinds.size()];
        paths.push_back(p);
        list += p + "\n";
    }
    const std::string small = dir + "/small";
    std::ofstream(small) << "tiny";
    std::ofstream(dir + "/list") << list;
    std::ofstream(dir + "/list_failing") << list << small << "\n";

    std::vector<std::string> expected; // filled by the first complete run
    std::mt19937 random(12345);
    const Run runs[] = {{false, -1, false}, {true, -1, false}, {false, 2, false}, {true, 2, false},
                        {false, 0, false},  {true, 1, false},  {false, -1, true}, {true, -1, true},
                        {true, 0, false}};
    int fifoCount = 0;
    // Mappings of inputs are never released: the rounds stay well below the
    // system's limit on the number of mappings of one process.
    for (int round = 0; round < 8; ++round) {
        for (const Run& run : runs) {
            const std::string listPath = dir + (run.failing ? "/list_failing" : "/list");
            std::vector<std::string> args = {"ka", "-arch", "x86_64", "-Z", "-o", dir + "/a.out",
                                             "-no_arch_warnings", "-all_load", "-filelist", listPath};
            std::vector<const char*> argv;
            for (const std::string& a : args)
                argv.push_back(a.c_str());
            // A new FIFO each time, so that no writer of an earlier link is left on it.
            const std::string fifo = dir + "/fifo" + std::to_string(fifoCount++);
            if (run.fifo) {
                mkfifo(fifo.c_str(), 0600);
                setenv("KA_PIPELINE_FIFO", fifo.c_str(), 1);
            }
            ka::tool::InputFiles::setThreadStartLimitForTesting(run.threadLimit);
            std::string failure;
            Recorder r;
            try {
                Options opts(int(argv.size()), argv.data());
                unsetenv("KA_PIPELINE_FIFO");
                const char* archName = nullptr;
                ka::tool::InputFiles files(opts, &archName);
                if (run.fifo && run.threadLimit != 0) {
                    std::vector<std::string> order = paths;
                    if (run.failing)
                        order.push_back(small);
                    std::shuffle(order.begin(), order.end(), random);
                    std::thread([fifo, order] {
                        std::ofstream out(fifo);
                        for (const std::string& p : order)
                            out << p << "\n" << std::flush;
                    }).detach();
                }
                files.forEachInitialAtom(r);
            } catch (const char* msg) {
                failure = msg;
            }
            unsetenv("KA_PIPELINE_FIFO");
            const std::string what = "round " + std::to_string(round) + (run.fifo ? " fifo" : "") + " threads " +
                                     std::to_string(run.threadLimit) + (run.failing ? " failing" : "");
            if (run.fifo && run.threadLimit == 0) {
                check(failure == "pipelined linking error - could not start the thread that reads the pipe",
                      what + ": failure '" + failure + "'");
                continue;
            }
            if (run.failing) {
                check(failure == "file too small", what + ": failure '" + failure + "'");
                continue;
            }
            check(failure.empty(), what + ": failure '" + failure + "'");
            if (expected.empty())
                expected = r.files;
            check(r.files == expected, what + ": files reached the consumer in another order");
            check(std::is_sorted(r.files.begin(), r.files.end(),
                                 [&](const std::string& a, const std::string& b) {
                                     auto pos = [&](const std::string& p) {
                                         return std::find(paths.begin(), paths.end(), p.substr(0, p.find('('))) -
                                                paths.begin();
                                     };
                                     return pos(a) < pos(b);
                                 }),
                  what + ": files out of command-line order");
        }
    }
    std::printf("%zu files per link reached the consumer in command-line order\n", expected.size());
    std::string cmd = "rm -rf '" + dir + "'";
    (void)std::system(cmd.c_str());
    return sFailures == 0 ? 0 : 1;
}
