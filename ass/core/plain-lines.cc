// Plain lines, read where they stand. Each test below mirrors how read_full_line reads the same
// text, and says no wherever the two could part. Every loop stops at the line's newline, which
// is neither white, nor a name's byte, nor a digit of any base.
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mnemonics.h"
#include "plain-lines.h"
#include "registers.h"
#include "text.h"

namespace {

enum : uint8_t {
    WHITE = 1,          // blank and tab
    ENDS = 2,           // where read_full_line cuts the line: its comment, or its end
    NAME = 4,           // what a label or a symbol is made of here (read_full_line takes more)
    DIGIT = 8,
    ENDS_IMMEDIATE = 16,    // what may follow an immediate: where read_full_line ends its token too
};

constexpr std::array<uint8_t, 256> Class = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned u = 0; u < 256; ++u) {
        const char c = static_cast<char>(u);
        if (is_white(c))
            t[u] |= WHITE | ENDS_IMMEDIATE;
        if (c == ';' || c == '#' || c == '\n')
            t[u] |= ENDS | ENDS_IMMEDIATE;
        if (c == ',' || c == '(')
            t[u] |= ENDS_IMMEDIATE;
        if (is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '$')
            t[u] |= NAME;
        if (is_digit(c))
            t[u] |= DIGIT;
    }
    return t;
}();

bool is(char c, uint8_t what) { return (Class[static_cast<unsigned char>(c)] & what) != 0; }

// The text being read: where its newline stands, so that a word may be read at once where
// eight bytes of the line remain.
struct cursor {
    const char* newline;

    // The blanks that start a line: most often a whole word of them, then a mnemonic.
    [[gnu::always_inline]] const char* skip_indent(const char* s) const
    {
        if constexpr (std::endian::native == std::endian::little) {
            if (newline - s >= 8) {
                uint64_t w;
                memcpy(&w, s, 8);
                w ^= 0x2020202020202020u;
                if (w != 0) {
                    s += std::countr_zero(w) / 8;
                    return is(*s, WHITE) ? skip_white(s) : s;
                }
                s += 8;
            }
        }
        return skip_white(s);
    }

    [[gnu::always_inline]] const char* skip_white(const char* s) const
    {
        if (!is(s[0], WHITE))
            return s;
        if (!is(s[1], WHITE))
            return s + 1;
        if constexpr (std::endian::native == std::endian::little) {
            while (newline - s >= 8) {
                uint64_t w;
                memcpy(&w, s, 8);
                w ^= 0x2020202020202020u;       // blanks become zero bytes
                if (w != 0) {
                    s += std::countr_zero(w) / 8;
                    break;
                }
                s += 8;
            }
        }
        while (is(*s, WHITE))
            ++s;
        return s;
    }
};

const char* name_end(const char* s)
{
    while (is(*s, NAME))
        ++s;
    return s;
}

// The value of each hexadecimal digit; 16 for any other byte.
constexpr std::array<uint8_t, 256> HexValue = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned u = 0; u < 256; ++u) {
        const char c = to_upper(static_cast<char>(u));
        t[u] = static_cast<uint8_t>(is_digit(c) ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : 16);
    }
    return t;
}();

unsigned hex_value(char c) { return HexValue[static_cast<unsigned char>(c)]; }

// A decimal number of up to nine digits, or a hexadecimal one of up to eight, which need no more
// than 32 bits, is read here; any other number as read_full_line reads it.
[[gnu::always_inline]] inline const char* number_at(const char* s, int32_t* num)
{
    const bool negative = *s == '-';
    const char* p = s + (*s == '-' || *s == '+');
    uint32_t magnitude = 0;
    const char* q = p;
    if (*p != '0') {
        // The run of digits ends at the newline at the latest; past nine of them the sum wraps
        // (unsigned) and is not taken.
        for (uint32_t d; (d = static_cast<unsigned char>(*q) - uint32_t{'0'}) < 10; ++q)
            magnitude = magnitude * 10 + d;
        if (q - p > 9)
            q = nullptr;
    } else if ((p[1] == 'x' || p[1] == 'X') && hex_value(p[2]) < 16) {
        for (q = p + 2; hex_value(*q) < 16; ++q)
            magnitude = magnitude << 4 | hex_value(*q);
        if (q - p > 10)
            q = nullptr;
    } else {
        q = nullptr;
    }
    if (!q) {
        // A number wider than 32 bits has a listing's warning, which only the full reader's
        // record tells (token_read::wide): such a line is not plain.
        bool wide;
        const char* end = scan_number(s, num, &wide);
        return wide ? s : end;
    }
    *num = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
    return q;
}

