// Register operands: "$" and a number 0 to 15, or a name of RegisterNames, "$" or not.
#ifndef VELM_REGISTERS_H
#define VELM_REGISTERS_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "text.h"

struct regname {
    const char* Name;
    int32_t     num;
};

inline constexpr regname RegisterNames[] = {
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

// Names of two characters, the most common, are found by a table of every pair: a letter or
// digit's place in it, from 1 (0: neither).
namespace register_pairs {
constexpr int code(char c) { return is_letter(c) ? to_upper(c) - 'A' + 1 : is_digit(c) ? c - '0' + 27 : 0; }
inline constexpr std::array<int8_t, 37 * 37> Numbers = [] {
    std::array<int8_t, 37 * 37> t{};
    for (auto& n : t)
        n = -1;
    for (const regname& r : RegisterNames)
        if (r.Name[0] && r.Name[1] && !r.Name[2])
            t[static_cast<size_t>(37 * code(r.Name[0]) + code(r.Name[1]))] = static_cast<int8_t>(r.num);
    return t;
}();
inline constexpr std::array<uint8_t, 256> Codes = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned c = 0; c < 256; ++c)
        t[c] = static_cast<uint8_t>(code(static_cast<char>(c)));
    return t;
}();

// No name of two characters starts with a digit.
static_assert([] {
    for (int d = 27; d < 37; ++d)
        for (int c = 0; c < 37; ++c)
            if (Numbers[static_cast<size_t>(37 * d + c)] >= 0)
                return false;
    return true;
}());

// The names of three characters that end in two digits are R10 to R31, numbered so.
constexpr bool three_with_two_digits_are_numbered()
{
    int count = 0;
    for (const regname& r : RegisterNames)
        if (r.Name[0] && r.Name[1] && r.Name[2] && !r.Name[3] && is_digit(r.Name[1]) && is_digit(r.Name[2])) {
            if (r.Name[0] != 'R' || r.num != 10 * (r.Name[1] - '0') + (r.Name[2] - '0') || r.num < 10 || r.num > 31)
                return false;
            ++count;
        }
    return count == 22;
}
static_assert(three_with_two_digits_are_numbered());
}  // namespace register_pairs

inline uint8_t register_pair_code(char c) { return register_pairs::Codes[static_cast<unsigned char>(c)]; }

namespace register_pairs {
// The names are written in upper case, which ByBytes takes in either case.
static_assert([] {
    for (const regname& r : RegisterNames)
        for (const char* c = r.Name; *c; ++c)
            if (!(is_digit(*c) || (is_letter(*c) && to_upper(*c) == *c)))
                return false;
    return true;
}());
// The number of the name of two characters that the two bytes index (the first the low byte), or
// -1: one look-up in place of two codes and a product.
inline constexpr std::array<int8_t, 1 << 16> ByBytes = [] {
    std::array<int8_t, 1 << 16> t{};
    for (auto& n : t)
        n = -1;
    constexpr auto lower = [](char c) { return is_letter(c) ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const regname& r : RegisterNames)
        if (r.Name[0] && r.Name[1] && !r.Name[2])
            for (const char a : {r.Name[0], lower(r.Name[0])})
                for (const char b : {r.Name[1], lower(r.Name[1])})
                    t[static_cast<unsigned char>(a) | static_cast<unsigned>(static_cast<unsigned char>(b)) << 8] = static_cast<int8_t>(r.num);
    return t;
}();

// The number of the two-character name at t, or -1 (t[0] and t[1] must be at hand).
inline int8_t at(const char* t)
{
    return ByBytes[static_cast<size_t>(static_cast<unsigned char>(t[0])) | static_cast<size_t>(static_cast<unsigned char>(t[1])) << 8];
}
}  // namespace register_pairs

// A name of two characters, or R10 to R31, at t and not followed by a letter or a digit: its
// number, and where it ends; null when t holds no such name (a longer one may stand there).
inline const char* short_register_name(const char* t, int32_t* num)
{
    if (!register_pair_code(t[0]))
        return nullptr;     // t[1] may be past the text
    // A pair that starts with a digit has no number in the table.
    const int8_t pair = register_pairs::at(t);
    if (pair >= 0 && !register_pair_code(t[2])) {
        *num = pair;
        return t + 2;
    }
    if (to_upper(t[0]) == 'R' && is_digit(t[1]) && is_digit(t[2]) && !register_pair_code(t[3])) {
        const int32_t n = 10 * (t[1] - '0') + (t[2] - '0');
        if (t[1] == '0' || n > 31)
            return nullptr;
        *num = n;
        return t + 3;
    }
    return nullptr;
}

// register_at for every register that short_register_name does not read.
const char* register_at_long(const char* s, int32_t* num);

// The register at s, whatever follows it: its number, and where its name or number ends; null
// when there is none. A reader that takes this checks what follows itself.
inline const char* register_at(const char* s, int32_t* num)
{
    if (const char* end = short_register_name(s + (*s == '$'), num))
        return end;
    return register_at_long(s, num);
}
// How parse_reg reads the register at s: its number, and where the text it read ends (what
// follows is ignored up to the end of the token); null when it rejects the operand.
const char* register_end(const char* s, int32_t* num);
// $name, name or $0..$15; a ')' may follow. Ends the token with a NUL and returns where the next
// operand starts, or null to reject; *num is written only when the operand is accepted.
char* parse_reg(char* s, int32_t* num, const char** read_to = nullptr);

#endif
