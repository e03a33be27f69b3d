// The linker's entry point and its statistics report.
#ifndef KA_DRIVER_H
#define KA_DRIVER_H

#include <cstdint>

// Runs one link; returns the process exit status.
int linkerMain(int argc, const char* argv[]);

class Options;

// The exit status of a link that succeeded: 1, after saying so, when
// -fatal_warnings was given and a warning was issued; else 0.
int warningsExitStatus(const Options& options);

// The monotonic tick counter (nanoseconds) and its rate.
uint64_t currentTicks();
uint64_t ticksPerSecond();

// One timing line of the -print_statistics report, on standard error.
void printTime(const char* label, uint64_t partTime, uint64_t totalTime);

// The decimal digits of `in` with a comma before each group of three; `out`
// must hold at least 27 bytes.
void commatize(uint64_t in, char* out);

// Virtual-memory counters of the process; all zero when unavailable.
struct VMStatistics {
    uint32_t pageins;
    uint32_t pageouts;
    uint32_t faults;
};
void getVMInfo(VMStatistics& info);

#endif
