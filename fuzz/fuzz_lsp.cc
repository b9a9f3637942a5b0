// velm-lsp's view of arbitrary sources: its tokens stand in order, apart, inside their lines and
// name real symbols; every definition is a label token; every diagnostic's line exists; in UTF-8
// text, a column taken to UTF-16 code units and back is the same column.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis.h"

namespace {

// A fact that must hold, with the line that states it.
void check(bool holds, int line)
{
    if (!holds) {
        fprintf(stderr, "fuzz_lsp.cc:%d: does not hold\n", line);
        abort();
    }
}

// Whether the text is UTF-8, as every text a client sends is (the JSON reader refuses others).
bool utf8(std::string_view s)
{
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const size_t more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 9;
        if (more == 9 || i + more >= s.size() + (more ? 0 : 1))
            return false;
        for (size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += more + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    analysis a;
    analyse(&a, std::string(reinterpret_cast<const char*>(data), size));
    check(a.lines.size() == a.line_starts.size(), __LINE__);
    const token* before = nullptr;
    for (const token& t : a.tokens) {
        check(t.line < a.lines.size() && t.column >= 0 && t.width > 0, __LINE__);
        // Within the line, its line end excepted (a carriage return may end the last operand).
        const size_t end = t.line + 1 < a.line_starts.size() ? a.line_starts[t.line + 1] - 1 : a.text.size();
        check(a.line_starts[t.line] + static_cast<size_t>(t.column + t.width) <= end, __LINE__);
        if (before && before->line == t.line)
            check(before->column + before->width <= t.column, __LINE__);
        check((t.kind == TK_LABEL || t.kind == TK_SYMBOL) == (t.symbol != NoSymbol), __LINE__);
        check(t.symbol == NoSymbol || t.symbol < a.symbols.size(), __LINE__);
        before = &t;
    }
    for (const definition_place& d : a.definitions) {
        const token* t = a.token_at(d.line, d.column);
        check(a.symbols[d.symbol].name.empty() || (t && t->kind == TK_LABEL && t->symbol == d.symbol), __LINE__);
    }
    for (const diagnostic& d : a.diagnostics)
        check(d.at.file_line >= 1 && static_cast<size_t>(d.at.file_line) <= a.lines.size(), __LINE__);
    for (size_t l = 0; utf8(a.text) && l < a.lines.size(); ++l) {
        const std::string_view text = a.line_text(l);
        for (size_t b = 0; b <= text.size() && b < 600; ++b)
            if (b == text.size() || (static_cast<unsigned char>(text[b]) & 0xC0) != 0x80)
                check(byte_column(text, utf16_column(text, b)) == b, __LINE__);
    }
    return 0;
}
