// Text files named by options: file lists, order files, symbol lists, alias
// lists, the segment address table and -sectcreate contents; and the symbol
// sets with shell-style patterns that the symbol lists fill.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "Diagnostics.h"
#include "MachOConstants.hpp"
#include "Options.h"

namespace {

// Each reader turns one file into state on Options. Order files, symbol lists, aliases and section
// contents are loaded whole through readWholeFile, and each caller maps the result code to its own
// error text; the file list and the segment address table go line by line through stdio. The
// whole-file text parsers cut names in place by writing NULs into the buffer, so names handed on
// can point into it and it must stay allocated. Symbol sets keep plain names and patterns apart,
// and a lookup tries the plain names before matching patterns.
enum ReadResult { readDone, readCannotOpen, readCannotAllocate, readShort };

// Reads a whole file into a new buffer that is never released. The buffer has
// room for a newline after the contents (written when asked) and a NUL.
ReadResult readWholeFile(const char* path, bool appendNewline, char*& buffer, uint64_t& length) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd == -1)
        return readCannotOpen;
    struct stat statBuffer;
    if (::fstat(fd, &statBuffer) != 0) {
        ::close(fd);
        return readShort;
    }
    // The size is fixed here: bytes added to the file later are not read, and a file that shrinks
    // meanwhile ends as readShort.
    uint64_t size = uint64_t(statBuffer.st_size);
    // The two extra bytes hold the optional newline and the NUL, so even an empty file gets a
    // valid, terminated buffer.
    char* p = static_cast<char*>(std::malloc(size + 2));
    if (p == NULL) {
        ::close(fd);
        return readCannotAllocate;
    }
    uint64_t done = 0;
    while (done < size) {
        ssize_t amount = ::read(fd, &p[done], size - done);
        // A signal can interrupt read before any data arrives; that is no failure, so the same
        // request is repeated.
        if (amount < 0 && errno == EINTR)
            continue;
        if (amount <= 0)
            break;
        done += uint64_t(amount);
    }
    ::close(fd);
    if (done != size) {
        std::free(p);
        return readShort;
    }
    // The newline is counted in the returned length, the NUL is not. With it, a parser sees a line
    // end after the last line even when the file lacks one.
    if (appendNewline)
        p[size++] = '\n';
    p[size] = '\0';
    // The output parameters are set only on success; after any other result they keep the caller's
    // values.
    buffer = p;
    length = size;
    return readDone;
}

// The cast matters where char is signed: isspace is undefined for negative values other than EOF,
// which bytes from 0x80 up would give.
bool isSpace(char c) { return std::isspace((unsigned char)c) != 0; }

// Removes trailing whitespace of [start, end), never the first character.
void trimTrailing(char* start, char* end) {
    // Each trailing space becomes a NUL, so the string shortens in place. An empty range changes
    // nothing, because the loop test fails at once.
    for (char* last = end - 1; last > start && isSpace(*last); --last)
        *last = '\0';
}

// The names of a symbol list: one per line, lines end at a newline or a
// carriage return, '#' starts a comment between lines.
void forEachSymbolListName(char* buffer, uint64_t length, const char* path,
                           const std::function<void(const char*)>& handler) {
    // Leading whitespace and blank lines leave the state at lineStart. With CR LF endings the CR
    // ends the name and the LF is then skipped as whitespace. A '#' inside a name belongs to the
    // name.
    enum { lineStart, inComment, inSymbol } state = lineStart;
    char* symbolStart = NULL;
    char* const end = &buffer[length];
    for (char* s = buffer; s < end; ++s) {
        char c = *s;
        switch (state) {
        case lineStart:
            if (c == '#') {
                state = inComment;
            } else if (!isSpace(c)) {
                state = inSymbol;
                symbolStart = s;
            }
            break;
        case inComment:
            if (c == '\n' || c == '\r')
                state = lineStart;
            break;
        case inSymbol:
            if (c == '\n' || c == '\r') {
                *s = '\0';
                trimTrailing(symbolStart, s);
                handler(symbolStart);
                state = lineStart;
            }
            break;
        }
    }
    // The callers load these files without an added newline, so a last name that lacks a line end
    // is still pending here. It is reported and then delivered like the others.
    if (state == inSymbol) {
        warning("missing line-end at end of file \"%s\"", path);
        std::string name(symbolStart, size_t(end - symbolStart));
        while (name.size() > 1 && isSpace(name.back()))
            name.pop_back();
        // The duplicate outlives the local string, since handlers may keep the pointer they
        // receive.
        handler(strdup(name.c_str()));
    }
}

