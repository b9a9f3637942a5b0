// The numbers of the newer programs' command lines and test files (numbers.h).
#include "numbers.h"

// Takes digits up to the first character that does not fit the base, and writes to value and rest
// only on success, so a caller's variables keep their contents after a refusal.
bool parse_number(std::string_view text, uint64_t* value, std::string_view* rest)
{
    int base = 10;
    // The prefix needs a character after it: a bare "0x" is read in decimal, as 0 with "x" left
    // over.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t v = 0;
    size_t i = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            break;
        // Tested before the multiplication, which could wrap: in decimal, 1844674407370955161
        // still takes a 5 but not a 6.
        if (v > (UINT64_MAX - digit) / static_cast<unsigned>(base))
            return false;
        v = v * static_cast<unsigned>(base) + digit;
    }
    if (i == 0 || (!rest && i != text.size()))
        return false;
    if (rest)
        *rest = text.substr(i);
    *value = v;
    return true;
}

memory_size_reading read_memory_size(std::string_view text, uint64_t most, uint64_t* bytes)
{
    uint64_t v;
    std::string_view rest;
    if (!parse_number(text, &v, &rest))
        return SIZE_NOT_A_NUMBER;
    uint64_t unit = 1;
    if (rest == "K" || rest == "k")
        unit = 1u << 10;
    else if (rest == "M" || rest == "m")
        unit = 1u << 20;
    else if (!rest.empty())
        return SIZE_BAD_SUFFIX;
    // Dividing most keeps v * unit from overflowing: with most 4096, "5K" fails because 5 > 4096 /
    // 1024.
    if (v == 0 || v > most / unit || v * unit % 4 != 0)
        return SIZE_OUT_OF_RANGE;
    *bytes = v * unit;
    return SIZE_OK;
}
