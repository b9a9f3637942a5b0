// Reporting a line's message, the one table of the kinds of message, and the words velm-ass
// prints for one.
#include <cstdio>
#include <cstring>

#include "assembler.h"
#include "diagnostics.h"
#include "passes.h"
#include "streams.h"
#include "text.h"

// Turns a problem found on a line into a counted record, and records and run results into text.
// line_error counts the problem, fills a message from the pass state and hands it to the reporter,
// if there is one. MessageKinds is indexed by kind and supplies the words around an optional
// operand number or subject. put_message and message_words both build on that table, one writing
// to a sink and the other returning a string, so their wording has to stay in step.
// unknown_instruction_reason looks at rejected text again to find a more exact cause.
constexpr message_kind_row MessageKinds[NUM_MESSAGE_KINDS] = {
    {E_UNKNOWN_INSTRUCTION, "Unknown assembly instruction!\n", INSERT_NOTHING, "", "unknown-instruction",
     "a mnemonic that no instruction or directive has"},
    {E_UNEXPECTED_OPERAND, "unexpected operand!\n", INSERT_NOTHING, "", "unexpected-operand",
     "an operand where the instruction takes no more"},
    {E_BAD_REGISTER, "operand #", INSERT_OPERAND, " unsuitable !\n", "bad-register",
     "a register operand that is not a register"},
    {E_PAREN_EXPECTED, "'(' expected !\n", INSERT_NOTHING, "", "paren-expected",
     "a base register without its '('"},
    {E_UNKNOWN_SYMBOL, "operand #", INSERT_OPERAND, " unsuitable!\n", "unknown-symbol",
     "an immediate operand that is neither a number nor a defined symbol"},
    {E_BAD_STRING, "Bad string !\n", INSERT_NOTHING, "", "bad-string", "a string operand that is not a whole string"},
    {E_ORIGIN_ALIGNMENT, "Origin must be aligned !\n", INSERT_NOTHING, "", "origin-alignment",
     "an ORG to an address that is not a multiple of 4"},
    {E_ORIGIN_BACKWARDS, "Cant go backwards with ORG !\n", INSERT_NOTHING, "", "origin-backwards",
     "an ORG to an address below the location counter"},
    {E_EQU_WITHOUT_LABEL, "EQU must be preceeded by a label !\n", INSERT_NOTHING, "", "equ-without-label",
     "an EQU with no label at its address"},
    {E_DEFINED_AFTER_USE, "Symbol '", INSERT_SUBJECT, "' must be defined before use !\n", "defined-after-use",
     "an ORG, EQU or DS that names a symbol defined further down"},
    {E_SIZE_CHANGED, "Forward reference changes the size of this line !\n", INSERT_NOTHING, "", "size-changed",
     "a line whose size differs between the passes"},
    {E_LOCATION_OVERFLOW, "Location counter overflow !\n", INSERT_NOTHING, "", "location-overflow",
     "a line that takes the location counter past 0x7fffffff"},
};

namespace {

// A row left off the end is caught too: its kind would be zero-initialized to the first kind,
// which does not equal its index.
constexpr bool rows_in_order()
{
    for (int k = 0; k < NUM_MESSAGE_KINDS; ++k)
        if (MessageKinds[k].kind != k)
            return false;
    return true;
}
static_assert(rows_in_order(), "MessageKinds holds a row for each kind, in the order of message_kind");

// The end of the token at s: the first blank, tab, comma, "(" or end of the text.
size_t token_length(const char* s) { return strcspn(s, " \t,("); }

void put_text(Sink* to, std::string_view s) { put_bytes(to, s.data(), s.size()); }

void put_number(Sink* to, long n)
{
    // A 64-bit long takes at most 20 characters with its sign, so 24 leaves room for the NUL and
    // snprintf's result is the full length.
    char digits[24];
    const int length = snprintf(digits, sizeof digits, "%ld", n);
    put_bytes(to, digits, static_cast<size_t>(length));
}

// velm-ass names an unknown symbol before the line: "Unknown symbol: 'name' Line N: ...".
constexpr std::string_view UnknownBefore = "Unknown symbol: '", UnknownAfter = "' ";

void put_prefix(Sink* to, const message& m)
{
    if (m.kind == E_UNKNOWN_SYMBOL) {
        put_text(to, UnknownBefore);
        put_text(to, m.subject);
        put_text(to, UnknownAfter);
    }
}

void put_words(Sink* to, const message& m)
{
    // A kind outside the table falls back to the first row, so the index stays in bounds.
    const message_kind_row& k = MessageKinds[m.kind < NUM_MESSAGE_KINDS ? m.kind : E_UNKNOWN_INSTRUCTION];
    put_text(to, k.before);
    if (k.insert == INSERT_OPERAND)
        put_number(to, m.operand);
    else if (k.insert == INSERT_SUBJECT)
        put_text(to, m.subject);
    put_text(to, k.after);
}

}  // namespace

