// Plain lines, read where they stand in the source. Most lines of a program are plain: blanks,
// perhaps a label, a statement whose operands are registers, numbers and names, each followed
// by a comma or by the end, perhaps a comment, and the newline. Such a line is read without
// copying or cutting it up; any other line (a string, a directive other than DC, a line the
// assembler would report, one longer than a read) is read by assemble_line, which reads every
// line the same way. The contract between the two readers is stated in passes.h.
#ifndef VELM_PLAIN_LINES_H
#define VELM_PLAIN_LINES_H

#include <cstddef>
#include <string_view>

#include "instruction-set.h"
#include "passes.h"

struct plain_line {
    std::string_view   label;               // data() null: no label
    const instruction* instr = nullptr;     // null: no statement
    operands           ops;                 // a symbol's value is not looked up here, nor is text[] set
                                            // (only a listing reads it, and it reads no plain line)
    int                symbol_slot = -1;    // the operand that names ops.symbol
    size_t             length = 0;          // the bytes of the line, its newline the last
};

// Reads the line that starts at text, of which avail bytes are at hand (a whole line, or at
// least LineMax bytes, or the rest of the source); false when the line is not plain.
bool read_plain_line(const char* text, size_t avail, plain_line* line);

// A plain line, as assemble_line would read the same text, in pass 1 over a part or in pass 2;
// false, with nothing done, when it must be read that way after all: pass 2 does not know its
// symbol (which has a message of its own).
bool assemble_plain(pass_state* ps, plain_line& line);

#endif