bool isHexDigit(char c) { return std::isxdigit((unsigned char)c) != 0; }

// The argument must be a hex digit, which callers check with isHexDigit. For 'F', tolower gives
// 'f', and 'f' - 'a' + 10 is 15.
unsigned hexValue(char c) {
    if (c >= '0' && c <= '9')
        return unsigned(c - '0');
    return unsigned(std::tolower((unsigned char)c) - 'a' + 10);
}

// "cstring=" followed by the text with its C escape sequences replaced. A
// backslash before any other character (or at the end) keeps that character.
const char* decodeCString(const char* text) {
    std::string result("cstring=");
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '\\') {
            result += *p;
            continue;
        }
        char c = p[1];
        if (c == '\0') {
            result += '\\';
            break;
        }
        // From here p stands on the character after the backslash. The numeric cases advance it to
        // their last digit, and the loop's own increment then steps past the escape.
        ++p;
        switch (c) {
        case 'n': result += '\n'; break;
        case 't': result += '\t'; break;
        case 'v': result += '\v'; break;
        case 'b': result += '\b'; break;
        case 'f': result += '\f'; break;
        case 'a': result += '\a'; break;
        case 'r': result += '\r'; break;
        case '\\': result += '\\'; break;
        case '?': result += '?'; break;
        case '\'': result += '\''; break;
        case '"': result += '"'; break;
        case 'x':
            // Any number of hex digits is taken and the low byte kept: \x41 gives 4 * 16 + 1 = 65,
            // and \x141 gives 321, whose low byte is again 65. With no digit after it, the x
            // stands for itself.
            if (isHexDigit(p[1])) {
                unsigned value = 0;
                while (isHexDigit(p[1]))
                    value = value * 16 + hexValue(*++p);
                result += char(value & 0xFF);
            } else {
                result += 'x';
            }
            break;
        default:
            if (c >= '0' && c <= '9') {
                // The first digit is already in c, so it seeds the value. For \101 the steps are
                // 1, 1 * 8 + 0 = 8 and 8 * 8 + 1 = 65.
                unsigned value = unsigned(c - '0');
                while (p[1] >= '0' && p[1] <= '9')
                    value = value * 8 + unsigned(*++p - '0');
                result += char(value & 0xFF);
            } else {
                result += c;
            }
            break;
        }
    }
    char* copy = static_cast<char*>(std::malloc(result.size() + 1));
    if (copy == NULL)
        throw "out of memory";
    // The copy goes by size rather than by strlen because an escape such as \0 can put a NUL
    // inside the text.
    std::memcpy(copy, result.data(), result.size());
    copy[result.size()] = '\0';
    return copy;
}

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose. The file is also closed when a reader throws.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

} // namespace

//
// SetWithWildcards
//

bool Options::SetWithWildcards::hasWildCards(const char* name) {
    return std::strpbrk(name, "*?[") != NULL;
}

// The presence of '*', '?' or '[' decides where a name goes; a ']' alone leaves it a plain name.
void Options::SetWithWildcards::insert(const char* name) {
    if (hasWildCards(name))
        _wildCards.push_back(name);
    else
        _regular.insert(name);
}

bool Options::SetWithWildcards::contains(const char* name) const {
    if (_regular.count(name) != 0)
        return true;
    for (const char* pattern : _wildCards)
        if (wildCardMatch(pattern, name))
            return true;
    return false;
}

// Only plain names are erased. A removed name is still contained when one of the patterns matches
// it.
void Options::SetWithWildcards::remove(const NameSet& names) {
    for (const char* name : names)
        _regular.erase(name);
}

// On return the cursor is on the closing ']', whether or not c matched, so the caller's increment
// moves past the set. Comparisons use unsigned char to keep bytes from 0x80 up in order within
// ranges.
bool Options::SetWithWildcards::inCharRange(const char*& cursor, unsigned char c) {
    // The set runs from the '[' under the cursor to the first ']' after it.
    const char* open = cursor;
    const char* close = std::strchr(&open[1], ']');
    if (close == NULL) {
        cursor = &open[std::strlen(open)];
        return false;
    }
    cursor = close;
    unsigned char last = '\0';
    for (const char* p = &open[1]; p < close;) {
        // A '-' spans from the last single character to the one after it. In [a-z] with c = 'm',
        // 'a' is stored in last without matching, then 'm' lies between 'a' and 'z' and the result
        // is true.
        if (*p == '-') {
            unsigned char rangeEnd = (unsigned char)p[1];
            if (c >= last && c <= rangeEnd)
                return true;
            p += 2;
        } else {
            last = (unsigned char)*p;
            if (last == c)
                return true;
            ++p;
        }
    }
    return false;
}

