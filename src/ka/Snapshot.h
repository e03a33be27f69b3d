// The link snapshot: a directory holding what is needed to repeat a link
// elsewhere (copies of the inputs, the command line, stub library sources and
// a script that builds stand-in libraries from them).
//
// Recordings made before the directory exists are queued and replayed when it
// is created, so a snapshot made at an assertion late in the link still holds
// everything recorded since the link began.
#ifndef KA_SNAPSHOT_H
#define KA_SNAPSHOT_H

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ka {
namespace dylib {
class File;
}
} // namespace ka

class Snapshot {
public:
    enum SnapshotMode { snapshotModeOff = 0, snapshotModeDebug = 1 };

    // The process's one snapshot, reached by the assertion handler.
    static Snapshot* globalSnapshot;

    Snapshot();
    ~Snapshot();
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    void setSnapshotMode(SnapshotMode mode);
    void setSnapshotPath(const char* path);
    void setSnapshotName(const char* path);
    void createSnapshot();

    void recordRawArgs(int argc, const char* argv[]);
    void addSnapshotLinkArg(int argIndex, int argCount = 1, int fileArg = -1);
    void recordArch(const char* arch);
    void recordObjectFile(const char* path);
    void recordArchive(const char* path);
    void recordDylibSymbol(ka::dylib::File* dylib, const char* name);
    void recordSubUmbrella(const char* path);
    void recordSubLibrary(const char* path);
    void recordAssertionMessage(const char* format, ...) __attribute__((format(printf, 2, 3)));

    const char* rootDir() const { return _rootDir; }
    const char* snapshotName() const;
    // NULL until the directory is created.
    const char* snapshotPath() const { return _snapshotPath; }

    // A word for a POSIX shell: as it is when it holds only letters, digits
    // and "-_./:=,+@%", else single-quoted.
    static std::string shellQuote(const char* word);
    // The text as a C string literal, quotes included.
    static std::string cStringLiteral(const char* text);

private:
    // The snapshot path, "/", and, when given, the subdirectory (created) and
    // "/"; with a file, its last path component.
    std::string buildPath(const char* subdir, const char* file);
    // buildPath, with "-1", "-2", ... appended until the path names nothing.
    std::string buildUniquePath(const char* subdir, const char* file);
    // Copies `sourcePath` into `subdir`; answers the copy's path ("" when the
    // source could not be opened).
    std::string copyFileToSnapshot(const char* sourcePath, const char* subdir);
    // The path relative to the snapshot directory, as a string that lives for the process.
    const char* relativePath(const std::string& path) const;
    void writeCommandLine(const std::vector<const char*>& args, const char* fileName = NULL,
                          bool includeCwd = false);
    void addDylibArg(const char* name);
    void addFrameworkArg(const char* name);
    void queue(std::function<void()> recording);

    std::vector<std::function<void()>> _recordings;
    bool _recordArgs;
    bool _recordObjects;
    bool _recordDylibSymbols;
    bool _recordArchives;
    bool _recordUmbrellaFiles;
    bool _recordDataFiles;
    bool _frameworkArgAdded;
    const char* _rootDir;
    // The name's parts: the last component of the path given, and the time.
    const char* _snapshotNameBase;
    time_t _snapshotNameTime;
    mutable const char* _snapshotName;
    const char* _snapshotPath;
    int _filelistFd;
    std::vector<const char*> _rawArgs;
    std::vector<const char*> _args;
    std::map<std::string, int> _dylibSymbolFiles;
    std::vector<std::string> _copiedArchives;
};

#endif
