// The bounded walk over the load commands of one Mach-O image.
//
// Every reader and tool that looks at load commands walks them here. The
// rule all share: a command is looked at only once its 8-byte prefix and
// then its whole cmdsize lie inside the load-command area (header end +
// sizeofcmds) and inside the slice. What differs between callers is given
// as rules: how a command of size 0 (or below its prefix) is treated, the
// alignment of sizes, which commands must be long enough for the record
// they hold, and the words of each failure.
#ifndef KA_ABSTRACTION_LOAD_COMMAND_WALK_HPP
#define KA_ABSTRACTION_LOAD_COMMAND_WALK_HPP

#include <cstdint>
#include <type_traits>

#include "ByteRange.hpp"
#include "Diagnostics.h"
#include "MachOConstants.hpp"
#include "MachOViews.hpp"

struct LoadCommandRules {
    // How a command whose cmdsize is below its 8-byte prefix is treated.
    enum class Short {
        revisitZero,     // size 0: the same command is looked at again as the next one
        endAtZero,       // size 0: the walk ends after looking at it
        failZero,        // size 0 fails (tooSmall)
        failBelowPrefix, // any size below 8 fails (tooSmall)
    };
    Short shortCommand = Short::revisitZero;
    // cmdsize & sizeMask must be 0 (else unalignedSize); 0 checks nothing.
    uint32_t sizeMask = 0;
    // The commands whose cmdsize must cover their record
    // (`loadCommandRecordSize`, else tooSmallForRecord); NULL checks none.
    bool (*checksRecord)(uint32_t cmd) = nullptr;

    // The failures, thrown through throwf: printf formats of the command's
    // number from 0, then `path` for texts that name the file. A NULL text
    // is worded as the one named after it.
    const char* beyondCommands = nullptr;    // reaches past the load-command area
    const char* beyondFile = nullptr;        // reaches past the slice; beyondCommands
    const char* unalignedSize = nullptr;     // beyondCommands
    const char* tooSmall = nullptr;          // beyondCommands
    const char* tooSmallForRecord = nullptr; // tooSmall
    const char* path = nullptr;
};

// The bytes a command needs for the record it holds: the fixed part of the
// view, and a segment's section records; 8 for commands not listed.
template <typename P>
uint64_t loadCommandRecordSize(const macho_load_command<P>* cmd) {
    switch (cmd->cmd()) {
    case macho_segment_command<P>::CMD: {
        uint64_t needed = sizeof(macho_segment_command<P>);
        if (cmd->cmdsize() >= needed)
            needed += uint64_t(reinterpret_cast<const macho_segment_command<P>*>(cmd)->nsects()) *
                      sizeof(macho_section<P>);
        return needed;
    }
    case macho_routines_command<P>::CMD:
        return sizeof(macho_routines_command<P>);
    case LC_SYMTAB:
        return sizeof(macho_symtab_command<P>);
    case LC_DYSYMTAB:
        return sizeof(macho_dysymtab_command<P>);
    case LC_ID_DYLIB:
    case LC_LOAD_DYLIB:
    case LC_LOAD_WEAK_DYLIB:
    case LC_REEXPORT_DYLIB:
    case LC_LOAD_UPWARD_DYLIB:
    case LC_LAZY_LOAD_DYLIB:
        return sizeof(macho_dylib_command<P>);
    case LC_VORN_INFO:
    case LC_VORN_INFO_ONLY:
        return sizeof(macho_vorn_info_command<P>);
    case LC_CODE_SIGNATURE:
    case LC_SEGMENT_SPLIT_INFO:
    case LC_FUNCTION_STARTS:
    case LC_DATA_IN_CODE:
    case LC_DYLIB_CODE_SIGN_DRS:
        return sizeof(macho_linkedit_data_command<P>);
    default:
        return sizeof(macho_load_command<P>);
    }
}

// Walks the ncmds load commands of the image whose header is at `slice`
// (`sliceLength` bytes, at least a header long). `visit(command, number)`
// gets each command that passed the checks, as a `macho_load_command<P>`
// pointer (const when `slice` is); when it returns bool, false ends the
// walk.
template <typename P, typename Byte, typename Visit>
void walkLoadCommands(Byte* slice, uint64_t sliceLength, const LoadCommandRules& rules, Visit&& visit) {
    using Command = std::conditional_t<std::is_const_v<Byte>, const macho_load_command<P>, macho_load_command<P>>;
    using Short = LoadCommandRules::Short;
    auto fail = [&rules](const char* text, uint32_t number) {
        throwf(text != nullptr ? text : rules.beyondCommands, number, rules.path);
    };
    const char* const tooSmall = rules.tooSmall != nullptr ? rules.tooSmall : rules.beyondCommands;
    const macho_header<P>* header = reinterpret_cast<const macho_header<P>*>(slice);
    const uint64_t commandsEnd = sizeof(macho_header<P>) + uint64_t(header->sizeofcmds());
    const uint32_t count = header->ncmds();
    constexpr uint64_t prefix = sizeof(macho_load_command<P>);
    uint64_t offset = sizeof(macho_header<P>);
    for (uint32_t i = 0; i < count; ++i) {
        if (offset + prefix > commandsEnd)
            fail(rules.beyondCommands, i);
        if (offset + prefix > sliceLength)
            fail(rules.beyondFile, i);
        Command* cmd = reinterpret_cast<Command*>(slice + offset);
        const uint32_t size = cmd->cmdsize();
        if ((size & rules.sizeMask) != 0)
            fail(rules.unalignedSize, i);
        if ((size == 0 && rules.shortCommand == Short::failZero) ||
            (size < prefix && rules.shortCommand == Short::failBelowPrefix))
            fail(tooSmall, i);
        const uint64_t end = offset + size;
        if (end > commandsEnd)
            fail(rules.beyondCommands, i);
        if (end > sliceLength)
            fail(rules.beyondFile, i);
        if (rules.checksRecord != nullptr && rules.checksRecord(cmd->cmd()) && size < loadCommandRecordSize<P>(cmd))
            fail(rules.tooSmallForRecord != nullptr ? rules.tooSmallForRecord : tooSmall, i);
        if constexpr (std::is_same_v<decltype(visit(cmd, i)), bool>) {
            if (!visit(cmd, i))
                return;
        } else {
            visit(cmd, i);
        }
        if (size == 0 && rules.shortCommand == Short::endAtZero)
            return;
        offset = end;
    }
}

// The same walk over a byte range. `visit(command, number, bytes)` also gets
// the command's own cmdsize bytes as a range, through which the record the
// command holds and its strings are read.
template <typename P, typename Byte, typename Visit>
void walkLoadCommands(const BasicByteRange<Byte>& slice, const LoadCommandRules& rules, Visit&& visit) {
    walkLoadCommands<P>(slice.bytes(), slice.length(), rules, [&](auto* cmd, uint32_t number) {
        const BasicByteRange<Byte> bytes = slice.subAt(cmd, cmd->cmdsize(), rules.beyondCommands, number, rules.path);
        return visit(cmd, number, bytes);
    });
}

#endif
