// The listing of one assembly, the run itself: the assembler's passes, their messages held until
// their line has been read whole, each line's diagnostics given the line's text, and what is left
// to the end (the symbol map, the diagnostics in line order). The pieces are in lister.h.
#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstring>

#include "lister.h"
#include "text.h"

const warning_name WarningNames[NUM_WARNINGS] = {
    {"branch", "a branch distance outside -32768..32767 or not a multiple of 4"},
    {"jump", "a jump target with bits 31 to 28 or 1 and 0 set"},
    {"immediate", "a 16-bit immediate outside -32768..65535"},
    {"extension", "a 16-bit immediate that the processor extends to another value"},
    {"shift", "a shift amount outside 0..31"},
    {"code", "a SYSCALL or BREAK code wider than 20 bits"},
    {"number", "a number that does not fit in 32 bits"},
    {"redefined", "a label defined again, also through EQU"},
    {"trailing", "text after the last operand or a DB string, which is ignored"},
    {"suffix", "a number or register followed by other characters"},
    {"paren", "a base register without its closing ')'"},
    {"count", "a DS with a negative count, which reserves nothing"},
    {"missing", "a missing operand taken as 0 or as an empty label's value"},
    {"long-line", "a line longer than 511 characters, read in pieces"},
    {"org", "an ORG before the first byte, which places nothing"},
};

list_options::list_options()
{
    std::fill(std::begin(enabled), std::end(enabled), true);
    std::fill(std::begin(as_error), std::end(as_error), false);
}

std::string quoted(std::string_view token)
{
    std::string q = "'";
    for (char c : token) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r') {
            q += "\\r";
        } else if (c == '\t') {
            q += "\\t";
        } else if (u < 0x20 || u == 0x7f) {
            q += "\\x";
            q += "0123456789abcdef"[u >> 4];
            q += "0123456789abcdef"[u & 15];
        } else {
            q += c;
        }
    }
    return q + "'";
}

const char* diagnostic_name(const diagnostic& d)
{
    return d.warning ? WarningNames[d.kind].name : MessageKinds[d.kind].name;
}