// Tests run from the most specific shape to the least, and the first match wins. The subject is
// written only for REASON_NOT_SEPARATED; for other results the caller's value stays as it was.
message_reason unknown_instruction_reason(const char* s, std::string_view* subject)
{
    const size_t token = token_length(s);
    // The length test comes first because an empty token has no last character to look at.
    if (token > 0 && s[token - 1] == ':')
        return REASON_SECOND_LABEL;
    size_t letters = 0;
    while (letters < token && (is_letter(s[letters]) || is_digit(s[letters])))
        ++letters;
    char word[16];
    // The copy needs a terminator for parse_instruction, so a run of 16 or more letters and digits
    // is not looked up; 15 is the longest that fits.
    if (letters > 0 && letters < sizeof word) {
        memcpy(word, s, letters);
        word[letters] = '\0';
        const char after = s[letters];
        // The text must go on after the mnemonic: the subject takes letters + 1 characters, and at
        // the end of the text the extra one would be the NUL.
        if (after != '\0' && parse_instruction(word)) {
            if (after == '\r')
                return REASON_CARRIAGE_RETURN;
            *subject = std::string_view(s, letters + 1);
            return REASON_NOT_SEPARATED;
        }
    }
    // For "foo :" the token is 3 long, the blank is skipped and the colon is found. A token ended
    // by a comma or "(" stops right there and gives REASON_NONE.
    const char* next = s + token;
    while (*next == ' ' || *next == '\t')
        ++next;
    return *next == ':' ? REASON_COLON_AFTER_BLANK : REASON_NONE;
}

void line_error(pass_state* ps, message_kind kind, const char* token, int operand, message_reason reason,
                std::string_view subject)
{
    // Counted before the reporter is looked at, so a run without one still ends with the right
    // number of errors.
    ++ps->errorcount;
    // A run for a listing without its observer stops at its first message (the listing then
    // reads the source with it); a part read on its own has no say.
    if (ps->note_noise && !ps->parts.scan)
        ps->noisy = true;
    if (!ps->report || !ps->report->report)
        return;
    message m = {.pass = ps->pass, .line = ps->linecount, .file_line = ps->file_line, .kind = kind,
                 .operand = static_cast<int8_t>(operand), .reason = reason, .subject = {}};
    // token must point into linebuffer, as the column is their distance plus line_offset: with an
    // offset of 0, a token 4 characters in gets column 4. Without a token the column stays -1, and
    // a subject passed in is dropped.
    if (token && ps->linebuffer) {
        m.column = static_cast<int32_t>(ps->line_offset + static_cast<size_t>(token - ps->linebuffer));
        // A null data pointer means that no subject was given; an empty subject with a real
        // pointer is kept. The width follows the subject chosen, which may be longer than the
        // token's own length.
        m.subject = subject.data() ? subject : std::string_view(token, token_length(token));
        m.width = static_cast<int32_t>(m.subject.size());
    }
    ps->report->report(ps->report->context, m);
}

void put_message(Sink* to, const message& m)
{
    put_prefix(to, m);
    put_text(to, "Line ");
    put_number(to, m.line);
    put_text(to, ": ");
    put_words(to, m);
}

std::string message_words(const message& m)
{
    std::string text;
    if (m.kind == E_UNKNOWN_SYMBOL)
        text.append(UnknownBefore).append(m.subject).append(UnknownAfter);
    const message_kind_row& k = MessageKinds[m.kind < NUM_MESSAGE_KINDS ? m.kind : E_UNKNOWN_INSTRUCTION];
    text += k.before;
    if (k.insert == INSERT_OPERAND)
        text += std::to_string(m.operand);
    else if (k.insert == INSERT_SUBJECT)
        text += m.subject;
    text += k.after;
    // The rows carry their own newline, and trimming stops at the first other character, so
    // "operand #1 unsuitable !" keeps the blank before its mark.
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

void put_summary(Sink* to, const assembly_result& r, const char* source, const char* output)
{
    // These three outcomes stopped the run early, so each is reported alone, ahead of any error
    // count.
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
    // No return here, unlike pass 1: a changed source or a failed write can be reported after it,
    // up to three messages in all.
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
