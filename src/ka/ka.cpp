// The link driver: builds the driver objects, runs the link in its fixed
// order and reports a failure as one line.
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstring>

#include "Diagnostics.h"
#include "Driver.h"
#include "InputFiles.h"
#include "InternalState.h"
#include "Options.h"
#include "OutputFile.h"
#include "Resolver.h"
#include "passes/branch_island.h"
#include "passes/branch_shim.h"
#include "passes/compact_unwind.h"
#include "passes/dtrace.h"
#include "passes/dylibs.h"
#include "passes/got.h"
#include "passes/huge.h"
#include "passes/objc.h"
#include "passes/order.h"
#include "passes/stubs/stubs.h"
#include "passes/tlvp.h"

uint64_t currentTicks() {
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000ULL + uint64_t(now.tv_nsec);
}

uint64_t ticksPerSecond() {
    // The time base of the monotonic counter is 1/1 (nanoseconds).
    static const uint64_t numerator = 1;
    static const uint64_t denominator = 1;
    static const uint64_t perSecond = denominator * 1000000000ULL / numerator;
    return perSecond;
}

void printTime(const char* label, uint64_t partTime, uint64_t totalTime) {
    const uint64_t perSecond = ticksPerSecond();
    // Nothing measurable in total: every part is all of it.
    uint32_t percentTimesTen = (totalTime == 0) ? 1000 : uint32_t(partTime * 1000 / totalTime);
    if (partTime < perSecond) {
        uint32_t milliSecondsTimeTen = uint32_t(partTime * 10000 / perSecond);
        std::fprintf(stderr, "%24s: % 4d.%d milliseconds (% 4d.%d%%)\n", label, int(milliSecondsTimeTen / 10),
                     int(milliSecondsTimeTen % 10), int(percentTimesTen / 10), int(percentTimesTen % 10));
    } else {
        uint32_t secondsTimeTen = uint32_t(partTime * 10 / perSecond);
        std::fprintf(stderr, "%24s: % 4d.%d seconds (% 4d.%d%%)\n", label, int(secondsTimeTen / 10),
                     int(secondsTimeTen % 10), int(percentTimesTen / 10), int(percentTimesTen % 10));
    }
}

void commatize(uint64_t in, char* out) {
    char digits[32];
    int count = std::snprintf(digits, sizeof(digits), "%llu", (unsigned long long)in);
    char* p = out;
    for (int i = 0; i < count; ++i) {
        *p++ = digits[i];
        int remaining = count - 1 - i;
        if (remaining > 0 && remaining % 3 == 0)
            *p++ = ',';
    }
    *p = '\0';
}

void getVMInfo(VMStatistics& info) {
    struct rusage usage;
    if (::getrusage(RUSAGE_SELF, &usage) != 0) {
        std::memset(&info, 0, sizeof(info));
        return;
    }
    info.pageins = uint32_t(usage.ru_inblock);
    info.pageouts = uint32_t(usage.ru_oublock);
    info.faults = uint32_t(usage.ru_minflt + usage.ru_majflt);
}

int warningsExitStatus(const Options& options) {
    if (!options.errorBecauseOfWarnings())
        return 0;
    std::fprintf(stderr, "ka: fatal warning(s) induced error (-fatal_warnings)\n");
    return 1;
}

// Heap growth in large steps. The parser workers allocate from heaps of
// their own, which by default grow one page range at a time with an
// mprotect each (about one per input file); those calls and the main
// thread's page faults contend for the kernel's memory-map lock. A large top
// pad makes each new heap writable at once (untouched pages cost nothing),
// and a fixed mmap threshold with a trim threshold above it keeps large
// vectors in the heaps instead of mapping and unmapping them.
void tuneHeapGrowth() {
    const int mib = 1024 * 1024;
    ::mallopt(M_TOP_PAD, 32 * mib);
    ::mallopt(M_MMAP_THRESHOLD, 32 * mib);
    ::mallopt(M_TRIM_THRESHOLD, 64 * mib);
}

