// The statements of image words, from the decoder of the assembler's own instruction table. The
// text is written forwards through a local pointer: each helper takes where to write and returns
// where it stopped.
#include <algorithm>
#include <array>
#include <cstring>

#include "dis.h"
#include "velm-ass.h"

void target_map::reset(uint64_t image_bytes)
{
    words = image_bytes / 4;
    bits.assign((words + 63) / 64, 0);
}

namespace {

uint32_t word_at(const unsigned char* b)
{
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
}

// Where a branch or a jump word sends execution, when it is one.
bool target_of(const decoded& d, uint64_t* to)
{
    for (int slot = 0; slot < 3; ++slot) {
        const operand_role role = d.row->Form.role[slot];
        if (role == R_BRANCH || role == R_JUMP) {
            *to = static_cast<uint32_t>(d.ops[slot]);
            return true;
        }
    }
    return false;
}

// The primary opcodes whose rows can branch or jump: only their words can make labels.
const std::array<bool, 64> MayTarget = [] {
    std::array<bool, 64> may{};
    for (const instruction& row : TheInstructionSet)
        for (int slot = 0; is_machine_row(row) && slot < 3; ++slot)
            if (row.Form.role[slot] == R_BRANCH || row.Form.role[slot] == R_JUMP)
                may[row.Opcode] = true;
    return may;
}();

// ---- Pieces of text.

// Fixed-width pieces are copied 8 bytes at a time; the buffer has room past the end of the text.
struct short_text {
    char    text[8];
    uint8_t length;
};

// Each mnemonic with the blanks that bring its operands to the next tab stop.
const std::array<short_text, std::size(TheInstructionSet)> MnemonicText = [] {
    std::array<short_text, std::size(TheInstructionSet)> names{};
    for (size_t r = 0; r < names.size(); ++r) {
        memset(names[r].text, ' ', sizeof names[r].text);
        memcpy(names[r].text, TheInstructionSet[r].Name, std::min<size_t>(strlen(TheInstructionSet[r].Name), 7));
        names[r].length = 8;
    }
    return names;
}();

// The conventional name of each register, "$zero" to "$ra": the first name the table has for it.
const std::array<short_text, 32> RegisterText = [] {
    std::array<short_text, 32> names{};
    for (const regname& r : RegisterNames) {
        short_text& t = names[static_cast<size_t>(r.num)];
        if (t.length)
            continue;
        t.text[t.length++] = '$';
        for (const char* c = r.Name; *c && t.length < sizeof t.text; ++c)
            t.text[t.length++] = static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    }
    return names;
}();

constexpr char HexDigits[] = "0123456789abcdef";

// Two characters for each byte value: its hexadecimal digits, and its decimal digits below 100.
struct digit_pairs {
    char hex[256][2];
    char decimal[100][2];
};

constexpr digit_pairs Pairs = [] {
    digit_pairs t{};
    for (int i = 0; i < 256; ++i) {
        t.hex[i][0] = HexDigits[i >> 4];
        t.hex[i][1] = HexDigits[i & 15];
    }
    for (int i = 0; i < 100; ++i) {
        t.decimal[i][0] = static_cast<char>('0' + i / 10);
        t.decimal[i][1] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

constexpr const char* FieldNames[NUM_FIELDS] = {"opcode", "rs", "rt", "rd", "shamt", "funct", "imm", "target", "code"};

char* put(char* p, const short_text& t)
{
    memcpy(p, t.text, 8);
    return p + t.length;
}

char* put(char* p, std::string_view s)
{
    memcpy(p, s.data(), s.size());
    return p + s.size();
}

char* put_decimal(char* p, int64_t v)
{
    uint64_t u = static_cast<uint64_t>(v);
    if (v < 0) {
        *p++ = '-';
        u = 0 - u;
    }
    int n = 1;
    for (uint64_t t = u; t >= 10; t /= 10)
        ++n;
    char* const end = p + n;
    char* q = end;
    for (; u >= 100; u /= 100) {
        q -= 2;
        memcpy(q, Pairs.decimal[u % 100], 2);
    }
    if (u >= 10)
        memcpy(q - 2, Pairs.decimal[u], 2);
    else
        q[-1] = static_cast<char>('0' + u);
    return end;
}

// A word as eight hexadecimal digits.
char* put_hex8(char* p, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8, p += 2)
        memcpy(p, Pairs.hex[(v >> shift) & 0xFF], 2);
    return p;
}

// At least `digits` hexadecimal digits.
char* put_hex(char* p, uint64_t v, int digits = 1)
{
    int n = 1;
    while (n < 16 && (v >> (4 * n)) != 0)
        ++n;
    n = std::max(n, digits);
    for (int i = n - 1; i >= 0; --i)
        *p++ = HexDigits[(v >> (4 * i)) & 15];
    return p;
}

char* put_number_hex(char* p, uint32_t v) { return put_hex(put(p, "0x"), v); }

char* put_label(char* p, uint64_t address)
{
    *p++ = 'L';
    return put_hex(p, address, 8);      // 8 digits, or more past 4 GB
}

char* pad_to(char* p, const char* start, size_t column)
{
    while (static_cast<size_t>(p - start) < column)
        *p++ = ' ';
    return p;
}

// ---- Statements.

char* put_target(char* p, const target_map& targets, const dis_options& o, operand_role role, int32_t value)
{
    const uint64_t to = static_cast<uint32_t>(value);
    if (o.labels && targets.has(to))
        return put_label(p, to);
    return role == R_JUMP ? put_number_hex(p, static_cast<uint32_t>(value)) : put_decimal(p, value);
}

// Registers are the most frequent operands, and a base register differs from them only by its
// parentheses, so those come without a branch.
char* put_operand(char* p, operand_role role, int32_t v, const target_map& targets, const dis_options& o)
{
    if (role <= R_BASE) {
        const int base = role == R_BASE;
        *p = '(';
        p = put(p + base, RegisterText[static_cast<size_t>(v & 31)]);
        *p = ')';
        return p + base;
    }
    if (role <= R_SHIFT)
        return put_decimal(p, v);
    if (role <= R_CODE)
        return put_number_hex(p, static_cast<uint32_t>(v));
    return put_target(p, targets, o, role, v);
}

char* put_instruction(char* p, const decoded& d, const target_map& targets, const dis_options& o)
{
    const form& f = d.row->Form;
    p = put(p, MnemonicText[static_cast<size_t>(d.row - TheInstructionSet)]);
    p = put_operand(p, f.role[0], d.ops[0], targets, o);
    for (int slot = 1; slot < 3 && f.role[slot] != R_NONE; ++slot) {
        // The base register follows its offset without a separator: -4($sp).
        memcpy(p, ", ", 2);
        p += f.role[slot] == R_BASE ? 0 : 2;
        p = put_operand(p, f.role[slot], d.ops[slot], targets, o);
    }
    return p;
}

// A word that no row reproduces, as a constant, and why.
char* put_undecodable(char* p, uint32_t word, const decoded& d)
{
    p = put_hex8(put(p, "DC      0x"), word);
    p = put(p, "  ; ");
    switch (d.why) {
    case NO_ROW_FOR_OPCODE:
        return put_decimal(put(p, "no instruction has primary opcode "), word >> OPCODE_SHIFT);
    case NO_ROW_FOR_FUNCTION:
        return put_decimal(put(p, "no instruction has function code "), word & ((1u << FUNCT_BITS) - 1));
    case NO_ROW_FOR_CONDITION:
        return put_decimal(put(p, "no branch has condition "), word >> RT_SHIFT & ((1u << RT_BITS) - 1));
    case UNUSED_FIELD_NOT_ZERO:
        p = put(put(p, d.near->Name), " does not use its ");
        return put(put(p, FieldNames[d.field]), " field, and it is not zero");
    }
    return p;
}

}  // namespace

void mark_targets(const unsigned char* bytes, size_t n, uint64_t address, target_map* targets)
{
    for (size_t i = 0; i + 4 <= n; i += 4, address += 4) {
        if (!MayTarget[bytes[i] >> 2])
            continue;
        const decoded d = decode_word(word_at(bytes + i), static_cast<int32_t>(address));
        uint64_t to;
        if (d.row && target_of(d, &to) && to % 4 == 0 && to / 4 < targets->words)
            targets->bits[to / 4 / 64] |= uint64_t{1} << (to / 4 % 64);
    }
}

size_t write_statements(const unsigned char* bytes, size_t n, uint64_t address, const target_map& targets,
                        const dis_options& o, char* text)
{
    char* p = text;
    for (size_t i = 0; i + 4 <= n; i += 4, address += 4) {
        if (o.labels && targets.has(address))
            p = put(put_label(p, address), ":\n");
        const char* line = p;
        *p++ = '\t';
        const uint32_t word = word_at(bytes + i);
        const decoded d = decode_word(word, static_cast<int32_t>(address));
        if (word == 0)
            p = put(p, "NOP");
        else if (d.row)
            p = put_instruction(p, d, targets, o);
        else
            p = put_undecodable(p, word, d);
        if (o.addresses) {
            p = put(pad_to(p, line, 40), " ; ");
            p = put_hex8(put(put_hex(p, address, 8), ": "), word);
        }
        *p++ = '\n';
    }
    return static_cast<size_t>(p - text);
}

size_t write_header(std::string_view name, uint64_t size, char* text)
{
    char* p = put(text, "; ");
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f)          // a newline in a name must not end the comment
            p = put_hex(put(p, "\\x"), u, 2);
        else
            *p++ = c;
    }
    p = put_decimal(put(p, ": "), static_cast<int64_t>(size));
    p = put(p, size == 1 ? " byte, " : " bytes, ");
    p = put_decimal(p, static_cast<int64_t>(size / 4));
    p = put(p, size / 4 == 1 ? " word\n" : " words\n");
    return static_cast<size_t>(p - text);
}

size_t write_trailing(const unsigned char* bytes, size_t n, char* text)
{
    char* p = put_decimal(put(text, "; the last "), static_cast<int64_t>(n));
    p = put(p, n == 1 ? " byte, which no statement can hold:" : " bytes, which no statement can hold:");
    for (size_t i = 0; i < n; ++i)
        p = put_hex(put(p, " "), bytes[i], 2);
    *p++ = '\n';
    return static_cast<size_t>(p - text);
}

std::string disassemble(std::string_view name, const unsigned char* image, size_t n, const dis_options& options)
{
    target_map targets;
    targets.reset(n);
    mark_targets(image, n, 0, &targets);
    std::string text(header_size(name) + n / 4 * MaxStatement + 64, '\0');
    char* p = text.data();
    p += write_header(name, n, p);
    p += write_statements(image, n, 0, targets, options, p);
    if (n % 4)
        p += write_trailing(image + n - n % 4, n % 4, p);
    text.resize(static_cast<size_t>(p - text.data()));
    return text;
}