// A number as C reads it, or a symbol's name; null when the token is anything else.
[[gnu::always_inline]] inline const char* immediate_at(const char* s, int slot, parsed_line* line)
{
    if (is(*s, DIGIT) || ((*s == '-' || *s == '+') && is(s[1], DIGIT))) {
        const char* end = number_at(s, &line->ops.value[slot]);
        return is(*end, ENDS_IMMEDIATE) ? end : nullptr;
    }
    if (!is(*s, NAME))
        return nullptr;
    const char* end = name_end(s);
    if (!is(*end, ENDS_IMMEDIATE))
        return nullptr;
    line->ops.symbol = {.is_symbol = true, .defined = false, .name = {s, static_cast<size_t>(end - s)}};
    line->symbol_slot = slot;
    return end;
}

// A register: "$" and a number, or a name, "$" or not. After "$", read_full_line would let a
// number start after white space, which here could be the next line.
[[gnu::always_inline]] inline const char* register_of(const char* s, int32_t* num)
{
    const char* t = s + (*s == '$');
    if (!register_pair_code(t[0]))      // neither a letter nor a digit: no register, "$" or not
        return nullptr;
    // The common names, of two characters, as short_register_name finds them.
    const int8_t pair = register_pairs::at(t);
    if (pair >= 0 && !register_pair_code(t[2])) [[likely]] {
        *num = pair;
        return t + 2;
    }
    return register_at(s, num);
}

// Operand i, of type T, and what follows it: a comma when another operand comes (its "(" when
// that is an offset's base), else white space or the end of the statement. Returns where the
// next operand may start, or null.
template <optype T, optype Next>
[[gnu::always_inline]] inline const char* operand(const cursor& at, const char* s, int i, parsed_line* line)
{
    s = at.skip_white(s);
    if constexpr (T == T_REG) {
        s = register_of(s, &line->ops.value[i]);
    } else if constexpr (T == T_PTR) {
        if (*s != '(' || !(s = register_of(s + 1, &line->ops.value[i])) || *s != ')')
            return nullptr;
        ++s;
    } else if constexpr (T == T_IMM) {
        s = immediate_at(s, i, line);
        if constexpr (Next == T_PTR)
            return s && *s == '(' ? s : nullptr;
    } else {
        static_assert(T == T_NONE, "a string is never plain");
    }
    if (!s)
        return nullptr;
    if constexpr (Next != T_NONE)
        return *s == ',' ? s + 1 : nullptr;
    else
        return is(*s, WHITE | ENDS) ? s : nullptr;
}

template <optype A, optype B, optype C>
bool operands_of(const cursor& at, const char* s, parsed_line* line)
{
    if constexpr (A != T_NONE)
        if (!(s = operand<A, B>(at, s, 0, line)))
            return false;
    if constexpr (B != T_NONE)
        if (!(s = operand<B, C>(at, s, 1, line)))
            return false;
    if constexpr (C != T_NONE) {
        if (!(s = operand<C, T_NONE>(at, s, 2, line)))
            return false;
        // The full form takes the blank that ends the last token too.
        line->rest = s + is(*s, WHITE);
        return is(*at.skip_white(s), ENDS);
    }
    line->rest = at.skip_white(s);
    return is(*line->rest, ENDS);
}

// The operands of each row, as one of the shapes the table holds; a row of another shape (a
// string) is never plain.
enum shape : uint8_t { OTHER_SHAPE, NO_OPERANDS, I, R, RI, RR, RRI, RRR, RIP };

constexpr shape shape_of(const instruction& row)
{
    constexpr struct { optype op[3]; shape is; } Shapes[] = {
        {{T_NONE, T_NONE, T_NONE}, NO_OPERANDS}, {{T_IMM, T_NONE, T_NONE}, I},  {{T_REG, T_NONE, T_NONE}, R},
        {{T_REG, T_IMM, T_NONE}, RI},            {{T_REG, T_REG, T_NONE}, RR},  {{T_REG, T_REG, T_IMM}, RRI},
        {{T_REG, T_REG, T_REG}, RRR},            {{T_REG, T_IMM, T_PTR}, RIP},
    };
    for (const auto& s : Shapes)
        if (row.op[0] == s.op[0] && row.op[1] == s.op[1] && row.op[2] == s.op[2])
            return s.is;
    return OTHER_SHAPE;
}

