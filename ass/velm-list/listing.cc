// The listing: rows from the second pass, the symbol map from the first, and the warnings about
// what the assembler accepts without a word.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "codec.h"
#include "listing.h"
#include "operands.h"
#include "registers.h"
#include "text.h"

const warning_name WarningNames[NUM_WARNINGS] = {
    {"branch", "a branch distance outside -32768..32767 or not a multiple of 4"},
    {"jump", "a jump target with bits 31 to 28 or 1 and 0 set"},
    {"immediate", "a 16-bit immediate outside -32768..65535"},
    {"shift", "a shift amount outside 0..31"},
    {"code", "a SYSCALL or BREAK code wider than 20 bits"},
    {"number", "a number that does not fit in 32 bits"},
    {"redefined", "a label defined again, also through EQU"},
    {"trailing", "text after the last operand, which is ignored"},
    {"suffix", "a number or register followed by other characters"},
    {"long-line", "a line longer than 511 characters, read in pieces"},
    {"org", "an ORG before the first byte, which places nothing"},
};

list_options::list_options() { std::fill(std::begin(enabled), std::end(enabled), true); }

namespace {

// ---- Text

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
    void flush(Sink* out)
    {
        put_bytes(out, text, static_cast<size_t>(p - text));
        p = text;
    }
};

// ---- Diagnostics

void diagnostic(listing* l, long line, const char* severity, const std::string& text, const char* tail = "")
{
    if (l->diagnostics)
        fprintf(l->diagnostics, "%s:%ld: %s: %s%s\n", l->source_name, line, severity, text.c_str(), tail);
}

[[gnu::format(printf, 4, 5)]] void warn(listing* l, long line, warning_kind kind, const char* format, ...)
{
    if (!l->options.enabled[kind])
        return;
    char text[1200];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    ++l->warnings;
    const std::string tail = std::string(" [-") + (l->options.warnings_are_errors ? "Werror=" : "W") +
                             WarningNames[kind].name + "]";
    if (l->options.warnings_are_errors)
        ++l->failed_warnings;
    diagnostic(l, line, l->options.warnings_are_errors ? "error" : "warning", text, tail.c_str());
}

// An error of the assembler's, in the words velm-ass uses for it.
void on_error(void* context, const message& m)
{
    auto* l = static_cast<listing*>(context);
    ++l->errors;
    std::string text;
    if (m.kind == E_UNKNOWN_SYMBOL)
        text.append("Unknown symbol: '").append(m.subject).append("' ");
    text += m.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    diagnostic(l, m.line, "error", text);
}

void on_label(void* context, const pass_state* ps, std::string_view name)
{
    auto* l = static_cast<listing*>(context);
    std::vector<long>& lines = l->definitions[std::string(name)];
    if (!lines.empty())
        warn(l, ps->linecount, W_REDEFINED, "'%.*s' defined again (first on line %ld); the newest definition wins",
             static_cast<int>(name.size()), name.data(), lines.front());
    lines.push_back(ps->linecount);
}

void on_equ(void* context, const pass_state* ps, const symrec* changed, int32_t)
{
    auto* l = static_cast<listing*>(context);
    std::vector<long>& lines = l->definitions[std::string(changed->name())];
    if (lines.empty() || lines.back() != ps->linecount) {
        warn(l, ps->linecount, W_REDEFINED, "EQU gives '%.*s' a new value (defined on line %ld)",
             static_cast<int>(changed->length), changed->name().data(),
             lines.empty() ? 0 : lines.back());
        lines.push_back(ps->linecount);
    }
}

// ---- Warnings about the values of one statement. Whether a value fits its field is asked of the
// encoder and the decoder: a value fits when the word made of it reads back as the same value.

// What a 16-bit immediate's field reads as under the extension its row does not use.
int32_t read_other_way(const operand_place& p, VelmInst_t word, int32_t location)
{
    operand_place other = p;
    // Switches between the two ways of reading the field. For a 16-bit field, mask >> shift is
    // 0xffff; half of it is 0x7fff, and one more gives the sign bit 0x8000. Where a sign bit was
    // set, 0 turns the extension off.
    other.sign_bit = p.sign_bit ? 0 : (p.mask >> p.shift) / 2 + 1;
    return operand_value(other, word, location);
}

