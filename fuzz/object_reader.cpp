// The object-file reader: every object of a supported architecture, parsed
// as the linker parses it (compact unwind wanted), each atom touched.
#include "FuzzSupport.h"
#include "macho_relocatable_file.h"



extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t cpuType = 0;
    int32_t cpuSubType = 0;
    // The size test has to come first, since isObjectFile is given no length; 16 bytes hold the
    // first four 32-bit fields of a Mach-O header, magic to filetype. The call also fills in the
    // cpu type and subtype that the options below pass on, so the parser is asked for the input's
    // own architecture.
    if (size < 16 || !mach_o::relocatable::isObjectFile(data, &cpuType, &cpuSubType))
        return 0;
    mach_o::relocatable::ParserOptions opts;
    opts.architecture = uint32_t(cpuType);
    opts.objSubtypeMustMatch = false;
    opts.logAllFiles = false;
    opts.convertUnwindInfo = true;
    opts.subType = uint32_t(cpuSubType);
    // Declared outside the try so that the delete below also runs after a failure; it is still
    // null if parse throws, and deleting null does nothing.
    ka::relocatable::File* file = nullptr;
    try {
        file = mach_o::relocatable::parse(data, size, "fuzz.o", 0, ka::File::Ordinal(), opts);
        if (file != nullptr) {
            kafuzz::TouchingHandler handler;
            file->forEachAtom(handler);
            // Debug notes are not reached through the atoms, so their strings are read here, each
            // to its terminator; both the list and a string may be null.
            if (const std::vector<ka::relocatable::File::Stab>* stabs = file->stabs())
                for (const ka::relocatable::File::Stab& stab : *stabs)
                    if (stab.string != nullptr)
                        (void)std::strlen(stab.string);
        }
    } catch (const char* text) {
        kafuzz::releaseFailureText(text);
    }
    delete file;
    return 0;
}
