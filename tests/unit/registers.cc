// Unit tests: registers: every accepted form, and what is rejected.
#include <string>
#include "registers.h"

#include "unit.h"

namespace {

// ---- parse_reg

struct RegCase { const char* text; int32_t num; const char* rest; };  // null rest: rejected
// One separator is taken after the register: "$t0 $t1" leaves "$t1", but "$t0 , $t1" leaves ",
// $t1". A bare number after "$" stops at 15, so "$16" is rejected where "$R16" gives 16.
constexpr RegCase reg_cases[] = {
    {"$t0,$t1", 8, "$t1"},
    {"$t0 $t1", 8, "$t1"},
    {"$t0\t$t1", 8, "$t1"},
    {"$t0 , $t1", 8, ", $t1"},
    {"$0", 0, ""},
    {"$15", 15, ""},
    {"$16", 0, nullptr},
    {"$31", 0, nullptr},
    {"R16", 16, ""},
    {"$R16", 16, ""},
    {"S0", 16, ""},
    {"$s0", 16, ""},
    {"R31", 31, ""},
    {"$ra", 31, ""},
    {"Ra", 31, ""},
    {"zero", 0, ""},
    {"$3x", 3, ""},
    {"$0x5", 0, ""},
    {"$010", 10, ""},
    {"$+7", 7, ""},
    {"$-1", 0, nullptr},
    {"$99999999999", 0, nullptr},
    {"$-0", 0, ""},
    {"5", 0, nullptr},
    {"", 0, nullptr},
    {"$", 0, nullptr},
    {"$,", 0, nullptr},
    {"R2", 2, ""},
    {"R25", 25, ""},
    {"R26", 26, ""},
    {"T0X", 0, nullptr},
    {"FP", 30, ""},
    {"fp", 30, ""},
    {"$S8", 30, ""},
    {"R30", 30, ""},
    {"$sp)", 29, ""},
    {"$3)", 3, ""},
    {"sp)", 29, ""},
    {"$sp)x", 29, ""},
    {"$sp", 29, ""},
    {"sp(", 0, nullptr},
    {" $sp)", 0, nullptr},
    {"$sp\r", 0, nullptr},
    {"$3\r", 3, ""},
    {"$\v3", 3, ""},
    {"$\r3", 3, ""},
    {"$ 5", 0, nullptr},    // a blank or a tab ends the token: no number follows "$"
    {"$\t5", 0, nullptr},
    {"R1\t,R2", 1, ",R2"},
};

TEST(ParseReg, AcceptsNumbersUpTo15AndEveryName)
{
    for (const RegCase& c : reg_cases) {
        // parse_reg takes a writable char*, which a literal cannot give; the copy stays alive
        // until both checks are done.
        std::string buffer = c.text;
        // No row expects -7, so a stray write to num shows.
        int32_t num = -7;
        char* rest = parse_reg(buffer.data(), &num);
        // Compares text, not pointers; after() turns a null into "(rejected)", so a null never
        // reaches the std::string constructor.
        EXPECT_EQ(after(rest), after(c.rest)) << '"' << c.text << '"';
        // A rejected row must leave num untouched; the 0 in its table entry is not used.
        EXPECT_EQ(num, c.rest ? c.num : -7) << '"' << c.text << '"';
    }
}

}  // namespace
