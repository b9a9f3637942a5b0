// Register operands: the register-name table and parse_reg.
#include <iterator>

#include "velm-ass.h"
#include "lookup.h"

namespace {

// Turns the text of a register operand into its number. parse_reg cuts the operand out of the line
// by overwriting its separator, tries the numbered $ form, then looks the name up in an index
// built at compile time. It returns where the next operand starts, or null with *num untouched,
// though the line is already cut by then.
struct regname {
    const char* Name;
    int32_t     num;
};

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
// These are the 32 names R0 to R31 and 33 aliases; FP and S8 share number 30.
static_assert(std::size(RegisterNames) == 65);

constexpr auto Registers = make_name_index<256>(RegisterNames);

constexpr bool is_name_part(char c) { return is_letter(c) || is_digit(c); }

}  // namespace

// $0..$15, or a name of the table with or without '$', in any case; a ')' may follow a name.
char* parse_reg(char* s, int32_t* num)
{
    char* end = s;
    while (*end && *end != ',' && !is_white(*end))
        ++end;
    // At the end of the text next stays on the NUL, so a further call sees an empty operand.
    char* next = end;
    if (*end) {
        *end = '\0';
        next = end + 1;
    }

    const char* t = *s == '$' ? s + 1 : s;
    if (*s == '$') {
        // The numbered form is read as C's "%d" reads it; any number outside 0..15 rejects.
        const char* p = t;
        while (is_c_space(*p))
            ++p;
        bool negative = *p == '-';
        if (*p == '-' || *p == '+')
            ++p;
        if (is_digit(*p)) {
            int32_t value = 0;
            // Digits stop counting once value passes 15, so it cannot overflow: "$99999" stops at
            // 99 and is rejected.
            for (; is_digit(*p); ++p)
                if (value <= 15)
                    value = value * 10 + (*p - '0');
            if (value > 15 || (negative && value != 0))
                return nullptr;
            *num = value;
            // Whatever follows the digits is ignored, so "$4)" gives 4.
            return next;
        }
    }

    name_key key;
    const char* after = pack_name(t, &key, is_name_part);
    if (!after || (*after != '\0' && *after != ')'))
        return nullptr;
    const regname* row = find_row(Registers, RegisterNames, key);
    if (!row)
        return nullptr;
    *num = row->num;
    return next;
}
