// Static archive reader.
//
// Layout: the magic "!<arch>\n", then members, each a 60-byte header (name 16,
// date 12, user 6, group 6, mode 8, size 10, end marker 2, numbers in ASCII
// decimal) followed by its content; the next header starts at the end of the
// content rounded up to 4 bytes. A name of the form "#1/N" means the member's
// N-byte name follows the header and is counted in its size. The first member
// may be the table of contents "__.SYMDEF" or "__.SYMDEF SORTED": a 32-bit byte
// length L of the ranlib array, L/8 entries {name offset, member header
// offset}, a 32-bit string table length and the string table.
#include "archive_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>

#include "lto_file.h"

#include "Architectures.hpp"

namespace archive {

namespace {

// Also the offset of the first member header, where a walk from the beginning starts.
constexpr uint64_t kMagicLength = 8;
constexpr uint64_t kHeaderSize = 60;
constexpr uint64_t kMaxMemberNameLength = 255;
// The smallest Mach-O header; the object tests read its first 16 bytes.
constexpr uint64_t kMinObjectHeaderSize = 28;

// Copies with memcpy because the address may not be a multiple of 4; the value is in the host's
// byte order. No bound is checked, so callers must know that 4 bytes are there.
uint32_t read32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A space-padded ASCII decimal field: leading digits, at most `width` bytes.
uint64_t decimalField(const uint8_t* field, unsigned width) {
    // A field without leading digits gives 0. The widest field read here has 13 digits, so the
    // 64-bit value cannot overflow.
    uint64_t v = 0;
    unsigned i = 0;
    while (i < width && field[i] == ' ')
        ++i;
    for (; i < width && field[i] >= '0' && field[i] <= '9'; ++i)
        v = v * 10 + uint64_t(field[i] - '0');
    return v;
}

bool hasArchiveMagic(const uint8_t* bytes, uint64_t length) {
    return length >= kMagicLength && std::memcmp(bytes, "!<arch>\n", kMagicLength) == 0;
}

// One member, read from its header with every bound checked against the archive.
struct Member {
    // header, content and next point into the archive's bytes, while name is a copy. content and
    // contentSize leave out a name stored after the header.
    const uint8_t* header;
    std::string name;
    const uint8_t* content;
    uint64_t contentSize;
    time_t modTime;
    const uint8_t* next; // header of the following member (may be at or past the end)
};

// Reads the member whose header is at `header`. Throws the archive's failure
// texts for a member that does not fit inside [start, end).
Member readMember(const uint8_t* header, const uint8_t* start, const uint8_t* end) {
    uint64_t archiveLength = uint64_t(end - start);
    uint64_t offset = uint64_t(header - start);
    // The offset is compared first because the unsigned subtraction would otherwise wrap to a huge
    // remainder. Passing this test also guarantees the 60 header bytes read below.
    if (offset > archiveLength || archiveLength - offset < kHeaderSize)
        throw "corrupt archive, member starts past end of file";
    // In a 200-byte archive, a header at 68 leaves 200 - 68 - 60 = 72 bytes, so a size of 73 is
    // rejected.
    uint64_t size = decimalField(header + 48, 10);
    if (size > archiveLength - offset - kHeaderSize)
        throw "corrupt archive, member contents extends past end of file";
    Member m;
    m.header = header;
    m.modTime = time_t(decimalField(header + 16, 12));
    const uint8_t* body = header + kHeaderSize;
    if (std::memcmp(header, "#1/", 3) == 0) {
        // The length takes up the 13 bytes left in the name field. For "#1/20" with a size of
        // 1020, the name covers 20 bytes and contentSize becomes 1000.
        uint64_t nameLength = decimalField(header + 3, 13);
        if (nameLength > size)
            throw "corrupt archive, member name extends past member contents";
        if (nameLength > kMaxMemberNameLength)
            throwf("archive member name of %llu bytes is too long (limit %llu)", (unsigned long long)nameLength,
                   (unsigned long long)kMaxMemberNameLength);
        const char* n = reinterpret_cast<const char*>(body);
        // The stored name may be padded with NUL bytes, so it ends at the first of them or after
        // nameLength bytes.
        m.name.assign(n, strnlen(n, nameLength));
        m.content = body + nameLength;
        m.contentSize = size - nameLength;
    } else {
        const char* n = reinterpret_cast<const char*>(header);
        // "foo.o" padded with spaces gives a length of 5. A name that fills the field has no space
        // after it, so the width ends the scan.
        size_t len = 0;
        while (len < 16 && n[len] != ' ')
            ++len;
        m.name.assign(n, len);
        m.content = body;
        m.contentSize = size;
    }
    // The next header is at the content's end rounded up to 4, in addresses
    // of the mapping; compared as integers so that nothing points outside it.
    uintptr_t contentEnd = reinterpret_cast<uintptr_t>(m.content + m.contentSize);
    // Adding 3 and clearing the low two bits rounds up: 0x1005 becomes 0x1008, and 0x1008 stays as
    // it is. A last member without padding could round past the archive, so next is then set to
    // end, which stops the walks.
    uintptr_t nextAddress = (contentEnd + 3) & ~uintptr_t(3);
    uintptr_t endAddress = reinterpret_cast<uintptr_t>(end);
    m.next = nextAddress >= endAddress ? end : m.content + m.contentSize + (nextAddress - contentEnd);
    return m;
}

// The same, with a failure naming the archive.
Member readMemberOf(const char* archivePath, const uint8_t* header, const uint8_t* start, const uint8_t* end) {
    try {
        return readMember(header, start, end);
    } catch (const char* msg) {
        throwf("in %s, %s", archivePath, msg);
    }
}

// Callers combine this with a test for the first member, so a later member with one of these names
// is treated as an ordinary one.
bool isTableOfContents(const Member& m) {
    return m.name == "__.SYMDEF SORTED" || m.name == "__.SYMDEF";
}

// Hashes the characters, where std::hash would hash the pointer, so that equal names at different
// addresses are found. "a" gives 5381 * 33 + 97 = 177670.
struct CStringHash {
    size_t operator()(const char* s) const {
        size_t h = 5381;
        for (; *s != '\0'; ++s)
            h = h * 33 + uint8_t(*s);
        return h;
    }
};
// Must agree with CStringHash: names that are equal here need equal hashes, or lookups would miss
// them.
struct CStringEquals {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) == 0; }
};

