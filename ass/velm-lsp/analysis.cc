/*
 * Runs both passes of the listing over a document held in memory and keeps what they saw as
 * tokens, symbols, definitions and the words of each line. The analysis puts its own callbacks in
 * front of the listing's observer; each calls the listing's callback first, then records through
 * one shared gathering. Labels noted by on_label are needed again by on_equ and, in pass 2, by
 * on_line, which collects the tokens and words. token_at depends on the sort that ends the run.
 * Positions are stored in bytes, and the last functions convert between those and UTF-16 columns.
 */
#include "analysis.h"

#include <algorithm>
#include <cstring>

#include "codec.h"
#include "line-words.h"
#include "registers.h"
#include "text.h"

namespace {

// What the run gathers as the listing's passes go: the listing's own observer is called first.
struct gathering {
    analysis* a = nullptr;
    observer  listing_watch;
    // Ties a definition to the linecount of the read that made it, so pass 2 can recognise the
    // label without parsing the line again.
    struct label_read {
        long     linecount;
        uint32_t definition;
    };
    std::vector<label_read> labels;     // pass 1's labels, in the order of their reads
    // Moves only forward, so it relies on pass 2 meeting the reads in the same order as pass 1.
    size_t    next_label = 0;           // pass 2's place in them
};

// Finds the symbol or adds it, so a name that is used but not defined gets an entry too. Callers
// hold an index because symbols may grow at the next new name. The index is taken before the push,
// which keeps symbol_index and symbols in step.
uint32_t symbol_for(analysis* a, std::string_view name)
{
    if (const auto found = a->symbol_index.find(name); found != a->symbol_index.end())
        return found->second;
    const auto s = static_cast<uint32_t>(a->symbols.size());
    a->symbols.push_back({.name = std::string(name)});
    a->symbol_index.emplace(std::string(name), s);
    return s;
}

// p must point into ps->linebuffer. A long line may arrive in pieces: 12 bytes into a piece whose
// line_offset is 4000 is column 4012 of the file's line.
int32_t column_in_file(const pass_state* ps, const char* p)
{
    return static_cast<int32_t>(ps->line_offset + static_cast<size_t>(p - ps->linebuffer));
}

// Where a register, a number or a symbol that starts at s ends, as the operand readers end them.
size_t token_length(const char* s, bool immediate)
{
    // For "8(r2)" an immediate ends at the '(' and has length 1; without that flag the scan runs
    // on to the ')' and gives 4.
    size_t n = 0;
    while (s[n] && s[n] != ',' && s[n] != ' ' && s[n] != '\t' && s[n] != '\n' && s[n] != ';' && s[n] != '#' &&
           s[n] != ')' && !(immediate && s[n] == '('))
        ++n;
    return n;
}

void on_label(void* context, const pass_state* ps, std::string_view name)
{
    auto* g = static_cast<gathering*>(context);
    if (g->listing_watch.label)
        g->listing_watch.label(g->listing_watch.context, ps, name);
    analysis* a = g->a;
    const uint32_t s = symbol_for(a, name);
    const auto d = static_cast<uint32_t>(a->definitions.size());
    a->definitions.push_back({.line = static_cast<uint32_t>(ps->file_line - 1), .column = column_in_file(ps, name.data()),
                              .address = ps->location, .symbol = s});
    // With a repeated label the value and the place are those of the latest definition, while the
    // count covers them all.
    symbol_info& sym = a->symbols[s];
    sym.value = ps->location;
    sym.defined = d;
    ++sym.definitions;
    g->labels.push_back({ps->linecount, d});
}

void on_equ(void* context, const pass_state* ps, const symrec* changed, int32_t old_value)
{
    auto* g = static_cast<gathering*>(context);
    if (g->listing_watch.equ)
        g->listing_watch.equ(g->listing_watch.context, ps, changed, old_value);
    analysis* a = g->a;
    const uint32_t s = symbol_for(a, changed->name());
    symbol_info& sym = a->symbols[s];
    sym.value = changed->value;
    // The label of this very line: a constant. Otherwise EQU gave an older symbol a new value.
    if (!g->labels.empty() && g->labels.back().linecount == ps->linecount &&
        a->definitions[g->labels.back().definition].symbol == s) {
        // on_label must have run for this read already: its entry is the last in labels. The
        // symbol is compared as well, so an EQU that changes some other name leaves this
        // definition alone.
        definition_place& d = a->definitions[g->labels.back().definition];
        d.equ = true;
        d.value = changed->value;
    }
}

void add_token(analysis* a, const pass_state* ps, int32_t column, size_t width, token_kind kind, int16_t what = -1,
               uint32_t symbol = NoSymbol)
{
    // An empty token would have nothing to mark, so callers may pass a width of 0 without
    // checking.
    if (width == 0)
        return;
    a->tokens.push_back({.line = static_cast<uint32_t>(ps->file_line - 1), .column = column,
                         .width = static_cast<int32_t>(width), .kind = kind, .what = what, .symbol = symbol});
}

void operand_tokens(analysis* a, const pass_state* ps, const line_report& r)
{
    for (int i = 0; i < 3; ++i) {
        const optype kind = r.instr->op[i];
        if (kind == T_NONE || !r.ops->text[i])
            continue;
        // The offset is measured in the line buffer but applied to r.text, the text of the read.
        // An operand that lies beyond that text is skipped before raw is formed.
        const auto at = static_cast<size_t>(r.ops->text[i] - ps->linebuffer);
        if (at >= r.length)
            continue;
        const char* raw = r.text + at;
        const int32_t column = column_in_file(ps, r.ops->text[i]);
        if (kind == T_REG || kind == T_PTR) {
            int32_t num = 0;
            if (register_end(raw, &num))
                add_token(a, ps, column, token_length(raw, false), TK_REGISTER, static_cast<int16_t>(num));
        } else if (kind == T_IMM) {
            const symbol_ref& sym = r.ops->symbol;
            // Comparing addresses, not spellings, tells whether this very operand is the symbol
            // that the operand reader found; otherwise it is marked as a number.
            if (sym.is_symbol && sym.name.data() == r.ops->text[i])
                add_token(a, ps, column, sym.name.size(), TK_SYMBOL, -1, symbol_for(a, sym.name));
            else
                add_token(a, ps, column, token_length(raw, true), TK_NUMBER);
        } else if (kind == T_STR) {
            // From the opening quote to the closing one, the text around them ignored.
            const size_t length = strnlen(raw, r.length - at);
            size_t open = 0;
            while (open < length && raw[open] != '"' && raw[open] != ';' && raw[open] != '#')
                ++open;
            if (open == length || raw[open] != '"')
                continue;
            // The comment is cut before the string is read: an escape never takes its ';' or '#'.
            auto ends = [&](size_t p) { return raw[p] == '\n' || raw[p] == ';' || raw[p] == '#'; };
            size_t close = open + 1;
            // A backslash takes the next character with it: in "a\"b" the scan steps from 2 to 4
            // and stops at the quote at 5, a width of 6 with both quotes. If a ';' follows the
            // backslash, the step is 1 and the string ends before the comment.
            while (close < length && raw[close] != '"' && !ends(close))
                close += raw[close] == '\\' && close + 1 < length && !ends(close + 1) ? 2 : 1;
            const size_t end = close < length && raw[close] == '"' ? close + 1 : std::min(close, length);
            add_token(a, ps, column + static_cast<int32_t>(open), end - open, TK_STRING);
        }
    }
}

// The line's words as the image holds them, each with the machine row that made it.
void line_words(analysis* a, const line_report& r, line_info* line)
{
    const line_output& o = r.out;
    // A long run of zeros is only counted, so reserving 4096 bytes adds 1024 to zero_words and
    // nothing to words. Runs of up to 8 bytes are stored like other output.
    if (o.nwords == 0 && o.nbytes == 0 && o.zeros > 8) {
        line->zero_words += o.zeros / 4;
        return;
    }
    // Set only while the line has no stored words, so later pieces of the same line extend the
    // range that starts here.
    if (line->words == 0)
        line->first_word = static_cast<uint32_t>(a->words.size());
    const size_t before = a->words.size();
    for_each_line_word(r, [a](uint32_t word, int row) {
        a->words.push_back(word);
        a->word_rows.push_back(static_cast<int16_t>(row));
    });
    line->words += static_cast<uint32_t>(a->words.size() - before);
}

void on_line(void* context, const pass_state* ps, const line_report& r)
{
    auto* g = static_cast<gathering*>(context);
    if (g->listing_watch.line)
        g->listing_watch.line(g->listing_watch.context, ps, r);
    analysis* a = g->a;
    const auto at = static_cast<size_t>(ps->file_line - 1);
    // Both passes report lines, and recording in both would double the tokens and words. The bound
    // also keeps a line number outside the document from indexing lines.
    if (ps->pass != 2 || at >= a->lines.size())
        return;
    line_info& line = a->lines[at];
    // Later pieces of a long line must not replace the address at which it starts.
    if (ps->line_offset == 0)
        line.address = r.address;

    // Passes over labels of earlier reads. A matching entry is left in place and skipped when a
    // later read comes.
    while (g->next_label < g->labels.size() && g->labels[g->next_label].linecount < ps->linecount)
        ++g->next_label;
    size_t statement = 0;              // where the statement may start, in the read
    if (g->next_label < g->labels.size() && g->labels[g->next_label].linecount == ps->linecount) {
        const definition_place& d = a->definitions[g->labels[g->next_label].definition];
        const size_t length = a->symbols[d.symbol].name.size();
        add_token(a, ps, d.column, length, TK_LABEL, -1, d.symbol);
        // Turns the file column back into an index in this read, then steps over the name and the
        // one character after it: "loop" at column 0 gives 5.
        statement = static_cast<size_t>(d.column) - ps->line_offset + length + 1;
        line.statement = true;
    }
    if (r.instr) {
        line.statement = true;
        // The first instruction reported for the line stays its row.
        if (!line.row)
            line.row = r.instr;
        while (statement < r.length && is_white(r.text[statement]))
            ++statement;
        // The width comes from the instruction table's name, and the row's index in that table is
        // kept as what.
        add_token(a, ps, static_cast<int32_t>(ps->line_offset + statement), strlen(r.instr->Name), TK_MNEMONIC,
                  static_cast<int16_t>(r.instr - TheInstructionSet));
        if (r.ops)
            operand_tokens(a, ps, r);
        line_words(a, r, &line);
    }
    // The comment, from the first ';' or '#' of the read to its end.
    const size_t length = strnlen(r.text, r.length);
    // Quotes are not considered: a ';' or '#' inside them starts the comment here too, in
    // agreement with how operand_tokens ends a string.
    for (size_t c = 0; c < length; ++c)
        if (r.text[c] == ';' || r.text[c] == '#') {
            size_t end = length;
            // The line ending is not part of the token, whether "\n" or "\r\n".
            while (end > c && (r.text[end - 1] == '\n' || r.text[end - 1] == '\r'))
                --end;
            add_token(a, ps, static_cast<int32_t>(ps->line_offset + c), end - c, TK_COMMENT);
            break;
        }
}

}  // namespace

