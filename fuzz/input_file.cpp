// The linker's way in for every input: a file opened and mapped by the
// input-file manager, a universal file narrowed to the slice of the link's
// architecture (of its subtype first), and the bytes offered to the object,
// bitcode, dylib and archive readers in turn. Universal files are the seed.
#include <fstream>
#include <typeinfo>

#include "FuzzSupport.h"
#include "InputFiles.h"
#include "Options.h"

namespace {

kafuzz::InputPath& input() {
    static kafuzz::InputPath path;
    return path;
}

// One link (a process has one at a time), whose command-line input its
// worker fails on at once (it is gone before it is opened, or too small to be
// anything); each input picks the link's architecture with its last byte.
Options* sOptions = nullptr;
ka::tool::InputFiles* sInputs = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    sEmitWarnings = false;
    static const std::string dummy = input().path() + ".dummy";
    std::ofstream(dummy) << "x";
    const char* args[] = {"ka", "-dylib", "-o", "/dev/null", "-tarnos_version_min", "10.6", dummy.c_str()};
    sOptions = new Options(7, args);
    const char* archName = nullptr;
    sInputs = new ka::tool::InputFiles(*sOptions, &archName);
    ::unlink(dummy.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static const int32_t kArchs[][2] = {{0x01000007, 3}, {7, 3}, {12, 9}, {12, 11}};
    const auto& arch = kArchs[data[size - 1] % 4];
    sOptions->setArchitecture(arch[0], arch[1]);
    Options::FileInfo info;
    info.setPath(input().write(data, size));
    info.checkFileExists();
    ka::File* file = nullptr;
    try {
        file = sInputs->makeFile(info, false);
        kafuzz::TouchingHandler handler;
        file->forEachAtom(handler);
    } catch (const char* text) {
        kafuzz::releaseFailureText(text);
    }
    // The bitcode reader keeps its files until the process ends; every other
    // file is released before its mapping.
    if (file != nullptr && std::strstr(typeid(*file).name(), "3lto") == nullptr)
        delete file;
    input().unmapAll();
    return 0;
}