// Watches the atoms of a member for a definition of one name outside code.
class CheckIsDataSymbolHandler : public ka::File::AtomHandler {
public:
    // Keeps the pointer and not a copy, so the name must outlive the handler.
    explicit CheckIsDataSymbolHandler(const char* n) : _wanted(n), _foundData(false) {}
    void doFile(const ka::File&) override {}
    void doAtom(const ka::Atom& atom) override {
        // An atom without a name is ruled out before strcmp. One match is enough, since the flag
        // is not reset by later atoms.
        if (atom.name() != NULL && std::strcmp(atom.name(), _wanted) == 0 &&
            atom.section().type() != ka::Section::typeCode)
            _foundData = true;
    }
    bool foundData() const { return _foundData; }

private:
    const char* _wanted;
    bool _foundData;
};

} // namespace

// An archive whose members are parsed on demand. The constructor indexes the table of contents by
// symbol name; a lookup or a walk then yields a member header, makeObjectFileForMember numbers and
// parses that member, and loadMember passes its atoms to a handler at most once. The object keeps
// pointers into the archive's bytes, so these must stay mapped and unchanged while it lives.
template <typename A>
class File : public ka::archive::File {
public:
    File(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
         ka::File::Ordinal ord, const ParserOptions& opts);
    ~File() override {}

    static bool validFile(const uint8_t* fileContent, uint64_t fileLength,
                          const mach_o::relocatable::ParserOptions& opts);

