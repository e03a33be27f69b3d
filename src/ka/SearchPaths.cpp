// Library and framework search paths, and finding the files that the command
// line and indirect dylibs name.
#include <limits.h>
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Diagnostics.h"
#include "Options.h"
#include "parsers/lto_file.h"

namespace {

// Candidate paths at least this long are not probed: they cannot name a file
// on the target platform.
constexpr size_t kMaxPathLength = 1024;

// The length test comes first because sLen - suffixLen is unsigned and would wrap for a short
// name. For "crt1.o" and ".o" the comparison starts at offset 4.
bool endsWith(const char* s, const char* suffix) {
    size_t sLen = std::strlen(s);
    size_t suffixLen = std::strlen(suffix);
    return sLen >= suffixLen && std::strcmp(&s[sLen - suffixLen], suffix) == 0;
}

// A never-freed copy, for search paths and names that live for the link.
const char* keep(const std::string& s) {
    char* copy = strdup(s.c_str());
    if (copy == NULL)
        throw "out of memory";
    return copy;
}

bool exists(const std::string& path) {
    struct stat statBuffer;
    return ::stat(path.c_str(), &statBuffer) == 0;
}

// The root with one trailing '/' removed.
std::string rootWithoutSlash(const char* root) {
    // "/sdk/" becomes "/sdk", so joining it to an absolute directory gives one slash. A root of
    // "/" becomes empty and leaves the directory unchanged.
    std::string r(root);
    if (!r.empty() && r.back() == '/')
        r.pop_back();
    return r;
}

bool realPath(const std::string& path, std::string& result) {
    // Given a NULL buffer, realpath allocates the answer, which is freed once copied. On failure
    // result stays untouched.
    char* resolved = ::realpath(path.c_str(), NULL);
    if (resolved == NULL)
        return false;
    result = resolved;
    std::free(resolved);
    return true;
}

// Reads the directory of a "-L"/"-F" argument and checks it.
void addSearchDirectory(const char flag, int argc, const char* argv[], int& i, std::vector<const char*>& dirs) {
    // "-Ldir" is read from its third character; a bare "-L" takes the next argument and advances
    // i, so the caller's loop does not read the directory as an option. The pointers put in dirs
    // refer to argv, not to copies.
    const char* dir = &argv[i][2];
    if (dir[0] == '\0') {
        if (i + 1 >= argc)
            throwf("-%c missing argument", flag);
        dir = argv[++i];
        if (dir[0] == '\0')
            throwf("-%c must be immediately followed by a directory path (no space)", flag);
    }
    // The check uses the path as typed, before a root is put in front, so a directory found solely
    // under a root is left out.
    struct stat statBuffer;
    if (::stat(dir, &statBuffer) != 0)
        warning("directory not found for option '-%c%s'", flag, dir);
    else if (!S_ISDIR(statBuffer.st_mode))
        warning("path '%s' following -%c not a directory", dir, flag);
    else
        dirs.push_back(dir);
}

} // namespace

// Expands the collected directories into the search list, keeping their order. An absolute
// directory is added once for each root that contains it, so two roots can give two entries. The
// first userCount entries come from the command line, the rest are standard directories.
void Options::addLibraryDirectories(const std::vector<const char*>& dirs, size_t userCount,
                                    std::vector<const char*>& result) {
    for (size_t index = 0; index < dirs.size(); ++index) {
        std::string dir(dirs[index]);
        bool added = false;
        if (dir[0] == '/') {
            std::string resolved;
            // A path such as "/../x" could climb out of a root once joined to it, so ".." is
            // resolved first. If that fails, the path is used as written.
            if (dir.find("/..") != std::string::npos && realPath(dir, resolved))
                dir = resolved;
            for (const char* root : _sdkPaths) {
                std::string candidate = rootWithoutSlash(root) + dir;
                if (exists(candidate)) {
                    result.push_back(keep(candidate));
                    added = true;
                }
            }
        }
        // With exactly one root, a standard directory missing under it is dropped: given "/sdk"
        // without "/sdk/usr/lib", "/usr/lib" is not searched. User directories stay, and with zero
        // or several roots both kinds stay.
        if (!added && (index < userCount || _sdkPaths.size() != 1))
            result.push_back(keep(dir));
    }
}