// Pattern and name advance together one character per round, and the whole name must match, not
// just a prefix. The set and '*' cases move or fork that walk.
bool Options::SetWithWildcards::wildCardMatch(const char* pattern, const char* name) {
    const char* p = pattern;
    const char* n = name;
    for (;;) {
        switch (*p) {
        case '\0':
            return *n == '\0';
        case '?':
            if (*n == '\0')
                return false;
            break;
        case '*':
            // A '*' at the end of the pattern accepts whatever is left of the name, including
            // nothing.
            if (p[1] == '\0')
                return true;
            // The rest of the pattern is tried at each later position. For _a*b against _axxb the
            // tails are xxb, xb and b, and the last one matches.
            for (const char* tail = n; *tail != '\0'; ++tail)
                if (wildCardMatch(&p[1], tail))
                    return true;
            return false;
        case '[':
            // The check for a closing ']' comes before inCharRange, so a pattern with an unclosed
            // set matches no name once it gets there.
            if (*n == '\0' || std::strchr(&p[1], ']') == NULL)
                return false;
            if (!inCharRange(p, (unsigned char)*n))
                return false;
            break;
        default:
            if (*p != *n)
                return false;
            break;
        }
        ++p;
        ++n;
    }
}

//
// The readers
//

void Options::loadFileList(const char* fileOfPaths, ka::File::Ordinal baseOrdinal) {
    std::unique_ptr<FILE, FileCloser> file;
    std::string prefix;
    bool hasPrefix = false;
    // The last comma separates the list's name from a directory. With "files.txt,/out", when no
    // file has that full name, files.txt is opened and its line a.o becomes /out/a.o.
    const char* comma = std::strrchr(fileOfPaths, ',');
    if (comma != NULL) {
        // A file literally named with the comma is the list itself.
        file.reset(std::fopen(fileOfPaths, "r"));
        if (!file) {
            const char* listName = strndup(fileOfPaths, size_t(comma - fileOfPaths));
            file.reset(std::fopen(listName, "r"));
            if (!file) {
                // errno is saved at once, before building the message can change it.
                int err = errno;
                throwf("-filelist file '%s' could not be opened, errno=%d (%s)\n", listName, err, std::strerror(err));
            }
            prefix = &comma[1];
            hasPrefix = true;
        }
    } else {
        file.reset(std::fopen(fileOfPaths, "r"));
        if (!file) {
            int err = errno;
            throwf("-filelist file '%s' could not be opened, errno=%d (%s)\n", fileOfPaths, err, std::strerror(err));
        }
    }

    char line[1024];
    ka::File::Ordinal ordinal = baseOrdinal;
    while (std::fgets(line, sizeof(line), file.get()) != NULL) {
        char* newline = std::strchr(line, '\n');
        if (newline != NULL)
            *newline = '\0';
        std::string path = hasPrefix ? prefix + "/" + line : std::string(line);
        // The ordinal advances before use, so the first file comes after baseOrdinal and the
        // entries keep the order of their lines.
        ordinal = ordinal.nextMinorIndex();
        FileInfo info;
        // With a pipeline fifo set, the path is taken as written instead of going through
        // findFile.
        if (_pipelineFifo != NULL)
            info.setPath(path.c_str());
        else
            info = findFile(path.c_str());
        info.ordinal = ordinal;
        info.fromFileList = true;
        appendInput(std::move(info));
    }
}

void Options::parseSectionOrderFile(const char* segment, const char* section, const char* path) {
    if (std::strcmp(segment, "__TEXT") == 0 && std::strcmp(section, "__cstring") == 0)
        parseOrderFile(path, true);
    else if (std::strcmp(segment, "__TEXT") == 0 && std::strncmp(section, "__literal", 9) == 0)
        warning("sorting of __literal[4,8,16] sections not supported");
    else
        parseOrderFile(path, false);
}