std::string_view analysis::line_text(size_t line) const
{
    if (line >= line_starts.size())
        return {};
    const size_t start = line_starts[line];
    size_t end = line + 1 < line_starts.size() ? line_starts[line + 1] - 1 : text.size();
    if (end > start && text[end - 1] == '\r')
        --end;
    return std::string_view(text).substr(start, end - start);
}

uint32_t analysis::symbol_named(std::string_view name) const
{
    const auto found = symbol_index.find(name);
    return found == symbol_index.end() ? NoSymbol : found->second;
}

const token* analysis::token_at(size_t line, int32_t column) const
{
    // The last token that starts at or before the column.
    auto after = std::upper_bound(tokens.begin(), tokens.end(), std::pair{line, column}, [](const auto& place, const token& t) {
        return place.first < t.line || (place.first == t.line && place.second < t.column);
    });
    if (after == tokens.begin())
        return nullptr;
    const token& t = *(after - 1);
    // The column just past the end still counts, so a token at 4 of width 3 answers for 4 to 7. If
    // another token starts at 7, that one is found instead.
    return t.line == line && column <= t.column + t.width ? &t : nullptr;
}

void analyse(analysis* a, std::string text)
{
    // Expects a fresh analysis, since the vectors below are appended to and not cleared. The text
    // is moved in before the run because the source reads from this copy.
    a->text = std::move(text);
    a->line_starts.push_back(0);
    // A final '\n' also starts a line, so "a\n" has two lines, the second empty.
    for (size_t i = a->text.find('\n'); i != std::string::npos; i = a->text.find('\n', i + 1))
        a->line_starts.push_back(i + 1);
    a->lines.resize(a->line_starts.size());

    listing l;
    Sink listed, image;
    listed.memory_limit = 0;
    image.memory_limit = 0;
    l.source_name = "document";
    l.text = &listed;
    l.diagnostics_fd = -1;
    l.options.symbols = false;
    gathering g;
    g.a = a;
    // Saved before watch is replaced; without this copy the listing's own callbacks would no
    // longer be reached.
    g.listing_watch = l.watch;
    l.watch = {.context = &g, .line = on_line, .label = on_label, .equ = on_equ};
    Source in;
    memory_source(&in, a->text);
    int status = 0;
    const assembly_result r = list_program(&l, &in, &image, &status);
    a->stopped = r.out_of_memory || r.internal_error;
    a->diagnostics = std::move(l.diagnostics);
    // Operands are added in the instruction's order, which need not be a guarantee of column
    // order, and token_at searches by halving. Tokens at the same place keep the order in which
    // they were added.
    std::stable_sort(a->tokens.begin(), a->tokens.end(), [](const token& x, const token& y) {
        return x.line < y.line || (x.line == y.line && x.column < y.column);
    });
}