// The operands of one machine word of the line: v as written, the word made of them at address.
// With targets_only, only branch and jump targets: the immediates of an expansion are chosen
// to fit, each word taking its part of the value.
void check_word(listing* l, long line, const instruction& row, const int32_t v[3], int32_t address,
                bool targets_only = false)
{
    const VelmInst_t word = make_opcode(&row, v, address);
    const decoded back = decode_word(word, address);
    for (int i = 0; i < 3; ++i) {
        const operand_role role = row.Form.role[i];
        if (targets_only && role != R_BRANCH && role != R_JUMP)
            continue;
        const operand_place place = operand_place_of(row, i);
        const int32_t kept = back.ops[i];
        const auto field = static_cast<uint32_t>((word & place.mask) >> place.shift);
        switch (role) {
        case R_SIGNED:
        case R_UNSIGNED:
            if (kept != v[i] && read_other_way(place, word, address) != v[i])
                warn(l, line, W_IMMEDIATE, "immediate %d does not fit in 16 bits (-32768..65535): kept as 0x%04x", v[i],
                     field);
            break;
        case R_SHIFT:
            if (kept != v[i])
                warn(l, line, W_SHIFT, "shift amount %d outside 0..31: kept as %d", v[i], kept);
            break;
        case R_CODE:
            if (kept != v[i])
                warn(l, line, W_CODE, "code 0x%x wider than 20 bits: kept as 0x%05x", static_cast<uint32_t>(v[i]),
                     static_cast<uint32_t>(kept));
            break;
        case R_BRANCH: {
            // The field holds the distance in bytes; one that is not a whole number of words
            // fits, but lands between two words.
            const int64_t distance = int64_t{v[i]} - address;
            if (kept != v[i] || distance % 4 != 0)
                warn(l, line, W_BRANCH, "branch to 0x%08x is %lld bytes away%s: it lands at 0x%08x",
                     static_cast<uint32_t>(v[i]), static_cast<long long>(distance),
                     kept == v[i] ? ", not a multiple of 4" : ", outside -32768..32767", static_cast<uint32_t>(kept));
            break;
        }
        case R_JUMP:
            if (kept != v[i])
                warn(l, line, W_JUMP, "jump target 0x%08x does not fit the 26-bit field: it jumps to 0x%08x",
                     static_cast<uint32_t>(v[i]), static_cast<uint32_t>(kept));
            break;
        default:
            break;
        }
    }
}

// A number or register token read only in part: "12abc" as 12, "08" as 0, "$3x" as register 3.
// The token is read again by the parser itself, on a copy: what it took is what it read.
void check_token(listing* l, long line, optype kind, const char* token)
{
    if (!token)
        return;
    if (kind == T_IMM) {
        int32_t num;
        bool wide;
        const char* end = scan_number(token, &num, &wide);
        if (!end)
            return;
        const size_t length = strcspn(token, "(");
        if (wide)
            warn(l, line, W_NUMBER, "'%.*s' does not fit in 32 bits: read as 0x%08x", static_cast<int>(length), token,
                 static_cast<uint32_t>(num));
        if (static_cast<size_t>(end - token) < length)
            warn(l, line, W_SUFFIX, "'%.*s' read as %d: the characters after it are ignored", static_cast<int>(length),
                 token, num);
        return;
    }
    int32_t num;
    const char* end = register_end(token, &num);
    if (end && kind == T_PTR && *end == ')')
        ++end;
    if (end && *end)
        warn(l, line, W_SUFFIX, "'%s' read as a register: the characters after it are ignored", token);
}

void check_statement(listing* l, const pass_state* ps, const line_report& r)
{
    const instruction* instr = r.instr;
    const int32_t* v = r.ops->value;
    const long line = ps->linecount;
    for (int i = 0; i < 3; ++i)
        if (instr->op[i] == T_IMM || instr->op[i] == T_REG || instr->op[i] == T_PTR)
            check_token(l, line, instr->op[i], r.ops->text[i]);
    if (is_machine_row(*instr)) {
        check_word(l, line, *instr, v, r.address);
    } else if (instr->Opcode == SYNTH) {
        // Only the targets of an expansion can be cut; its immediates are chosen to fit.
        const expansion* e = choose_expansion(instr, v);
        for (int i = 0; i < e->count; ++i) {
            int32_t row_ops[3];
            step_operands(e->steps[i], v, row_ops);
            check_word(l, line, TheInstructionSet[e->steps[i].row], row_ops,
                       static_cast<int32_t>(static_cast<uint32_t>(r.address) + 4u * static_cast<uint32_t>(i)), true);
        }
    } else if (instr->Pseudo == ORG && r.address == 0 && v[0] > 0 && v[0] % 4 == 0) {
        warn(l, line, W_ORG, "ORG before the first byte places nothing: what follows starts at address 0");
    }
    if (instr->op[2] != T_NONE && r.rest && *skip_white(r.rest))
        warn(l, line, W_TRAILING, "text after the last operand is ignored: '%s'", skip_white(r.rest));
}

