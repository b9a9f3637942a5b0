// The rows of the listing, from the second pass: each line's address, its words two to a row and
// its text; a gap as one row with its size; and the symbol map from the first pass.
#include <algorithm>
#include <cstring>

#include "lister.h"
#include "symbols.h"
#include "text.h"
#include "words.h"

namespace lister {

namespace {

struct text_buffer {
    char  text[2 * LineBufferSize + 256];
    char* p = text;
    void put(std::string_view s) { p = std::copy(s.begin(), s.end(), p); }
    void put(char c) { *p++ = c; }
    void hex(uint32_t v, int digits)
    {
        for (int i = digits - 1; i >= 0; --i)
            *p++ = "0123456789abcdef"[(v >> (4 * i)) & 15];
    }
    void decimal(long v, int width)
    {
        char digits[24];
        int n = 0;
        const bool negative = v < 0;
        unsigned long u = negative ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (negative)
            digits[n++] = '-';
        for (int i = n; i < width; ++i)
            *p++ = ' ';
        while (n)
            *p++ = digits[--n];
    }
    void column(size_t at)
    {
        while (static_cast<size_t>(p - text) < at)
            *p++ = ' ';
    }
    size_t size() const { return static_cast<size_t>(p - text); }
    void flush(Sink* out)
    {
        put_bytes(out, text, static_cast<size_t>(p - text));
        p = text;
    }
};

// ---- Rows

constexpr size_t WordsColumn = 16, SourceColumn = 35;

void row_start(text_buffer* t, long line, uint32_t address)
{
    if (line)
        t->decimal(line, 6);
    else
        t->column(6);
    t->put(' ');
    t->hex(address, 8);
    t->column(WordsColumn);
}

}  // namespace

void put_row(listing* l, const pass_state* ps, const line_report& r, bool words)
{
    text_buffer t;
    const line_output& o = r.out;
    std::string_view source(r.text, strcspn(r.text, "\n"));
    uint32_t address = static_cast<uint32_t>(r.address);
    row_start(&t, ps->linecount, address);
    if (!words) {
        t.column(SourceColumn);
        t.put(source);
        t.put('\n');
        t.flush(l->text);
        return;
    }
    if (o.nwords == 0 && o.nbytes == 0 && o.zeros > 8) {
        // A gap: one row with its size in words, and a blank before the source however wide.
        t.put("00000000 x ");
        t.decimal(static_cast<long>(o.zeros / 4), 0);
        t.put(' ');
        t.column(SourceColumn);
        t.put(source);
        t.put('\n');
        t.flush(l->text);
        return;
    }
    // The line's bytes as words, two to a row, the rest on rows of their own.
    unsigned char bytes[8 + LineBufferSize + 8];
    size_t n = 0;
    for (int i = 0; i < o.nwords; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[n++] = static_cast<unsigned char>(o.words[i] >> (24 - 8 * b));
    if (o.nbytes > 0)
        memcpy(bytes + n, o.bytes, static_cast<size_t>(o.nbytes));
    n += static_cast<size_t>(o.nbytes);
    // Words and strings end in at most 4 zero bytes; larger gaps took the row above.
    const size_t zeros = std::min(static_cast<size_t>(o.zeros), sizeof bytes - n);
    memset(bytes + n, 0, zeros);
    n += zeros;
    for (size_t i = 0; i < n || i == 0; i += 8) {
        if (i > 0)
            row_start(&t, 0, address + static_cast<uint32_t>(i));
        for (size_t w = i; w < i + 8 && w + 4 <= n; w += 4) {
            if (w > i)
                t.put(' ');
            t.hex(big_endian_word(bytes + w), 8);
        }
        if (i == 0) {
            t.column(SourceColumn);
            t.put(source);
        }
        t.put('\n');
        t.flush(l->text);
    }
}

// The diagnostics of the line, added since it started, get its text; a diagnostic without a
// column points at the statement.

// ---- The symbol map

void put_symbols(listing* l)
{
    std::vector<const std::pair<const std::string, definitions_of>*> names;
    names.reserve(l->definitions.size());
    for (const auto& d : l->definitions)
        names.push_back(&d);
    std::sort(names.begin(), names.end(), [](auto* a, auto* b) { return a->first < b->first; });
    text_buffer t;
    t.put("\nSymbols:\n");
    t.flush(l->text);
    for (const auto* d : names) {
        const symrec* sym = getsym(l->symbols, d->first);
        t.put("  ");
        t.put(d->first.substr(0, LineMax));
        t.column(26);
        t.put(' ');
        t.hex(sym ? static_cast<uint32_t>(sym->value) : 0, 8);
        t.put("  line ");
        t.decimal(d->second.last.line, 0);
        if (d->second.count > 1) {
            t.put("  * defined ");
            t.decimal(static_cast<long>(d->second.count), 0);
            t.put(" times, first on line ");
            t.decimal(d->second.first.line, 0);
        }
        t.put('\n');
        t.flush(l->text);
    }
}


}  // namespace lister