    bool forEachAtom(ka::File::AtomHandler&) const override;
    bool justInTimeforEachAtom(const char* name, ka::File::AtomHandler&) const override;
    // An upper bound and not a count: each member needs a 60-byte header, so 6000 bytes hold at
    // most 100 members.
    uint32_t subFileCount() const override { return uint32_t(_length / kHeaderSize); }
    bool justInTimeDataOnlyforEachAtom(const char* name, ka::File::AtomHandler& handler) const override;

private:
    struct ranlib {
        uint32_t ran_strx;
        uint32_t ran_off;
    };

    // Created when the member is numbered, which can be before it is parsed; memberFile is NULL
    // until a parse succeeds.
    struct MemberState {
        ka::relocatable::File* memberFile;
        const uint8_t* header;
        bool whyLoadPrinted;
        // Set once the atoms go to a handler for loading. Later requests then return false, so the
        // same atoms are not delivered twice.
        bool handedOut;
        // Position in the archive, counted from 1 and including the table of contents.
        uint16_t memberIndex;
    };

    typedef std::unordered_map<const char*, uint32_t, CStringHash, CStringEquals> NameToEntryMap;

    // Callers must keep index below _tocCount. The entry is assembled from two 4-byte reads, so
    // the array needs no alignment.
    ranlib tocEntry(uint32_t index) const {
        return ranlib{read32(_tocEntries + 8 * uint64_t(index)), read32(_tocEntries + 8 * uint64_t(index) + 4)};
    }
    // The result is a terminated string inside the table, because buildHashTable rejects an
    // archive in which an entry's name is not.
    const char* tocName(uint32_t index) const { return _tocStrings + tocEntry(index).ran_strx; }
    void buildHashTable();
    const ranlib* ranlibHashSearch(const char* name, ranlib& storage) const;
    const uint8_t* memberHeaderForName(const char* name) const;
    MemberState& makeObjectFileForMember(const uint8_t* header) const;
    // The implicit object pointer counts as argument 1 in the format attribute, which makes the
    // format string 4 and its first value 5.
    bool loadMember(MemberState& state, ka::File::AtomHandler& handler, const char* format, ...) const
        __attribute__((format(printf, 4, 5)));
    bool memberHasObjCCategories(const Member& member) const;
    bool hasObjCCategories(const uint8_t* content, uint64_t length) const;
    const uint8_t* start() const { return _bytes; }
    const uint8_t* end() const { return _bytes + _length; }
    std::string memberPath(const std::string& memberName) const {
        return std::string(path()) + "(" + memberName + ")";
    }

    const uint8_t* _bytes;
    uint64_t _length;
    // The table-of-contents fields stay NULL or zero with _forceLoadAll, which walks the members
    // instead.
    const uint8_t* _tocEntries;
    uint32_t _tocCount;
    const char* _tocStrings;
    uint64_t _tocStringsLength;
    // Ordered by address and so by position in the archive: the last key is the highest member
    // numbered so far, and the keys run without gaps from the first member. References to the
    // values stay valid as the map grows, so a MemberState can be held while others are added.
    // Mutable because const lookups fill it.
    mutable std::map<const uint8_t*, MemberState> _members;
    // Gives the index of the first entry for a symbol name. The keys point into the string table
    // and own nothing.
    NameToEntryMap _nameTable;
    bool _forceLoadAll;
    bool _forceLoadObjC;
    bool _forceLoadThisArchive;
    bool _objc2ABI;
    bool _verboseLoad;
    bool _logAllFiles;
    mach_o::relocatable::ParserOptions _memberOptions;
};

template <typename A>
bool File<A>::validFile(const uint8_t* fileContent, uint64_t fileLength,
                        const mach_o::relocatable::ParserOptions& opts) {
    if (!hasArchiveMagic(fileContent, fileLength))
        return false;
    const uint8_t* endp = fileContent + fileLength;
    bool first = true;
    for (const uint8_t* p = fileContent + kMagicLength; p < endp;) {
        Member m = readMember(p, fileContent, endp);
        // The first member that is not the table of contents decides for the whole archive; those
        // after it are not examined.
        if (!(first && isTableOfContents(m))) {
            if (m.contentSize >= kMinObjectHeaderSize && mach_o::relocatable::isObjectFile(m.content, m.contentSize, opts))
                return true;
            return lto::isObjectFile(m.content, m.contentSize, opts.architecture, opts.subType);
        }
        first = false;
        p = m.next;
    }
    // Nothing but a table of contents.
    return true;
}