namespace lister {

namespace {

// The conversions that the listing's texts use, as printf makes them: %s, %d, %ld and %lld, and
// %x or %X of an unsigned int with a width (0 first: filled with zeros), made into text[0, Most);
// the length made, or -1 at any other conversion or a longer text (what was read of args is then
// of no more use: the caller asks vsnprintf).
constexpr size_t Most = 1399;

long format_into(char* text, const char* f, va_list args)
{
    char* out = text;
    char* const limit = text + Most;
    const auto put = [&out, limit](const char* s, size_t n) {
        if (n > static_cast<size_t>(limit - out))
            return false;
        memcpy(out, s, n);
        out += n;
        return true;
    };
    for (const char* p = f; *p; ++p) {
        // The text up to the next conversion.
        const char* conversion = strchr(p, '%');
        const size_t run = conversion ? static_cast<size_t>(conversion - p) : strlen(p);
        if (!put(p, run))
            return -1;
        p += run;
        if (!*p)
            break;
        if (*++p == '%') {
            if (!put("%", 1))
                return -1;
            continue;
        }
        const bool zero = *p == '0';
        p += zero;
        size_t width = 0;
        for (; *p >= '0' && *p <= '9' && width < 100; ++p)
            width = width * 10 + static_cast<size_t>(*p - '0');
        int longs = 0;
        for (; *p == 'l' && longs < 2; ++p)
            ++longs;
        char digits[24];
        switch (*p) {
        case 's': {
            if (width || zero || longs)
                return -1;
            const char* s = va_arg(args, const char*);
            if (!s)
                s = "(null)";
            if (!put(s, strlen(s)))
                return -1;
            break;
        }
        case 'd': {
            if (width || zero)
                return -1;
            const long long v = longs == 0 ? va_arg(args, int) : longs == 1 ? va_arg(args, long) : va_arg(args, long long);
            char* end = std::to_chars(digits, digits + sizeof digits, v).ptr;
            if (!put(digits, static_cast<size_t>(end - digits)))
                return -1;
            break;
        }
        case 'x':
        case 'X': {
            if (longs)
                return -1;
            char* end = std::to_chars(digits, digits + sizeof digits, va_arg(args, unsigned), 16).ptr;
            const auto n = static_cast<size_t>(end - digits);
            if (std::max(n, width) > static_cast<size_t>(limit - out))
                return -1;
            if (n < width) {
                memset(out, zero ? '0' : ' ', width - n);
                out += width - n;
            }
            for (char* d = digits; d < end; ++d)
                *out++ = *p == 'X' && *d >= 'a' ? static_cast<char>(*d - 'a' + 'A') : *d;
            break;
        }
        default:
            return -1;
        }
    }
    return out - text;
}

}  // namespace

std::string format(const char* f, ...)
{
    // As vsnprintf into 1,400 bytes would make it, which the texts were first made by.
    char text[Most + 1];
    va_list args, again;
    va_start(args, f);
    va_copy(again, args);
    long n = format_into(text, f, args);
    if (n < 0)
        n = std::min<long>(vsnprintf(text, sizeof text, f, again), Most);
    va_end(again);
    va_end(args);
    return std::string(text, static_cast<size_t>(std::max(n, 0L)));
}

std::string_view line_text(const line_report& r) { return {r.text, strcspn(r.text, "\n")}; }

// The column, within the read, where the statement starts: after the label and its colon.
int32_t statement_column(std::string_view text)
{
    size_t s = 0;
    while (s < text.size() && is_white(text[s]))
        ++s;
    const size_t end = text.find_first_of(";#:", s);
    if (end != std::string_view::npos && text[end] == ':') {
        const std::string_view before = text.substr(s, end - s);
        if (before.find_first_of(" \t") == std::string_view::npos) {
            s = end + 1;
            while (s < text.size() && is_white(text[s]))
                ++s;
        }
    }
    return static_cast<int32_t>(s);
}

int32_t file_column(const pass_state* ps, const char* p)
{
    return static_cast<int32_t>(ps->line_offset + static_cast<size_t>(p - ps->linebuffer));
}

source_place place(long file_line, int32_t column, int32_t width)
{
    source_place p;
    p.file_line = file_line;
    p.column = column;
    p.width = width;
    return p;
}

// ---- Diagnostics

void take_spare(listing* l, std::string* s)
{
    if (l->spare.empty())
        return;
    *s = std::move(l->spare.back());
    l->spare.pop_back();
}

namespace {

diagnostic* new_warning(listing* l, const pass_state* ps, warning_kind kind, int32_t column, int32_t width)
{
    diagnostic& d = l->diagnostics.emplace_back();
    d.line = ps->linecount;
    d.at.file_line = ps->file_line;
    d.at.column = column;
    d.at.width = width;
    d.error = l->options.as_error[kind];
    d.warning = true;
    d.kind = kind;
    return &d;
}

}  // namespace

diagnostic* add_warning(listing* l, const pass_state* ps, warning_kind kind, int32_t column, int32_t width,
                        std::string text)
{
    if (!l->options.enabled[kind])
        return nullptr;
    diagnostic* d = new_warning(l, ps, kind, column, width);
    d->text = std::move(text);
    return d;
}

diagnostic* add_warning_in_place(listing* l, const pass_state* ps, warning_kind kind, int32_t column, int32_t width,
                                 std::string_view text)
{
    if (!l->options.enabled[kind])
        return nullptr;
    diagnostic* d = new_warning(l, ps, kind, column, width);
    take_spare(l, &d->text);
    d->text.assign(text.data(), text.size());
    return d;
}

// The column and width of a token that p points at in the line buffer, up to the end of the operand.
void token_at(const pass_state* ps, const char* p, int32_t* column, int32_t* width)
{
    *column = file_column(ps, p);
    *width = static_cast<int32_t>(strlen(p));
}
}  // namespace lister

