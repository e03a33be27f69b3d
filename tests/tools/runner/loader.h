// The test runner's loader: maps an x86_64 main executable and the dylibs it
// names, slides what may slide, applies the rebase, bind and weak-bind
// streams, binds lazy pointers on first use through a trampoline, and runs
// the initializers.
//
// Dylibs are found by install name through a map the test gives. The host's
// C library stands for the system library "/usr/lib/libBasal.B.dylib": its
// imports bind by name (one leading underscore dropped), the C++ runtime's
// names to the host's libstdc++ and libgcc_s the same way, and its
// "vorn_stub_binder" is the runner's lazy-binding trampoline.
#ifndef KARUNNER_LOADER_H
#define KARUNNER_LOADER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image.h"

namespace karunner {

extern const char* const kSystemLibrary;

// The state of a bind-stream reader at one bound location.
struct BindRecord {
    int64_t ordinal = 0;
    std::string name;
    bool haveName = false;
    uint8_t flags = 0;
    uint8_t type = 0;
    int64_t addend = 0;
    const Segment* segment = nullptr;
    uint64_t address = 0; // unslid
};

struct LoadedImage {
    Image image;
    std::string installName; // empty for the main executable
    bool system = false;     // the host's C library: no file, no segments
    uint64_t slide = 0;
    // The dependent libraries by ordinal - 1; null for an absent weak dylib.
    std::vector<LoadedImage*> deps;
    bool initialized = false;

    const char* label() const { return system ? kSystemLibrary : image.file.path.c_str(); }
};

class Loader {
public:
    explicit Loader(std::map<std::string, std::string> dylibPaths) : _dylibPaths(std::move(dylibPaths)) {}

    // Maps the main executable: a position-independent one at `slide` when
    // given, else wherever there is room; any other at its own address.
    LoadedImage& loadMain(const std::string& path, bool slideGiven, uint64_t slide);
    // Loads every dylib reachable from the main executable, then applies
    // each image's rebases and binds, the weak binds across images, and the
    // segment protections.
    void link();
    // Runs the initializers, dependencies before their clients, the main
    // executable last: LC_ROUTINES_64, then each initializer pointer.
    void runInitializers(uint64_t argc, uint64_t argv, uint64_t envp, uint64_t info);
    // Binds the lazy pointer of the record at `offset` in the lazy-bind
    // stream of the image holding `imageCache`; answers the target.
    uint64_t bindLazy(uint64_t imageCache, uint64_t offset);

    const LoadedImage& main() const { return *_images.front(); }

private:
    struct Symbol {
        bool found = false;
        bool weakDefinition = false;
        uint64_t address = 0;
    };
    struct WeakBind;

    LoadedImage& add(std::unique_ptr<LoadedImage> image);
    LoadedImage* system();
    LoadedImage* loadDylib(const std::string& installName, const LoadedImage& client, bool weak);
    void rebase(LoadedImage& li);
    void bind(LoadedImage& li);
    void weakBind();
    void registerFrames(const LoadedImage& li);
    // The system library's answer: the trampoline for "vorn_stub_binder",
    // else the host's C library, C++ runtime or unwinder by the name without
    // its leading underscore.
    static Symbol findHostSymbol(const std::string& name);
    Symbol findExport(const LoadedImage& li, const std::string& name, unsigned depth) const;
    uint64_t resolve(const LoadedImage& li, const BindRecord& record) const;
    void store(const LoadedImage& li, const BindRecord& record, uint64_t value, const char* stream) const;
    void initialize(LoadedImage& li, uint64_t argc, uint64_t argv, uint64_t envp, uint64_t info);

    std::map<std::string, std::string> _dylibPaths;
    std::vector<std::unique_ptr<LoadedImage>> _images; // load order, the main executable first
    std::map<std::string, LoadedImage*> _byInstallName;
    LoadedImage* _system = nullptr;
};

} // namespace karunner

#endif
