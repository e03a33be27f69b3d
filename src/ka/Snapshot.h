// The link snapshot: a directory holding what is needed to repeat a link
// elsewhere (copies of the inputs, the command line, stub library sources).
#ifndef KA_SNAPSHOT_H
#define KA_SNAPSHOT_H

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
    const char* snapshotName() const { return _snapshotName; }
    // NULL until the directory is created.
    const char* snapshotPath() const { return _snapshotPath; }

private:
    bool _recordArgs;
    bool _recordObjects;
    bool _recordDylibSymbols;
    bool _recordArchives;
    bool _recordUmbrellaFiles;
    bool _recordDataFiles;
    bool _frameworkArgAdded;
    const char* _rootDir;
    const char* _snapshotName;
    const char* _snapshotPath;
    int _filelistFd;
    std::vector<const char*> _rawArgs;
    std::vector<const char*> _args;
};

#endif