namespace {

using namespace lister;

void on_message(void* context, const message& m)
{
    auto* l = static_cast<listing*>(context);
    l->pending.push_back({.kind = m.kind, .column = m.column, .width = m.width, .operand = m.operand,
                          .reason = m.reason, .subject = std::string(m.subject)});
    l->pass1_messages += m.pass == 1;
    if (l->also_report.report && (m.pass == 1 || l->pass1_messages == 0))
        l->also_report.report(l->also_report.context, m);
}

// The diagnostics of the line, added since it started, get its text; a diagnostic without a
// column points at the statement.
void attach_line(listing* l, const pass_state* ps, std::string_view text)
{
    for (size_t i = l->line_start; i < l->diagnostics.size(); ++i) {
        diagnostic& d = l->diagnostics[i];
        if (d.at.column < 0) {
            d.at.column = static_cast<int32_t>(ps->line_offset) + statement_column(text);
            d.at.width = 0;
        }
        take_spare(l, &d.at.source);
        d.at.source.assign(text.data(), text.size());
        d.at.source_column = static_cast<int32_t>(ps->line_offset);
    }
    l->line_start = l->diagnostics.size();
}

void on_line(void* context, const pass_state* ps, const line_report& r)
{
    auto* l = static_cast<listing*>(context);
    if (l->also_watch && l->also_watch->line && (ps->pass == 1 || l->pass1_messages == 0))
        l->also_watch->line(l->also_watch->context, ps, r);
    const std::string_view text = line_text(r);
    const line_context c = {.ps = ps, .r = &r, .text = text};
    if (ps->pass == 1) {
        // A read of 511 characters without its newline is a piece of a longer line.
        const bool piece = r.length == LineMax && r.text[r.length - 1] != '\n';
        if (piece && !l->long_line_start) {
            l->long_line_start = ps->linecount;
            add_warning(l, ps, W_LONG_LINE, static_cast<int32_t>(ps->line_offset), 0,
                        "line longer than 511 characters: read in pieces, each a line of its own");
        } else if (!piece) {
            l->long_line_start = 0;
        }
        if (!l->pending.empty()) {
            add_error(l, c, l->pending.front());
            l->pass1_error_lines.push_back(ps->linecount);
            ++l->errors;
        }
        l->pending.clear();
        attach_line(l, ps, text);
        return;
    }
    l->pass1_failed = !l->pass1_error_lines.empty();
    while (l->next_error_line < l->pass1_error_lines.size() && l->pass1_error_lines[l->next_error_line] < ps->linecount)
        ++l->next_error_line;
    const bool pass1_error = l->next_error_line < l->pass1_error_lines.size() &&
                             l->pass1_error_lines[l->next_error_line] == ps->linecount;
    const bool error = pass1_error || !l->pending.empty();
    if (!pass1_error && !l->pending.empty()) {
        add_error(l, c, l->pending.front());
        ++l->errors;
    }
    l->pending.clear();
    // No warning where an error already explains the line.
    if (r.instr && !error)
        check_statement(l, ps, r);
    attach_line(l, ps, text);
    const bool symbolic = r.instr && r.ops && r.ops->symbol.is_symbol;
    if (l->text)
        put_row(l, ps, r, !l->pass1_failed || (!error && !symbolic));
}

void label_entered(void* context, const pass_state* ps, std::string_view name)
{
    on_label(context, ps, name);
    const listing* l = static_cast<const listing*>(context);
    if (l->also_watch && l->also_watch->label)
        l->also_watch->label(l->also_watch->context, ps, name);
}

void equ_given(void* context, const pass_state* ps, const symrec* changed, int32_t old_value)
{
    on_equ(context, ps, changed, old_value);
    const listing* l = static_cast<const listing*>(context);
    if (l->also_watch && l->also_watch->equ)
        l->also_watch->equ(l->also_watch->context, ps, changed, old_value);
}

}  // namespace

listing::listing()
{
    watch = {.context = this, .line = on_line, .label = label_entered, .equ = equ_given};
    errors_to = {.context = this, .report = on_message};
}

