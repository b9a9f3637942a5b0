// Register operands: the register-name table and parse_reg.
#include <array>
#include <cstdint>
#include <iterator>

#include "registers.h"
#include "text.h"
#include "lookup.h"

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

// A name of the table, upper-cased or not, at t: where it ends, whatever follows; null when the
// run of letters and digits there names no register.
const char* named(const char* t, int32_t* num)
{
    if (const char* end = short_register_name(t, num))
        return end;
    name_key key;
    const char* after = pack_name(t, &key);
    if (!after)
        return nullptr;
    const regname* row = find_row(Registers, RegisterNames, key);
    if (!row)
        return nullptr;
    *num = row->num;
    return after;
}

}  // namespace

const char* register_at_long(const char* s, int32_t* num)
{
    const char* t = *s == '$' ? s + 1 : s;
    if (*s == '$' && has_number(t))
        return numbered(t, num);        // a number outside 0..15 is never tried as a name
    return named(t, num);
}

const char* register_end(const char* s, int32_t* num)
{
    int32_t n;
    const char* after = register_at(s, &n);
    if (!after)
        return nullptr;
    // After a name, the token ends (or its ')' follows); after a number, the rest is ignored.
    const bool number = *s == '$' && has_number(s + 1);
    if (!number && !is_delimiter(*after) && *after != ')')
        return nullptr;
    *num = n;
    return after;
}

namespace {

// Ends the token at end, a delimiter, and returns where the next operand starts.
char* end_token(char* end)
{
    if (!*end)
        return end;
    *end = '\0';
    return end + 1;
}

}  // namespace

// $0..$15, or a name of the table with or without '$', in any case; a ')' may follow a name.
char* parse_reg(char* s, int32_t* num, const char** read_to)
{
    const char* read = register_end(s, num);
    if (!read)
        return nullptr;
    if (read_to)
        *read_to = read;
    char* end = s + (read - s);
    while (!is_delimiter(*end))
        ++end;
    return end_token(end);
}