template <typename A>
File<A>::File(const uint8_t* fileContent, uint64_t fileLength, const char* pth, time_t modTime,
              ka::File::Ordinal ord, const ParserOptions& opts)
    : ka::archive::File(strdup(pth), modTime, ord), _bytes(fileContent), _length(fileLength), _tocEntries(NULL),
      _tocCount(0), _tocStrings(NULL), _tocStringsLength(0), _nameTable(100), _forceLoadAll(opts.forceLoadAll),
      _forceLoadObjC(opts.forceLoadObjC), _forceLoadThisArchive(opts.forceLoadThisArchive),
      _objc2ABI(opts.objc2ABI), _verboseLoad(opts.verboseLoad), _logAllFiles(opts.logAllFiles),
      _memberOptions(opts.memberOptions) {
    if (!hasArchiveMagic(fileContent, fileLength))
        throw "not an archive";
    // Loading everything needs no symbol lookup, so this mode accepts an archive without a table
    // of contents. _forceLoadThisArchive alone still requires one.
    if (_forceLoadAll)
        return;

    const uint8_t* firstHeader = start() + kMagicLength;
    // An archive that consists of the magic alone passes validFile and is turned away here.
    if (firstHeader >= end())
        throw "archive has no table of contents";
    Member toc = readMemberOf(path(), firstHeader, start(), end());
    if (!isTableOfContents(toc))
        throw "archive has no table of contents";
    // The entry array and the string table, each with its length, must lie
    // inside the table of contents' own content.
    const uint64_t tocSize = toc.contentSize;
    if (tocSize < 4)
        throw "malformed archive, perhaps wrong architecture";
    const uint64_t entriesLength = read32(toc.content);
    // The first test keeps the subtraction in the second from wrapping. With 40 bytes of content
    // and 24 of entries, 12 remain: 4 for the string table length and at most 8 for the strings.
    if (entriesLength > tocSize - 4 || tocSize - 4 - entriesLength < 4)
        throw "malformed archive, perhaps wrong architecture";
    _tocEntries = toc.content + 4;
    // Bytes after the last whole entry are ignored: a length of 28 gives 3 entries.
    _tocCount = uint32_t(entriesLength / 8);
    _tocStringsLength = read32(toc.content + 4 + entriesLength);
    _tocStrings = reinterpret_cast<const char*>(toc.content + entriesLength + 8);
    if (_tocStringsLength > tocSize - 8 - entriesLength)
        throw "malformed archive, perhaps wrong architecture";
    buildHashTable();
}

template <typename A>
void File<A>::buildHashTable() {
    // Walking backwards makes the first entry of a name win.
    for (uint32_t i = _tocCount; i-- > 0;) {
        ranlib entry = tocEntry(i);
        // The range test must come before memchr, whose length would otherwise wrap. Duplicates
        // are checked too, so tocName can use each offset without a test of its own.
        if (entry.ran_strx >= _tocStringsLength ||
            memchr(_tocStrings + entry.ran_strx, '\0', _tocStringsLength - entry.ran_strx) == NULL)
            throwf("malformed archive TOC entry %u, name offset %u is outside the string table of %llu bytes", i,
                   entry.ran_strx, (unsigned long long)_tocStringsLength);
        const char* name = _tocStrings + entry.ran_strx;
        // An offset equal to the length passes here; makeObjectFileForMember rejects it when the
        // member is requested.
        if (entry.ran_off > _length)
            throwf("malformed archive TOC entry for %s, offset %d is beyond end of file %lld\n", name,
                   int(entry.ran_off), (long long)_length);
        // For a repeated name this replaces the index but keeps the key already stored, an equal
        // string in the same table.
        _nameTable[name] = i;
    }
}

