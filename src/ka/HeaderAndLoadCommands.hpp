// The Mach-O header and load commands of the output image: the content of
// one atom, first in its segment.
#ifndef KA_HEADER_AND_LOAD_COMMANDS_HPP
#define KA_HEADER_AND_LOAD_COMMANDS_HPP

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Architectures.hpp"
#include "MachOViews.hpp"
#include "Options.h"
#include "OutputFile.h"
#include "ka.h"

namespace ka {
namespace tool {

// Builds the Mach-O header and load commands of an output image as the bytes of one atom. The
// constructor turns options and writer state into a set of flags and name lists, and
// describeLoadCommands() walks them in image order, handing a visitor the size and a writing
// function for each command. size() and commandsCount() run that walk without writing, and
// copyRawContent() runs it to fill the buffer, so the three agree as long as options, sections and
// writer do not change between them. Addresses and file offsets are read while writing, so layout
// must be final by then. The UUID can come last: setUUID() stores it and recopyUUIDCommand()
// patches it into the buffer already written.
class HeaderAndLoadCommandsAbtract : public ka::Atom {
public:
    HeaderAndLoadCommandsAbtract(const ka::Section& sect, ka::Atom::Definition d, ka::Atom::Combine c,
                                 ka::Atom::Scope s, ka::Atom::ContentType ct, ka::Atom::SymbolTableInclusion i,
                                 bool dds, bool thumb, bool al, ka::Atom::Alignment a)
        : ka::Atom(sect, d, c, s, ct, i, dds, thumb, al, a) {}
    ~HeaderAndLoadCommandsAbtract() override {}

    virtual void setUUID(const uint8_t digest[16]) = 0;
    virtual void recopyUUIDCommand() = 0;
    // Whether the entry point lies within __TEXT as the load commands give
    // them: the LC_UNIXTHREAD entry address and the routines command's
    // initializer address from vmaddr up to vmaddr + vmsize, the LC_MAIN
    // entry offset from fileoff up to fileoff + filesize. True when the
    // image has none of these commands. Needs the final
    // section addresses and file offsets and the entry's final address.
    virtual bool entryPointInsideTEXT() const = 0;
};

template <typename A>
class HeaderAndLoadCommandsAtom : public HeaderAndLoadCommandsAbtract {
public:
    // Keeps references to all three arguments, so they must outlive the atom. The choice of
    // commands is made here, while the contents of the commands are read from the same objects
    // later.
    HeaderAndLoadCommandsAtom(const Options& opts, ka::Internal& state, OutputFile& writer);
    ~HeaderAndLoadCommandsAtom() override {}

    // The atom is made by the linker itself and has no input file, so callers must be ready for a
    // null file.
    const ka::File* file() const override { return NULL; }
    const char* name() const override { return "mach-o header and load commands"; }
    uint64_t objectAddress() const override { return _address; }
    // Recomputed by a full walk on each call, so it follows changes to the section list, such as a
    // section becoming hidden. It must have settled before addresses are assigned, because the
    // sections after this atom are placed by it.
    uint64_t size() const override;
    void copyRawContent(uint8_t buffer[]) const override;

    // Changes the stored copy alone. Bytes already written keep the earlier UUID until
    // recopyUUIDCommand() runs.
    void setUUID(const uint8_t digest[16]) override { std::memcpy(_uuid, digest, 16); }
    void recopyUUIDCommand() override;
    bool entryPointInsideTEXT() const override;

    uint32_t segmentCount() const;
    uint32_t commandsCount() const;
    uint32_t magic() const;
    uint32_t cpuType() const;
    uint32_t cpuSubType() const;
    uint32_t threadLoadCommandSize() const;
    uint32_t fileType() const;
    uint32_t flags() const;
    uint32_t sectionFlags(ka::Internal::FinalSection* sect) const;

    // Static, so the atoms of one architecture share these two section objects. The constructor
    // picks the preload one for kPreload output and the __TEXT one for the other kinds.
    static ka::Section _s_section;
    static ka::Section _s_preload_section;

private:
    typedef typename A::P P;
    typedef typename A::P::E E;
    typedef typename A::P::uint_t pint_t;

    // The size of a command holding a string, rounded up to the command alignment.
    uint32_t alignedSize(uint32_t size) const;
    // The 12 bytes are the command, its size and the string offset, and the 1 is the terminating
    // zero. With an alignment mask of 7, a 13-character string needs 12 + 13 + 1 = 26 bytes and
    // gets 32.
    uint32_t stringCommandSize(const char* string) const { return alignedSize(12 + uint32_t(std::strlen(string)) + 1); }
    // The 24 bytes are six 32-bit fields: command, size, name offset, timestamp and two versions.
    // With a mask of 7, a 20-character path needs 24 + 20 + 1 = 45 bytes and gets 48.
    uint32_t dylibCommandSize(const char* path) const { return alignedSize(24 + uint32_t(std::strlen(path)) + 1); }

    // Built afresh from the section list on each call and returned by value. The section pointers
    // inside still belong to the state.
    std::vector<SegInfo> segments() const;
    // Decides both the zero file offset of a section record and which sections count toward a
    // segment's file size, so the two stay consistent.
    bool sectionHasNoFileData(const ka::Internal::FinalSection* sect) const;
    // A segment's place as its segment command gives it.
    struct SegmentExtent {
        // Full 64-bit values, before they are narrowed to the pointer width of the image. Sizes
        // are already rounded where the segment calls for it.
        uint64_t vmaddr, vmsize, fileoff, filesize;
    };
    SegmentExtent segmentExtent(const SegInfo& seg) const;
    // Requires an entry point in the state and asserts on null. Call it just for images that have
    // a thread, entry point or routines command.
    uint64_t entryAddress() const;
    // LC_MAIN's entryoff: the entry's offset from the start of the header.
    uint64_t entryOffset() const;

    // Calls `visit(size, writer)` for every load command, in image order;
    // `writer(p)` writes that command at p and returns the position after
    // it. size(), commandsCount() and copyRawContent() all come from here.
    template <typename Visit> void describeLoadCommands(Visit&& visit) const;

    // Each of these writers fills one command at p and returns the position just past it. They
    // rely on the buffer being zeroed beforehand, since several leave fields or padding untouched,
    // and the distance they advance must equal the size that describeLoadCommands() announced.
    uint8_t* copySegmentLoadCommand(uint8_t* p, const SegInfo& seg) const;
    uint8_t* copySingleSegmentLoadCommand(uint8_t* p) const;
    uint8_t* copyDylibIDLoadCommand(uint8_t* p) const;
    uint8_t* copyVornInfoLoadCommand(uint8_t* p) const;
    uint8_t* copySymbolTableLoadCommand(uint8_t* p) const;
    uint8_t* copyDynamicSymbolTableLoadCommand(uint8_t* p) const;
    uint8_t* copyVornLoadCommand(uint8_t* p) const;
    uint8_t* copyRoutinesLoadCommand(uint8_t* p) const;
    uint8_t* copyUUIDLoadCommand(uint8_t* p) const;
    uint8_t* copyVersionLoadCommand(uint8_t* p) const;
    uint8_t* copySourceVersionLoadCommand(uint8_t* p) const;
    uint8_t* copyThreadsLoadCommand(uint8_t* p) const;
    uint8_t* copyEntryPointLoadCommand(uint8_t* p) const;
    uint8_t* copyEncryptionLoadCommand(uint8_t* p) const;
    uint8_t* copyLinkEditDataLoadCommand(uint8_t* p, uint32_t cmd, const ka::Internal::FinalSection* sect) const;
    uint8_t* copyDylibLoadCommand(uint8_t* p, const ka::dylib::File* dylib) const;
    uint8_t* copyStringLoadCommand(uint8_t* p, uint32_t cmd, const char* string) const;