// A line names at most one symbol, as no shape has two immediates.
static_assert([] {
    for (const instruction& row : TheInstructionSet)
        if (shape_of(row) != OTHER_SHAPE && (row.op[0] == T_IMM) + (row.op[1] == T_IMM) + (row.op[2] == T_IMM) > 1)
            return false;
    return true;
}());

// The mnemonics the plain form reads, by their keys (lookup.h), with each row's shape: a table
// of 512 slots where each key has a slot of its own, found by one product (a multiplier chosen at
// compile time so that no two mnemonics share a slot), in place of a probe of the index.
struct plain_mnemonic {
    name_key key = ~name_key{0};    // a key of letters and digits is never all ones
    int16_t  row = -1;
    shape    is = OTHER_SHAPE;      // OTHER_SHAPE also for every directive but DC
};
constexpr int MnemonicSlotBits = 9;

constexpr size_t mnemonic_slot(name_key key, uint64_t multiplier)
{
    return static_cast<size_t>((key * multiplier) >> (64 - MnemonicSlotBits));
}

constexpr uint64_t MnemonicMultiplier = [] {
    uint64_t m = 0x9E3779B97F4A7C15u;
    for (;;) {
        bool taken[1 << MnemonicSlotBits] = {};
        bool apart = true;
        for (const instruction& row : TheInstructionSet) {
            const size_t i = mnemonic_slot(key_of(row.Name), m);
            apart = apart && !taken[i];
            taken[i] = true;
        }
        if (apart)
            return m;
        m = (m * 6364136223846793005u + 1442695040888963407u) | 1;
    }
}();

constexpr auto PlainMnemonics = [] {
    std::array<plain_mnemonic, 1 << MnemonicSlotBits> t{};
    for (size_t r = 0; r < std::size(TheInstructionSet); ++r) {
        const instruction& row = TheInstructionSet[r];
        const bool directive = row.Opcode == PSEUDO && row.Pseudo != DC;     // ORG, EQU, DS, DB need more
        t[mnemonic_slot(key_of(row.Name), MnemonicMultiplier)] = {key_of(row.Name), static_cast<int16_t>(r),
                                                                  directive ? OTHER_SHAPE : shape_of(row)};
    }
    return t;
}();

// The row of the mnemonic packed into key, with its shape; null when none.
[[gnu::always_inline]] inline const plain_mnemonic* plain_mnemonic_of(name_key key)
{
    const plain_mnemonic& m = PlainMnemonics[mnemonic_slot(key, MnemonicMultiplier)];
    return m.key == key ? &m : nullptr;
}

bool operands_at(const cursor& at, const char* s, shape is, parsed_line* line)
{
    switch (is) {
    case NO_OPERANDS: return operands_of<T_NONE, T_NONE, T_NONE>(at, s, line);
    case I:           return operands_of<T_IMM, T_NONE, T_NONE>(at, s, line);
    case R:           return operands_of<T_REG, T_NONE, T_NONE>(at, s, line);
    case RI:          return operands_of<T_REG, T_IMM, T_NONE>(at, s, line);
    case RR:          return operands_of<T_REG, T_REG, T_NONE>(at, s, line);
    case RRI:         return operands_of<T_REG, T_REG, T_IMM>(at, s, line);
    case RRR:         return operands_of<T_REG, T_REG, T_REG>(at, s, line);
    case RIP:         return operands_of<T_REG, T_IMM, T_PTR>(at, s, line);
    default:          return false;
    }
}

// A label's name or a mnemonic: where the run of name bytes at s ends, with the run packed as
// the mnemonic index packs a name, when it is one: letters and digits only, at most MaxKeyLength.
const char* word_at(const char* s, name_key* key, bool* packed)
{
    name_key k = 0;
    const char* p = s;
    for (unsigned char u; (u = NameChar[static_cast<unsigned char>(*p)]) != 0; ++p)
        k = k << 8 | u;
    *key = k;
    *packed = p - s <= static_cast<ptrdiff_t>(MaxKeyLength);
    if (is(*p, NAME)) [[unlikely]] {        // '_', '.' or '$': a name, but none the index packs
        *packed = false;
        while (is(*p, NAME))
            ++p;
    }
    return p;
}