template <typename A>
const typename File<A>::ranlib* File<A>::ranlibHashSearch(const char* name, ranlib& storage) const {
    auto pos = _nameTable.find(name);
    if (pos == _nameTable.end())
        return NULL;
    // The entry is built in the caller's storage, so the returned pointer lasts only as long as
    // that object.
    storage = tocEntry(pos->second);
    return &storage;
}

template <typename A>
typename File<A>::MemberState& File<A>::makeObjectFileForMember(const uint8_t* header) const {
    // A member can be present with a NULL memberFile, because a later one was requested first or
    // its own parse failed. It then keeps its number and is parsed below.
    auto pos = _members.find(header);
    if (pos != _members.end() && pos->second.memberFile != NULL)
        return pos->second;

    // Used in failure texts: the archive's path at first, then the form "lib.a(foo.o)" once the
    // member's header has been read.
    std::string mPath = path();
    try {
        if (header < start() + kMagicLength || header >= end())
            throw "corrupt archive, member starts past end of file";
        if (pos == _members.end()) {
            // Number every member from the one after the highest numbered up to this one.
            const uint8_t* p = start() + kMagicLength;
            uint32_t index = 1;
            // Numbering resumes after the last numbered member. If 1 to 3 exist and the sixth
            // member is wanted, the loop adds 4 and 5, and 6 is added after it.
            if (!_members.empty()) {
                auto last = std::prev(_members.end());
                p = readMember(last->first, start(), end()).next;
                index = last->second.memberIndex + 1u;
            }
            while (p < header) {
                // memberIndex has 16 bits, so 65536 would be stored as 0.
                if (index > 0xFFFF)
                    throw "archive has more members than can be numbered (limit 65535)";
                _members[p] = MemberState{NULL, p, false, false, uint16_t(index++)};
                p = readMember(p, start(), end()).next;
            }
            // An offset inside a member makes p step over header. If it lies below the last
            // numbered member, p starts beyond it, the loop does not run and the offset is
            // rejected here as well.
            if (p != header)
                throwf("malformed archive, offset %llu does not start a member",
                       (unsigned long long)(header - start()));
            if (index > 0xFFFF)
                throw "archive has more members than can be numbered (limit 65535)";
            pos = _members.emplace(header, MemberState{NULL, header, false, false, uint16_t(index)}).first;
        }
        Member m = readMember(header, start(), end());
        mPath = memberPath(m.name);
        const char* memberPathCopy = strdup(mPath.c_str());
        // The member's number follows its position in the archive, so the ordinal does not depend
        // on the order in which members are loaded.
        ka::File::Ordinal ord(0, ordinal().majorIndex(), ordinal().minorIndex(), pos->second.memberIndex);
        ka::relocatable::File* result =
            mach_o::relocatable::parse(m.content, m.contentSize, memberPathCopy, m.modTime, ord, _memberOptions);
        // A NULL result from the Mach-O parser leads to a second attempt as bitcode; the member is
        // an error if both return NULL.
        if (result == NULL)
            result = lto::parse(m.content, m.contentSize, memberPathCopy, m.modTime, ord,
                                _memberOptions.architecture, _memberOptions.subType, _logAllFiles);
        if (result == NULL)
            throwf("archive member '%s' with length %llu is not mach-o or llvm bitcode", m.name.c_str(),
                   (unsigned long long)m.contentSize);
        // Stored after parsing, so a parse that throws leaves memberFile NULL and a later request
        // tries again.
        pos->second.memberFile = result;
        return pos->second;
    } catch (const char* msg) {
        throwf("in %s, %s", mPath.c_str(), msg);
    }
}

