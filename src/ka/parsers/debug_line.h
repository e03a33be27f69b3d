// Reader of the DWARF debug information of an object: the first compile unit
// of its "__debug_info" section (read_comp_unit), and one line-number program
// (version 2) of its "__debug_line" section: the unit header, the include
// directories, the file table and the opcodes of the line state machine. One
// open program is one heap object; nothing is shared between readers, so
// separate readers may be used on separate threads at once.
//
// Every read is bounded: the compile unit by its sections, a line program by
// the length given to line_open. A header that does not fit makes line_open
// return NULL, an opcode that cannot be decoded ends the row stream.
#ifndef KA_PARSERS_DEBUG_LINE_H
#define KA_PARSERS_DEBUG_LINE_H

#include <cstdint>

struct line_reader;

// One row of the line table.
struct line_row {
    uint64_t file;
    int64_t line;
    uint64_t column;
    uint64_t address;
    int end_sequence;
};

// Stop conditions of line_next. The low two bits choose which position
// change returns a row (file; file or line; file, line or column); the bit
// line_stop_address returns a row whenever the address changed, and
// line_stop_always returns every row. A row that ends a sequence is always
// returned.
enum {
    line_stop_file = 1,
    line_stop_line = 2,
    line_stop_column = 3,
    line_stop_position_mask = 3,
    line_stop_address = 4,
    line_stop_always = 8,
};

// Opens the program at `buffer` (at most `length` bytes); `little_endian`
// gives the byte order of its multi-byte fields. NULL when the header is not
// acceptable or memory runs out.
line_reader* line_open(const uint8_t* buffer, uint64_t length, int little_endian);

// The next row that meets `stop`: 1 with the row, 0 at the end of the program
// or at an opcode that cannot be decoded.
int line_next(line_reader* reader, line_row* row, int stop);

// The path of the 1-based file number `file`, joined with its include
// directory, in memory from malloc that the caller frees; NULL when there is
// no such file or directory.
char* line_file(line_reader* reader, uint64_t file);

// Finds two consecutive rows of one sequence around `address`: 1 with
// before->address <= address < after->address, else 0.
int line_find_addr(line_reader* reader, line_row* before, line_row* after, uint64_t address);

// Back to the first opcode, with the file table cut back to the header's
// entries and the registers reset.
void line_reset(line_reader* reader);

// Whether the next opcode is at the end of the unit.
int line_at_eof(line_reader* reader);

// Frees the reader; NULL is accepted.
void line_free(line_reader* reader);

// The sections of an object that the compile-unit reader reads. A section the
// object does not have has no bytes (NULL); a section without file content
// has a size of 0.
struct dwarf_sections {
    const uint8_t* info; // "__debug_info"
    uint64_t info_size;
    const uint8_t* abbrev; // "__debug_abbrev"
    uint64_t abbrev_size;
    const uint8_t* str; // "__debug_str"
    uint64_t str_size;
    int little_endian; // byte order of every multi-byte field
    const char* path;  // the object, named in warnings
};

// The first compile unit (DWARF 2 or 3) of `sections`: its name, compilation
// directory (both NULL when absent) and line-program offset (all ones when
// absent). False when the unit cannot be read; a string that cannot be found
// only warns.
bool read_comp_unit(const dwarf_sections& sections, const char** name, const char** compDir, uint64_t* stmtList);

#endif
