// Unit tests: numbers, symbols and strings.
#include <climits>
#include <string>
#include "operands.h"
#include "symbols.h"

#include "unit.h"

namespace {

// ---- parse_num

struct NumCase { const char* text; int32_t num; const char* rest; };
// A leading 0 means octal, so 08 stops at the 8 and gives 0. Letters left after the digits are
// skipped, one comma or blank is consumed, and a parenthesis stays for the caller. A magnitude
// above 2^32 - 1 becomes 0xffffffff, or -1, whatever its sign; one that fits is negated modulo
// 2^32, so -4294967295 gives 1.
constexpr NumCase num_cases[] = {
    {"12abc", 12, ""},
    {"0x1F", 31, ""},
    {"0X1f", 31, ""},
    {"010", 8, ""},
    {"08", 0, ""},
    {"0x", 0, ""},
    {"0xg", 0, ""},
    {"-4", -4, ""},
    {"+4", 4, ""},
    {"-0x10", -16, ""},
    {"4294967296", -1, ""},
    {"-4294967296", -1, ""},
    {"-4294967295", 1, ""},
    {"2147483648", INT_MIN, ""},
    {"4294967295", -1, ""},
    {"0xFFFFFFFF", -1, ""},
    {"037777777777", -1, ""},
    {"0x80000000", INT_MIN, ""},
    {"99999999999999999999999", -1, ""},
    {"-1", -1, ""},
    {"8($sp)", 8, "($sp)"},
    {"8 ($sp)", 8, "($sp)"},
    {"5,6", 5, "6"},
    {"5\t6", 5, "6"},
    {"\v7", 7, ""},
    {"0x7fffffff", INT_MAX, ""},
    {"-2147483648", INT_MIN, ""},
};

TEST_F(Assembler, ParseNumReadsCNumbersAs32Bits)
{
    // A plain number must read the same whether or not symbols are required.
    for (int pass : {1, 2}) {
        for (const NumCase& c : num_cases) {
            std::string buffer = c.text;
            // No case expects this value, so a call that leaves num unset fails.
            int32_t num = 12345;
            symbol_ref symbol;
            char* rest = parse_num(buffer.data(), &num, {.table = table, .required = pass == 2}, &symbol);
            EXPECT_EQ(after(rest), after(c.rest)) << c.text;
            EXPECT_EQ(num, c.num) << c.text;
        }
    }
}

TEST_F(Assembler, ParseNumResolvesSymbolsInPass2AndReportsUnknownOnes)
{
    // The value 0 shows that defined, not the number, tells a known symbol from an unknown one.
    putsym(table, "_start", 0);
    putsym(table, "table", 0x40);
    putsym(table, "1abc", 99);

    // Pass 1 looks a symbol up only for a row that needs its value there, and then accepts one
    // that is not defined yet; pass 2 requires every symbol.
    const symbol_lookup none = {}, optional = {.table = table}, required = {.table = table, .required = true};
    struct SymCase { const char* text; const symbol_lookup* lookup; int32_t num; const char* rest; const char* symbol; bool defined; };
    // A null rest means that parse_num gave up: a required symbol was missing. The same name under
    // an optional lookup gives 0 and parsing goes on. Names are matched with their case, so Table
    // isn't table, and an operand that starts with a parenthesis counts as a symbol with an empty
    // name.
    const SymCase cases[] = {
        {"table($t1)", &required, 0x40, "($t1)", "table", true},
        {"table, x", &required, 0x40, " x", "table", true},
        {"table", &none, 0, "", "table", false},
        {"table", &optional, 0x40, "", "table", true},
        {"later", &optional, 0, "", "later", false},
        {"later", &required, 0, nullptr, "later", false},
        {"Table", &required, 0, nullptr, "Table", false},
        {"($sp)", &required, 0, nullptr, "", false},
        {"", &none, 0, "", "", false},
        {"1abc", &required, 1, "", nullptr, false},                 // a number, never a symbol
        {"_start", &required, 0, "", "_start", true},
    };
    for (const SymCase& c : cases) {
        std::string buffer = c.text;
        int32_t num = 0;
        symbol_ref symbol;
        char* rest = parse_num(buffer.data(), &num, *c.lookup, &symbol);
        EXPECT_EQ(after(rest), after(c.rest)) << c.text;
        EXPECT_EQ(num, c.num) << c.text;
        EXPECT_EQ(symbol.is_symbol, c.symbol != nullptr) << c.text;
        if (c.symbol) {
            EXPECT_EQ(symbol.name, c.symbol);
        }
        EXPECT_EQ(symbol.defined, c.defined) << c.text;
    }
}

// ---- parse_string

struct StrCase { const char* text; const char* decoded; };  // null: malformed
// Text before the first quote and after the closing one is ignored. A backslash before a character
// with no special meaning yields that character, so \0 gives the digit 0, not a NUL. An escaped
// quote doesn't close the string, which leaves the last case open and so malformed.
const StrCase str_cases[] = {
    {"\"abc\"", "abc"},
    {"\"\"", ""},
    {"x \"ab\" tail", "ab"},
    {"\"a\\\"b\"", "a\"b"},
    {"\"\\0\\a\"", "0a"},
    {"\"\\n\\r\\t\\b\\\\\"", "\n\r\t\b\\"},
    {"\"\xc3\xa9\"", "\xc3\xa9"},
    {"\"a\" \"b\"", "a"},
    {"\"a\\\"\"", "a\""},
    {"noquote", nullptr},
    {"\"open", nullptr},
    {"\"back\\", nullptr},
    {"", nullptr},
    {"\"a\\\"", nullptr},
};

TEST(ParseString, DecodesEscapesInPlace)
{
    for (const StrCase& c : str_cases) {
        // Decoding overwrites the text, so each case works on its own copy.
        std::string buffer = c.text;
        int32_t len = -1;
        char* decoded = parse_string(buffer.data(), &len);
        if (!c.decoded) {
            EXPECT_EQ(decoded, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(decoded, nullptr) << c.text;
        EXPECT_EQ(std::string(decoded, static_cast<size_t>(len)), c.decoded) << c.text;
        // The terminator lies just past the len bytes and isn't counted in them.
        EXPECT_EQ(decoded[len], '\0');
    }
}

}  // namespace