template <typename A>
bool File<A>::loadMember(MemberState& state, ka::File::AtomHandler& handler, const char* format, ...) const {
    // The state must come from makeObjectFileForMember, which ensures that memberFile is set.
    if (state.handedOut)
        return false;
    if (_verboseLoad && !state.whyLoadPrinted) {
        va_list args;
        va_start(args, format);
        std::vprintf(format, args);
        va_end(args);
        state.whyLoadPrinted = true;
    }
    // Set before the atoms are delivered, so that a request for the same member made from within
    // the handler does not deliver them again.
    state.handedOut = true;
    return state.memberFile->forEachAtom(handler);
}

// The x86 variant chooses between the two Objective-C ABIs, while the general one tests for the
// second. This specialization must be declared before any use that would instantiate the general
// version for x86.
template <>
bool File<x86>::hasObjCCategories(const uint8_t* content, uint64_t length) const {
    return _objc2ABI ? mach_o::relocatable::hasObjC2Categories(content, length)
                     : mach_o::relocatable::hasObjC1Categories(content, length);
}

template <typename A>
bool File<A>::hasObjCCategories(const uint8_t* content, uint64_t length) const {
    return mach_o::relocatable::hasObjC2Categories(content, length);
}

template <typename A>
bool File<A>::memberHasObjCCategories(const Member& m) const {
    // The category tests read a Mach-O header and then the load commands it
    // announces: both must lie inside the member.
    bool fits = m.contentSize >= 32;
    if (fits) {
        uint32_t magic = read32(m.content);
        // Offset 20 holds sizeofcmds in both header forms. A 64-bit header that announces 1000
        // bytes of commands needs 32 + 1000 = 1032 bytes of content. Content with another magic
        // has just the 32-byte minimum to meet.
        uint64_t headerSize = magic == MH_MAGIC_64 ? 32 : 28;
        if (magic == MH_MAGIC || magic == MH_MAGIC_64)
            fits = headerSize + read32(m.content + 20) <= m.contentSize;
    }
    try {
        if (!fits)
            throw "member is too short for its Mach-O header and load commands";
        return hasObjCCategories(m.content, m.contentSize);
    } catch (const char* msg) {
        throwf("in %s, %s", memberPath(m.name).c_str(), msg);
    }
}

template <typename A>
bool File<A>::forEachAtom(ka::File::AtomHandler& handler) const {
    // Stays false when no force-load flag is set; members are then taken by name through the
    // just-in-time methods.
    bool didSome = false;
    if (_forceLoadAll || _forceLoadThisArchive) {
        bool first = true;
        for (const uint8_t* p = start() + kMagicLength; p < end();) {
            Member m = readMemberOf(path(), p, start(), end());
            if (!(first && isTableOfContents(m))) {
                MemberState& state = makeObjectFileForMember(p);
                if (loadMember(state, handler, "%s forced load of %s(%s)\n",
                               _forceLoadThisArchive ? "-force_load" : "-all_load", path(), m.name.c_str()))
                    didSome = true;
            }
            first = false;
            p = m.next;
        }
    } else if (_forceLoadObjC) {
        // Members that define Objective-C classes, in table-of-contents order.
        for (uint32_t i = 0; i < _tocCount; ++i) {
            const char* name = tocName(i);
            if (std::strncmp(name, ".objc_c", 7) != 0 && std::strncmp(name, "_OBJC_CLASS_$_", 14) != 0)
                continue;
            ranlib storage;
            const ranlib* entry = ranlibHashSearch(name, storage);
            // If entries 3 and 9 share a name, the name table holds 3, so the pass for 9 ends
            // here.
            if (entry == NULL || _nameTable.find(name)->second != i)
                continue; // a later entry of a name already seen
            const uint8_t* header = start() + entry->ran_off;
            MemberState& state = makeObjectFileForMember(header);
            // This read needs no handler for failures: makeObjectFileForMember has already read
            // the same header within the same bounds.
            Member m = readMember(header, start(), end());
            if (loadMember(state, handler, "-ObjC forced load of %s(%s)\n", path(), m.name.c_str()))
                didSome = true;
        }
        // Then every member with categories.
        bool first = true;
        for (const uint8_t* p = start() + kMagicLength; p < end();) {
            Member m = readMemberOf(path(), p, start(), end());
            if (!(first && isTableOfContents(m))) {
                MemberState& state = makeObjectFileForMember(p);
                // Testing handedOut first spares the category scan for members that the class pass
                // took. The member has been parsed by now, whether or not it has categories.
                if (!state.handedOut && memberHasObjCCategories(m)) {
                    if (loadMember(state, handler, "-ObjC forced load of %s(%s)\n", path(), m.name.c_str()))
                        didSome = true;
                }
            }
            first = false;
            p = m.next;
        }
    }
    return didSome;
}

