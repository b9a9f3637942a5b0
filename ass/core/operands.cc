// Immediate and string operands.
#include <array>
#include <cstring>

#include "operands.h"
#include "symbols.h"
#include "text.h"

namespace {

int digit_value(char c)
{
    if (is_digit(c))
        return c - '0';
    char u = to_upper(c);
    return u >= 'A' && u <= 'F' ? u - 'A' + 10 : 99;
}

}  // namespace

// C's unsigned conversion with automatic base, taken as 32 bits: a magnitude of 2^32 or more
// gives all bits set whatever the sign (and sets *wide). Returns where the number ends, or null
// when s holds no number.
const char* scan_number(const char* s, int32_t* num, bool* wide)
{
    while (is_c_space(*s))
        ++s;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+')
        ++s;
    if (!is_digit(*s))
        return nullptr;
    int base = 10;
    if (*s == '0') {
        base = 8;
        if ((s[1] == 'x' || s[1] == 'X') && digit_value(s[2]) < 16) {
            base = 16;
            s += 2;
        }
    }
    constexpr uint64_t Limit = uint64_t{1} << 32;
    uint64_t magnitude = 0;
    for (int d; (d = digit_value(*s)) < base; ++s)
        if (magnitude < Limit)
            magnitude = magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    uint32_t bits = magnitude >= Limit ? 0xFFFFFFFFu : static_cast<uint32_t>(magnitude);
    if (negative && magnitude < Limit)
        bits = 0u - bits;
    *num = static_cast<int32_t>(bits);
    *wide = magnitude >= Limit;
    return s;
}

namespace {

// Where the token at s ends: NUL, comma, "(" or white space.
constexpr auto EndsToken = [] {
    std::array<bool, 256> t{};
    for (char c : {'\0', ',', '(', ' ', '\t'})
        t[static_cast<unsigned char>(c)] = true;
    return t;
}();

char* token_end(char* s)
{
    while (!EndsToken[static_cast<unsigned char>(*s)])
        ++s;
    return s;
}

// Ends the token at end and returns where the next operand starts; a "(" stays.
char* after_token(char* end)
{
    if (*end && *end != '(') {
        *end = '\0';
        return end + 1;
    }
    return end;
}

}  // namespace

// A number in C's bases, or a symbol's name; a '(' after it stays for the base register.
char* parse_num(char* s, int32_t* num, const symbol_lookup& lookup, symbol_ref* symbol, token_read* read)
{
    char* end = token_end(s);
    char* next = after_token(end);

    bool wide;
    if (const char* number_end = scan_number(s, num, &wide)) {
        if (read)
            *read = {number_end, wide};
        return next;
    }
    symbol->is_symbol = true;
    symbol->name = std::string_view(s, static_cast<size_t>(end - s));
    if (!lookup.table)
        return next;
    const symrec* sym = getsym(lookup.table, symbol->name);
    symbol->defined = sym != nullptr;
    if (sym)
        *num = sym->value;
    return sym || !lookup.required ? next : nullptr;
}

// A string in double quotes, decoded in place; text around it is ignored.
char* parse_string(char* s, int32_t* len, message_reason* why, const char** after)
{
    auto fail = [why](message_reason reason) -> char* {
        if (why)
            *why = reason;
        return nullptr;
    };
    char* quote = strchr(s, '"');
    if (!quote)
        return fail(REASON_NO_QUOTE);
    char* from = quote + 1;
    char* to = quote + 1;
    int32_t count = 0;
    for (; *from != '"'; ++from, ++to, ++count) {
        char c = *from;
        if (c == '\0')
            return fail(REASON_NOT_CLOSED);
        if (c == '\\') {
            c = *++from;
            switch (c) {
            case '\0': return fail(REASON_ENDS_IN_BACKSLASH);
            case '\r':
                if (from[1] == '\0')   // a backslash before the carriage return of a DOS line end
                    return fail(REASON_ENDS_IN_BACKSLASH);
                break;
            case 'n':  c = '\n'; break;
            case 'r':  c = '\r'; break;
            case 't':  c = '\t'; break;
            case 'b':  c = '\b'; break;
            default:   break;        // the character itself, a quote or a backslash too
            }
        }
        *to = c;
    }
    if (after)
        *after = from + 1;
    *to = '\0';
    *len = count;
    return quote + 1;
}
