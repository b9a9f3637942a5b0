// velm-dis: its command line, and its promise that what it writes assembles into the very bytes
// it read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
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
    // "-" is standard input as the image and standard output as the output; /dev/null is empty.
    {{"-"}, 0, "; standard input: 0 bytes, 0 words\n", ""},
    {{"-o", "-", "in.img"}, 0, "; in.img: 4 bytes, 1 word\n\tADDIU   $t0, $zero, 5\n", ""},
    {{"--output=-", "-"}, 0, "; standard input: 0 bytes, 0 words\n", ""},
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
        EXPECT_FALSE(dir.exists("-")) << shown;
    }
}

TEST(DisCommandLine, HelpAndVersionThatCannotBeWrittenFail)
{
    scratch_dir dir;
    for (const char* program : {VELM_DIS_PATH, VELM_LIST_PATH}) {
        for (const char* option : {"--help", "--version"}) {
            run_result r = run_program(program, "prog", {option}, dir.path, nullptr, "/dev/full");
            EXPECT_EQ(r.exit_status, 1) << program << " " << option;
            EXPECT_NE(r.err.find(": cannot write 'standard output': No space left on device\n"), std::string::npos)
                << program << " " << option << ": " << r.err;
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

std::string image_of(const std::vector<uint32_t>& words)
{
    std::string image;
    for (uint32_t w : words)
        image += {static_cast<char>(w >> 24), static_cast<char>(w >> 16), static_cast<char>(w >> 8), static_cast<char>(w)};
    return image;
}

std::string disassemble_text(const std::string& name, const std::string& image, dis_options o = {})
{
    return disassemble(name, reinterpret_cast<const unsigned char*>(image.data()), image.size(), o);
}

struct TextCase {
    const char* image;          // hex
    bool        addresses;
    const char* text;           // after the header line
};

const TextCase text_cases[] = {
    // Targets inside the image are labels, before the word they name.
    {"08 00 00 01 08 00 00 10", false, "\tJ       L00000004\nL00000004:\n\tJ       0x40\n"},
    {"00 00 00 00 10 00 ff fc", false, "L00000000:\n\tNOP\n\tBEQ     $zero, $zero, L00000000\n"},
    // Register 30 by its conventional name.
    {"03 a0 f0 21", false, "\tADDU    $fp, $sp, $zero\n"},
    // Zero words: a short run is NOPs, a long one a DS, and a label ends a run.
    {"00 00 00 00 00 00 00 00 00 00 00 00", false, "\tNOP\n\tNOP\n\tNOP\n"},
    {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", false, "\tDS      4\n"},
    {"08 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 24 08 00 05", false,
     "\tJ       L00000008\n\tNOP\nL00000008:\n\tDS      4\n\tADDIU   $t0, $zero, 5\n"},
    {"24 08 00 05 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", true,
     "\tADDIU   $t0, $zero, 5                   ; 00000000: 24080005\n"
     "\tDS      4                               ; 00000004: 4 zero words\n"},
    {"00 00 00 00 24 08 00 05", true,
     "\tNOP                                     ; 00000000: 00000000\n"
     "\tADDIU   $t0, $zero, 5                   ; 00000004: 24080005\n"},
    // A DC's reason and the address share one comment.
    {"fc 00 00 00", false, "\tDC      0xfc000000  ; no instruction has primary opcode 63\n"},
    {"fc 00 00 00", true, "\tDC      0xfc000000                      ; 00000000: fc000000, no instruction has primary opcode 63\n"},
    {"24 08 00 05 01", false, "\tADDIU   $t0, $zero, 5\n; the last 1 byte, which no statement can hold: 01\n"},
};

TEST(Disassembly, StatementsOfSmallImages)
{
    for (const TextCase& c : text_cases) {
        dis_options o;
        o.addresses = c.addresses;
        const std::string image = from_hex(c.image);
        const std::string text = disassemble_text("t.img", image, o);
        EXPECT_EQ(text.substr(text.find('\n') + 1), c.text) << c.image;
        const assembly again = assemble_in_memory(text);
        EXPECT_EQ(again.status, 0) << c.image << again.messages;
        EXPECT_EQ(to_hex(again.image), to_hex(image.substr(0, image.size() / 4 * 4))) << c.image;
    }
}

// Two labels 64 KB apart must not share a name.
TEST(Disassembly, LabelsPastSixtyFourKilobytesAreDistinct)
{
    const assembly made = assemble_in_memory("a:      J b\n        DS 16383\nb:      J a\n");
    ASSERT_EQ(made.status, 0) << made.messages;
    ASSERT_EQ(made.image.size(), 0x10004u);
    const std::string text = disassemble_text("far.img", made.image);
    EXPECT_EQ(text.substr(text.find('\n') + 1),
              "L00000000:\n\tJ       L00010000\n\tDS      16383\nL00010000:\n\tJ       L00000000\n");
    EXPECT_EQ(assemble_in_memory(text).image, made.image);
}

// A label namer names targets and their label lines; an empty name, or one longer than the
// namer allows, keeps L and the address. The longest statement with names still fits MaxStatement.
TEST(Disassembly, ALabelNamerGivesTheNames)
{
    const assembly made = assemble_in_memory("a:      J b\n        DS 16383\nb:      J a\n        BEQ $t0, $t0, b\n");
    ASSERT_EQ(made.status, 0) << made.messages;
    dis_options o;
    o.names = {.context = nullptr, .name = [](const void*, uint64_t at) -> std::string_view {
                   return at == 0 ? "start" : at == 0x10000 ? std::string_view("abcdefghijklmnopqrstuvwxyz0123456") : "";
               }};
    const std::string text = disassemble_text("n.img", made.image, o);
    EXPECT_EQ(text.substr(text.find('\n') + 1),
              "start:\n\tJ       L00010000\n\tDS      16383\nL00010000:\n\tJ       start\n\tBEQ     $t0, $t0, L00010000\n");
    o.names.longest = 40;
    const std::string longer = disassemble_text("n.img", made.image, o);
    EXPECT_NE(longer.find("\tJ       abcdefghijklmnopqrstuvwxyz0123456\n"), std::string::npos) << longer;
    EXPECT_EQ(assemble_in_memory(longer).image, made.image);
    // Every word, named at every address with the longest name MaxStatement allows.
    target_map everywhere;
    ASSERT_TRUE(everywhere.reset(1 << 16));
    std::fill(everywhere.bits, everywhere.bits + (everywhere.words + 63) / 64, ~uint64_t{0});
    dis_options widest;
    widest.addresses = true;
    widest.names = {.context = nullptr, .name = [](const void*, uint64_t) -> std::string_view {
                        static const std::string name(MaxLabelName, 'x');
                        return name;
                    }};
    std::mt19937 random(5);
    size_t longest = 0;
    for (int i = 0; i < 200000; ++i) {
        const uint32_t word = static_cast<uint32_t>(random()) & (i % 2 ? 0xffffffffu : 0xfc00ffffu);
        const unsigned char bytes[4] = {static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
                                        static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
        char statement[4 * MaxStatement];
        longest = std::max(longest, write_statements(bytes, 4, 0x100, everywhere, widest, statement).length);
    }
    EXPECT_LE(longest, MaxStatement);
}

// Lines the assembler reads whole (510 characters and a newline) and that make no bytes, however
// long the name and whatever it holds: a line cut in two would make its second piece a statement.
TEST(Disassembly, TheHeaderFitsALineWhateverTheName)
{
    const std::string pieces[] = {"a", "/", " NOP ;", "\n", "\x01", "\xc3\xa9", ";", "\t"};
    std::mt19937 random(11);
    for (size_t length = 380; length < 1400; length += 3) {
        std::string name;
        while (name.size() < length)
            name += pieces[random() % std::size(pieces)];
        name += "hello.img";
        const std::string text = disassemble_text(name, std::string());
        ASSERT_LE(text.size(), 511u) << length;
        EXPECT_EQ(text.find('\n'), text.size() - 1) << length;
        EXPECT_TRUE(text.ends_with("hello.img: 0 bytes, 0 words\n")) << text;
        EXPECT_TRUE(text.starts_with("; ")) << text;
        const assembly again = assemble_in_memory(text);
        EXPECT_EQ(again.status, 0) << text;
        EXPECT_EQ(again.image, "") << text;
    }
    // A name that fits is kept whole.
    const std::string fits(490, 'n');
    EXPECT_EQ(disassemble_text(fits, std::string()), "; " + fits + ": 0 bytes, 0 words\n");
    EXPECT_EQ(disassemble_text(fits + "m", std::string()), "; ..." + fits.substr(4) + "m: 0 bytes, 0 words\n");
}

}  // namespace

namespace {

const std::string Dis = VELM_DIS_PATH;
const std::string Ass = VELM_ASS_PATH;

run_result shell(const std::string& command, const std::string& dir)
{
    return run_program("/bin/sh", "sh", {"-c", command}, dir);
}

// Words of every kind, with runs of zero words across the edges of the parts (32 KB) and blocks
// (512 KB) that the program turns one at a time, a whole part of zeros, and labels inside runs.
std::string large_image(size_t words)
{
    std::mt19937 random(7);
    std::vector<uint32_t> w(words);
    for (size_t i = 0; i < words; ++i) {
        uint32_t x = static_cast<uint32_t>(random());
        if (i % 2)
            x = (x & 0x03ffffff) | 0x08000000u;     // J, mostly beyond the image
        if (i % 6 == 1)
            x = 0x08000000u | static_cast<uint32_t>(random() % words);
        w[i] = x;
    }
    for (size_t edge : {8192u, 16384u, 131072u, 262144u})
        for (size_t i = edge - 9; i < edge + 7 && i < words; ++i)
            w[i] = 0;
    for (size_t i = 3 * 8192; i < 4 * 8192 + 2; ++i)
        w[i] = 0;
    w[3 * 8192 - 20] = 0x08000000u | (3 * 8192 + 100);       // a label inside the run
    return image_of(w);
}

TEST(DisProgram, WritesWhatTheFunctionWritesFromAFileAndAPipe)
{
    scratch_dir dir;
    const std::string image = large_image(300000);         // 1.2 MB: more than two blocks
    dir.write("big.img", image);
    for (bool addresses : {false, true}) {
        dis_options o;
        o.addresses = addresses;
        std::vector<std::string> args;
        if (addresses)
            args.push_back("--addresses");
        args.push_back("big.img");
        run_result file = run_program(Dis, "velm-dis", args, dir.path);
        EXPECT_EQ(file.exit_status, 0) << file.err;
        EXPECT_TRUE(file.out == disassemble_text("big.img", image, o)) << addresses;
        args.back() = "-";
        run_result piped = run_program(Dis, "velm-dis", args, dir.path, &image);
        EXPECT_EQ(piped.exit_status, 0) << piped.err;
        EXPECT_TRUE(piped.out == disassemble_text("standard input", image, o)) << addresses;
        const assembly again = assemble_in_memory(file.out);
        EXPECT_EQ(again.status, 0);
        EXPECT_TRUE(again.image == image) << addresses;
    }
}

// Names of any length and content, in a folder path, as the shell gives them.
TEST(DisProgram, ImagesOfLongAndOddNamesAssembleBack)
{
    scratch_dir dir;
    std::string dots;
    for (int i = 0; i < 300; ++i)
        dots += "./";
    const std::string names[] = {
        dots + "hello.img",
        "y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/"
        "y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/"
        "y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/"
        "y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/"
        "y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/"
        "y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/"
        "y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/"
        "y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/y NOP ;/x.img",
        std::string(200, '\n') + "/" + std::string(200, '\x01') + "/nl.img",
    };
    const std::string image = from_hex("24 08 00 05 00 00 00 00 08 00 00 00");
    for (const std::string& name : names) {
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
            mkdir(dir.at(name.substr(0, slash)).c_str(), 0700);
        dir.write(name, image);
        run_result r = run_program(Dis, "velm-dis", {name}, dir.path, nullptr, dir.at("o.s"));
        EXPECT_EQ(r.exit_status, 0) << r.err;
        const std::string text = dir.read("o.s");
        for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
            EXPECT_LE(end + 1 - at, 511u) << name.substr(name.size() - 20);
        r = run_program(Ass, "velm-ass", {"o.s", "x.img"}, dir.path);
        EXPECT_EQ(r.exit_status, 0) << r.out;
        EXPECT_EQ(to_hex(dir.read("x.img")), to_hex(image)) << name.substr(name.size() - 20);
    }
}

// Standard error closed alone: the output must not take its descriptor, or a message would land
// in it.
TEST(DisProgram, StandardErrorClosedAlone)
{
    scratch_dir dir;
    const std::string image = from_hex("24 08 00 05 01");      // a message after the text
    dir.write("five.img", image);
    for (const char* input : {"five.img", "- < five.img"}) {
        run_result r = shell(Dis + " -o out.s " + input + " 2>&-", dir.path);
        EXPECT_EQ(r.exit_status, 1) << input;
        EXPECT_EQ(dir.read("out.s"), disassemble_text(input[0] == '-' ? "standard input" : "five.img", image)) << input;
    }
}

// An image rewritten in place while the program reads it: one byte of a jump flips between two
// targets, so each read sees one whole image or the other. Either the source is that of one of
// them, or the change is reported; never labels of one and words of the other.
TEST(DisProgram, AnImageRewrittenWhileItIsReadIsNoticed)
{
    scratch_dir dir;
    std::vector<uint32_t> words(1 << 20, 0x24080005);      // 4 MB
    const size_t at = words.size() / 2;
    words[at] = 0x08000100;                                 // J 0x400, then J 0x800
    dir.write("a.img", image_of(words));
    words[at] = 0x08000200;
    dir.write("b.img", image_of(words));
    std::string expected[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(shell(Dis + " -o " + "ab"[i] + ".s " + "ab"[i] + ".img", dir.path).exit_status, 0);
        expected[i] = dir.read(std::string(1, "ab"[i]) + ".s");
        expected[i].replace(0, 3, "; v");
    }
    ASSERT_NE(expected[0], expected[1]);
    dir.write("v.img", image_of(words));
    int fd = open(dir.at("v.img").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop = false;
    std::thread flipper([&] {
        const char targets[2] = {0x01, 0x02};
        for (unsigned i = 0; !stop; ++i)
            if (pwrite(fd, &targets[i % 2], 1, static_cast<off_t>(4 * at + 2)) != 1)
                break;
    });
    int changed = 0;
    for (int round = 0; round < 12; ++round) {
        run_result r = run_program(Dis, "velm-dis", {"-o", "v.s", "v.img"}, dir.path);
        if (r.exit_status == 1 && r.err == "velm-dis: 'v.img' changed while it was read\n") {
            ++changed;
            continue;
        }
        EXPECT_EQ(r.exit_status, 0) << r.err;
        const std::string text = dir.read("v.s");
        EXPECT_TRUE(text == expected[0] || text == expected[1]) << "round " << round;
    }
    stop = true;
    flipper.join();
    close(fd);
    RecordProperty("changed", changed);
}

// Under every limit of the address space, 8 KB apart, from where the loader can start the program
// to where it succeeds: a whole source, or "out of memory" with status 1 and the output as it was.
TEST(DisProgram, LowMemoryEndsInOutOfMemoryAndKeepsTheOutput)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limits leave";
#else
    scratch_dir dir;
    std::mt19937 random(3);
    std::string image(600000, '\0');                    // past the first 512 KB kept of a pipe
    for (char& c : image)
        c = static_cast<char>(random());
    dir.write("in.img", image);
    ASSERT_EQ(shell(Dis + " -o ok.dis in.img && " + Dis + " -o ok-pipe.dis - < in.img", dir.path).exit_status, 0);
    for (const bool piped : {false, true}) {
        const std::string reference = dir.read(piped ? "ok-pipe.dis" : "ok.dis");
        int correct = 0, refused = 0;
        for (int kb = 2000; kb <= 20000 && correct < 8; kb += 8) {
            const std::string limit = "ulimit -v " + std::to_string(kb) + "; ";
            if (shell(limit + Dis + " --version >/dev/null 2>&1; test $? -le 1", dir.path).exit_status != 0)
                continue;
            dir.write("v.dis", "old");
            run_result r = piped ? shell("cat in.img | (" + limit + "exec " + Dis + " -o v.dis -)", dir.path)
                                 : shell(limit + "exec " + Dis + " -o v.dis in.img", dir.path);
            if (r.exit_status == 0 && r.err.empty() && dir.read("v.dis") == reference) {
                ++correct;
                continue;
            }
            ++refused;
            EXPECT_EQ(r.exit_status, 1) << kb << " KB, piped " << piped << ": " << r.err;
            EXPECT_EQ(r.err, "velm-dis: out of memory\n") << kb << " KB, piped " << piped;
            EXPECT_EQ(r.out, "") << kb << " KB, piped " << piped;
            EXPECT_EQ(dir.read("v.dis"), "old") << kb << " KB, piped " << piped;
        }
        EXPECT_GT(correct, 0) << "piped " << piped;
        EXPECT_GT(refused, 0) << "piped " << piped << ": no limit was tight enough to fail an allocation";
    }
#endif
}

}  // namespace