// The header of the member the table of contents gives for `name`, or NULL
// when every member is loaded anyway or the table has no such name.
template <typename A>
const uint8_t* File<A>::memberHeaderForName(const char* name) const {
    // NULL makes both just-in-time methods return false, leaving delivery to forEachAtom. With
    // _forceLoadAll the name table is empty as well.
    if (_forceLoadAll || _forceLoadThisArchive)
        return NULL;
    ranlib storage;
    const ranlib* entry = ranlibHashSearch(name, storage);
    return entry != NULL ? start() + entry->ran_off : NULL;
}

template <typename A>
bool File<A>::justInTimeforEachAtom(const char* name, ka::File::AtomHandler& handler) const {
    const uint8_t* header = memberHeaderForName(name);
    if (header == NULL)
        return false;
    // The first request parses the member. A request for another name defined in the same member
    // finds it handed out and gets false from loadMember.
    MemberState& state = makeObjectFileForMember(header);
    Member m = readMember(header, start(), end());
    return loadMember(state, handler, "%s forced load of %s(%s)\n", name, path(), m.name.c_str());
}

template <typename A>
bool File<A>::justInTimeDataOnlyforEachAtom(const char* name, ka::File::AtomHandler& handler) const {
    const uint8_t* header = memberHeaderForName(name);
    if (header == NULL)
        return false;
    // Avoids running the checker over a member whose atoms have already been delivered.
    auto pos = _members.find(header);
    if (pos != _members.end() && pos->second.handedOut)
        return false;
    MemberState& state = makeObjectFileForMember(header);
    CheckIsDataSymbolHandler checker(name);
    // This trial pass bypasses loadMember, so handedOut stays false and a rejected member can
    // still be loaded later. If the name is data, the atoms are enumerated a second time for the
    // real handler.
    state.memberFile->forEachAtom(checker);
    if (!checker.foundData())
        return false;
    Member m = readMember(header, start(), end());
    return loadMember(state, handler, "%s forced load of %s(%s)\n", name, path(), m.name.c_str());
}

template <typename A>
static ka::archive::File* parseAs(const uint8_t* fileContent, uint64_t fileLength, const char* path,
                                  time_t modTime, ka::File::Ordinal ordinal, const ParserOptions& opts) {
    bool valid;
    try {
        valid = File<A>::validFile(fileContent, fileLength, opts.memberOptions);
    } catch (const char* msg) {
        throwf("in %s, %s", path, msg);
    }
    // Content that validFile does not recognize for this architecture gives NULL, whereas a
    // malformed member header throws.
    if (!valid)
        return NULL;
    return new File<A>(fileContent, fileLength, path, modTime, ordinal, opts);
}

ka::archive::File* parse(const uint8_t* fileContent, uint64_t fileLength, const char* path, time_t modTime,
                         ka::File::Ordinal ordinal, const ParserOptions& opts) {
    ka::archive::File* file = NULL;
    // The architecture is a run-time value but File needs a type, so the lambda uses the type of
    // arch to pick the instantiation. file stays NULL if parseAs turns the content down.
    LinkerArchitectures::dispatch(opts.memberOptions.architecture, [&](auto arch) {
        file = parseAs<decltype(arch)>(fileContent, fileLength, path, modTime, ordinal, opts);
    });
    return file;
}

} // namespace archive