    const Options& _options;
    ka::Internal& _state;
    OutputFile& _writer;
    // Set to zero by the constructor and reported as the object address. It is not the atom's
    // place in the image, which finalAddress() gives.
    pint_t _address;
    // These flags are fixed by the constructor and decide which commands exist. Changing one after
    // size() has been used for layout would move everything that follows the load commands.
    bool _hasVornInfoLoadCommand;
    bool _hasVornLoadCommand;
    bool _hasDylibIDLoadCommand;
    bool _hasThreadLoadCommand;
    bool _hasEntryPointLoadCommand;
    bool _hasEncryptionLoadCommand;
    bool _hasSplitSegInfoLoadCommand;
    bool _hasRoutinesLoadCommand;
    bool _hasUUIDLoadCommand;
    bool _hasSymbolTableLoadCommand;
    bool _hasDynamicSymbolTableLoadCommand;
    bool _hasRPathLoadCommands;
    bool _hasSubFrameworkLoadCommand;
    bool _hasVersionLoadCommand;
    bool _hasFunctionStartsLoadCommand;
    bool _hasDataInCodeLoadCommand;
    bool _hasSourceVersionLoadCommand;
    bool _hasDependentDRInfoLoadCommand;
    // Taken from the writer at construction. Dylib ordinals run from 1 to this count, and the
    // dylibs themselves are looked up again on each walk.
    uint32_t _dylibLoadCommandsCount;
    uint32_t _allowableClientLoadCommandsCount;
    uint32_t _vornEnvironmentExtrasCount;
    // Names of re-exported dylibs, filled when simplified re-exports are off. This list holds
    // strings duplicated by the constructor, whereas the umbrella list points into the install
    // paths of the dylibs, so those paths must stay valid while the atom is used.
    std::vector<const char*> _subLibraryNames;
    std::vector<const char*> _subUmbrellaNames;
    // All zero until setUUID() is called, so an image written before that carries a zero UUID in
    // its command.
    uint8_t _uuid[16];
    // Points into the caller's output buffer, not into memory of this atom. It is mutable because
    // the const copying pass records it, and it is usable just as long as that buffer stays in
    // place.
    mutable uint8_t* _uuidCmdInOutputBuffer;
};

template <typename A>
ka::Section HeaderAndLoadCommandsAtom<A>::_s_section("__TEXT", "__mach_header", ka::Section::typeMachHeader, true);
template <typename A>
ka::Section HeaderAndLoadCommandsAtom<A>::_s_preload_section("__HEADER", "__mach_header",
                                                              ka::Section::typeMachHeader, true);

// Per-architecture values: the architecture's facts, and the output's cpu
// subtype.
template <typename A> inline uint32_t HeaderAndLoadCommandsAtom<A>::magic() const { return ArchFacts<A>::magic; }
template <typename A> inline uint32_t HeaderAndLoadCommandsAtom<A>::cpuType() const { return ArchFacts<A>::cpuType; }

// The x86 subtype is a constant of the architecture, while the x86_64 and arm versions below
// depend on the output kind or on the link state.
template <> inline uint32_t HeaderAndLoadCommandsAtom<x86>::cpuSubType() const { return ArchFacts<x86>::cpuSubType; }
template <> inline uint32_t HeaderAndLoadCommandsAtom<x86_64>::cpuSubType() const {
    // The comparison is strict: a minimum of 0x000A04FF leaves the plain subtype and 0x000A0500
    // adds the LIB64 bit. Dylibs, bundles and other output kinds do not get the bit whatever their
    // minimum version is.
    if (_options.outputKind() == Options::kDynamicExecutable && _options.tarnVersionMin() > 0x000A04FF)
        return ArchFacts<x86_64>::cpuSubType | CPU_SUBTYPE_LIB64;
    return ArchFacts<x86_64>::cpuSubType;
}
// Taken from the link state because one arm architecture type serves several subtypes. The state
// must hold the final subtype before the header is written.
template <> inline uint32_t HeaderAndLoadCommandsAtom<arm>::cpuSubType() const { return _state.cpuSubType; }

// The command: cmd, cmdsize, flavor and count, then the state's 32-bit words.
template <typename A> inline uint32_t HeaderAndLoadCommandsAtom<A>::threadLoadCommandSize() const {
    // The 16 bytes are four 32-bit fields. A state of 42 words, for example, gives 16 + 4 * 42 =
    // 184 bytes. The count is in 32-bit words even where registers are 64 bits wide.
    return 16 + 4 * ArchFacts<A>::threadCount;
}

// Adding the mask and then clearing its bits rounds up, and leaves an aligned size as it is: with
// a mask of 7, 26 becomes 32 and 32 stays 32. This works because the mask is one less than a power
// of two.
template <typename A> inline uint32_t HeaderAndLoadCommandsAtom<A>::alignedSize(uint32_t size) const {
    return (size + ArchFacts<A>::loadCommandSizeMask) & ~ArchFacts<A>::loadCommandSizeMask;
}

// Settles which commands the image will have. The writer's answers are sampled once here, so
// whatever they depend on, such as the dylib list and the presence of link-edit atoms, must be
// decided before this atom is made.
template <typename A>
HeaderAndLoadCommandsAtom<A>::HeaderAndLoadCommandsAtom(const Options& opts, ka::Internal& state,
                                                        OutputFile& writer)
    : HeaderAndLoadCommandsAbtract((opts.outputKind() == Options::kPreload) ? _s_preload_section : _s_section,
                                   ka::Atom::definitionRegular, ka::Atom::combineNever,
                                   ka::Atom::scopeTranslationUnit, ka::Atom::typeUnclassified,
                                   ka::Atom::symbolTableNotIn, false, false, false,
                                   (opts.outputKind() == Options::kPreload) ? ka::Atom::Alignment(0)
                                                                            : ka::Atom::Alignment(12)),
      _options(opts), _state(state), _writer(writer), _address(0), _uuidCmdInOutputBuffer(NULL) {
    std::memset(_uuid, 0, sizeof(_uuid));
    _hasVornInfoLoadCommand = writer.hasVornInfo();
    // A dynamic executable names the linker that loads it, and a dynamic linker names itself. Both
    // use the same option string, and copyVornLoadCommand() picks the command kind.
    _hasVornLoadCommand = (opts.outputKind() == Options::kDynamicExecutable) ||
                          (opts.outputKind() == Options::kDynamicLinker);
    _hasDylibIDLoadCommand = (opts.outputKind() == Options::kDynamicLibrary);
    _hasThreadLoadCommand = opts.needsThreadLoadCommand();
    _hasEntryPointLoadCommand = opts.needsEntryPointLoadCommand();
    _hasEncryptionLoadCommand = opts.makeEncryptable();
    _hasSplitSegInfoLoadCommand = writer.hasSplitSegInfo();
    // The option decides just that the command is present. The address written into it comes from
    // the state's entry point.
    _hasRoutinesLoadCommand = (opts.initFunctionName() != NULL);
    _hasUUIDLoadCommand = (opts.uuidMode() != Options::kUUIDNone);
    _hasSymbolTableLoadCommand = true;
    // Linked dynamic images and kernel extensions always get the dynamic symbol table command. The
    // other kinds need a reason for it, which the cases below test.
    switch (opts.outputKind()) {
    case Options::kDynamicExecutable:
    case Options::kDynamicLibrary:
    case Options::kBundle:
    case Options::kDynamicLinker:
    case Options::kKernelExtension:
        _hasDynamicSymbolTableLoadCommand = true;
        break;
    case Options::kObjectFile:
        // Only when it carries non-lazy pointers, and a UUID only when some
        // input had DWARF.
        if (!state.someObjectFileHasDwarf)
            _hasUUIDLoadCommand = false;
        _hasDynamicSymbolTableLoadCommand = false;
        // One non-lazy pointer section is enough, since its entries are described through the
        // indirect symbol table that this command locates.
        for (const ka::Internal::FinalSection* sect : state.sections) {
            if (sect->type() == ka::Section::typeNonLazyPointer) {
                _hasDynamicSymbolTableLoadCommand = true;
                break;
            }
        }
        break;
    case Options::kStaticExecutable:
    case Options::kPreload:
        // A static or preload image carries the command when it is position independent, because
        // the command is also what locates the local relocations of a linked image.
        _hasDynamicSymbolTableLoadCommand = opts.positionIndependentExecutable();
        break;
    default:
        _hasDynamicSymbolTableLoadCommand = false;
        break;
    }
    _hasRPathLoadCommands = !opts.rpaths().empty();
    _hasSubFrameworkLoadCommand = (opts.umbrellaName() != NULL);
    // Without any minimum OS version there is nothing to record.
    _hasVersionLoadCommand =
        opts.addVersionLoadCommand() && (opts.tarnVersionMin() != 0 || opts.pellVersionMin() != 0);
    // The link-edit data commands name atoms the writer made.
    _hasFunctionStartsLoadCommand = writer.hasFunctionStartsInfo();
    _hasDataInCodeLoadCommand = writer.hasDataInCodeInfo();
    _hasSourceVersionLoadCommand = opts.addSourceVersionLoadCommand();
    _hasDependentDRInfoLoadCommand = writer.hasDependentDRInfo();
    _dylibLoadCommandsCount = writer.dylibCount();
    _allowableClientLoadCommandsCount = uint32_t(opts.allowableClients().size());
    _vornEnvironmentExtrasCount = uint32_t(opts.vornEnvironmentExtras().size());

    // Re-exports without simplified re-export commands are named by
    // sub-umbrella and sub-library commands.
    if (!opts.useSimplifiedDylibReExports()) {
        // Ordinals start at 1, so the loop includes the count itself. Starting at 0 or stopping
        // one short would ask for the wrong dylibs.
        for (uint32_t ord = 1; ord <= writer.dylibCount(); ++ord) {
            const ka::dylib::File* dylib = writer.dylibByOrdinal(ord);
            if (!dylib->willBeReExported())
                continue;
            const char* myLeaf = std::strrchr(opts.installPath(), '/');
            const char* parentUmbrella = dylib->parentUmbrella();
            // myLeaf still includes the slash, hence the comparison from its second character. An
            // install path without a slash skips this test, and the dylib is then named like any
            // other.
            if (parentUmbrella != NULL && myLeaf != NULL && std::strcmp(&myLeaf[1], parentUmbrella) == 0)
                continue; // already names this image as its umbrella
            const char* installPath = dylib->installPath();
            const char* lastSlash = std::strrchr(installPath, '/');
            const char* leafName = (lastSlash != NULL) ? lastSlash + 1 : installPath;
            if (lastSlash != NULL) {
                // A framework is recognised by a directory named after its own leaf. For
                // /L/Foo.framework/Versions/A/Foo the leaf is Foo and /Foo.framework/ occurs in
                // the path, so Foo becomes a sub-umbrella. For /L/Foo.framework/libbar.dylib the
                // text searched for is /libbar.dylib.framework/, which does not occur, so it goes
                // on to be a sub-library.
                const std::string frameworkDir = std::string("/") + leafName + ".framework/";
                if (std::strstr(installPath, frameworkDir.c_str()) != NULL) {
                    _subUmbrellaNames.push_back(leafName);
                    continue;
                }
            }
            // The name ends at the first dot, not the last: libfoo.1.dylib gives libfoo. A leaf
            // without a dot is taken whole.
            const char* dot = std::strchr(leafName, '.');
            const size_t length = (dot != NULL) ? size_t(dot - leafName) : std::strlen(leafName);
            // A copy is needed because the shortened name has no terminator of its own inside the
            // install path, and both the size computation and the writer treat it as a C string.
            char* subLibName = strndup(leafName, length);
            if (subLibName == NULL)
                throw "out of memory";
            _subLibraryNames.push_back(subLibName);
        }
    }
}

// Zero-fill sections depend on the writer, since some layouts give them real bytes in the file.
// The other types listed take no file space in any layout.
template <typename A>
bool HeaderAndLoadCommandsAtom<A>::sectionHasNoFileData(const ka::Internal::FinalSection* sect) const {
    switch (sect->type()) {
    case ka::Section::typeTentativeDefs:
    case ka::Section::typeAbsoluteSymbols:
    case ka::Section::typeLastSection:
        return true;
    case ka::Section::typeZeroFill:
    case ka::Section::typeTLVZeroFill:
        return _writer.zeroFillTakesNoDiskSpace(sect);
    default:
        return false;
    }
}

// Groups neighbouring sections by segment name, comparing with the last group alone. Sections of
// one segment must therefore be adjacent in the state, or the segment would get two commands. A
// group is created together with its first section, so its section list is never empty.
template <typename A>
std::vector<SegInfo> HeaderAndLoadCommandsAtom<A>::segments() const {
    std::vector<SegInfo> result;
    const bool isPreload = (_options.outputKind() == Options::kPreload);
    for (ka::Internal::FinalSection* sect : _state.sections) {
        // A preload image describes neither its header section nor its link-edit sections by
        // segment commands. Dropping them here removes them from the size, the count and the
        // written commands at once.
        if (isPreload &&
            (sect->type() == ka::Section::typeMachHeader || sect->type() == ka::Section::typeLinkEdit))
            continue;
        if (result.empty() || std::strcmp(result.back().segName, sect->segmentName()) != 0)
            result.emplace_back(sect->segmentName(), _options);
        result.back().sections.push_back(sect);
        // Hidden sections stay in the group because they still occupy address and file range. Just
        // the visible ones get a section record, and this count is what sizes the command.
        if (!sect->isHidden())
            ++result.back().nonHiddenSectionCount;
    }
    return result;
}

template <typename A>
uint32_t HeaderAndLoadCommandsAtom<A>::segmentCount() const {
    // An object file has one segment command that covers all its sections, whatever segment names
    // those carry.
    if (_options.outputKind() == Options::kObjectFile)
        return 1;
    return uint32_t(segments().size());
}

template <typename A>
uint64_t HeaderAndLoadCommandsAtom<A>::entryAddress() const {
    KA_ASSERT(_state.entryPoint != NULL);
    uint64_t address = _state.entryPoint->finalAddress();
    // Thumb code is entered at an address with bit 0 set, so a Thumb entry at 0x2F50 is reported
    // as 0x2F51. Without the bit the processor would start decoding in ARM mode.
    if (_state.entryPoint->isThumb())
        address |= 1;
    return address;
}

template <typename A>
uint64_t HeaderAndLoadCommandsAtom<A>::entryOffset() const {
    // The entry is cut to pointer width before the subtraction. With the header at 0x1000 and the
    // entry at 0x3F50 the result is 0x2F50. An entry below the header wraps to a very large
    // number, which the range check in entryPointInsideTEXT() then finds outside.
    const uint64_t entry = pint_t(entryAddress());
    return entry - this->finalAddress();
}

template <typename A>
bool HeaderAndLoadCommandsAtom<A>::entryPointInsideTEXT() const {
    // This early exit also protects entryAddress(), which asserts on a missing entry point. Images
    // without one of these commands may have none.
    if (!_hasThreadLoadCommand && !_hasEntryPointLoadCommand && !_hasRoutinesLoadCommand)
        return true;
    for (const SegInfo& seg : segments()) {
        if (std::strcmp(seg.segName, "__TEXT") != 0)
            continue;
        // The values as the commands carry them, in fields of pointer width
        // (LC_MAIN's 64-bit entryoff counts by its low 32 bits in a 32-bit
        // image).
        const SegmentExtent text = segmentExtent(seg);
        // Each value is narrowed as the command will hold it, but kept in 64 bits. In a 32-bit
        // image the sums below therefore cannot wrap, even for a segment that ends at the top of
        // the address space.
        const uint64_t vmaddr = pint_t(text.vmaddr), vmsize = pint_t(text.vmsize);
        const uint64_t fileoff = pint_t(text.fileoff), filesize = pint_t(text.filesize);
        const uint64_t entry = pint_t(entryAddress());
        // The range is half open. With vmaddr 0x1000 and vmsize 0x2000, an entry at 0x2FFF is
        // inside and one at 0x3000 is not.
        if ((_hasThreadLoadCommand || _hasRoutinesLoadCommand) && (entry < vmaddr || entry >= vmaddr + vmsize))
            return false;
        // In a 32-bit image the subtraction may have left high bits set, which would make the
        // comparison fail for the wrong reason. In a 64-bit image the value is used whole.
        const uint64_t offset = sizeof(pint_t) == 4 ? uint32_t(entryOffset()) : entryOffset();
        if (_hasEntryPointLoadCommand && (offset < fileoff || offset >= fileoff + filesize))
            return false;
        return true;
    }
    // Reached when no segment is named __TEXT. There is then no range to compare with, and the
    // answer is true.
    return true;
}

// The single list of what the image contains. To add a command, add one visit here whose size
// equals what its writer advances, and size, count and content follow. The order of the blocks is
// the order in the image. Visitors that want sizes ignore the second argument, so those passes
// touch neither the output buffer nor the values that are read while writing.
template <typename A>
template <typename Visit>
void HeaderAndLoadCommandsAtom<A>::describeLoadCommands(Visit&& visit) const {
    const uint32_t segCmdSize = sizeof(macho_segment_command<P>);
    const uint32_t sectSize = sizeof(macho_section<P>);
    if (_options.outputKind() == Options::kObjectFile) {
        uint32_t nsects = 0;
        // This filter must match the one in copySingleSegmentLoadCommand(). If they differ, the
        // announced size and the written bytes disagree and the assertion in copyRawContent()
        // fires.
        for (const ka::Internal::FinalSection* sect : _state.sections) {
            if (!sect->isHidden() && sect->type() != ka::Section::typeTentativeDefs)
                ++nsects;
        }
        visit(segCmdSize + nsects * sectSize, [this](uint8_t* p) { return copySingleSegmentLoadCommand(p); });
    } else {
        // The lambda copies the segment description, since the vector is a temporary of this loop.
        // The copy holds pointers to the same sections.
        for (const SegInfo& seg : segments()) {
            visit(segCmdSize + seg.nonHiddenSectionCount * sectSize,
                  [this, seg](uint8_t* p) { return copySegmentLoadCommand(p, seg); });
        }
    }
    if (_hasDylibIDLoadCommand)
        visit(dylibCommandSize(_options.installPath()), [this](uint8_t* p) { return copyDylibIDLoadCommand(p); });
    if (_hasVornInfoLoadCommand)
        visit(sizeof(macho_vorn_info_command<P>), [this](uint8_t* p) { return copyVornInfoLoadCommand(p); });
    if (_hasSymbolTableLoadCommand)
        visit(sizeof(macho_symtab_command<P>), [this](uint8_t* p) { return copySymbolTableLoadCommand(p); });
    if (_hasDynamicSymbolTableLoadCommand)
        visit(sizeof(macho_dysymtab_command<P>),
              [this](uint8_t* p) { return copyDynamicSymbolTableLoadCommand(p); });
    if (_hasVornLoadCommand)
        visit(stringCommandSize(_options.vornInstallPath()), [this](uint8_t* p) { return copyVornLoadCommand(p); });
    if (_hasRoutinesLoadCommand)
        visit(sizeof(macho_routines_command<P>), [this](uint8_t* p) { return copyRoutinesLoadCommand(p); });
    if (_hasUUIDLoadCommand)
        visit(sizeof(macho_uuid_command<P>), [this](uint8_t* p) { return copyUUIDLoadCommand(p); });
    if (_hasVersionLoadCommand)
        visit(sizeof(macho_version_min_command<P>), [this](uint8_t* p) { return copyVersionLoadCommand(p); });
    if (_hasSourceVersionLoadCommand)
        visit(sizeof(macho_source_version_command<P>),
              [this](uint8_t* p) { return copySourceVersionLoadCommand(p); });
    if (_hasThreadLoadCommand)
        visit(threadLoadCommandSize(), [this](uint8_t* p) { return copyThreadsLoadCommand(p); });
    if (_hasEntryPointLoadCommand)
        visit(sizeof(macho_entry_point_command<P>), [this](uint8_t* p) { return copyEntryPointLoadCommand(p); });
    if (_hasEncryptionLoadCommand)
        visit(sizeof(macho_encryption_info_command<P>),
              [this](uint8_t* p) { return copyEncryptionLoadCommand(p); });
    // The section is looked up inside the writing function, so computing the size does not need
    // the link-edit section to exist or have an offset yet. The other link-edit data commands
    // below work the same way.
    if (_hasSplitSegInfoLoadCommand)
        visit(sizeof(macho_linkedit_data_command<P>), [this](uint8_t* p) {
            return copyLinkEditDataLoadCommand(p, LC_SEGMENT_SPLIT_INFO, _writer.splitSegInfoOutputSection());
        });
    // The order matters beyond appearance: in a two-level namespace, symbols refer to their
    // library by its position among these commands. Writing them in any order but that of the
    // ordinals would bind symbols to the wrong library.
    for (uint32_t ord = 1; ord <= _dylibLoadCommandsCount; ++ord) {
        const ka::dylib::File* dylib = _writer.dylibByOrdinal(ord);
        visit(dylibCommandSize(dylib->installPath()),
              [this, dylib](uint8_t* p) { return copyDylibLoadCommand(p, dylib); });
    }
    if (_hasRPathLoadCommands) {
        for (const char* path : _options.rpaths())
            visit(stringCommandSize(path),
                  [this, path](uint8_t* p) { return copyStringLoadCommand(p, LC_RPATH, path); });
    }
    if (_hasSubFrameworkLoadCommand) {
        const char* umbrella = _options.umbrellaName();
        visit(stringCommandSize(umbrella),
              [this, umbrella](uint8_t* p) { return copyStringLoadCommand(p, LC_SUB_FRAMEWORK, umbrella); });
    }
    // These two lists are empty when simplified re-exports are in use. The re-exports are then
    // marked on the dylib commands themselves.
    for (const char* name : _subLibraryNames)
        visit(stringCommandSize(name),
              [this, name](uint8_t* p) { return copyStringLoadCommand(p, LC_SUB_LIBRARY, name); });
    for (const char* name : _subUmbrellaNames)
        visit(stringCommandSize(name),
              [this, name](uint8_t* p) { return copyStringLoadCommand(p, LC_SUB_UMBRELLA, name); });
    if (_allowableClientLoadCommandsCount != 0) {
        for (const char* client : _options.allowableClients())
            visit(stringCommandSize(client),
                  [this, client](uint8_t* p) { return copyStringLoadCommand(p, LC_SUB_CLIENT, client); });
    }
    if (_vornEnvironmentExtrasCount != 0) {
        for (const char* extra : _options.vornEnvironmentExtras())
            visit(stringCommandSize(extra),
                  [this, extra](uint8_t* p) { return copyStringLoadCommand(p, LC_VORN_ENVIRONMENT, extra); });
    }
    if (_hasFunctionStartsLoadCommand)
        visit(sizeof(macho_linkedit_data_command<P>), [this](uint8_t* p) {
            return copyLinkEditDataLoadCommand(p, LC_FUNCTION_STARTS, _writer.functionStartsOutputSection());
        });
    if (_hasDataInCodeLoadCommand)
        visit(sizeof(macho_linkedit_data_command<P>), [this](uint8_t* p) {
            return copyLinkEditDataLoadCommand(p, LC_DATA_IN_CODE, _writer.dataInCodeOutputSection());
        });
    if (_hasDependentDRInfoLoadCommand)
        visit(sizeof(macho_linkedit_data_command<P>), [this](uint8_t* p) {
            return copyLinkEditDataLoadCommand(p, LC_DYLIB_CODE_SIGN_DRS, _writer.dependentDRsOutputSection());
        });
}

// Includes the header. The individual sizes are already aligned where they need to be, so the
// total is a plain sum.
template <typename A>
uint64_t HeaderAndLoadCommandsAtom<A>::size() const {
    uint64_t total = sizeof(macho_header<P>);
    describeLoadCommands([&](uint64_t cmdSize, auto&&) { total += cmdSize; });
    return total;
}

template <typename A>
uint32_t HeaderAndLoadCommandsAtom<A>::commandsCount() const {
    uint32_t count = 0;
    describeLoadCommands([&](uint64_t, auto&&) { ++count; });
    return count;
}

// The buffer must have room for size() bytes. The header is written first from separate walks for
// size and count, and a last walk writes the commands behind it. Sections, offsets and symbol
// counts must be final, since they are copied as they stand now.
template <typename A>
void HeaderAndLoadCommandsAtom<A>::copyRawContent(uint8_t buffer[]) const {
    const uint64_t totalSize = this->size();
    // Needed for more than tidiness: writers skip fields for empty tables and registers that have
    // no value, and the padding behind strings is not written either. Without the clearing, those
    // bytes would be whatever the buffer held and the output would not be reproducible.
    std::memset(buffer, 0, size_t(totalSize));
    macho_header<P>* mh = reinterpret_cast<macho_header<P>*>(buffer);
    mh->set_magic(this->magic());
    mh->set_cputype(this->cpuType());
    mh->set_cpusubtype(this->cpuSubType());
    mh->set_filetype(this->fileType());
    mh->set_ncmds(this->commandsCount());
    // The header's own size does not count. With a 32-byte 64-bit header and a total of 0x520
    // bytes, the field holds 0x500.
    mh->set_sizeofcmds(uint32_t(totalSize - sizeof(macho_header<P>)));
    mh->set_flags(this->flags());

    uint8_t* p = &buffer[sizeof(macho_header<P>)];
    describeLoadCommands([&](uint64_t cmdSize, auto&& writeCommand) {
        uint8_t* next = writeCommand(p);
        // Catches a command whose writer and announced size disagree, at that very command. Left
        // unnoticed, the shift would corrupt each command after it.
        KA_ASSERT(next == p + cmdSize);
        p = next;
    });
    KA_ASSERT(p == &buffer[totalSize]);
}

// Patches just the UUID field in the finished image. It must come after copyRawContent() for an
// image that has a UUID command, since the pointer is set there, and after setUUID(). This order
// lets a digest be computed over the written output before it is stored in it.
template <typename A>
void HeaderAndLoadCommandsAtom<A>::recopyUUIDCommand() {
    KA_ASSERT(_uuidCmdInOutputBuffer != NULL);
    reinterpret_cast<macho_uuid_command<P>*>(_uuidCmdInOutputBuffer)->set_uuid(_uuid);
}

// Both kinds of executable share one file type, and what sets them apart is the flags and the
// commands. The switch has no default, so a value outside the listed kinds reaches the throw.
template <typename A>
uint32_t HeaderAndLoadCommandsAtom<A>::fileType() const {
    switch (_options.outputKind()) {
    case Options::kDynamicExecutable:
    case Options::kStaticExecutable:
        return MH_EXECUTE;
    case Options::kDynamicLibrary:
        return MH_DYLIB;
    case Options::kBundle:
        return MH_BUNDLE;
    case Options::kObjectFile:
        return MH_OBJECT;
    case Options::kDynamicLinker:
        return MH_DYLINKER;
    case Options::kPreload:
        return MH_PRELOAD;
    case Options::kKernelExtension:
        return MH_KEXT_BUNDLE;
    }
    throw "unknonwn mach-o file type";
}

// The three groups of output kinds are treated separately: object files return early with at most
// one bit, static and preload images get a small set, and the rest describe how the dynamic linker
// should treat them.
template <typename A>
uint32_t HeaderAndLoadCommandsAtom<A>::flags() const {
    uint32_t bits = 0;
    if (_options.outputKind() == Options::kObjectFile) {
        // One object file that cannot be split at its symbols clears the flag for the whole
        // output, because a later link would otherwise cut that file's code apart.
        if (_state.allObjectFilesScatterable)
            bits = MH_SUBSECTIONS_VIA_SYMBOLS;
        return bits;
    }
    if (_options.outputKind() == Options::kStaticExecutable || _options.outputKind() == Options::kPreload) {
        // Nothing is left to resolve at load time in these kinds, so the no-undefined bit is set
        // without looking at the symbols.
        bits = MH_NOUNDEFS;
        if (_options.positionIndependentExecutable())
            bits |= MH_PIE;
    } else {
        switch (_options.nameSpace()) {
        case Options::kTwoLevelNameSpace:
            // Assigns rather than adds, so it must come before the tests below, which or their
            // bits in. Just the two-level case claims to have no undefined symbols.
            bits = MH_VORNLINK | MH_NOUNDEFS | MH_TWOLEVEL;
            break;
        case Options::kForceFlatNameSpace:
            bits = MH_VORNLINK | MH_FORCE_FLAT;
            break;
        case Options::kFlatNameSpace:
            bits = MH_VORNLINK;
            break;
        }
        // The two weak flags overlap but are not the same. An image that merely overrides weak
        // symbols gets WEAK_DEFINES, one that merely references weak imports gets BINDS_TO_WEAK,
        // and one that exports weak symbols gets both.
        if (_writer.hasWeakExternalSymbols() || _writer.overridesWeakExternalSymbols())
            bits |= MH_WEAK_DEFINES;
        if (_writer.referencesWeakImports() || _writer.hasWeakExternalSymbols())
            bits |= MH_BINDS_TO_WEAK;
        if (_options.prebind())
            bits |= MH_PREBOUND;
        if (_options.splitSegs())
            bits |= MH_SPLIT_SEGS;
        // Without simplified re-exports the flag is withheld even if nothing is re-exported.
        if (_options.outputKind() == Options::kDynamicLibrary && _writer.noReExportedDylibs() &&
            _options.useSimplifiedDylibReExports())
            bits |= MH_NO_REEXPORTED_DYLIBS;
        // The request for position independence is not enough here, as the writer may have
        // disabled it during the link. The static branch above tests the option alone.
        if (_options.positionIndependentExecutable() && !_writer.pieDisabled())
            bits |= MH_PIE;
        if (_options.markDeadStrippableDylib())
            bits |= MH_DEAD_STRIPPABLE_DYLIB;
        if (_writer.hasThreadLocalVariableDefinitions())
            bits |= MH_HAS_TLV_DESCRIPTORS;
        if (_options.nonExecutableHeap())
            bits |= MH_NO_HEAP_EXECUTION;
    }
    if (_options.allowStackExecute())
        bits |= MH_ALLOW_STACK_EXECUTION;
    return bits;
}

// Gives the type and attribute bits of one section record. Choosing the type also fixes how the
// reserved fields are read: for pointer and stub sections the first is the start index in the
// indirect symbol table, and for stubs the second is the size of one stub.
template <typename A>
uint32_t HeaderAndLoadCommandsAtom<A>::sectionFlags(ka::Internal::FinalSection* sect) const {
    switch (sect->type()) {
    case ka::Section::typeUnclassified:
        // Runtime metadata is found by the Objective-C runtime through its section and not by
        // references from code. The no-dead-strip attribute keeps a later link from removing it as
        // unused.
        if (std::strcmp(sect->segmentName(), "__OBJC") == 0)
            return S_REGULAR | S_ATTR_NO_DEAD_STRIP;
        if (std::strcmp(sect->segmentName(), "__DATA") == 0 &&
            (std::strcmp(sect->sectionName(), "__objc_classlist") == 0 ||
             std::strcmp(sect->sectionName(), "__objc_catlist") == 0 ||
             std::strncmp(sect->sectionName(), "__objc_superrefs", 16) == 0 ||
             std::strncmp(sect->sectionName(), "__objc_nlclslist", 16) == 0 ||
             std::strncmp(sect->sectionName(), "__objc_nlcatlist", 16) == 0))
            return S_REGULAR | S_ATTR_NO_DEAD_STRIP;
        return S_REGULAR;
    case ka::Section::typeCode: {
        uint32_t bits = S_REGULAR | S_ATTR_SOME_INSTRUCTIONS | S_ATTR_PURE_INSTRUCTIONS;
        // The attributes announce relocations within the instructions. Local ones are dropped when
        // PIE is disabled, for the reason given at the stubs below, while external ones are
        // reported regardless.
        if (sect->hasLocalRelocs && !_writer.pieDisabled())
            bits |= S_ATTR_LOC_RELOC;
        if (sect->hasExternalRelocs)
            bits |= S_ATTR_EXT_RELOC;
        return bits;
    }
    case ka::Section::typeLiteral4:
        return S_4BYTE_LITERALS;
    case ka::Section::typeLiteral8:
        return S_8BYTE_LITERALS;
    case ka::Section::typeLiteral16:
        return S_16BYTE_LITERALS;
    case ka::Section::typeCString:
    case ka::Section::typeNonStdCString:
        return S_CSTRING_LITERALS;
    case ka::Section::typeCStringPointer:
        return S_LITERAL_POINTERS | S_ATTR_NO_DEAD_STRIP;
    case ka::Section::typeObjC1Classes:
    case ka::Section::typeObjCClassRefs:
    case ka::Section::typeObjC2CategoryList:
        return S_REGULAR | S_ATTR_NO_DEAD_STRIP;
    case ka::Section::typeDtraceDOF:
        return S_DTRACE_DOF;
    case ka::Section::typeZeroFill:
        // Uses the same test as sectionHasNoFileData(), so a section typed as zero-fill here also
        // gets a zero file offset in a linked image. One that was given file space is an ordinary
        // section.
        return _writer.zeroFillTakesNoDiskSpace(sect) ? S_ZEROFILL : S_REGULAR;
    case ka::Section::typeLazyPointer:
    case ka::Section::typeLazyPointerClose:
        return S_LAZY_SYMBOL_POINTERS;
    case ka::Section::typeStub:
    case ka::Section::typeStubClose: {
        // Once PIE is disabled no rebase stream is written: the attribute
        // would claim text relocations the image does not have.
        uint32_t bits = S_SYMBOL_STUBS | S_ATTR_SOME_INSTRUCTIONS | S_ATTR_PURE_INSTRUCTIONS;
        if (sect->hasLocalRelocs && !_writer.pieDisabled())
            bits |= S_ATTR_LOC_RELOC;
        return bits;
    }
    case ka::Section::typeNonLazyPointer:
        // In kernel extensions and position-independent static executables the pointers are plain
        // data. As regular sections they are not interpreted through the indirect symbol table.
        if (_options.outputKind() == Options::kKernelExtension)
            return S_REGULAR;
        if (_options.outputKind() == Options::kStaticExecutable && _options.positionIndependentExecutable())
            return S_REGULAR;
        return S_NON_LAZY_SYMBOL_POINTERS;
    case ka::Section::typeLazyDylibPointer:
        return S_LAZY_DYLIB_SYMBOL_POINTERS;
    case ka::Section::typeStubHelper: {
        uint32_t bits = S_REGULAR | S_ATTR_SOME_INSTRUCTIONS | S_ATTR_PURE_INSTRUCTIONS;
        if (sect->hasLocalRelocs && !_writer.pieDisabled())
            bits |= S_ATTR_LOC_RELOC;
        return bits;
    }
    case ka::Section::typeInitializerPointers:
        // A relocatable __TEXT,__constructor section stays regular.
        if (_options.outputKind() == Options::kObjectFile && std::strcmp(sect->segmentName(), "__TEXT") == 0 &&
            std::strcmp(sect->sectionName(), "__constructor") == 0)
            return S_REGULAR;
        return S_MOD_INIT_FUNC_POINTERS;
    case ka::Section::typeTerminatorPointers:
        return S_MOD_TERM_FUNC_POINTERS;
    case ka::Section::typeTLVDefs:
        return S_THREAD_LOCAL_VARIABLES;
    case ka::Section::typeTLVZeroFill:
        return S_THREAD_LOCAL_ZEROFILL;
    case ka::Section::typeTLVInitialValues:
        return S_THREAD_LOCAL_REGULAR;
    case ka::Section::typeTLVInitializerPointers:
        return S_THREAD_LOCAL_INIT_FUNCTION_POINTERS;
    case ka::Section::typeTLVPointers:
        return S_THREAD_LOCAL_VARIABLE_POINTERS;
    case ka::Section::typeDebug:
        return S_REGULAR | S_ATTR_DEBUG;
    // These types are expected to be gone before the final image is described. The returns give
    // the function a value where the assertion does not stop the program.
    case ka::Section::typeTempLTO:
        KA_ASSERT(0 && "typeTempLTO should not make it to final linked image");
        return S_REGULAR;
    case ka::Section::typeAbsoluteSymbols:
        KA_ASSERT(0 && "typeAbsoluteSymbols should not make it to final linked image");
        return S_REGULAR;
    case ka::Section::typeTentativeDefs:
        KA_ASSERT(0 && "typeTentativeDefs should not make it to final linked image");
        return S_REGULAR;
    case ka::Section::typeFirstSection:
        KA_ASSERT(0 && "typeFirstSection should not make it to final linked image");
        return S_REGULAR;
    case ka::Section::typeLastSection:
        KA_ASSERT(0 && "typeLastSection should not make it to final linked image");
        return S_REGULAR;
    default:
        break;
    }
    return S_REGULAR;
}

// Computes the place of a segment from its first and last sections, so the list must be in address
// order and not empty. For example, with 0x1000 pages, sections from 0x2000 whose data ends at
// 0x2A10 and whose zero-fill ends at 0x5200 give a file size of 0xA10 rounded to 0x1000 and a
// memory size of 0x3200 rounded to 0x4000.
template <typename A>
typename HeaderAndLoadCommandsAtom<A>::SegmentExtent
HeaderAndLoadCommandsAtom<A>::segmentExtent(const SegInfo& seg) const {
    const uint64_t pageSize = _options.segmentAlignment();
    const ka::Internal::FinalSection* first = seg.sections.front();
    const ka::Internal::FinalSection* last = seg.sections.back();

    // The file data ends with the last section that has any.
    const ka::Internal::FinalSection* lastWithData = NULL;
    // Searched from the back because zero-fill sections sit behind the data. If no section has
    // data, the pointer stays null and the file size stays zero.
    for (auto it = seg.sections.rbegin(); it != seg.sections.rend(); ++it) {
        if (!sectionHasNoFileData(*it)) {
            lastWithData = *it;
            break;
        }
    }
    // __LINKEDIT ends with the file, so its file size is exact, whatever
    // section comes first in it (an object may put one of its own there).
    uint64_t fileSize = 0;
    // Measured in addresses, not file offsets, which relies on data having the same spacing in the
    // file as in memory within a segment.
    if (lastWithData != NULL) {
        fileSize = lastWithData->address + lastWithData->size - first->address;
        if (std::strcmp(seg.segName, "__LINKEDIT") != 0 && first->type() != ka::Section::typeImportProxies)
            fileSize = OutputFile::pageAlign(fileSize, pageSize);
    }
    // The page-zero and stack segments reserve address space without content. This overrides the
    // size computed above, and the memory size below is left as it is.
    if (first->type() == ka::Section::typePageZero || first->type() == ka::Section::typeStack)
        fileSize = 0;
    return SegmentExtent{first->address, OutputFile::pageAlign(last->address + last->size - first->address, pageSize),
                         first->fileOffset, fileSize};
}

// Writes the segment command and, directly behind it, one record for each visible section. The
// address and size fields come from segmentExtent(), the same source that entryPointInsideTEXT()
// checks against.
template <typename A>
uint8_t* HeaderAndLoadCommandsAtom<A>::copySegmentLoadCommand(uint8_t* p, const SegInfo& seg) const {
    macho_segment_command<P>* cmd = reinterpret_cast<macho_segment_command<P>*>(p);
    const SegmentExtent extent = segmentExtent(seg);
    cmd->set_cmd(macho_segment_command<P>::CMD);
    cmd->set_cmdsize(uint32_t(sizeof(macho_segment_command<P>) + seg.nonHiddenSectionCount * sizeof(macho_section<P>)));
    cmd->set_segname(seg.segName);
    cmd->set_vmaddr(pint_t(extent.vmaddr));
    cmd->set_vmsize(pint_t(extent.vmsize));
    cmd->set_fileoff(pint_t(extent.fileoff));
    cmd->set_filesize(pint_t(extent.filesize));
    cmd->set_maxprot(seg.maxProt);
    cmd->set_initprot(seg.initProt);
    cmd->set_nsects(seg.nonHiddenSectionCount);
    cmd->set_flags(0);

    macho_section<P>* sect = reinterpret_cast<macho_section<P>*>(p + sizeof(macho_segment_command<P>));
    // The cursor advances just for visible sections, so it ends right after the last record. That
    // matches nsects and the command size, both taken from the count made in segments().
    for (ka::Internal::FinalSection* fsect : seg.sections) {
        if (fsect->isHidden())
            continue;
        sect->set_sectname(fsect->sectionName());
        sect->set_segname(fsect->segmentName());
        sect->set_addr(pint_t(fsect->address));
        sect->set_size(pint_t(fsect->size));
        sect->set_offset(sectionHasNoFileData(fsect) ? 0 : uint32_t(fsect->fileOffset));
        sect->set_align(fsect->alignment);
        // Sections of a linked image carry no relocation entries of their own. The dynamic symbol
        // table command locates the external and local relocations for the whole image instead.
        sect->set_reloff(0);
        sect->set_nreloc(0);
        sect->set_flags(this->sectionFlags(fsect));
        sect->set_reserved1(fsect->indirectSymTabStartIndex);
        sect->set_reserved2(fsect->indirectSymTabElementSize);
        ++sect;
    }
    return reinterpret_cast<uint8_t*>(sect);
}

// Describes the whole object file as one segment. Its size and offset are not known until the
// sections have been walked, so they are gathered in the loop and stored at the end, over the
// zeros written first.
template <typename A>
uint8_t* HeaderAndLoadCommandsAtom<A>::copySingleSegmentLoadCommand(uint8_t* p) const {
    macho_segment_command<P>* cmd = reinterpret_cast<macho_segment_command<P>*>(p);
    cmd->set_cmd(macho_segment_command<P>::CMD);
    cmd->set_segname("");
    cmd->set_vmaddr(pint_t(_options.baseAddress()));
    cmd->set_vmsize(0);
    cmd->set_fileoff(0);
    cmd->set_filesize(0);
    cmd->set_maxprot(VM_PROT_READ | VM_PROT_WRITE | VM_PROT_EXECUTE);
    cmd->set_initprot(VM_PROT_READ | VM_PROT_WRITE | VM_PROT_EXECUTE);
    cmd->set_flags(0);

    uint32_t nsects = 0;
    uint64_t vmsize = 0, fileoff = 0, filesize = 0;
    macho_section<P>* sect = reinterpret_cast<macho_section<P>*>(p + sizeof(macho_segment_command<P>));
    const ka::Internal::FinalSection* relocations = _writer.sectionRelocationsOutputSection();
    for (ka::Internal::FinalSection* fsect : _state.sections) {
        if (fsect->isHidden() || fsect->type() == ka::Section::typeTentativeDefs)
            continue;
        ++nsects;
        sect->set_sectname(fsect->sectionName());
        sect->set_segname(fsect->segmentName());
        sect->set_addr(pint_t(fsect->address));
        sect->set_size(pint_t(fsect->size));
        sect->set_offset(uint32_t(fsect->fileOffset));
        sect->set_align(fsect->alignment);
        if (fsect->relocCount != 0 && relocations != NULL) {
            // relocStart counts entries, and a relocation entry takes 8 bytes. With the table at
            // file offset 0x1000 and a start of 5, the section's entries begin at 0x1028.
            sect->set_reloff(uint32_t(relocations->fileOffset + uint64_t(fsect->relocStart) * 8));
            sect->set_nreloc(fsect->relocCount);
        } else {
            sect->set_reloff(0);
            sect->set_nreloc(0);
        }
        sect->set_flags(this->sectionFlags(fsect));
        sect->set_reserved1(fsect->indirectSymTabStartIndex);
        sect->set_reserved2(fsect->indirectSymTabElementSize);
        ++sect;
        // Takes the first nonzero offset as the start of the segment's content. Since the header
        // lies before the sections, a real section offset is not zero.
        if (fileoff == 0)
            fileoff = fsect->fileOffset;
        // Overwritten at each section, so the last one decides. This relies on sections being in
        // ascending address order, as does the file size below.
        vmsize = fsect->address + fsect->size - _options.baseAddress();
        // Zero-fill sections extend the memory size but not the file size. With content from 0x200
        // and the last data ending at 0x5A0, the file size is 0x3A0 however much zero-fill
        // follows.
        if (fsect->type() != ka::Section::typeZeroFill && fsect->type() != ka::Section::typeTLVZeroFill)
            filesize = fsect->fileOffset + fsect->size - fileoff;
    }
    cmd->set_vmsize(pint_t(vmsize));
    cmd->set_fileoff(pint_t(fileoff));
    cmd->set_filesize(pint_t(filesize));
    cmd->set_nsects(nsects);
    cmd->set_cmdsize(uint32_t(sizeof(macho_segment_command<P>) + nsects * sizeof(macho_section<P>)));
    return reinterpret_cast<uint8_t*>(sect);
}

// Gives the library's own identity, which other images record when they link against it. The
// layout is the one used for loaded dylibs, but the versions come from the options.
template <typename A>
uint8_t* HeaderAndLoadCommandsAtom<A>::copyDylibIDLoadCommand(uint8_t* p) const {
    macho_dylib_command<P>* cmd = reinterpret_cast<macho_dylib_command<P>*>(p);
    const char* path = _options.installPath();
    const uint32_t size = dylibCommandSize(path);
    cmd->set_cmd(LC_ID_DYLIB);
    cmd->set_cmdsize(size);
    cmd->set_name_offset(24);
    cmd->set_timestamp(1);
    cmd->set_current_version(_options.currentVersion32());
    cmd->set_compatibility_version(_options.compatibilityVersion());
    // The terminator fits because dylibCommandSize() counted it, and the bytes from there to the
    // aligned end keep the zeros of the cleared buffer.
    std::strcpy(reinterpret_cast<char*>(p + 24), path);
    return p + size;
}

// Each table gets an offset and size pair just when it has content. For an empty one both stay
// zero from the cleared buffer, so no offset points at a table that is not there. The five output
// sections are used without a null test and must exist whenever the writer reports this
// information.
template <typename A>
uint8_t* HeaderAndLoadCommandsAtom<A>::copyVornInfoLoadCommand(uint8_t* p) const {
    macho_vorn_info_command<P>* cmd = reinterpret_cast<macho_vorn_info_command<P>*>(p);
    cmd->set_cmd(LC_VORN_INFO_ONLY);
    cmd->set_cmdsize(sizeof(macho_vorn_info_command<P>));
    if (_writer.rebaseOutputSection()->size != 0) {
        cmd->set_rebase_off(uint32_t(_writer.rebaseOutputSection()->fileOffset));
        cmd->set_rebase_size(uint32_t(_writer.rebaseOutputSection()->size));
    }
    if (_writer.bindingOutputSection()->size != 0) {
        cmd->set_bind_off(uint32_t(_writer.bindingOutputSection()->fileOffset));
        cmd->set_bind_size(uint32_t(_writer.bindingOutputSection()->size));
    }
    if (_writer.weakBindingOutputSection()->size != 0) {
        cmd->set_weak_bind_off(uint32_t(_writer.weakBindingOutputSection()->fileOffset));
        cmd->set_weak_bind_size(uint32_t(_writer.weakBindingOutputSection()->size));
    }
    if (_writer.lazyBindingOutputSection()->size != 0) {
        cmd->set_lazy_bind_off(uint32_t(_writer.lazyBindingOutputSection()->fileOffset));
        cmd->set_lazy_bind_size(uint32_t(_writer.lazyBindingOutputSection()->size));
    }
    if (_writer.exportOutputSection()->size != 0) {
        cmd->set_export_off(uint32_t(_writer.exportOutputSection()->fileOffset));
        cmd->set_export_size(uint32_t(_writer.exportOutputSection()->size));
    }
    return p + sizeof(macho_vorn_info_command<P>);
}

template <typename A>
uint8_t* HeaderAndLoadCommandsAtom<A>::copySymbolTableLoadCommand(uint8_t* p) const {
    macho_symtab_command<P>* cmd = reinterpret_cast<macho_symtab_command<P>*>(p);
    cmd->set_cmd(LC_SYMTAB);
    cmd->set_cmdsize(sizeof(macho_symtab_command<P>));
    const ka::Internal::FinalSection* symbols = _writer.symbolTableOutputSection();
    const ka::Internal::FinalSection* strings = _writer.stringPoolOutputSection();
    cmd->set_symoff(symbols->size != 0 ? uint32_t(symbols->fileOffset) : 0);
    // The count is derived from the section size, so the section must hold whole entries of this
    // architecture's width. An entry takes 12 bytes in a 32-bit image and 16 in a 64-bit one: 160
    // bytes hold 10 symbols in the latter.
    cmd->set_nsyms(uint32_t(symbols->size / sizeof(macho_nlist<P>)));
    cmd->set_stroff(strings->size != 0 ? uint32_t(strings->fileOffset) : 0);
    cmd->set_strsize(uint32_t(strings->size));
    return p + sizeof(macho_symtab_command<P>);
}

// Divides the symbol table into three consecutive runs: locals, globals, imports. The writer must
// have laid the table out in that order. With 10 locals, 4 globals and 3 imports, globals start at
// 10, imports start at 14 and there are 3 of them.
template <typename A>
uint8_t* HeaderAndLoadCommandsAtom<A>::copyDynamicSymbolTableLoadCommand(uint8_t* p) const {
    macho_dysymtab_command<P>* cmd = reinterpret_cast<macho_dysymtab_command<P>*>(p);
    cmd->set_cmd(LC_DYSYMTAB);
    cmd->set_cmdsize(sizeof(macho_dysymtab_command<P>));
    cmd->set_ilocalsym(0);
    cmd->set_nlocalsym(_writer.localSymbolsCount());
    cmd->set_iextdefsym(_writer.localSymbolsCount());
    cmd->set_nextdefsym(_writer.globalSymbolsCount());
    cmd->set_iundefsym(_writer.localSymbolsCount() + _writer.globalSymbolsCount());
    cmd->set_nundefsym(_writer.importSymbolsCount());
    const ka::Internal::FinalSection* indirect = _writer.indirectSymbolTableOutputSection();
    // An image may have no indirect symbol table, so both null and empty leave the fields zero.
    // Its entries are 32-bit indexes, hence the division by 4.
    if (indirect != NULL && indirect->size != 0) {
        cmd->set_indirectsymoff(uint32_t(indirect->fileOffset));
        cmd->set_nindirectsyms(uint32_t(indirect->size / 4));
    }
    // In an object file, relocations belong to the individual sections and
    // copySingleSegmentLoadCommand() records them. Here each relocation entry takes 8 bytes.
    if (_options.outputKind() != Options::kObjectFile) {
        const ka::Internal::FinalSection* external = _writer.externalRelocationsOutputSection();
        if (external != NULL && external->size != 0) {
            cmd->set_extreloff(uint32_t(external->fileOffset));
            cmd->set_nextrel(uint32_t(external->size / 8));
        }
        const ka::Internal::FinalSection* local = _writer.localRelocationsOutputSection();
        if (local != NULL && local->size != 0) {
            cmd->set_locreloff(uint32_t(local->fileOffset));
            cmd->set_nlocrel(uint32_t(local->size / 8));
        }
    }
    return p + sizeof(macho_dysymtab_command<P>);
}

// The linker path, run path, sub-framework, sub-library, sub-umbrella, client and environment
// commands share one layout: three 32-bit fields and then the string. One writer therefore serves
// them all, and the kind is the one thing that differs.
template <typename A>
uint8_t* HeaderAndLoadCommandsAtom<A>::copyStringLoadCommand(uint8_t* p, uint32_t cmdKind, const char* string) const {
    macho_dylinker_command<P>* cmd = reinterpret_cast<macho_dylinker_command<P>*>(p);
    const uint32_t size = stringCommandSize(string);
    cmd->set_cmd(cmdKind);
    cmd->set_cmdsize(size);
    cmd->set_name_offset(12);
    std::strcpy(reinterpret_cast<char*>(p + 12), string);
    return p + size;
}

template <typename A>
uint8_t* HeaderAndLoadCommandsAtom<A>::copyVornLoadCommand(uint8_t* p) const {
    const uint32_t cmdKind = (_options.outputKind() == Options::kDynamicLinker) ? LC_ID_DYLINKER : LC_LOAD_DYLINKER;
    return copyStringLoadCommand(p, cmdKind, _options.vornInstallPath());
}

template <typename A>
uint8_t* HeaderAndLoadCommandsAtom<A>::copyRoutinesLoadCommand(uint8_t* p) const {
    macho_routines_command<P>* cmd = reinterpret_cast<macho_routines_command<P>*>(p);
    cmd->set_cmd(macho_routines_command<P>::CMD);
    cmd->set_cmdsize(sizeof(macho_routines_command<P>));
    // The address is that of the state's entry point, with the Thumb bit where it applies. The
    // state must therefore hold the initializer as its entry point when an initializer is named.
    cmd->set_init_address(pint_t(entryAddress()));
    return p + sizeof(macho_routines_command<P>);
}

template <typename A>
uint8_t* HeaderAndLoadCommandsAtom<A>::copyUUIDLoadCommand(uint8_t* p) const {
    macho_uuid_command<P>* cmd = reinterpret_cast<macho_uuid_command<P>*>(p);
    cmd->set_cmd(LC_UUID);
    cmd->set_cmdsize(sizeof(macho_uuid_command<P>));
    cmd->set_uuid(_uuid);
    // Remembered so that the UUID can be replaced once it is known. A second copying pass into
    // another buffer moves the pointer there, and recopyUUIDCommand() then patches that buffer.
    _uuidCmdInOutputBuffer = p;
    return p + sizeof(macho_uuid_command<P>);
}

template <typename A>
uint8_t* HeaderAndLoadCommandsAtom<A>::copyVersionLoadCommand(uint8_t* p) const {
    macho_version_min_command<P>* cmd = reinterpret_cast<macho_version_min_command<P>*>(p);
    cmd->set_cmdsize(sizeof(macho_version_min_command<P>));
    // An image holds one such command, so the tarn version wins if both are set. The constructor
    // asks for the command just when at least one is nonzero, so the other branch has a real
    // version to write.
    if (_options.tarnVersionMin() != 0) {
        cmd->set_cmd(LC_VERSION_MIN_TARNOS);
        cmd->set_version(_options.tarnVersionMin());
    } else {
        cmd->set_cmd(LC_VERSION_MIN_QUILLOS);
        cmd->set_version(_options.pellVersionMin());
    }
    cmd->set_sdk(_options.sdkVersion());
    return p + sizeof(macho_version_min_command<P>);
}

template <typename A>
uint8_t* HeaderAndLoadCommandsAtom<A>::copySourceVersionLoadCommand(uint8_t* p) const {
    macho_source_version_command<P>* cmd = reinterpret_cast<macho_source_version_command<P>*>(p);
    cmd->set_cmd(LC_SOURCE_VERSION);
    cmd->set_cmdsize(sizeof(macho_source_version_command<P>));
    cmd->set_version(_options.sourceVersion());
    return p + sizeof(macho_source_version_command<P>);
}

// Gives the initial register state of the main thread. Registers that are not set here start at
// zero because the buffer was cleared.
template <typename A>
uint8_t* HeaderAndLoadCommandsAtom<A>::copyThreadsLoadCommand(uint8_t* p) const {
    macho_thread_command<P>* cmd = reinterpret_cast<macho_thread_command<P>*>(p);
    cmd->set_cmd(LC_UNIXTHREAD);
    cmd->set_cmdsize(threadLoadCommandSize());
    cmd->set_flavor(ArchFacts<A>::threadFlavor);
    cmd->set_count(ArchFacts<A>::threadCount);
    cmd->set_state_register(ArchFacts<A>::entryRegister, pint_t(entryAddress()));
    // Without a requested stack size the stack register stays zero, which leaves the choice of
    // stack to the system that starts the image.
    if (_options.stackSize() != 0)
        cmd->set_state_register(ArchFacts<A>::stackRegister, pint_t(_options.stackAddr()));
    return p + threadLoadCommandSize();
}

template <typename A>
uint8_t* HeaderAndLoadCommandsAtom<A>::copyEntryPointLoadCommand(uint8_t* p) const {
    macho_entry_point_command<P>* cmd = reinterpret_cast<macho_entry_point_command<P>*>(p);
    cmd->set_cmd(LC_MAIN);
    cmd->set_cmdsize(sizeof(macho_entry_point_command<P>));
    // An offset and not an address, so it stays valid when the image is loaded at another address.
    // A stack size of zero asks for the default.
    cmd->set_entryoff(entryOffset());
    cmd->set_stacksize(_options.stackSize());
    return p + sizeof(macho_entry_point_command<P>);
}

// Describes the file range that may be encrypted later. The writer must have set both offsets,
// which the assertions check, as zero means unset. A range from 0x4000 to 0x9000 is written as
// offset 0x4000 and size 0x5000.
template <typename A>
uint8_t* HeaderAndLoadCommandsAtom<A>::copyEncryptionLoadCommand(uint8_t* p) const {
    macho_encryption_info_command<P>* cmd = reinterpret_cast<macho_encryption_info_command<P>*>(p);
    KA_ASSERT(_writer.encryptedTextStartOffset() != 0);
    KA_ASSERT(_writer.encryptedTextEndOffset() != 0);
    cmd->set_cmd(LC_ENCRYPTION_INFO);
    cmd->set_cmdsize(sizeof(macho_encryption_info_command<P>));
    cmd->set_cryptoff(_writer.encryptedTextStartOffset());
    cmd->set_cryptsize(_writer.encryptedTextEndOffset() - _writer.encryptedTextStartOffset());
    // Zero says that the range is not encrypted in this file. A tool that encrypts it changes the
    // value afterwards.
    cmd->set_cryptid(0);
    return p + sizeof(macho_encryption_info_command<P>);
}

// Serves the commands that just point at a block in the link-edit data. The section must not be
// null, and its offset and size must be final.
template <typename A>
uint8_t* HeaderAndLoadCommandsAtom<A>::copyLinkEditDataLoadCommand(uint8_t* p, uint32_t cmdKind,
                                                                   const ka::Internal::FinalSection* sect) const {
    macho_linkedit_data_command<P>* cmd = reinterpret_cast<macho_linkedit_data_command<P>*>(p);
    cmd->set_cmd(cmdKind);
    cmd->set_cmdsize(sizeof(macho_linkedit_data_command<P>));
    cmd->set_dataoff(uint32_t(sect->fileOffset));
    cmd->set_datasize(uint32_t(sect->size));
    return p + sizeof(macho_linkedit_data_command<P>);
}

// A dylib gets one command kind even if several conditions hold, and the first match wins: lazy,
// then weak, then re-exported, then upward. A dylib that is both weak and re-exported is thus
// loaded weakly. A re-export without simplified re-exports falls through to the later tests, and
// the sub-umbrella or sub-library command carries that fact unless the dylib already names this
// image as its umbrella.
template <typename A>
uint8_t* HeaderAndLoadCommandsAtom<A>::copyDylibLoadCommand(uint8_t* p, const ka::dylib::File* dylib) const {
    macho_dylib_command<P>* cmd = reinterpret_cast<macho_dylib_command<P>*>(p);
    if (dylib->willBeLazyLoaded())
        cmd->set_cmd(LC_LAZY_LOAD_DYLIB);
    else if (dylib->forcedWeakLinked() || dylib->allSymbolsAreWeakImported())
        cmd->set_cmd(LC_LOAD_WEAK_DYLIB);
    else if (dylib->willBeReExported() && _options.useSimplifiedDylibReExports())
        cmd->set_cmd(LC_REEXPORT_DYLIB);
    else if (dylib->willBeUpwardDylib() && _options.canUseUpwardDylibs())
        cmd->set_cmd(LC_LOAD_UPWARD_DYLIB);
    else
        cmd->set_cmd(LC_LOAD_DYLIB);
    const uint32_t size = dylibCommandSize(dylib->installPath());
    cmd->set_cmdsize(size);
    cmd->set_name_offset(24);
    cmd->set_timestamp(2);
    cmd->set_current_version(dylib->currentVersion());
    cmd->set_compatibility_version(dylib->compatibilityVersion());
    // Written at the offset stored above. The install path must be the same as when the size was
    // announced, since its length fixes where the next command starts.
    std::strcpy(reinterpret_cast<char*>(p + 24), dylib->installPath());
    return p + size;
}

} // namespace tool
} // namespace ka

#endif