// Picks out the options that affect searching and passes over other arguments. Directories are
// collected raw and expanded after the scan, so -syslibroot applies to -L and -F wherever it
// stands on the command line.
void Options::buildSearchPaths(int argc, const char* argv[]) {
    std::vector<const char*> libraryDirs;
    std::vector<const char*> frameworkDirs;
    bool addStandardDirs = true;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, "-L", 2) == 0) {
            addSearchDirectory('L', argc, argv, i, libraryDirs);
        } else if (std::strncmp(arg, "-F", 2) == 0) {
            addSearchDirectory('F', argc, argv, i, frameworkDirs);
        } else if (std::strcmp(arg, "-Z") == 0) {
            addStandardDirs = false;
        } else if (std::strcmp(arg, "-v") == 0) {
            _verbose = true;
            std::fprintf(stderr, "@(#)PROGRAM:ka  PROJECT:ka64-136\n");
            std::fprintf(stderr, "configured to support archs: %s\n", "i386 x86_64 armv7 armv7s");
            if (argc == 2) {
                const char* ltoVersion = lto::version();
                if (ltoVersion != NULL)
                    std::fprintf(stderr, "LTO support using: %s\n", ltoVersion);
                std::exit(0);
            }
        } else if (std::strcmp(arg, "-syslibroot") == 0) {
            if (i + 1 >= argc)
                throw "-syslibroot missing argument";
            _sdkPaths.push_back(argv[++i]);
        } else if (std::strcmp(arg, "-search_paths_first") == 0) {
            _librarySearchMode = kSearchPathsFirst;
        } else if (std::strcmp(arg, "-search_dylibs_first") == 0) {
            _librarySearchMode = kSearchDylibsFirst;
        } else if (std::strcmp(arg, "-w") == 0) {
            sEmitWarnings = false;
        } else if (std::strcmp(arg, "-fatal_warnings") == 0) {
            sFatalWarnings = true;
        }
    }

    // These counts must be taken before the standard directories are appended, because
    // addLibraryDirectories tells the two kinds apart by index. With two -L options, "/usr/lib"
    // gets index 2, the first standard one.
    size_t userLibraryDirs = libraryDirs.size();
    size_t userFrameworkDirs = frameworkDirs.size();
    if (addStandardDirs) {
        libraryDirs.push_back("/usr/lib");
        libraryDirs.push_back("/usr/local/lib");
        frameworkDirs.push_back("/Library/Frameworks/");
        frameworkDirs.push_back("/System/Library/Frameworks/");
    }

    // A root of "/" alone means no re-rooting at all.
    if (!_sdkPaths.empty() && std::strcmp(_sdkPaths.back(), "/") == 0)
        _sdkPaths.clear();

    // The roots must be settled by now. The test above looks at the last one, so a closing
    // "-syslibroot /" also cancels the roots before it.
    addLibraryDirectories(libraryDirs, userLibraryDirs, _librarySearchPaths);
    addLibraryDirectories(frameworkDirs, userFrameworkDirs, _frameworkSearchPaths);

    if (_verbose) {
        std::fprintf(stderr, "Library search paths:\n");
        for (const char* dir : _librarySearchPaths)
            std::fprintf(stderr, "\t%s\n", dir);
        std::fprintf(stderr, "Framework search paths:\n");
        for (const char* dir : _frameworkSearchPaths)
            std::fprintf(stderr, "\t%s\n", dir);
    }
}

bool Options::checkForFile(const char* format, const char* dir, const char* name, FileInfo& result) const {
    // This first call just measures, so no path is cut short into the name of another file. Up to
    // 1023 characters pass; a longer candidate counts as not found and is not traced.
    int length = std::snprintf(NULL, 0, format, dir, name);
    if (length < 0 || size_t(length) >= kMaxPathLength)
        return false;
    std::string candidate(size_t(length) + 1, '\0');
    std::snprintf(candidate.data(), candidate.size(), format, dir, name);
    candidate.resize(size_t(length));
    bool found = result.checkFileExists(candidate.c_str());
    if (_traceDylibSearching)
        std::printf("[Logging for ZPB]%sfound library: '%s'\n", found ? " " : " not ", candidate.c_str());
    return found;
}

// Returns the first match or throws. With libfoo.a in the first directory and libfoo.dylib in the
// second, kSearchPathsFirst gives the archive and kSearchDylibsFirst the dylib. dylibsOnly rules
// out archives in both modes.
Options::FileInfo Options::findLibrary(const char* name, bool dylibsOnly) {
    FileInfo result;
    size_t nameLength = std::strlen(name);
    // "crt1.o" is looked up as it stands, without "lib" or an extension. "a.o" is too short for
    // this and is sought as "liba.o.dylib" and so on.
    if (nameLength >= 4 && endsWith(name, ".o")) {
        for (const char* dir : _librarySearchPaths)
            if (checkForFile("%s/%s", dir, name, result))
                return result;
    } else {
        bool lookForDylibs = (_outputKind != kDynamicLinker);
        switch (_librarySearchMode) {
        case kSearchPathsFirst:
            for (const char* dir : _librarySearchPaths) {
                if (lookForDylibs && checkForFile("%s/lib%s.dylib", dir, name, result))
                    return result;
                if (lookForDylibs && checkForFile("%s/lib%s.so", dir, name, result))
                    return result;
                if (!dylibsOnly && checkForFile("%s/lib%s.a", dir, name, result))
                    return result;
            }
            break;
        case kSearchDylibsFirst:
            if (lookForDylibs) {
                for (const char* dir : _librarySearchPaths)
                    if (checkForFile("%s/lib%s.dylib", dir, name, result))
                        return result;
                for (const char* dir : _librarySearchPaths)
                    if (checkForFile("%s/lib%s.so", dir, name, result))
                        return result;
            }
            if (!dylibsOnly) {
                for (const char* dir : _librarySearchPaths)
                    if (checkForFile("%s/lib%s.a", dir, name, result))
                        return result;
            }
            break;
        }
    }
    throwf("library not found for -l%s", name);
}

