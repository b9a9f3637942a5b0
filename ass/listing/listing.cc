// The listing of one assembly, the run itself: the assembler's passes, their messages held until
// their line has been read whole, each line's diagnostics given the line's text, and what is left
// to the end (the symbol map, the diagnostics in line order). The pieces are in lister.h.
#include <algorithm>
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

std::string format(const char* f, ...)
{
    char text[1400];
    va_list args;
    va_start(args, f);
    vsnprintf(text, sizeof text, f, args);
    va_end(args);
    return text;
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

diagnostic* add_warning(listing* l, const pass_state* ps, warning_kind kind, int32_t column, int32_t width,
                        std::string text)
{
    if (!l->options.enabled[kind])
        return nullptr;
    diagnostic d;
    d.line = ps->linecount;
    d.at = place(ps->file_line, column, width);
    d.error = l->options.as_error[kind];
    d.warning = true;
    d.kind = kind;
    d.text = std::move(text);
    l->diagnostics.push_back(std::move(d));
    return &l->diagnostics.back();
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
        d.at.source = std::string(text);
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

bool list_without_listing(listing* l, Source* in, Sink* image, unsigned threads, const pass_threads* helpers,
                          assembly_result* result, int* status)
{
    long said = 0;
    const reporter count = {.context = &said, .report = [](void* context, const message&) { ++*static_cast<long*>(context); }};
    // With every warning left out, the diagnostics are the assembler's messages alone: the lines
    // need no noting then.
    const bool warnings = std::find(std::begin(l->options.enabled), std::end(l->options.enabled), true) !=
                          std::end(l->options.enabled);
    const assembly_result r =
        assemble_program(in, image, count, nullptr, nullptr, {.threads = threads, .helpers = helpers, .note_noise = warnings});
    if (said != 0 || r.noisy || r.status != 0 || r.source_changed || r.write_failed || r.read_failed || r.out_of_memory ||
        r.internal_error)
        return false;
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
