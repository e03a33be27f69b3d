// Settings derived from the output kind, the architecture and the minimum OS
// version, and the checks of option combinations that end the configuration.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "MachOConstants.hpp"
#include "Diagnostics.h"
#include "Options.h"

namespace {

// Only presence counts: a variable set to the empty string is set too, so "KA_FORCE_NO_PREBIND="
// turns prebinding off just as a value would.
bool isSet(const char* name) { return std::getenv(name) != NULL; }

bool startsWith(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

bool endsWith(const char* s, const char* suffix) {
    size_t sLen = std::strlen(s);
    // The lengths are compared before the tail is indexed, because sLen - suffixLen is unsigned
    // and would wrap for a name shorter than the suffix. A name equal to the suffix matches.
    size_t suffixLen = std::strlen(suffix);
    return sLen >= suffixLen && std::strcmp(&s[sLen - suffixLen], suffix) == 0;
}

// The target OS's kernel release text, or NULL when the query fails. This
// host does not run the target OS, so there is no release to report.
const char* targetKernelRelease() { return NULL; }

// The last run of digits and dots in an SDK path that ends in a digit, such
// as "10.7" in ".../SDK10.7.sdk"; empty when the run is shorter than 2.
std::string sdkPathVersionRun(const char* path) {
    size_t length = std::strlen(path);
    if (length == 0)
        return "";
    size_t digit = length - 1;
    // Scans back from the end to the last digit, so an extension such as ".sdk" and its dot are
    // passed over. The index stops at 0 instead of wrapping, which is why the character it stopped
    // on is tested again below.
    while (digit > 0 && !std::isdigit((unsigned char)path[digit]))
        --digit;
    if (!std::isdigit((unsigned char)path[digit]) || digit == 0)
        return "";
    // The digit is not at index 0 here, so the subtraction cannot wrap. For "/SDK10.7.sdk" the
    // digit is the "7" at index 7 and stop walks back to the "K" at index 3, which gives a run of
    // 4 characters, "10.7". For "/SDK7.sdk" the run is only "7", too short to be taken as a
    // version.
    size_t stop = digit - 1;
    while (stop > 0 && (std::isdigit((unsigned char)path[stop]) || path[stop] == '.'))
        --stop;
    size_t runLength = digit - stop;
    if (runLength < 2)
        return "";
    return std::string(&path[stop + 1], runLength);
}

// The first pair, in the order given, that lies on a cycle of the graph
// whose edges go from each pair's real name to its alias (a name its own
// alias included): the pairs whose names share a strongly connected
// component. Tarjan's algorithm, with an explicit stack, linear in the pairs.
const Options::AliasPair* firstAliasOnCycle(const std::vector<Options::AliasPair>& pairs) {
    if (pairs.empty())
        return NULL;
    std::unordered_map<std::string_view, uint32_t> ids;
    // The map's size is read before the insertion, so new names get 0, 1, 2 and so on, and a name
    // seen before keeps its number. Names are compared by text, not by pointer. The keys are views
    // of the strings of the pairs, which must outlive the map.
    auto idOf = [&ids](const char* name) { return ids.emplace(name, uint32_t(ids.size())).first->second; };
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    edges.reserve(pairs.size());
    for (const Options::AliasPair& pair : pairs) {
        const uint32_t from = idOf(pair.realName);
        const uint32_t to = idOf(pair.alias);
        // An edge is added for each pair, repeated ones included, so edges[i] stays the edge of
        // pairs[i]. The last loop relies on this to get from an edge back to its pair.
        edges.emplace_back(from, to);
    }

    // The edges leaving each name: targets[first[n] .. first[n + 1]).
    const size_t count = ids.size();
    // Counts go one place to the right so that a running sum turns them into start positions. With
    // the edges 0->1, 0->2 and 1->2, the counts are {0, 2, 1, 0} and the sums {0, 2, 3, 3}: name 0
    // owns targets 0 and 1, name 1 owns target 2, and name 2 owns none.
    std::vector<uint32_t> first(count + 1, 0), targets(edges.size());
    for (const auto& edge : edges)
        ++first[edge.first + 1];
    for (size_t n = 0; n < count; ++n)
        first[n + 1] += first[n];
    // A separate write cursor for each name. Filling targets moves the cursors, while first must
    // stay as it is, since the search below takes both the start and the end of each range from
    // it.
    std::vector<uint32_t> next(first.begin(), first.end() - 1);
    for (const auto& edge : edges)
        targets[next[edge.first]++] = edge.second;

    const uint32_t none = UINT32_MAX;
    // index is the order of the visit and low the smallest index a name is known to reach among
    // the open names. A visited name whose component is still none is on the open stack, so no
    // separate flag for that is kept.
    std::vector<uint32_t> index(count, none), low(count, 0), component(count, none);
    std::vector<uint32_t> open;                       // visited names not yet in a component
    std::vector<std::pair<uint32_t, uint32_t>> calls; // a name and its next edge
    uint32_t visited = 0, components = 0;
    // One search reaches only the names that can be reached from its root, so each name not yet
    // visited starts another. The numbering of visits and components runs on across the searches.
    for (uint32_t root = 0; root < count; ++root) {
        if (index[root] != none)
            continue;
        index[root] = low[root] = visited++;
        open.push_back(root);
        calls.emplace_back(root, first[root]);
        while (!calls.empty()) {
            // The name is copied out, not referred to, because the emplace_back below can move the
            // storage of calls. For the same reason the edge position is advanced before a target
            // is pushed: when the search returns to this name it goes on with the following edge.
            const uint32_t name = calls.back().first;
            if (calls.back().second < first[name + 1]) {
                const uint32_t target = targets[calls.back().second++];
                if (index[target] == none) {
                    index[target] = low[target] = visited++;
                    open.push_back(target);
                    calls.emplace_back(target, first[target]);
                } else if (component[target] == none) {
                    // The target is still open, so it can reach this name and both belong to one
                    // component. A target whose component is already settled is passed over: it
                    // cannot lead back here, and taking its index would join components that are
                    // separate.
                    low[name] = std::min(low[name], index[target]);
                }
                continue;
            }
            // All edges of the name are done. It is popped first so that the back of calls is the
            // name it was reached from, which then inherits its low value. This stands in for the
            // return from a recursive call, so a long chain of aliases does not use up the machine
            // stack.
            calls.pop_back();
            if (!calls.empty())
                low[calls.back().first] = std::min(low[calls.back().first], low[name]);
            // The name reaches nothing visited earlier that is still open, so it and whatever lies
            // above it on the open stack form one component. For a->b and b->a, b gets low 0 from
            // a; a then ends with low 0 equal to its index 0, and both are popped into one
            // component.
            if (low[name] == index[name]) {
                uint32_t member;
                do {
                    member = open.back();
                    open.pop_back();
                    component[member] = components;
                } while (member != name);
                ++components;
            }
        }
    }

    for (size_t i = 0; i < pairs.size(); ++i) {
        // An edge is on a cycle exactly when both its ends share a component. With a->b, b->c and
        // c->b, the first pair only leads to the cycle and is passed over, and b->c is returned. A
        // name aliased to itself has the same number at both ends and so matches at once.
        if (component[edges[i].first] == component[edges[i].second])
            return &pairs[i];
    }
    return NULL;
}

} // namespace

uint32_t Options::sdkVersionForKernelRelease(const char* release) {
    uint32_t major = parseVersionNumber32(release) >> 16;
    // A major below 4 gives 0, the value that reconfigureDefaults treats as no SDK version. From 4
    // on, each major is one minor version of 10: major 10 gives 0x000A0000 + (6 << 8) =
    // 0x000A0600, which is 10.6. The lower parts of the release are ignored.
    if (major < 4)
        return 0;
    return 0x000A0000 + ((major - 4) << 8);
}

// The order of the steps matters. The minimum OS is settled first because most later defaults
// compare against it, a kernel extension may turn into relocatable output before the later steps
// read the output kind, and prebinding is decided before the split-segment and shared-region
// results that depend on it. Options forced on the command line are read beside the defaults, so
// they must have been parsed already.
void Options::reconfigureDefaults() {
    const bool arm = (_architecture == CPU_TYPE_ARM);
    const bool i386 = (_architecture == CPU_TYPE_I386);
    const bool x86_64 = (_architecture == CPU_TYPE_X86_64);

    // Call-frame labels only in relocatable output; the executable kinds link a main executable.
    if (_outputKind != kObjectFile)
        _noEHLabels = true;
    if (_outputKind == kDynamicExecutable || _outputKind == kStaticExecutable || _outputKind == kPreload)
        _linkingMainExecutable = true;

    // Minimum OS from the deployment variables, else assumed.
    if (_tarnVersionMin == ka::tarnVersionUnset && _pellVersionMin == ka::PellVersionUnset) {
        // The first variable found in this order decides and the rest are not read, so a desktop
        // target wins over the mobile ones. None is looked at when either minimum version was
        // given. Relocatable output and preload images get no assumed version, so theirs can stay
        // unset.
        if (const char* tarn = std::getenv("TARNOS_DEPLOYMENT_TARGET"))
            setTarnOSVersionMin(tarn);
        else if (const char* quill = std::getenv("QUILLOS_DEPLOYMENT_TARGET"))
            setPELLVersionMin(quill);
        else if (const char* pell = std::getenv("PELL_DEPLOYMENT_TARGET"))
            setPELLVersionMin(pell);
        else if (const char* simulator = std::getenv("PELL_SIMULATOR_DEPLOYMENT_TARGET"))
            setPELLVersionMin(simulator);
        else if ((arm || i386 || x86_64) && _outputKind != kObjectFile && _outputKind != kPreload) {
            warning("-tarnos_version_min not specified, assuming 10.6");
            _tarnVersionMin = ka::tarnVersion10_6;
        }
    }

    // Intel targets are at least desktop 10.4.
    if ((i386 || x86_64) && _tarnVersionMin < ka::tarnVersion10_4 && _pellVersionMin == ka::PellVersionUnset)
        _tarnVersionMin = ka::tarnVersion10_4;

    // Function starts and data-in-code: only on request for static executables, preload images and kernel extensions.
    if (_outputKind == kStaticExecutable || _outputKind == kPreload || _outputKind == kKernelExtension) {
        // Here the information is off unless forced on, and in the other branch on unless forced
        // off. The kind tested is still the one asked for: a kernel extension that becomes
        // relocatable output further down has already taken this branch.
        if (_dataInCodeInfoForcedOn)
            _addDataInCodeInfo = true;
        if (_functionStartsForcedOn)
            _addFunctionStarts = true;
    } else {
        if (!_dataInCodeInfoForcedOff)
            _addDataInCodeInfo = true;
        if (!_functionStartsForcedOff)
            _addFunctionStarts = true;
    }

    // Kernel extensions.
    if (_outputKind == kKernelExtension) {
        if ((arm && _pellVersionMin < ka::pellVersion5_0) || i386) {
            // From here on the link is treated as relocatable output, and each later test of the
            // output kind, in checkIllegalOptionCombinations too, sees that instead of a kernel
            // extension.
            _outputKind = kObjectFile;
        } else if (arm) {
            _makeCompressedVornInfo = false;
            _compressedVornInfoForcedOff = true;
            // Text relocations and stubs are alternatives split at the same version: below mobile
            // 6.0 the extension may have text relocations, and from 6.0 on it uses stubs instead.
            _allowTextRelocs = (_pellVersionMin < ka::pellVersion6_0);
            _kextsUseStubs = (_pellVersionMin >= ka::pellVersion6_0);
            _undefinedTreatment = kUndefinedDynamicLookup;
        } else if (x86_64) {
            _makeCompressedVornInfo = false;
            _compressedVornInfoForcedOff = true;
            _allowTextRelocs = true;
            _undefinedTreatment = kUndefinedDynamicLookup;
        }
    }

    // Public dylibs are linked implicitly from desktop 10.4 and mobile 2.0 on.
    if (!minOS(ka::tarnVersion10_4, ka::pellVersion2_0))
        _implicitlyLinkPublicDylibs = false;

    // Prebinding can be turned off from the environment.
    if (isSet("KA_FORCE_NO_PREBIND"))
        _prebind = false;

    // Segment address table.
    if (isSet("KA_FORCE_NO_SEG_ADDR_TABLE")) {
        _segAddrTablePath = NULL;
    } else if (_segAddrTablePath != NULL && _outputKind == kDynamicLibrary) {
        parseSegAddrTable(_segAddrTablePath, installPath());
        // The table had no address under the install path itself, so the libraries known under a
        // versioned file name are looked up again by that name. Each further lookup is made only
        // while the base address is still 0.
        if (_baseAddress == 0) {
            const char* path = installPath();
            if (std::strcmp(path, "/usr/lib/libstdc++.6.dylib") == 0) {
                parseSegAddrTable(_segAddrTablePath, "/usr/lib/libstdc++.6.0.4.dylib");
                if (_baseAddress == 0)
                    parseSegAddrTable(_segAddrTablePath, "/usr/lib/libstdc++.6.0.9.dylib");
            } else if (std::strcmp(path, "/usr/lib/libz.1.dylib") == 0) {
                parseSegAddrTable(_segAddrTablePath, "/usr/lib/libz.1.2.3.dylib");
            } else if (std::strcmp(path, "/usr/lib/libutil.dylib") == 0) {
                parseSegAddrTable(_segAddrTablePath, "/usr/lib/libutil1.0.dylib");
            }
        }
    }

    // Split segments and the address range.
    if (_splitSegs) {
        // Runs after the segment address table, since the read-write address is an offset from the
        // base address: 256 MB above it on i386 and 128 MB on ARM. An i386 dylib based at
        // 0x20000000 gets its writable segments at 0x30000000.
        if (i386 && _outputKind == kDynamicLibrary) {
            _segsReadWriteAddress = _baseAddress + 0x10000000;
        } else if (arm && _outputKind == kDynamicLibrary) {
            _segsReadWriteAddress = _baseAddress + 0x8000000;
        } else if (i386 || arm) {
            _splitSegs = false;
        } else {
            // Other architectures lose the base address along with the split, even one that was
            // given, whereas i386 and ARM outputs other than dylibs keep theirs.
            _splitSegs = false;
            _baseAddress = 0;
            _segsReadWriteAddress = 0;
        }
    }
    if (i386) {
        _maxAddress = 0xFFFFFFFF;
    } else if (arm) {
        // Dynamic ARM output is limited to addresses below 0x30000000. A base address of
        // 0x30000000 is therefore dropped with a warning for a dylib but kept for a static
        // executable, whose limit is 4 GB.
        if (_outputKind == kDynamicExecutable || _outputKind == kDynamicLibrary || _outputKind == kBundle)
            _maxAddress = 0x2FFFFFFF;
        else
            _maxAddress = 0xFFFFFFFF;
        if (_baseAddress > _maxAddress) {
            warning("ignoring -seg1addr 0x%08llX.  Address out of range.", (unsigned long long)_baseAddress);
            _baseAddress = 0;
        }
    }

    // Prebinding.
    if (_outputKind == kObjectFile) {
        _prebind = false;
    } else if (_prebind) {
        if (arm) {
            _prebind = (_outputKind == kDynamicExecutable || _outputKind == kDynamicLibrary);
        } else if (x86_64) {
            _prebind = false;
        } else if (i386) {
            // The 10.4 case reads _splitSegs, so it has to follow the step above that clears the
            // flag for anything but an i386 or ARM dylib.
            if (_tarnVersionMin == ka::tarnVersion10_4)
                _prebind = (_outputKind == kDynamicLibrary && _splitSegs);
            else if (_tarnVersionMin >= ka::tarnVersion10_5 || _pellVersionMin != ka::PellVersionUnset)
                _prebind = false;
            else
                _prebind = (_outputKind == kDynamicExecutable || _outputKind == kDynamicLibrary);
        }
    }
    // Split segments last only as long as prebinding does. An i386 dylib for 10.5 loses prebinding
    // just above and so its split here too, though the read-write address already computed is left
    // in place.
    if (!_prebind)
        _splitSegs = false;

    // Shared region.
    if (_outputKind == kDynamicLinker) {
        _sharedRegionEligible = true;
    } else if (_outputKind == kDynamicLibrary && minOS(ka::tarnVersion10_5, ka::pellVersion3_1) && !_prebind) {
        const char* path = installPath();
        // The prefixes end in a slash so that only paths inside these directories match;
        // "/usr/libexec/x" does not. Prebinding must be settled by now, as a prebound dylib is not
        // eligible.
        if (startsWith(path, "/usr/lib/") || startsWith(path, "/System/Library/"))
            _sharedRegionEligible = true;
    }

    // Relocatable output that strips every local symbol keeps no debug notes.
    if (_outputKind == kObjectFile && _localSymbolHandling == kStripAllLocals)
        _debugInfoStripping = kDebugInfoNone;

    // Evaluated after the kernel extension step, so it reflects the final output kind. The dynamic
    // linker counts as well, since no other loader prepares it.
    const bool noDynamicLoader = (_outputKind == kStaticExecutable || _outputKind == kObjectFile ||
                                  _outputKind == kDynamicLinker || _outputKind == kPreload ||
                                  _outputKind == kKernelExtension);

    // Compact unwind.
    if (arm || _architecture == 0) {
        _makeCompactUnwind = false;
    } else if ((i386 || x86_64) && (_outputKind == kStaticExecutable || _outputKind == kObjectFile ||
                                     _outputKind == kPreload || _outputKind == kKernelExtension)) {
        // The dynamic linker is not among these kinds, so on Intel it keeps its compact unwind
        // setting although noDynamicLoader covers it.
        _makeCompactUnwind = false;
    }

    // Encryption only for ARM main executables.
    if (!(_outputKind == kDynamicExecutable && arm))
        _makeEncryptable = false;

    // Compressed link-edit information.
    if (noDynamicLoader) {
        // The forced-off flag is set along with the setting, so code that looks only at the flag
        // sees the same decision. This step can only turn compression off: a request for it does
        // not survive a minimum OS that is too old.
        _compressedVornInfoForcedOff = true;
        _makeCompressedVornInfo = false;
    } else if (_compressedVornInfoForcedOff) {
        _makeCompressedVornInfo = false;
    } else if (_makeCompressedVornInfo && !minOS(ka::tarnVersion10_6, ka::pellVersion3_1)) {
        _makeCompressedVornInfo = false;
    }

    // Subtype mismatches are allowed except on ARM.
    if (!arm)
        _allowSubTypeMismatches = true;

    // Zero-fill sections of relocatable output take no room in the file.
    if (_outputKind == kObjectFile)
        _optimizeZeroFill = true;

    // No warnings about common symbols without a dynamic loader.
    if (noDynamicLoader)
        _warnCommons = false;

    // Simplified dylib re-exports from desktop 10.5 and mobile 2.0 on.
    if (minOS(ka::tarnVersion10_5, ka::pellVersion2_0))
        _useSimplifiedDylibReExports = true;

    // Upward dylibs from desktop 10.7 and mobile 4.2 on.
    if (_outputKind == kDynamicLibrary && minOS(ka::tarnVersion10_7, ka::pellVersion4_2))
        _canUseUpwardDylibs = true;

    // Position independence.
    if ((i386 || x86_64) && _outputKind == kDynamicExecutable && _tarnVersionMin >= ka::tarnVersion10_7)
        _positionIndependentExecutable = true;
    if (arm && _outputKind == kDynamicExecutable && _archSupportsThumb2 && _pellVersionMin >= ka::pellVersion4_3)
        _positionIndependentExecutable = true;
    // Applied last so that it overrides both the defaults above and a request for position
    // independence. The slidable setting below is derived from the result and has to come after
    // it.
    if (_noPie)
        _positionIndependentExecutable = false;

    // Whether the output slides.
    switch (_outputKind) {
    case kDynamicExecutable:
    case kStaticExecutable:
        _outputSlidable = _positionIndependentExecutable;
        break;
    case kPreload:
        // A preload image slides only when asked to on the command line, whereas executables
        // follow the final setting, which may come from a default. Dylibs, bundles, the dynamic
        // linker and kernel extensions fall to the default case and slide.
        _outputSlidable = _pieOnCommandLine;
        break;
    case kObjectFile:
        _outputSlidable = false;
        break;
    default:
        _outputSlidable = true;
        break;
    }

    // Thread-local variables from desktop 10.7 on.
    if (_tarnVersionMin >= ka::tarnVersion10_7)
        _supportsThreadLocalVariables = true;

    // Version load command.
    switch (_outputKind) {
    case kDynamicExecutable:
    case kDynamicLibrary:
    case kBundle:
    case kDynamicLinker:
        if (!_versionLoadCommandForcedOff)
            _addVersionLoadCommand = true;
        // Applied after the command has been turned on, so a simulator SDK among any of the SDK
        // paths removes it even when it was not merely a default. The slashes in the pattern make
        // it match a whole directory name.
        if (_addVersionLoadCommand && i386) {
            for (const char* sdk : _sdkPaths)
                if (std::strstr(sdk, "/QuillSimulator.platform/") != NULL)
                    _addVersionLoadCommand = false;
        }
        break;
    case kStaticExecutable:
    case kPreload:
    case kKernelExtension:
        if (_versionLoadCommandForcedOn)
            _addVersionLoadCommand = true;
        break;
    case kObjectFile:
        _addVersionLoadCommand = false;
        break;
    }

    // Re-exported symbols from desktop 10.7 and mobile 4.2 on.
    if (_outputKind == kDynamicLibrary && minOS(ka::tarnVersion10_7, ka::pellVersion4_2))
        _canReExportSymbols = true;

    // No Objective-C category merging without a dynamic loader.
    if (noDynamicLoader)
        _objcCategoryMerging = false;

    // A non-executable heap for i386 main executables, unless -allow_heap_execute.
    if (i386 && _outputKind == kDynamicExecutable && !_allowHeapExecute)
        _nonExecutableHeap = true;

    // Entry point.
    switch (_outputKind) {
    case kStaticExecutable:
    case kDynamicLinker:
    case kPreload:
        _needsThreadLoadCommand = true;
        break;
    case kDynamicExecutable:
        // The tests run from the strongest claim to the weakest: forced on, forced off, an i386
        // target with a mobile minimum version, and then the minimum OS. An entry point command
        // replaces the entry name with "_main", and checkIllegalOptionCombinations later makes
        // that name an initial undefined one, so the choice must be made before it runs.
        if (_entryPointLoadCommandForcedOn) {
            _needsEntryPointLoadCommand = true;
            _entryName = "_main";
        } else if (_entryPointLoadCommandForcedOff) {
            _needsThreadLoadCommand = true;
        } else if (_pellVersionMin != ka::PellVersionUnset && i386) {
            _needsThreadLoadCommand = true;
            _needsEntryPointLoadCommand = false;
        } else if (minOS(ka::tarnVersion10_8, ka::pellVersion6_0)) {
            _needsEntryPointLoadCommand = true;
            _entryName = "_main";
        } else {
            _needsThreadLoadCommand = true;
        }
        break;
    default:
        break;
    }

    // Source version load command.
    switch (_outputKind) {
    case kDynamicExecutable:
    case kStaticExecutable:
    case kDynamicLibrary:
    case kBundle:
    case kDynamicLinker:
    case kKernelExtension:
        // When both are forced, on wins over off. Preload images and relocatable output do not get
        // here, so forcing it on has no effect for them.
        if (_sourceVersionLoadCommandForcedOn)
            _addSourceVersionLoadCommand = true;
        else if (_sourceVersionLoadCommandForcedOff)
            _addSourceVersionLoadCommand = false;
        else
            _addSourceVersionLoadCommand = minOS(ka::tarnVersion10_8, ka::pellVersion6_0);
        break;
    case kObjectFile:
    case kPreload:
        _addSourceVersionLoadCommand = false;
        break;
    }

    // Dependent-library requirement information.
    switch (_outputKind) {
    case kDynamicExecutable:
    case kDynamicLibrary:
    case kBundle:
        if (_dependentDRInfoForcedOn)
            _addDependentDRInfo = true;
        else if (_dependentDRInfoForcedOff)
            _addDependentDRInfo = false;
        else
            _addDependentDRInfo = minOS(ka::tarnVersion10_8, ka::pellVersion6_0);
        break;
    default:
        _addDependentDRInfo = false;
        break;
    }

    // SDK version.
    if (_sdkVersion == 0) {
        // Only the first SDK path is consulted. When it yields no version, or a version of 0, the
        // fallbacks below are tried, and these need a desktop minimum version. If they find
        // nothing either, the SDK version stays 0.
        if (!_sdkPaths.empty()) {
            std::string run = sdkPathVersionRun(_sdkPaths[0]);
            if (!run.empty()) {
                // A run that long cannot be a version number.
                if (run.size() >= 100)
                    throwf("malformed 32-bit x.y.z version number: %s", run.c_str());
                _sdkVersion = parseVersionNumber32(run.c_str());
            }
        }
        if (_sdkVersion == 0 && _tarnVersionMin != ka::tarnVersionUnset) {
            if (isSet("ZR_ProjectName") && isSet("TARNOS_DEPLOYMENT_TARGET")) {
                _sdkVersion = _tarnVersionMin;
            } else if (const char* release = targetKernelRelease()) {
                _sdkVersion = sdkVersionForKernelRelease(release);
            }
        }
    }
}

// Expects the values that reconfigureDefaults settles, such as the output kind, the entry name and
// the encryption setting. It does more than check: it marks re-exported dylibs, fills in the stack
// address and page zero, rewrites the export list and gathers the initial undefined names. The
// first failed check throws and leaves the later steps undone, while a warning lets the link go
// on.
void Options::checkIllegalOptionCombinations() {
    const bool arm = (_architecture == CPU_TYPE_ARM);
    const bool i386 = (_architecture == CPU_TYPE_I386);
    const bool x86_64 = (_architecture == CPU_TYPE_X86_64);
    const bool executable = (_outputKind == kDynamicExecutable || _outputKind == kStaticExecutable);

    // -undefined warning and suppress need a flat namespace.
    if ((_undefinedTreatment == kUndefinedWarning || _undefinedTreatment == kUndefinedSuppress) &&
        _nameSpace == kTwoLevelNameSpace)
        throw "can't use -undefined warning or suppress with -twolevel_namespace";

    // Sub-umbrellas are re-exported.
    for (const char* name : _subUmbrellas) {
        bool found = false;
        for (FileInfo& info : _inputFiles) {
            // Only the file name after the last slash is compared, and in full: "/x/Foo" matches
            // "Foo" but "/x/Foo.dylib" does not. The search ends at the first match, so a second
            // input with the same leaf is not re-exported through this name.
            const char* slash = std::strrchr(info.path, '/');
            const char* leaf = (slash != NULL) ? &slash[1] : info.path;
            if (std::strcmp(leaf, name) == 0) {
                info.reExport = true;
                _snapshot.recordSubUmbrella(info.path);
                found = true;
                break;
            }
        }
        if (!found)
            warning("-sub_umbrella %s does not match a supplied dylib", name);
    }

    // Sub-libraries are re-exported: the leaf up to its first "." is a
    // prefix of the name.
    for (const char* name : _subLibraries) {
        bool found = false;
        for (FileInfo& info : _inputFiles) {
            const char* slash = std::strrchr(info.path, '/');
            const char* leaf = (slash != NULL) ? &slash[1] : info.path;
            const char* dot = std::strchr(leaf, '.');
            // For "/usr/lib/libz.1.dylib" the leaf is "libz.1.dylib" and its first dot is at 4, so
            // only "libz" is compared. A leaf without a dot is compared over its full length.
            size_t baseLength = (dot != NULL) ? size_t(dot - leaf) : std::strlen(leaf);
            if (std::strncmp(leaf, name, baseLength) == 0) {
                info.reExport = true;
                _snapshot.recordSubLibrary(info.path);
                found = true;
                break;
            }
        }
        if (!found)
            warning("-sub_library %s does not match a supplied dylib", name);
    }

    // A namespace other than two-level links flat.
    if (_nameSpace != kTwoLevelNameSpace)
        _linkingFlatNamespace = true;

    // Stack address.
    if (_stackAddr != 0) {
        if ((i386 || arm) && _stackAddr > 0xFFFFFFFF)
            throw "-stack_addr must be < 4G for 32-bit processes";
        if ((_stackAddr & 4095) != 0)
            throw "-stack_addr must be multiples of 4K";
        if (_stackSize == 0)
            throw "-stack_addr must be used with -stack_size";
    }

    // Stack size.
    if (_stackSize != 0) {
        if (arm) {
            if (_stackSize > 0x2F000000)
                throw "-stack_size must be < 752MB";
            // The default address is filled in before the checks that follow, so the size is
            // compared with the address really used even when only -stack_size was given.
            if (_stackAddr == 0)
                _stackAddr = 0x2F000000;
            if (_stackAddr > 0x30000000)
                throw "-stack_addr must be < 0x30000000 for arm";
        } else if (x86_64) {
            if (_stackAddr == 0)
                _stackAddr = 0x00007FFF5C000000ULL;
        } else if (i386) {
            if (_stackSize > 0xFFFFFFFF)
                throw "-stack_size must be < 4G for 32-bit processes";
            if (_stackAddr == 0)
                _stackAddr = 0xC0000000;
            // The stack extends down from its address. From the default 0xC0000000, a size of
            // 0x10000000 ends at 0xB0000000 and passes quietly, while one page more ends at
            // 0xAFFFF000 and gives the warning. A size above the address wraps the difference, but
            // the comparison below then throws.
            if (_stackAddr > 0xB0000000 && (_stackAddr - _stackSize) <= 0xAFFFFFFF)
                warning("custom stack placement overlaps and will disable shared region");
        }
        if (!executable)
            throw "-stack_size option can only be used when linking a main executable";
        // Keeps the bottom of the stack from falling below address 0. A size equal to the address
        // is accepted, as the bottom is then exactly 0.
        if (_stackSize > _stackAddr)
            throwf("-stack_size (0x%08llX) must be smaller than -stack_addr (0x%08llX)",
                   (unsigned long long)_stackSize, (unsigned long long)_stackAddr);
    }

    // The encrypted range starts and ends on 4K pages, and the layout places
    // it on whole units of the segment alignment.
    if (_makeEncryptable && _segmentAlignment < 4096)
        throwf("-segalign 0x%llX is too small for an encrypted executable, whose encrypted range starts on a 4K "
               "page: use -segalign 0x1000 or more, or -no_encryption",
               (unsigned long long)_segmentAlignment);

    // -allow_stack_execute is for main executables.
    if (_allowStackExecute && !executable)
        throw "-allow_stack_execute option can only be used when linking a main executable";

    // -allow_heap_execute is for i386 main executables.
    if (_allowHeapExecute) {
        if (!i386)
            throw "-allow_heap_execute option can only be used when linking for i386";
        if (_outputKind != kDynamicExecutable)
            throw "-allow_heap_execute option can only be used when linking a main executable";
    }

    // Options that only some output kinds take.
    if (_clientName != NULL && _outputKind != kDynamicExecutable && _outputKind != kBundle)
        throw "-client_name can only be used with -bundle";
    if (_initFunctionName != NULL && _outputKind != kDynamicLibrary)
        throw "-init can only be used with -dynamiclib";
    if (_bundleLoader != NULL && _outputKind != kBundle)
        throw "-bundle_loader can only be used with -bundle";
    if (_dtraceScriptName != NULL && _outputKind == kObjectFile)
        throw "-dtrace can only be used when creating final linked images";
    if (_makeTentativeDefinitionsReal && _outputKind != kObjectFile)
        throw "-d can only be used with -r";
    if (_rootSafe && _outputKind == kObjectFile)
        throw "-root_safe cannot be used with -r";
    if (_setuidSafe && _outputKind == kObjectFile)
        throw "-setuid_safe cannot be used with -r";

    // The export list, rewritten for the Objective-C runtime in use. The
    // exact names are visited in name order.
    const bool objc2 = arm || x86_64 || (i386 && _objcAbiVersion2);
    // The names are copied and sorted by text so that the warnings and the order of the initial
    // undefined names do not depend on the order of the set. The copy also leaves the set
    // untouched until the loop is done.
    std::vector<const char*> names(_exportedSymbols.regular().begin(), _exportedSymbols.regular().end());
    std::sort(names.begin(), names.end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    std::vector<const char*> setAside;
    for (const char* name : names) {
        if (endsWith(name, ".eh") || startsWith(name, ".objc_category_name_")) {
            warning("ignoring %s in export list", name);
        } else if (i386 && !_objcAbiVersion2 && startsWith(name, "_OBJC_CLASS_$")) {
            warning("ignoring Objc2 Class symbol %s in i386 export list", name);
            _removedExports.insert(name);
        } else if (objc2 && startsWith(name, ".objc_class_name_")) {
            _removedExports.insert(name);
            // The prefix ".objc_class_name_" is 17 characters long, so name[17] starts the class
            // name. For ".objc_class_name_Foo" the single old name is replaced by two,
            // "_OBJC_CLASS_$_Foo" and "_OBJC_METACLASS_$_Foo", which join the export list after
            // the loop.
            setAside.push_back(formatNew("_OBJC_CLASS_$_%s", &name[17]));
            setAside.push_back(formatNew("_OBJC_METACLASS_$_%s", &name[17]));
        } else {
            _initialUndefines.push_back(name);
        }
    }
    _exportedSymbols.remove(_removedExports);
    for (const char* name : setAside) {
        _exportedSymbols.insert(name);
        _initialUndefines.push_back(name);
    }

    // Further initial undefined names.
    std::vector<const char*> reExported(_reExportedSymbols.regular().begin(), _reExportedSymbols.regular().end());
    std::sort(reExported.begin(), reExported.end(),
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    for (const char* name : reExported)
        _initialUndefines.push_back(name);
    if (_initFunctionName != NULL)
        _initialUndefines.push_back(_initFunctionName);
    // These are the kinds for which reconfigureDefaults asks for a thread or entry point command,
    // so each of them needs a definition of the entry name. The other kinds have no entry and must
    // not fail over a missing one.
    if (_outputKind == kDynamicExecutable || _outputKind == kStaticExecutable || _outputKind == kDynamicLinker ||
        _outputKind == kPreload)
        _initialUndefines.push_back(_entryName);
    for (const AliasPair& pair : _cmdLineAliases)
        _initialUndefines.push_back(pair.realName);

    // Sections of the command line.
    for (const ExtraSection& extra : _extraSections) {
        if (segmentHoldsNoSections(extra.segmentName))
            throwf("section %s,%s from the command line cannot be placed in segment %s, which holds no sections",
                   extra.segmentName, extra.sectionName, extra.segmentName);
    }

    // Each alias is made again for the pairs whose real name it has, so a
    // pair whose alias leads back to its real name would never end.
    if (const AliasPair* pair = firstAliasOnCycle(_cmdLineAliases))
        throwf("alias %s -> %s leads back to itself", pair->realName, pair->alias);

    // Custom segment addresses.
    if (!_customSegmentAddresses.empty()) {
        // UINT64_MAX means that no page zero size was given, and 0 that there is to be no page
        // zero. With a size of 0x1000, a segment at 0x800 is refused and one at 0x1000 is
        // accepted, since page zero ends just before it.
        if (_pageZeroSize != UINT64_MAX) {
            for (const SegmentStart& entry : _customSegmentAddresses)
                if (entry.address < _pageZeroSize)
                    throwf("-segaddr %s 0x%llX conflicts with -pagezero_size", entry.name,
                           (unsigned long long)entry.address);
        }
        // Compares each entry with all others by start address alone, so overlapping ranges are
        // not looked for here. An address of 0 takes the place of page zero, so the size becomes
        // 0; a nonzero size that was given has already thrown above.
        for (size_t i = 0; i < _customSegmentAddresses.size(); ++i) {
            const SegmentStart& entry = _customSegmentAddresses[i];
            for (size_t j = 0; j < _customSegmentAddresses.size(); ++j)
                if (j != i && _customSegmentAddresses[j].address == entry.address)
                    throwf("duplicate -segaddr addresses for %s and %s", entry.name, _customSegmentAddresses[j].name);
            if (entry.address == 0)
                _pageZeroSize = 0;
        }
    }

    // Page zero.
    if (_pageZeroSize == UINT64_MAX) {
        // Comes after the custom addresses, so that a segment at 0 has turned page zero off before
        // a default is filled in. The default, 4 GB on x86_64 and 4 KB elsewhere, is set for each
        // output kind. Because the other test is an else branch, a dylib fails only when a nonzero
        // size was explicitly given.
        _pageZeroSize = x86_64 ? 0x100000000ULL : 0x1000;
    } else if (_pageZeroSize != 0 && !executable) {
        throw "-pagezero_size option can only be used when linking a main executable";
    }

    // A main executable placed at a base address keeps its page zero at 0.
    if (_outputKind == kDynamicExecutable && _baseAddress != 0 && _pageZeroSize != 0)
        _customSegmentAddresses.push_back(SegmentStart{"__PAGEZERO", 0});

    // -r and -dead_strip exclude each other.
    if (_deadStrip && _outputKind == kObjectFile)
        throw "-r and -dead_strip cannot be used together";

    // -rpath needs desktop 10.5 or mobile 2.0 and a dynamic final image.
    if (!_rpaths.empty()) {
        if (!minOS(ka::tarnVersion10_5, ka::pellVersion2_0))
            throw "-rpath can only be used when targeting Tarn OS 10.5 or later";
        if (_outputKind == kStaticExecutable || _outputKind == kObjectFile || _outputKind == kDynamicLinker ||
            _outputKind == kPreload || _outputKind == kKernelExtension)
            throw "-rpath can only be used when creating a dynamic final linked image";
    }

    // -pie is for main executables.
    if (_positionIndependentExecutable) {
        // The defaults of reconfigureDefaults set this flag only for dynamic executables on newer
        // systems, so the other kinds get here through a request. Dylibs and bundles merely lose
        // the flag, as they slide anyway, while static executables and preload images keep it
        // without a version check.
        switch (_outputKind) {
        case kObjectFile:
        case kDynamicLinker:
        case kKernelExtension:
            throw "-pie can only be used when linking a main executable";
        case kDynamicLibrary:
        case kBundle:
            warning("-pie being ignored. It is only used when linking a main executable");
            _positionIndependentExecutable = false;
            break;
        case kDynamicExecutable:
            if (!minOS(ka::tarnVersion10_5, ka::pellVersion4_2)) {
                // The minimum OS is too old on either platform; the mobile version, when set,
                // decides which of the two limits the message names.
                if (_pellVersionMin != ka::PellVersionUnset)
                    throw "-pie can only be used when targeting Pell 4.2 or later";
                throw "-pie can only be used when targeting Tarn OS 10.5 or later";
            }
            break;
        case kStaticExecutable:
        case kPreload:
            break;
        }
    }

    // No text relocations on x86_64 outside kernel extensions.
    if (_allowTextRelocs && x86_64 && _outputKind != kKernelExtension) {
        // Kernel extensions are exempt because reconfigureDefaults itself allows text relocations
        // for them on x86_64. Elsewhere the request is dropped with a warning and the link goes
        // on.
        warning("-read_only_relocs cannot be used with x86_64");
        _allowTextRelocs = false;
    }

    // -mark_auto_dead_strip is for dylibs.
    if (_markDeadStrippableDylib && _outputKind != kDynamicLibrary) {
        warning("-mark_auto_dead_strip can only be used when creating a dylib");
        _markDeadStrippableDylib = false;
    }

    // -force_cpusubtype_ALL on ARM.
    if (_forceCpuSubtypeAll && arm)
        warning("-force_cpusubtype_ALL will become unsupported for ARM architectures");

    // -reexported_symbols_list is for dylibs, from desktop 10.7 and mobile 4.2 on.
    if (!_reExportedSymbols.empty()) {
        if (_outputKind != kDynamicLibrary)
            throw "-reexported_symbols_list can only used used when created dynamic libraries";
        // Uses the same version limits as _canReExportSymbols in reconfigureDefaults, and the two
        // must stay in step, or a list would be accepted for an output that cannot re-export
        // symbols.
        if (!minOS(ka::tarnVersion10_7, ka::pellVersion4_2))
            throw "targeted OS version does not support -reexported_symbols_list";
    }

    // -vorn_env is for main executables.
    if (!_vornEnvironmentExtras.empty() && _outputKind != kDynamicExecutable)
        throw "-vorn_env can only used used when created main executables";
}
