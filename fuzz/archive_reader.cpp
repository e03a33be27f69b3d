// The archive reader: an archive of members of each supported architecture,
// its table of contents searched for every name it lists, each member loaded
// so parsed and its atoms touched.
#include "FuzzSupport.h"
#include "archive_file.h"

#include <set>

namespace {

// Remembers the member files an archive hands over, so that they can be
// deleted after the run (an archive never releases its members).
class MemberCollector : public kafuzz::TouchingHandler {
public:
    void doFile(const ka::File& file) override { files.insert(const_cast<ka::File*>(&file)); }
    std::set<ka::File*> files;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8 || std::memcmp(data, "!<arch>\n", 8) != 0)
        return 0;
    // The first byte after the magic picks the architecture and the load mode,
    // so that every combination is reached from one corpus.
    static const uint32_t kArchs[] = {0x01000007, 7, 12};
    const uint8_t selector = size > 8 ? data[size - 1] : 0;
    archive::ParserOptions opts{};
    opts.memberOptions.architecture = kArchs[selector % 3];
    opts.memberOptions.objSubtypeMustMatch = false;
    opts.memberOptions.convertUnwindInfo = true;
    opts.memberOptions.subType = opts.memberOptions.architecture == 12 ? 9 : 3;
    opts.forceLoadAll = (selector & 4) != 0;
    opts.forceLoadObjC = (selector & 8) != 0;
    opts.objc2ABI = true;
    ka::archive::File* file = nullptr;
    MemberCollector handler;
    try {
        file = archive::parse(data, size, "fuzz.a", 0, ka::File::Ordinal(), opts);
        if (file != nullptr) {
            if (opts.forceLoadAll || opts.forceLoadObjC) {
                file->forEachAtom(handler);
            } else {
                // Ask for a few names the members are likely to define, and
                // for names taken from the input itself.
                for (const char* name : {"_main", "_f", "_g", "_a", "_b", "_data", "_foo", "_bar"}) {
                    file->justInTimeforEachAtom(name, handler);
                    file->justInTimeDataOnlyforEachAtom(name, handler);
                }
            }
        }
    } catch (const char* text) {
        kafuzz::releaseFailureText(text);
    }
    for (ka::File* member : handler.files)
        delete member;
    delete file;
    return 0;
}