Options::FileInfo Options::findFramework(const char* nameAndSuffix) {
    if (nameAndSuffix == NULL)
        throw "-framework missing next argument";
    const char* comma = std::strchr(nameAndSuffix, ',');
    if (comma == NULL)
        return findFramework(nameAndSuffix, NULL);
    std::string name(nameAndSuffix, size_t(comma - nameAndSuffix));
    // The name must outlive the lookup's failure message only; the suffix
    // points into the argument.
    return findFramework(keep(name), &comma[1]);
}

// Tries the suffixed binary in each directory before falling back to the plain name, so a suffixed
// one in the last directory wins over a plain one in the first. The fallback passes a NULL suffix,
// which ends the recursion.
Options::FileInfo Options::findFramework(const char* name, const char* suffix) {
    FileInfo result;
    for (const char* dir : _frameworkSearchPaths) {
        std::string candidate = std::string(dir) + "/" + name + ".framework/" + name;
        if (suffix != NULL) {
            std::string resolved;
            // The main binary of a framework is often a symbolic link. If Foo leads to
            // Versions/A/Foo, the suffix "_debug" must give Versions/A/Foo_debug, so the link is
            // resolved before the suffix is added.
            if (candidate.size() < kMaxPathLength && realPath(candidate, resolved))
                candidate = resolved + suffix;
        }
        bool found = candidate.size() < kMaxPathLength && result.checkFileExists(candidate.c_str());
        if (_traceDylibSearching)
            std::printf("[Logging for ZPB]%sfound framework: '%s'\n", found ? " " : " not ", candidate.c_str());
        if (found)
            return result;
    }
    if (suffix != NULL)
        return findFramework(name, NULL);
    throwf("framework not found %s", name);
}

// The roots come first, then the path itself, then the executable's directory. Absolute ".o" paths
// skip the roots, so an object file is taken from where it was named.
Options::FileInfo Options::findFile(const char* path) const {
    FileInfo result;
    if (path[0] == '/' && !endsWith(path, ".o")) {
        for (const char* root : _sdkPaths) {
            std::string candidate = rootWithoutSlash(root) + path;
            if (result.checkFileExists(candidate.c_str()))
                return result;
        }
    }
    if (result.checkFileExists(path))
        return result;
    // The prefix is 17 characters long. With _executablePath "/App/bin/tool",
    // "@executable_path/libx.dylib" becomes "/App/bin/libx.dylib"; without a slash in
    // _executablePath the result is relative to the current directory.
    if (std::strncmp(path, "@executable_path/", 17) == 0 && _executablePath != NULL) {
        std::string candidate(_executablePath);
        size_t lastSlash = candidate.rfind('/');
        candidate.resize(lastSlash == std::string::npos ? 0 : lastSlash + 1);
        candidate += &path[17];
        if (result.checkFileExists(candidate.c_str()))
            return result;
    }
    throwf("file not found: %s", path);
}

// Searches by the last path component first, so a copy in the search paths is preferred to the
// file at the install path. findFile handles the rest and throws on failure.
Options::FileInfo Options::findFileUsingPaths(const char* installPath) const {
    FileInfo result;
    const char* lastSlash = std::strrchr(installPath, '/');
    const char* leaf = (lastSlash != NULL) ? &lastSlash[1] : installPath;
    std::string frameworkPart = std::string("/") + leaf + ".framework/";
    size_t leafLength = std::strlen(leaf);
    // "/F/Foo.framework/Versions/A/Foo" has the leaf "Foo" and contains "/Foo.framework/", so it
    // names the framework's main binary.
    if (lastSlash != NULL && std::strstr(installPath, frameworkPart.c_str()) != NULL) {
        // The executable of a framework: look for leaf.framework/leaf.
        for (const char* dir : _frameworkSearchPaths) {
            std::string frameworkDir = std::string(dir) + "/" + leaf + ".framework";
            if (checkForFile("%s/%s", frameworkDir.c_str(), leaf, result))
                return result;
        }
    } else if (leafLength > 6 && endsWith(leaf, ".dylib") && std::strstr(installPath, ".framework/") != NULL) {
        // A dylib inside a framework is not searched for.
    } else {
        for (const char* dir : _librarySearchPaths)
            if (checkForFile("%s/%s", dir, leaf, result))
                return result;
    }
    return findFile(installPath);
}
