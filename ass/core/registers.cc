// Register operands: the register-name table and parse_reg.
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
