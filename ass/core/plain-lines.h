// Plain lines, read where they stand in the source. Most lines of a program are plain: blanks,
// perhaps a label, a statement whose operands are registers, numbers and names, each followed
// by a comma or by the end, perhaps a comment, and the newline. Such a line is read without
// copying or cutting it up; any other line (a string, a directive other than DC, a line the
// assembler would report, one longer than a read) is read by the full form of the reader
// (read_full_line), which reads every line the same way. The contract is stated in passes.h.
#ifndef VELM_PLAIN_LINES_H
#define VELM_PLAIN_LINES_H

#include <cstddef>
#include <string_view>

#include "instruction-set.h"
#include "passes.h"

// The plain form of the reader of a line (passes.h): reads the line that starts at text, of
// which avail bytes are at hand (a whole line, or at least LineMax bytes, or the rest of the
// source), where it stands; false when the line is not plain. It sets the label, the row, the
// operands (not their text), the symbol's slot, what follows the last operand and the length.
bool read_plain_line(const char* text, size_t avail, parsed_line* line);

// The reader of the source's next line (passes.h): its plain form where the line stands, else
// its full form on a copy in `copy`. Returns the bytes taken (0 at the end of the source); they
// stay at in->data + in->pos - n until the next read. A caller that expects a line the plain
// form does not take may go to the full form at once (try_plain false): the record is the same.
inline size_t read_next_line(Source* in, char* copy, parsed_line* line, bool try_plain = true)
{
    const std::string_view ahead = line_ahead(in);
    if (try_plain && read_plain_line(ahead.data(), ahead.size(), line)) [[likely]] {
        take_bytes(in, line->length);
        return line->length;
    }
    const size_t n = skip_line(in);
    if (n != 0)
        read_full_line(in->data + in->pos - n, n, copy, line);
    return n;
}

#endif
