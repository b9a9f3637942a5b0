// Unit tests: the label and the comment cut.
#include <cstring>
#include <string>
#include "passes.h"

#include "unit.h"

namespace {

// ---- The label and the comment cut

struct LabelCase { const char* text; const char* label; const char* text_left; };  // null label: none
// White space before the colon means there is no label, and only the first colon counts. A
// semicolon or # ends the text even inside a string, so DB "a;b" keeps only DB "a.
constexpr LabelCase label_cases[] = {
    {"loop: NOP", "loop", "loop: NOP"},
    {"loop:NOP", "loop", "loop:NOP"},
    {"loop : NOP", nullptr, "loop : NOP"},
    {": NOP", "", ": NOP"},
    {"a: b: NOP", "a", "a: b: NOP"},
    {"NOP", nullptr, "NOP"},
    {"a\tb: NOP", nullptr, "a\tb: NOP"},
    {"x:", "x", "x:"},
    {"NOP ; x: y", nullptr, "NOP "},
    {"DB \"a;b\"", nullptr, "DB \"a"},
    {"x # y ; z", nullptr, "x "},
    {"a:b#c:", "a", "a:b"},
    {"t:\r", "t", "t:\r"},
    {"NOP\n", nullptr, "NOP"},
};

TEST(CutLine, EndsTheTextAtTheCommentAndFindsTheLabel)
{
    for (const LabelCase& c : label_cases) {
        // cut_line writes its terminator into the text, so it needs a copy it may change.
        std::string buffer = c.text;
        char* colon;
        char* end = cut_line(buffer.data(), &colon);
        EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(end - buffer.data())), c.text_left) << c.text;
        EXPECT_EQ(*end, '\0');
        // An empty label differs from none: for ": NOP" the colon must point at the first
        // character, not be null.
        if (c.label) {
            EXPECT_EQ(colon ? std::string(buffer.data(), static_cast<size_t>(colon - buffer.data())) : "(none)", c.label);
        } else {
            EXPECT_EQ(colon, nullptr) << c.text;
        }
    }
}

}  // namespace
