// The conversion from bytes to text, eight characters a byte from one table.
#include <array>
#include <cstring>

#include "dump.h"

namespace {

// Expands each byte value into its eight characters at compile time, so that convBin and
// list_bytes build rows of bits by copying table entries.
constexpr std::array<std::array<char, 8>, 256> ByteBits = [] {
    std::array<std::array<char, 8>, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned i = 0; i < 8; ++i)
            t[b][i] = (b >> (7 - i)) & 1 ? '1' : '0';
    return t;
}();

}  // namespace

void convBin(char* str, uint32_t word)
{
    // Shifts of 24, 16, 8 and 0 put the top byte first, whatever the machine's byte order.
    for (unsigned i = 0; i < 4; ++i)
        memcpy(str + 8 * i, ByteBits[(word >> (24 - 8 * i)) & 0xFF].data(), 8);
    str[32] = '\0';
}

size_t list_bytes(const unsigned char* bytes, size_t n, char* text)
{
    char* t = text;
    size_t whole = n - n % 4;
    for (size_t i = 0; i < whole; i += 4, t += 33) {
        const uint32_t word = uint32_t{bytes[i]} << 24 | uint32_t{bytes[i + 1]} << 16 | uint32_t{bytes[i + 2]} << 8 | bytes[i + 3];
        convBin(t, word);
        t[32] = '\n';      // in place of convBin's NUL
    }
    // For n = 6, whole is 4: the two bytes left add 16 characters and a newline to the first row's
    // 33, 50 in all.
    if (whole < n) {
        for (size_t i = whole; i < n; ++i, t += 8)
            memcpy(t, ByteBits[bytes[i]].data(), 8);
        *t++ = '\n';
    }
    return static_cast<size_t>(t - text);
}