void Options::parseOrderFile(const char* path, bool cstrings) {
    if (path == NULL)
        throwf("missing file after %s", cstrings ? "-sectorder" : "-order_file");
    char* buffer = NULL;
    uint64_t length = 0;
    // The failing cases have no break and depend on throwf not returning; otherwise they would
    // fall through to readDone with a null buffer.
    switch (readWholeFile(path, true, buffer, length)) {
    case readCannotOpen:
        throwf("can't open order file: %s", path);
    case readCannotAllocate:
        throwf("can't process order file: %s", path);
    case readShort:
        throwf("can't read order file: %s", path);
    case readDone:
        break;
    }

    // Handles one line, whose end is overwritten with a NUL. An architecture prefix is stripped
    // when it matches the link's architecture; otherwise the whole line is dropped. For
    // x86_64:main.o:_start on x86_64, the prefix goes, main.o becomes the object file and _start
    // the symbol.
    auto endOfLine = [&](char* start, char* terminator) {
        *terminator = '\0';
        trimTrailing(start, terminator);
        char* symbol = start;
        if (std::strncmp(symbol, "ppc:", 4) == 0 || std::strncmp(symbol, "ppc64:", 6) == 0)
            return;
        if (std::strncmp(symbol, "i386:", 5) == 0) {
            if (_architecture != CPU_TYPE_I386)
                return;
            symbol += 5;
        } else if (std::strncmp(symbol, "x86_64:", 7) == 0) {
            if (_architecture != CPU_TYPE_X86_64)
                return;
            symbol += 7;
        } else if (std::strncmp(symbol, "arm:", 4) == 0) {
            if (_architecture != CPU_TYPE_ARM)
                return;
            symbol += 4;
        }
        const char* objectFileName = NULL;
        char* objectEnd = std::strstr(symbol, ".o:");
        if (objectEnd != NULL) {
            // The NUL replaces the colon after ".o", splitting the line into two strings within
            // the same buffer.
            objectEnd[2] = '\0';
            objectFileName = symbol;
            symbol = &objectEnd[3];
        }
        while (isSpace(*symbol))
            ++symbol;
        const char* name = cstrings ? decodeCString(symbol) : symbol;
        _orderedSymbols.push_back(OrderedSymbol{name, objectFileName});
    };

    enum { betweenLines, inComment, inLine } state = betweenLines;
    char* lineStart = NULL;
    char* const end = &buffer[length];
    for (char* s = buffer; s < end; ++s) {
        char c = *s;
        switch (state) {
        case betweenLines:
            if (c == '#') {
                state = inComment;
            } else if (cstrings || !isSpace(c)) {
                state = inLine;
                lineStart = s;
            }
            break;
        case inComment:
            if (c == '\n')
                state = betweenLines;
            break;
        case inLine:
            if (c == '\n') {
                endOfLine(lineStart, s);
                state = betweenLines;
            } else if (c == '#' && !cstrings) {
                endOfLine(lineStart, s);
                state = inComment;
            }
            break;
        }
    }
}

void Options::loadExportFile(const char* fileOfExports, const char* option, SetWithWildcards& set) {
    if (fileOfExports == NULL)
        throwf("missing file after %s", option);
    char* buffer = NULL;
    uint64_t length = 0;
    switch (readWholeFile(fileOfExports, false, buffer, length)) {
    case readCannotOpen:
        throwf("can't open %s file: %s", option, fileOfExports);
    case readCannotAllocate:
        throwf("can't process %s file: %s", option, fileOfExports);
    case readShort:
        throwf("can't read %s file: %s", option, fileOfExports);
    case readDone:
        break;
    }
    forEachSymbolListName(buffer, length, fileOfExports, [&](const char* name) { set.insert(name); });
}

void Options::loadSymbolOrderFile(const char* fileOfExports, NameToOrder& orderMapping) {
    if (fileOfExports == NULL)
        throw "missing file after -exported_symbols_order";
    char* buffer = NULL;
    uint64_t length = 0;
    switch (readWholeFile(fileOfExports, false, buffer, length)) {
    case readCannotOpen:
        throwf("can't open -exported_symbols_order file: %s", fileOfExports);
    case readCannotAllocate:
        throwf("can't process -exported_symbols_order file: %s", fileOfExports);
    case readShort:
        throwf("can't read -exported_symbols_order file: %s", fileOfExports);
    case readDone:
        break;
    }
    // Positions start at 1. A name listed twice keeps its later position: the lines a, b, a give b
    // = 2 and a = 3.
    uint32_t position = 0;
    forEachSymbolListName(buffer, length, fileOfExports,
                          [&](const char* name) { orderMapping[name] = ++position; });
}

