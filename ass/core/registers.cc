// Register operands: the register-name table and parse_reg.
#include <array>
#include <cstdint>
#include <iterator>

#include "registers.h"
#include "text.h"
#include "lookup.h"

constexpr regname RegisterNames[] = {
    {"ZERO", 0},  {"AT", 1},   {"V0", 2},   {"V1", 3},   {"A0", 4},   {"A1", 5},   {"A2", 6},   {"A3", 7},
    {"T0", 8},    {"T1", 9},   {"T2", 10},  {"T3", 11},  {"T4", 12},  {"T5", 13},  {"T6", 14},  {"T7", 15},
    {"S0", 16},   {"S1", 17},  {"S2", 18},  {"S3", 19},  {"S4", 20},  {"S5", 21},  {"S6", 22},  {"S7", 23},
    {"T8", 24},   {"T9", 25},  {"K0", 26},  {"K1", 27},
    {"GP", 28},   {"SP", 29},  {"FP", 30},  {"S8", 30},  {"RA", 31},
    {"R0", 0},    {"R1", 1},   {"R2", 2},   {"R3", 3},   {"R4", 4},   {"R5", 5},   {"R6", 6},   {"R7", 7},
    {"R8", 8},    {"R9", 9},   {"R10", 10}, {"R11", 11}, {"R12", 12}, {"R13", 13}, {"R14", 14}, {"R15", 15},
    {"R16", 16},  {"R17", 17}, {"R18", 18}, {"R19", 19}, {"R20", 20}, {"R21", 21}, {"R22", 22}, {"R23", 23},
    {"R24", 24},  {"R25", 25}, {"R26", 26}, {"R27", 27}, {"R28", 28}, {"R29", 29}, {"R30", 30}, {"R31", 31},
};
static_assert(std::size(RegisterNames) == 65);

namespace {

static_assert(keys_are_sound(RegisterNames), "a register name is too long for its key, or two share a key");
constexpr auto Registers = make_name_index<256>(RegisterNames);

// Names of two characters, the most common, are found by a table of every pair: a letter or
// digit's place in it, from 1 (0: neither).
constexpr int pair_code(char c)
{
    return is_letter(c) ? to_upper(c) - 'A' + 1 : is_digit(c) ? c - '0' + 27 : 0;
}
constexpr auto TwoCharacters = [] {
    std::array<int8_t, 37 * 37> t{};
    for (auto& n : t)
        n = -1;
    for (const regname& r : RegisterNames)
        if (r.Name[0] && r.Name[1] && !r.Name[2])
            t[static_cast<size_t>(37 * pair_code(r.Name[0]) + pair_code(r.Name[1]))] = static_cast<int8_t>(r.num);
    return t;
}();
constexpr std::array<uint8_t, 256> PairCode = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c)
        t[c] = static_cast<uint8_t>(pair_code(static_cast<char>(c)));
    return t;
}();
uint8_t code_of(char c) { return PairCode[static_cast<unsigned char>(c)]; }

constexpr bool is_delimiter(char c) { return c == '\0' || c == ',' || is_white(c); }

// The white space that "%d" skips, but for blank and tab, which end the token.
const char* skip_space(const char* p)
{
    while (is_c_space(*p) && !is_white(*p))
        ++p;
    return p;
}

// The text after '$' starts as C's "%d" reads a number: white space, a sign, then digits.
bool has_number(const char* p)
{
    p = skip_space(p);
    if (*p == '-' || *p == '+')
        ++p;
    return is_digit(*p);
}

// The numbered form: the number as "%d" reads it, which must lie from 0 to 15. Returns where
// the number ends, or null.
const char* numbered(const char* p, int32_t* num)
{
    p = skip_space(p);
    bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    int32_t value = 0;
    for (; is_digit(*p); ++p)
        if (value <= 15)
            value = value * 10 + (*p - '0');
    if (value > 15 || (negative && value != 0))
        return nullptr;
    *num = value;
    return p;
}

}  // namespace

const char* register_end(const char* s, int32_t* num)
{
    const char* t = *s == '$' ? s + 1 : s;
    if (*s == '$' && has_number(t))
        return numbered(t, num);        // a number outside 0..15 is never tried as a name
    name_key key;
    const char* after = pack_name(t, &key);
    if (!after || !(is_delimiter(*after) || *after == ')'))
        return nullptr;
    const regname* row = find_row(Registers, RegisterNames, key);
    if (!row)
        return nullptr;
    *num = row->num;
    return after;
}

// $0..$15, or a name of the table with or without '$', in any case; a ')' may follow a name.
char* parse_reg(char* s, int32_t* num)
{
    // A name of two characters, "$" or not, that ends the token.
    char* t = s + (*s == '$');
    if (is_letter(*t) && code_of(t[1]) && !code_of(t[2])) {
        const int8_t n = TwoCharacters[static_cast<size_t>(37 * code_of(t[0]) + code_of(t[1]))];
        if (n >= 0 && is_delimiter(t[2])) {
            *num = n;
            if (!t[2])
                return t + 2;
            t[2] = '\0';
            return t + 3;
        }
    }
    const char* read = register_end(s, num);
    if (!read)
        return nullptr;
    char* end = s + (read - s);
    while (!is_delimiter(*end))
        ++end;
    if (!*end)
        return end;
    *end = '\0';
    return end + 1;
}