int32_t utf16_column(std::string_view line, size_t bytes)
{
    int32_t units = 0;
    for (size_t i = 0; i < bytes && i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        // Continuation bytes add nothing, so a character counts at its lead byte: 2 units from
        // 0xF0 up, a surrogate pair, otherwise 1. Characters of 1, 2 and 4 bytes make 7 bytes but
        // 4 units.
        if ((c & 0xC0) != 0x80)
            units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

size_t byte_column(std::string_view line, int64_t units)
{
    size_t i = 0;
    for (int64_t counted = 0; i < line.size(); ) {
        const auto c = static_cast<unsigned char>(line[i]);
        const int width = c >= 0xF0 ? 2 : 1;
        // A position in the middle of a surrogate pair falls back to the start of its character;
        // one past the end of the line gives the line's size.
        if (counted + width > units)
            break;
        counted += width;
        ++i;
        while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80)
            ++i;
    }
    return i;
}

int32_t column_counter::at(size_t at_line, size_t at_bytes)
{
    const std::string_view text = a->line_text(at_line);
    at_bytes = std::min(at_bytes, text.size());
    // Counting resumes from the last place asked for, so rising columns on one line are scanned
    // once: after byte 10, a call for 14 reads only four bytes. Another line or an earlier byte
    // starts again from 0. This also keeps bytes within the text for substr.
    if (at_line != line || at_bytes < bytes) {
        line = at_line;
        bytes = 0;
        units = 0;
    }
    units += utf16_column(text.substr(bytes), at_bytes - bytes);
    bytes = at_bytes;
    return units;
}