void Options::parseAliasFile(const char* fileOfAliases) {
    if (fileOfAliases == NULL)
        throw "missing file after -alias_list";
    char* buffer = NULL;
    uint64_t length = 0;
    switch (readWholeFile(fileOfAliases, true, buffer, length)) {
    case readCannotOpen:
        throwf("can't open alias file: %s", fileOfAliases);
    case readCannotAllocate:
        throwf("can't process alias file: %s", fileOfAliases);
    case readShort:
        throwf("can't read alias file: %s", fileOfAliases);
    case readDone:
        break;
    }

    char* const end = &buffer[length];
    // Blank and comment lines are counted too, so the number in the warning matches the file.
    int lineNumber = 0;
    for (char* line = buffer; line < end;) {
        char* lineEnd = static_cast<char*>(std::memchr(line, '\n', size_t(end - line)));
        if (lineEnd == NULL)
            lineEnd = end;
        ++lineNumber;
        *lineEnd = '\0';
        char* next = &lineEnd[1];

        char* p = line;
        while (p < lineEnd && isSpace(*p))
            ++p;
        if (p == lineEnd || *p == '#') {
            line = next;
            continue;
        }
        // From "_foo _bar # note" this takes _foo as the real name; the alias then runs up to the
        // '#' and is trimmed to _bar. Whitespace inside an alias is kept.
        char* realName = p;
        while (p < lineEnd && !isSpace(*p))
            ++p;
        char* realNameEnd = p;
        while (p < lineEnd && isSpace(*p))
            ++p;
        if (p == lineEnd) {
            warning("line needs two symbols but has only one at line #%d in \"%s\"", lineNumber, fileOfAliases);
            line = next;
            continue;
        }
        *realNameEnd = '\0';
        char* alias = p;
        char* aliasEnd = alias;
        // The alias runs to a '#' or the end of the line; the first character
        // belongs to it even when it is a '#'.
        if (aliasEnd < lineEnd)
            ++aliasEnd;
        while (aliasEnd < lineEnd && *aliasEnd != '#')
            ++aliasEnd;
        *aliasEnd = '\0';
        trimTrailing(alias, aliasEnd);
        _cmdLineAliases.push_back(AliasPair{realName, alias});
        line = next;
    }
}

void Options::parseSegAddrTable(const char* segAddrPath, const char* installPath) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(segAddrPath, "r"));
    // A table that cannot be opened only draws a warning and leaves the addresses as they were.
    if (!file) {
        warning("-seg_addr_table file cannot be read: %s", segAddrPath);
        return;
    }
    char line[1024];
    while (std::fgets(line, sizeof(line), file.get()) != NULL) {
        if (std::strncmp(line, "0x", 2) != 0)
            continue;
        char* newline = std::strchr(line, '\n');
        if (newline != NULL)
            *newline = '\0';
        char* p;
        // strtoull accepts the 0x prefix in base 16 and leaves p at the first character it did not
        // use. A line such as "0x1000 0x2000 /usr/lib/liba.dylib" gives both addresses, and p then
        // reaches the path.
        uint64_t firstAddress = std::strtoull(line, &p, 16);
        while (isSpace(*p))
            ++p;
        bool hasSecond = false;
        uint64_t secondAddress = 0;
        if (std::strncmp(p, "0x", 2) == 0) {
            secondAddress = std::strtoull(p, &p, 16);
            hasSecond = true;
            while (isSpace(*p))
                ++p;
        }
        if (*p != '/')
            continue;
        trimTrailing(p, &p[std::strlen(p)]);
        if (std::strcmp(p, installPath) == 0) {
            _baseAddress = firstAddress;
            // A second address gives the read-write segments their own place and turns on split
            // segments; a line with one address sets just the base. The first line with the
            // install path wins, as the loop then stops.
            if (hasSecond) {
                _segsReadWriteAddress = secondAddress;
                _splitSegs = true;
            }
            break;
        }
    }
}

void Options::addSection(const char* segment, const char* section, const char* path) {
    // Mach-O stores segment and section names in fixed fields of 16 bytes. A longer segment name
    // is an error, while a longer section name is cut to its first 16 characters.
    if (std::strlen(segment) > 16)
        throw "-seccreate segment name max 16 chars";
    if (std::strlen(section) > 16) {
        char* cut = strndup(section, 16);
        if (cut == NULL)
            throw "out of memory";
        warning("-seccreate section name (%s) truncated to 16 chars (%s)\n", section, cut);
        section = cut;
    }
    char* buffer = NULL;
    uint64_t length = 0;
    // No newline is added, so the section holds exactly the file's bytes. The buffer becomes the
    // section's contents and must not be freed.
    switch (readWholeFile(path, false, buffer, length)) {
    case readCannotOpen:
        throwf("can't open -sectcreate file: %s", path);
    case readCannotAllocate:
        throwf("can't process -sectcreate file: %s", path);
    case readShort:
        throwf("can't read -sectcreate file: %s", path);
    case readDone:
        break;
    }
    _extraSections.push_back(
        ExtraSection{segment, section, path, reinterpret_cast<const uint8_t*>(buffer), length});
}