int linkerMain(int argc, const char* argv[]) {
    uint64_t startTime = currentTicks();
    tuneHeapGrowth();
    uint64_t endOptionsTime = 0, endCreateReadersTime = 0, endResolveTime = 0, endBuildTime = 0,
             endPassesTime = 0, endWriteTime = 0;
    VMStatistics vmStart = {0, 0, 0};
    VMStatistics vmEnd = {0, 0, 0};
    // Saved for the failure line; empty while the options are built.
    bool archMultiple = false;
    const char* archName = NULL;
    bool archInferred = false;
    int status = 0;
    try {
        Options options(argc, argv);
        InternalState state(options);
        if (options.printStatistics())
            getVMInfo(vmStart);
        archMultiple = options.archMultiple();
        archName = options.architectureName();
        archInferred = (options.architecture() == 0);

        endOptionsTime = currentTicks();
        ka::tool::InputFiles inputFiles(options, &archName);
        endCreateReadersTime = currentTicks();

        ka::tool::Resolver resolver(options, inputFiles, state);
        resolver.resolve();
        endResolveTime = currentTicks();

        inputFiles.dylibs(state);
        state.sortSections();
        endBuildTime = currentTicks();

        // The passes, in their fixed order. Besides the link's content, the
        // steps before a pass leave it facts that let it skip work; they
        // live in the link state and on its atoms, the only channel between
        // passes. A fact that nobody set is unknown, and unknown means the
        // full walk, never "nothing to do". Built with KA_CHECK_HANDOFFS,
        // a pass that skips work because of a fact checks that the full walk
        // would have found nothing there (passes/handoff_checks.h).
        //
        // fact (where)                            set by                         read by: what it skips
        // --------------------------------------- ------------------------------ --------------------------------
        // fixupsWithoutGOTUse (atom)              object reader, as it makes     got: the atom's fixups
        //                                         the atom's fixups
        // fixupKindsNoted (atom) with             resolver, as it binds the      got, dtrace: the atoms it noted,
        //   notedFixupKinds (state)               atom's fixups                  when no noted kind is a GOT use
        //                                                                        (got) or a DTrace site (dtrace)
        // noProxyReferences (atom)                stubs pass                     dylibs: the atom's fixups
        // hasProxyAtoms (state)                   resolver (known from its       dylibs: the weak-import walk
        //                                         start; true on a proxy)
        // someObjectFileHasThreadLocals (state)   resolver, from the object      tlvp: the whole pass
        //                                         reader's file facts
        // someObjectFileHasUnwindInfo (state)     resolver, from the object      compact_unwind: the walk for
        //                                         reader's file facts            unwind ranges
        //
        // Each relies on the order below: no step between setter and reader
        // adds what the fact denies. Fixup kinds change only in the GOT and
        // TLV passes themselves (to address forms), proxies come only from
        // the resolver, and the passes between stubs and dylibs (huge, got,
        // tlvp) rebind fixups only to atoms of the image; the pointers they
        // make are new atoms, without facts, and so are walked.
        ka::passes::objc::doPass(options, state);
        ka::passes::stubs::doPass(options, state);
        ka::passes::huge::doPass(options, state);
        ka::passes::got::doPass(options, state);
        ka::passes::tlvp::doPass(options, state);
        ka::passes::dylibs::doPass(options, state);
        ka::passes::order::doPass(options, state);
        state.atomsOrderedInSections = true;
        ka::passes::branch_shim::doPass(options, state);
        ka::passes::branch_island::doPass(options, state);
        ka::passes::dtrace::doPass(options, state);
        ka::passes::compact_unwind::doPass(options, state);
        state.sortSections();
        endPassesTime = currentTicks();

        ka::tool::OutputFile out(options);
        out.write(state);
        endWriteTime = currentTicks();

        if (options.printStatistics()) {
            getVMInfo(vmEnd);
            uint64_t totalTime = endWriteTime - startTime;
            printTime("ka total time", totalTime, totalTime);
            printTime(" option parsing time", endOptionsTime - startTime, totalTime);
            printTime(" object file processing", endCreateReadersTime - endOptionsTime, totalTime);
            printTime(" resolve symbols", endResolveTime - endCreateReadersTime, totalTime);
            printTime(" build atom list", endBuildTime - endResolveTime, totalTime);
            printTime(" passess", endPassesTime - endBuildTime, totalTime);
            printTime(" write output", endWriteTime - endPassesTime, totalTime);
            std::fprintf(stderr, "pageins=%u, pageouts=%u, faults=%u\n", vmEnd.pageins - vmStart.pageins,
                         vmEnd.pageouts - vmStart.pageouts, vmEnd.faults - vmStart.faults);
            char temp[40];
            commatize(inputFiles._objectBytes, temp);
            std::fprintf(stderr, "processed %3u object files,  totaling %15s bytes\n", inputFiles._objectCount,
                         temp);
            commatize(inputFiles._archiveBytes, temp);
            std::fprintf(stderr, "processed %3u archive files, totaling %15s bytes\n", inputFiles._archiveCount,
                         temp);
            std::fprintf(stderr, "processed %3u dylib files\n", inputFiles._dylibCount);
            commatize(out.fileSize(), temp);
            std::fprintf(stderr, "wrote output file            totaling %15s bytes\n", temp);
        }

        status = warningsExitStatus(options);
    } catch (const char* msg) {
        if (archInferred)
            std::fprintf(stderr, "ka: %s for inferred architecture %s\n", msg, archName);
        else if (archMultiple)
            std::fprintf(stderr, "ka: %s for architecture %s\n", msg, archName);
        else
            std::fprintf(stderr, "ka: %s\n", msg);
        return 1;
    }
    return status;
}
