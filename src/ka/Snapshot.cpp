#include "Snapshot.h"

#include "Diagnostics.h"

// Until the snapshot is built, it records nothing.

Snapshot* Snapshot::globalSnapshot = NULL;

Snapshot::Snapshot()
    : _recordArgs(false), _recordObjects(false), _recordDylibSymbols(false), _recordArchives(false),
      _recordUmbrellaFiles(false), _recordDataFiles(false), _frameworkArgAdded(false), _rootDir(NULL),
      _snapshotName(NULL), _snapshotPath(NULL), _filelistFd(-1) {
    if (globalSnapshot != NULL)
        throw "only one snapshot supported";
    globalSnapshot = this;
}

Snapshot::~Snapshot() {
    if (globalSnapshot == this)
        globalSnapshot = NULL;
}

void Snapshot::setSnapshotMode(SnapshotMode) {}
void Snapshot::setSnapshotPath(const char*) {}
void Snapshot::setSnapshotName(const char*) {}
void Snapshot::createSnapshot() {}
void Snapshot::recordRawArgs(int, const char*[]) {}
void Snapshot::addSnapshotLinkArg(int, int, int) {}
void Snapshot::recordArch(const char*) {}
void Snapshot::recordObjectFile(const char*) {}
void Snapshot::recordArchive(const char*) {}
void Snapshot::recordDylibSymbol(ka::dylib::File*, const char*) {}
void Snapshot::recordSubUmbrella(const char*) {}
void Snapshot::recordSubLibrary(const char*) {}
void Snapshot::recordAssertionMessage(const char*, ...) {}