namespace {

// The diagnostics of pass 2's noted lines, made by the listing's own observer: each line read
// again on its own, in a pass-2 state at the line (the symbols as pass 1 left them, the location
// counter and the place where the line stood), its words going nowhere, since the image is
// written. Pass 1's observer has nothing to say of such a run (the run stops at whatever it
// would say), so the diagnostics come out as a watched run makes them. False when a line reads
// otherwise than it did: a message, another count of reads.
bool read_noted_lines(listing* l, const noted_lines& noted, symbol_table* symbols)
{
    Sink nowhere;
    nowhere.memory_limit = 0;
    growing<int32_t> no_sizes;      // pass 1's sizes held in the run; the line's own is as then
    Sink* const rows = l->text;
    l->text = nullptr;              // no rows: there is no listing
    // The noted lines stand one after the other, each one read of the source as pass 2 read it;
    // each is read again as a watched pass reads a line (the reader in full, then its effect
    // with the observer's report), in the state where it stood.
    Source lines;
    memory_source(&lines, std::string_view(noted.texts.items, noted.texts.count));
    alignas(64) char copy[LineBufferSize + 8] = {};     // the last 8 stay NUL, as the reader wants
    char text[LineBufferSize];
    parsed_line line;
    pass_state ps = {.pass = 2, .out = &nowhere, .symbols = symbols, .report = &l->errors_to, .watch = &l->watch,
                     .sizes = &no_sizes};
    ps.linebuffer = copy;
    ps.guess_ahead = false;
    bool same = true;
    // The lines come in order and pass 1 said nothing: in the text form their diagnostics are
    // made into text as they come, a thousand lines at a time, so that few are held at once.
    const bool as_text = l->options.format == FORMAT_TEXT;
    // Written as they are made, where they go straight to a file: a line that reads otherwise
    // now than in the run (which never should) is then told as an internal error, since what
    // was written cannot be taken back for the watched run.
    l->stream_settled = as_text && l->diagnostics_fd >= 0 && !l->diagnostics_text;
    if (as_text && !l->stream_settled)
        l->settled_text.reserve(noted.lines.count * 160);  // what a warning and its caret take, about
    for (size_t i = 0; i < noted.lines.count && same; ++i) {
        if (as_text && i % 1024 == 0)
            settle_as_text(l);
        const noted_line& n = noted.lines.items[i];
        ps.location = n.location;
        ps.linecount = n.linecount;
        ps.file_line = n.file_line;
        ps.line_offset = 0;
        if (read_line(&lines, text) != n.length) {
            same = false;
            break;
        }
        read_full_line(text, n.length, copy, &line);
        line_report report = {.text = text, .length = n.length, .address = ps.location, .out = {}};
        apply_line(&ps, line, &report);
        same = ps.errorcount == 0 && !ps.out_of_memory && !ps.internal && l->errors == 0;
    }
    l->text = rows;
    l->stream_settled = false;
    return same;
}

}  // namespace

bool list_without_listing(listing* l, Source* in, Sink* image, unsigned threads, const pass_threads* helpers,
                          assembly_result* result, int* status)
{
    long said = 0;
    const reporter count = {.context = &said, .report = [](void* context, const message&) { ++*static_cast<long*>(context); }};
    // With every warning left out, the diagnostics are the assembler's messages alone: the lines
    // need no noting then.
    const bool warnings = std::find(std::begin(l->options.enabled), std::end(l->options.enabled), true) !=
                          std::end(l->options.enabled);
    symbol_table* symbols = make_symbol_table();
    if (!symbols)
        return false;
    noted_lines noted;
    const assembly_result r = assemble_program(
        in, image, count, nullptr, symbols,
        {.threads = threads, .helpers = helpers, .note_noise = warnings, .noted = warnings ? &noted : nullptr});
    const bool stands = said == 0 && !r.noisy && r.status == 0 && !r.source_changed && !r.write_failed && !r.read_failed &&
                        !r.out_of_memory && !r.internal_error && read_noted_lines(l, noted, symbols);
    free_symbol_table(symbols);
    if (!stands && l->settled_written) {
        // Said in part already: the run cannot give way.
        l->diagnostics.clear();
        *result = r;
        result->internal_error = true;
        *status = 1;
        if (!l->hold_diagnostics)
            finish_diagnostics(l);
        return true;
    }
    if (!stands) {
        // What the lines read again said is said again by the watched run.
        l->diagnostics.clear();
        l->settled_text.clear();
        l->line_start = 0;
        l->errors = l->warnings = l->failed_warnings = 0;
        l->pending.clear();
        return false;
    }
    settle_diagnostics(l);
    *result = r;
    *status = l->failed_warnings != 0 ? 1 : 0;
    if (!l->hold_diagnostics && !finish_diagnostics(l))
        *status = 1;
    return true;
}

assembly_result list_program(listing* l, Source* in, Sink* image, int* status)
{
    const bool own_table = !l->symbols;
    if (own_table)
        l->symbols = make_symbol_table();
    if (!l->symbols) {
        assembly_result r;
        r.status = 1;
        r.out_of_memory = true;
        *status = 1;
        return r;
    }
    const assembly_result r =
        assemble_program(in, image, l->errors_to, &l->watch, l->symbols, {.second_pass_after_errors = true});
    // The messages of a line that a stop of the run cut short are not said again: the stop is.
    l->pending.clear();
    if (l->text && l->options.symbols && !r.out_of_memory && !r.read_failed)
        put_symbols(l);
    if (own_table) {
        free_symbol_table(l->symbols);
        l->symbols = nullptr;
    }
    settle_diagnostics(l);
    *status = r.status != 0 || l->failed_warnings != 0 ? 1 : 0;
    if (!l->hold_diagnostics && !finish_diagnostics(l))
        *status = 1;
    return r;
}

bool finish_diagnostics(listing* l) { return write_diagnostics(l); }