static_assert([] {
    for (const instruction& row : TheInstructionSet) {
        size_t n = 0;
        for (; row.Name[n]; ++n)
            if (!is_letter(row.Name[n]))
                return false;
        if (n > 7)
            return false;
    }
    return true;
}(), "mnemonic_at takes a mnemonic of up to seven letters from one load of eight bytes");

// The common statement: a mnemonic of letters at s, followed by a blank, a tab or the newline,
// packed from one load of eight bytes of the line. Its row, and where it ends or past the blanks
// after it that those bytes hold (the operands are read from there as from its end); null when
// another word stands there (a label, a name with a digit, a mnemonic followed by a comment...),
// which word_at then reads byte by byte.
[[gnu::always_inline]] inline const char* mnemonic_at(const cursor& at, const char* s, const plain_mnemonic** row)
{
    if constexpr (std::endian::native != std::endian::little)
        return nullptr;
    if (at.newline - s < 7)
        return nullptr;     // fewer than eight bytes of the line at s
    uint64_t w;
    memcpy(&w, s, 8);
    constexpr uint64_t Ones = 0x0101010101010101u;
    // The first byte below '!' (a blank, a tab, the newline...): the lowest flag is exact.
    const uint64_t below = (w - 0x21 * Ones) & ~w & 0x80 * Ones;
    const int n = std::countr_zero(below) / 8;       // 8: none in these bytes
    if (n == 0 || n == 8 || !is(s[n], WHITE | ENDS))
        return nullptr;
    // Upper case, first byte highest, as key_of packs a name. A byte that becomes a letter this
    // way was a letter, and every mnemonic is letters only: a row found is the word's row.
    const name_key key = __builtin_bswap64(w & ~(0x20 * Ones)) >> (64 - 8 * n);
    *row = plain_mnemonic_of(key);
    if (!*row)
        return nullptr;
    // Past the blanks after it that these bytes hold: where the operands' reader goes on.
    const uint64_t after = (w ^ 0x20 * Ones) >> (8 * n);     // blanks become zero bytes
    return after ? s + n + std::countr_zero(after) / 8 : s + 8;
}

// Where the first newline of the n bytes at text stands, or null. Most lines are shorter than
// 32 bytes, which two compares of sixteen find at once.
[[gnu::always_inline]] inline const char* newline_in(const char* text, size_t n)
{
#if defined(__SSE2__)
    const __m128i newlines = _mm_set1_epi8('\n');
    const auto in = [&](const char* at) {
        const auto low = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), newlines)));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16)), newlines)));
        return low | high << 16;
    };
    if (n >= 32) {
        if (const unsigned found = in(text))
            return text + std::countr_zero(found);
        if (n >= 64)
            if (const unsigned found = in(text + 32))
                return text + 32 + std::countr_zero(found);
    }
#endif
    return n > 0 ? static_cast<const char*>(memchr(text, '\n', n)) : nullptr;
}

}  // namespace

bool read_plain_line(const char* text, size_t avail, parsed_line* line)
{
    const char* newline = newline_in(text, avail < LineMax ? avail : LineMax);
    if (!newline)
        return false;       // longer than one read, or the last line without its newline
    const cursor at = {newline};
    line->length = static_cast<size_t>(newline - text) + 1;
    line->label = {};
    line->instr = nullptr;
    line->copy = nullptr;
    line->nfaults = 0;
    const char* s = at.skip_indent(text);
    const plain_mnemonic* m;
    const char* word = mnemonic_at(at, s, &m);
    if (!word) [[unlikely]] {
        name_key key;
        bool packed;
        word = word_at(s, &key, &packed);
        if (*word == ':') {
            if (word == s)
                return false;   // an empty label
            line->label = {s, static_cast<size_t>(word - s)};
            s = at.skip_white(word + 1);
            word = word_at(s, &key, &packed);
        }
        if (word == s)
            return is(*s, ENDS);
        m = packed && is(*word, WHITE | ENDS) ? plain_mnemonic_of(key) : nullptr;
    }
    if (!m || m->is == OTHER_SHAPE)
        return false;       // ORG, EQU, DS and DB need more than the line; a string is never plain
    line->instr = &TheInstructionSet[m->row];
    line->ops = {};
    line->symbol_slot = -1;
    return operands_at(at, word, m->is, line);
}
