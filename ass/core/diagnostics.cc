// Reporting a line's message, and the words velm-ass prints for one.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "assembler.h"
#include "diagnostics.h"
#include "passes.h"
#include "streams.h"
#include "text.h"

namespace {

// The end of the token at s: the first blank, tab, comma, "(" or end of the text.
size_t token_length(const char* s) { return strcspn(s, " \t,("); }

// Writes by length, so a subject that is a slice of the source line, with no NUL after it, prints
// only its own characters.
void put_text(Sink* to, std::string_view s) { put_bytes(to, s.data(), s.size()); }

void put_number(Sink* to, long n)
{
    // Room for a 64-bit long: a sign, 19 digits and the NUL take 21 bytes.
    char digits[24];
    const int length = snprintf(digits, sizeof digits, "%ld", n);
    put_bytes(to, digits, static_cast<size_t>(length));
}

}  // namespace

void line_error(pass_state* ps, message_kind kind, const char* token, const char* format, ...)
{
    // Counted before the reporter is looked at, so a run without one still counts its errors.
    ++ps->errorcount;
    if (!ps->report || !ps->report->report)
        return;
    // Every message of a line fits: the longest names a symbol, which a line of 511 characters holds.
    char text[2 * LineBufferSize];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    message m = {.pass = ps->pass, .line = ps->linecount, .file_line = ps->file_line, .kind = kind, .subject = {}, .text = text};
    // A token must point into linebuffer, since the column is a pointer difference: "foo,r2"
    // starting 4 bytes in, with line_offset 0, gives column 4, width 3 and subject "foo". A null
    // token leaves column at -1.
    if (token && ps->linebuffer) {
        m.column = static_cast<int32_t>(ps->line_offset + static_cast<size_t>(token - ps->linebuffer));
        m.width = static_cast<int32_t>(token_length(token));
        m.subject = {token, static_cast<size_t>(m.width)};
    }
    ps->report->report(ps->report->context, m);
}

void put_message(Sink* to, const message& m)
{
    if (m.kind == E_UNKNOWN_SYMBOL) {
        put_text(to, "Unknown symbol: '");
        put_text(to, m.subject);
        put_text(to, "' ");
    }
    put_text(to, "Line ");
    put_number(to, m.line);
    put_text(to, ": ");
    put_text(to, m.text);
}

// The order of the tests is a precedence: a failed read, exhausted memory, an internal error or a
// failed pass 1 prints one message and hides the rest.
void put_summary(Sink* to, const assembly_result& r, const char* source, const char* output)
{
    if (r.read_failed) {
        put_text(to, "Cannot read file '");
        put_text(to, source);
        put_text(to, "'\n");
        return;
    }
    if (r.out_of_memory) {
        put_text(to, "Out of memory\n");
        return;
    }
    if (r.internal_error) {
        put_text(to, "internal error!\n");
        return;
    }
    if (r.failed_pass == 1) {
        put_text(to, "Error during assmbly\n");
        return;
    }
    // No return here: a failed pass 2, a changed source and a failed write can each add a line.
    if (r.failed_pass == 2)
        put_text(to, "Assembly error in Pass #2\n");
    if (r.source_changed) {
        put_text(to, "File '");
        put_text(to, source);
        put_text(to, "' changed during assembly\n");
    }
    if (r.write_failed) {
        put_text(to, "Cannot write file '");
        put_text(to, output);
        put_text(to, "'\n");
    }
}