// ---- Rows

constexpr size_t WordsColumn = 16, SourceColumn = 35;

void row_start(text_buffer* t, long line, uint32_t address)
{
    // Line number 0 marks a continuation row: the number's six columns stay blank while the
    // address is shown.
    if (line)
        t->decimal(line, 6);
    else
        t->column(6);
    t->put(' ');
    t->hex(address, 8);
    // Six columns of number, a blank and eight digits end at column 15, so this leaves one blank
    // before the words. Two words with a blank between them end at 33, short of the source at 35.
    t->column(WordsColumn);
}

void put_row(listing* l, const pass_state* ps, const line_report& r)
{
    text_buffer t;
    const line_output& o = r.out;
    std::string_view source(r.text, strcspn(r.text, "\n"));
    uint32_t address = static_cast<uint32_t>(r.address);
    row_start(&t, ps->linecount, address);
    if (o.nwords == 0 && o.nbytes == 0 && o.zeros > 8) {
        // A gap: one row with its size in words.
        t.put("00000000 x ");
        t.decimal(static_cast<long>(o.zeros / 4), 0);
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
            t.hex(uint32_t{bytes[w]} << 24 | uint32_t{bytes[w + 1]} << 16 | uint32_t{bytes[w + 2]} << 8 | bytes[w + 3], 8);
        }
        if (i == 0) {
            t.column(SourceColumn);
            t.put(source);
        }
        t.put('\n');
        t.flush(l->text);
    }
}

void on_line(void* context, const pass_state* ps, const line_report& r)
{
    auto* l = static_cast<listing*>(context);
    if (ps->pass != 2)
        return;
    // A read of 511 characters without its newline is a piece of a longer line.
    const bool piece = r.length == LineMax && r.text[r.length - 1] != '\n';
    if (piece && !l->long_line_start) {
        l->long_line_start = ps->linecount;
        warn(l, ps->linecount, W_LONG_LINE, "line longer than 511 characters: read in pieces, each a line of its own");
    } else if (!piece) {
        l->long_line_start = 0;
    }
    if (r.instr)
        check_statement(l, ps, r);
    put_row(l, ps, r);
}

// ---- The symbol map

void put_symbols(listing* l)
{
    std::vector<const std::pair<const std::string, std::vector<long>>*> names;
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
        t.put(d->first);
        t.column(26);
        t.put(' ');
        t.hex(sym ? static_cast<uint32_t>(sym->value) : 0, 8);
        t.put("  line ");
        t.decimal(d->second.back(), 0);
        if (d->second.size() > 1) {
            t.put("  * defined ");
            t.decimal(static_cast<long>(d->second.size()), 0);
            t.put(" times, first on line ");
            t.decimal(d->second.front(), 0);
        }
        t.put('\n');
        t.flush(l->text);
    }
}

}  // namespace

listing::listing()
{
    watch = {.context = this, .line = on_line, .label = on_label, .equ = on_equ};
    errors_to = {.context = this, .report = on_error};
}

assembly_result list_program(listing* l, Source* in, Sink* image, int* status)
{
    l->symbols = make_symbol_table();
    if (!l->symbols) {
        assembly_result r;
        r.status = 1;
        r.out_of_memory = true;
        *status = 1;
        return r;
    }
    const assembly_result r = assemble_program(in, image, l->errors_to, &l->watch, l->symbols);
    if (l->options.symbols && !r.out_of_memory && !r.read_failed)
        put_symbols(l);
    free_symbol_table(l->symbols);
    l->symbols = nullptr;
    *status = r.status != 0 || l->failed_warnings != 0 ? 1 : 0;
    return r;
}
