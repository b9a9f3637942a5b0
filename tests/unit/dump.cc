// Unit tests: velm-dump's conversion of words to rows of bits.
#include <cstring>
#include <string>
#include "dump.h"

#include "unit.h"

namespace {

// ---- The lister's conversion

TEST(ConvBin, WritesBit31First)
{
    struct { uint32_t word; const char* text; } cases[] = {
        {0x00000001, "00000000000000000000000000000001"},
        {0x80000000, "10000000000000000000000000000000"},
        {0x61626300, "01100001011000100110001100000000"},
        {0xffffffff, "11111111111111111111111111111111"},
    };
    for (auto& c : cases) {
        // A word gives 32 digits, and the 33rd byte holds the terminator.
        char str[33];
        // EXPECT_STREQ reads up to a NUL, so the filler makes a terminator that convBin fails to
        // write show up as a mismatch.
        memset(str, 'x', sizeof str);
        convBin(str, c.word);
        EXPECT_STREQ(str, c.text);
    }
}

TEST(ListBytes, ListsWholeWordsThenAShorterLastLine)
{
    const unsigned char bytes[] = {0x80, 0, 0, 1, 0xff, 0x0f};
    const char* const listings[] = {
        "",
        "10000000\n",
        "1000000000000000\n",
        "100000000000000000000000\n",
        "10000000000000000000000000000001\n",
        "10000000000000000000000000000001\n11111111\n",
        "10000000000000000000000000000001\n1111111100001111\n",
    };
    // Each n lists the first n bytes and indexes its expected text. With n = 5 the first four
    // bytes fill a line of 32 digits and 0xff gets a line of 8, so listing_size must give 33 + 9 =
    // 42, newlines included.
    for (size_t n = 0; n <= sizeof bytes; ++n) {
        std::string text(listing_size(n), '?');
        EXPECT_EQ(list_bytes(bytes, n, text.data()), text.size());
        EXPECT_EQ(text, listings[n]) << n;
    }
}

}  // namespace
