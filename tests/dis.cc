// velm-dis: its command line, and its promise that what it writes assembles into the very bytes
// it read.
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dis.h"
#include "harness.h"
#include "in_memory.h"
#include "codec.h"

namespace {

struct CommandCase {
    std::vector<std::string> args;
    int                      exit;
    const char*              out_starts;    // the start of standard output
    const char*              err_starts;    // the start of standard error
};

const CommandCase command_cases[] = {
    {{}, 2, "", "velm-dis: no image given\nUsage: velm-dis [-o OUTPUT]"},
    {{"-x", "in.img"}, 2, "", "velm-dis: unknown option '-x'\nUsage: velm-dis"},
    {{"--labels", "in.img"}, 2, "", "velm-dis: unknown option '--labels'\n"},
    {{"in.img", "more.img"}, 2, "", "velm-dis: more than one image: 'more.img'\n"},
    {{"in.img", "-o"}, 2, "", "velm-dis: option '-o' needs a file name\n"},
    {{"-h"}, 0, "Usage: velm-dis [-o OUTPUT] [--addresses] [--no-labels] IMAGE\n", ""},
    {{"--help", "nothing.img"}, 0, "Usage: velm-dis", ""},
    {{"--version"}, 0, "velm-dis 1.0.0\n", ""},
    {{"--", "-o"}, 1, "", "velm-dis: cannot open '-o': No such file or directory\n"},
    {{"-oout.s", "in.img"}, 0, "", ""},
};

TEST(DisCommandLine, FollowsTheUsualConventions)
{
    for (const CommandCase& c : command_cases) {
        scratch_dir dir;
        dir.write("in.img", std::string("\x24\x08\x00\x05", 4));
        run_result r = run_program(VELM_DIS_PATH, "velm-dis", c.args, dir.path);
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.exit_status, c.exit) << shown;
        EXPECT_EQ(r.out.substr(0, strlen(c.out_starts)), c.out_starts) << shown;
        EXPECT_EQ(r.err.substr(0, strlen(c.err_starts)), c.err_starts) << shown;
        if (!*c.out_starts) {
            EXPECT_EQ(r.out, "") << shown;
        }
    }
}


TEST(Disassembly, RandomImagesAssembleBackToThemselves)
{
    std::mt19937 random(5);
    for (size_t words : {1, 2, 7, 64, 1000, 20000}) {
        std::string image(words * 4, '\0');
        // Half the words are jumps and branches, so that labels are many.
        for (size_t i = 0; i < words; ++i) {
            uint32_t w = static_cast<uint32_t>(random());
            if (i % 2)
                w = (w & 0x03ffffff) | (random() % 2 ? 0x10000000u : 0x08000000u);
            if (i % 8 == 3)
                w &= 0x1000003f;
            for (int b = 0; b < 4; ++b)
                image[4 * i + static_cast<size_t>(b)] = static_cast<char>(w >> (24 - 8 * b));
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
        for (bool labels : {true, false}) {
            dis_options o;
            o.labels = labels;
            o.addresses = !labels;
            const std::string text = disassemble("random.img", bytes, image.size(), o);
            const assembly again = assemble_in_memory(text);
            ASSERT_EQ(again.status, 0) << again.messages;
            ASSERT_EQ(to_hex(again.image), to_hex(image)) << words << " words\n" << text.substr(0, 2000);
        }
    }
}

TEST(Disassembly, ANameWithANewlineStaysInsideTheHeaderComment)
{
    const unsigned char word[] = {0x03, 0xe0, 0x00, 0x08};
    const std::string text = disassemble("a\nJ 0\r.img", word, 4, {});
    EXPECT_EQ(text, "; a\\x0aJ 0\\x0d.img: 4 bytes, 1 word\n\tJR      $ra\n");
    EXPECT_EQ(to_hex(assemble_in_memory(text).image), "03 e0 00 08");
}

}  // namespace
