// velm-list: its command line, each warning (one source that makes it and one that must not), the
// diagnostics in the form editors read, and listing words that are the image's bytes.
#include <dirent.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "listing.h"

namespace {

const std::string List = VELM_LIST_PATH;
const std::string Ass = VELM_ASS_PATH;

struct WarningCase {
    const char* source;
    const char* diagnostics;    // standard error, whole
};

const WarningCase warning_cases[] = {
    {"        BEQ $t0, $zero, 0x10000\n",
     "p.s:1: warning: branch to 0x00010000 is 65536 bytes away, outside -32768..32767: it lands at 0x00000000 [-Wbranch]\n"},
    {"        BEQ $t0, $zero, 6\n",
     "p.s:1: warning: branch to 0x00000006 is 6 bytes away, not a multiple of 4: it lands at 0x00000006 [-Wbranch]\n"},
    {"        NOP\n        BEQ $t0, $zero, -32764\n        B 0\n", ""},
    {"        BLT $t0, $t1, 0x20000\n",
     "p.s:1: warning: branch to 0x00020000 is 131068 bytes away, outside -32768..32767: it lands at 0x00000000 [-Wbranch]\n"},
    {"        J 0x10000004\n",
     "p.s:1: warning: jump target 0x10000004 does not fit the 26-bit field: it jumps to 0x00000004 [-Wjump]\n"},
    {"        JAL 0x0ffffffc\n", ""},
    {"        ADDI $t0, $t0, 70000\n",
     "p.s:1: warning: immediate 70000 does not fit in 16 bits (-32768..65535): kept as 0x1170 [-Wimmediate]\n"},
    {"        ADDI $t0, $t0, 65536\n",
     "p.s:1: warning: immediate 65536 does not fit in 16 bits (-32768..65535): kept as 0x0000 [-Wimmediate]\n"},
    {"        ORI $t1, $t1, 65536\n",
     "p.s:1: warning: immediate 65536 does not fit in 16 bits (-32768..65535): kept as 0x0000 [-Wimmediate]\n"},
    {"        ORI $t1, $t1, -32769\n",
     "p.s:1: warning: immediate -32769 does not fit in 16 bits (-32768..65535): kept as 0x7fff [-Wimmediate]\n"},
    {"        ADDI $t0, $t0, -32768\n        ORI $t0, $t0, 65535\n        ADDI $t0, $t0, 65535\n        ORI $t0, $t0, -32768\n"
     "        LW $t0, -4($sp)\n        LI $t0, 70000\n", ""},
    {"        SLL $t0, $t1, 32\n", "p.s:1: warning: shift amount 32 outside 0..31: kept as 0 [-Wshift]\n"},
    {"        SRA $t0, $t1, 31\n", ""},
    {"        BREAK 0x100000\n", "p.s:1: warning: code 0x100000 wider than 20 bits: kept as 0x00000 [-Wcode]\n"},
    {"        SYSCALL 0xfffff\n", ""},
    {"        DC 4294967296\n", "p.s:1: warning: '4294967296' does not fit in 32 bits: read as 0xffffffff [-Wnumber]\n"},
    {"        DC 4294967295\n        DC -1\n", ""},
    {"a:      NOP\na:      NOP\n",
     "p.s:2: warning: 'a' defined again (first on line 1); the newest definition wins [-Wredefined]\n"},
    {"a:\n        EQU 5\n", "p.s:2: warning: EQU gives 'a' a new value (defined on line 1) [-Wredefined]\n"},
    {"a:      EQU 5\nb:      NOP\n", ""},
    {"        ADD $t0, $t1, $t2 $t3\n", "p.s:1: warning: text after the last operand is ignored: '$t3' [-Wtrailing]\n"},
    {"        LW $t0, 4($sp) x\n", "p.s:1: warning: text after the last operand is ignored: 'x' [-Wtrailing]\n"},
    {"        ADD $t0, $t1, $t2   ; a comment\n", ""},
    {"        DC 12abc\n", "p.s:1: warning: '12abc' read as 12: the characters after it are ignored [-Wsuffix]\n"},
    {"        DC 08\n", "p.s:1: warning: '08' read as 0: the characters after it are ignored [-Wsuffix]\n"},
    {"        ADD $3x, $t1, $t2\n",
     "p.s:1: warning: '$3x' read as a register: the characters after it are ignored [-Wsuffix]\n"},
    {"        LW $t0, 0x10($sp)\n        DC 0x1F\n", ""},
    {"        ORG 16\n        NOP\n",
     "p.s:1: warning: ORG before the first byte places nothing: what follows starts at address 0 [-Worg]\n"},
    {"        NOP\n        ORG 16\n        ORG 0\n", "p.s:3: error: Cant go backwards with ORG !\n"},
};

TEST(ListWarnings, EachKindFiresWhereItShouldAndNowhereElse)
{
    for (const WarningCase& c : warning_cases) {
        scratch_dir dir;
        dir.write("p.s", c.source);
        run_result r = run_program(List, "velm-list", {"-o", "p.lst", "p.s"}, dir.path);
        EXPECT_EQ(r.err, c.diagnostics) << c.source;
        EXPECT_EQ(r.exit_status, strstr(c.diagnostics, "error:") ? 1 : 0) << c.source;
    }
}

TEST(ListWarnings, LongLinesAreNamedOnce)
{
    scratch_dir dir;
    dir.write("p.s", std::string(1200, ' ') + "NOP\n        NOP\n");
    run_result r = run_program(List, "velm-list", {"-o", "p.lst", "p.s"}, dir.path);
    EXPECT_EQ(r.err, "p.s:1: warning: line longer than 511 characters: read in pieces, each a line of its own [-Wlong-line]\n");
}

TEST(ListWarnings, WerrorAndWnoChangeWhatTheyCount)
{
    scratch_dir dir;
    dir.write("p.s", "        DC 12abc\n        J 0x10000000\n");
    run_result strict = run_program(List, "velm-list", {"-Werror", "-o", "p.lst", "p.s"}, dir.path);
    EXPECT_EQ(strict.exit_status, 1);
    EXPECT_EQ(strict.err,
              "p.s:1: error: '12abc' read as 12: the characters after it are ignored [-Werror=suffix]\n"
              "p.s:2: error: jump target 0x10000000 does not fit the 26-bit field: it jumps to 0x00000000 [-Werror=jump]\n");
    run_result quiet = run_program(List, "velm-list", {"-Werror", "-Wno-suffix", "-Wno-jump", "-o", "p.lst", "p.s"}, dir.path);
    EXPECT_EQ(quiet.exit_status, 0);
    EXPECT_EQ(quiet.err, "");
}

TEST(ListDiagnostics, ErrorsAreTheAssemblersInTheFormEditorsRead)
{
    scratch_dir dir;
    dir.write("p.s", "start:  ADD $t0, $t1\n        FROB\n");
    run_result first = run_program(List, "velm-list", {"-o", "p.lst", "p.s"}, dir.path);
    EXPECT_EQ(first.exit_status, 1);
    EXPECT_EQ(first.err, "p.s:1: error: operand #3 unsuitable !\np.s:2: error: Unknown assembly instruction!\n");
    dir.write("q.s", "        J nowhere\n        NOP\n");
    run_result second = run_program(List, "velm-list", {"-o", "q.lst", "q.s"}, dir.path);
    EXPECT_EQ(second.exit_status, 1);
    EXPECT_EQ(second.err, "q.s:1: error: Unknown symbol: 'nowhere' operand #1 unsuitable!\n");

    // Each line reads as FILE:LINE: TEXT, as the compilers' error format has it.
    for (const std::string& text : {first.err, second.err}) {
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\n', at);
            const std::string line = text.substr(at, end - at);
            const size_t colon = line.find(':'), second_colon = line.find(':', colon + 1);
            ASSERT_NE(second_colon, std::string::npos) << line;
            EXPECT_TRUE(line.compare(0, colon, "p.s") == 0 || line.compare(0, colon, "q.s") == 0) << line;
            const std::string number = line.substr(colon + 1, second_colon - colon - 1);
            EXPECT_FALSE(number.empty());
            EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << line;
            EXPECT_TRUE(line.compare(second_colon, 9, ": error: ") == 0 || line.compare(second_colon, 11, ": warning: ") == 0)
                << line;
            at = end + 1;
        }
    }
}

struct CommandCase {
    std::vector<std::string> args;
    int                      exit;
    const char*              err_starts;
};

const CommandCase command_cases[] = {
    {{}, 2, "velm-list: no source given\nUsage: velm-list"},
    {{"-Wno-everything", "p.s"}, 2, "velm-list: unknown warning '-Wno-everything'\n"},
    {{"--frob", "p.s"}, 2, "velm-list: unknown option '--frob'\n"},
    {{"p.s", "q.s"}, 2, "velm-list: more than one source: 'q.s'\n"},
    {{"-o", "x", "--image", "x", "p.s"}, 2, "velm-list: the listing and the image cannot both go to 'x'\n"},
    {{"-o", "p.s", "p.s"}, 1, "velm-list: 'p.s' is the source being read; nothing was written\n"},
    {{"--image=p.s", "p.s"}, 1, "velm-list: 'p.s' is the source being read; nothing was written\n"},
    {{"nothing.s"}, 1, "velm-list: cannot open 'nothing.s': No such file or directory\n"},
    {{"-o", "nodir/x", "p.s"}, 1, "velm-list: cannot create 'nodir/x': No such file or directory\n"},
    {{"-o", "/dev/full", "p.s"}, 1, "velm-list: cannot write '/dev/full' (the listing is incomplete)\n"},
    {{"--version"}, 0, ""},
};

TEST(ListCommandLine, FollowsTheUsualConventions)
{
    for (const CommandCase& c : command_cases) {
        scratch_dir dir;
        dir.write("p.s", "        NOP\n");
        run_result r = run_program(List, "velm-list", c.args, dir.path);
        const std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.exit_status, c.exit) << shown;
        EXPECT_EQ(r.err.substr(0, strlen(c.err_starts)), c.err_starts) << shown;
        EXPECT_EQ(dir.read("p.s"), "        NOP\n") << shown;
    }
    scratch_dir dir;
    run_result help = run_program(List, "velm-list", {"--help"}, dir.path);
    EXPECT_EQ(help.exit_status, 0);
    // Every kind of warning is in the help and in the bash completion.
    const std::string completion = read_file(VELM_SOURCE_DIR "/editors/bash/velm");
    for (const warning_name& w : WarningNames) {
        EXPECT_NE(help.out.find(std::string("  ") + w.name + " "), std::string::npos) << w.name;
        EXPECT_NE(completion.find(std::string(" ") + w.name + " "), std::string::npos) << w.name;
    }
}

// The image that a listing shows: its rows' words, and its gaps of zero words, at their addresses.
std::string image_of_listing(const std::string& listing)
{
    std::string image;
    for (size_t at = 0; at < listing.size();) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos)
            end = listing.size();
        const std::string row = listing.substr(at, end - at);
        at = end + 1;
        if (row.empty() || row.starts_with("Symbols:"))
            break;
        const uint32_t address = static_cast<uint32_t>(std::stoul(row.substr(7, 8), nullptr, 16));
        if (address != image.size())
            return "rows out of order at " + row;
        const std::string words = row.size() > 16 ? row.substr(16, 19) : "";
        if (size_t x = words.find(" x "); x != std::string::npos) {
            image.append(4 * std::stoul(words.substr(x + 3)), '\0');
            continue;
        }
        for (size_t w = 0; w + 8 <= words.size() && words[w] != ' '; w += 9) {
            const uint32_t word = static_cast<uint32_t>(std::stoul(words.substr(w, 8), nullptr, 16));
            for (int b = 0; b < 4; ++b)
                image += static_cast<char>(word >> (24 - 8 * b));
        }
    }
    return image;
}

// Lists and assembles a source; both images must be velm-ass's, and so must the listing's words.
void expect_listing_matches_the_assembler(const std::string& name, const std::string& source)
{
    scratch_dir dir;
    dir.write("p.s", source);
    run_result assembled = run_program(Ass, "velm-ass", {"p.s", "ass.img"}, dir.path);
    run_result listed = run_program(List, "velm-list", {"--image", "list.img", "-o", "p.lst", "p.s"}, dir.path);
    EXPECT_EQ(to_hex(dir.read("list.img")), to_hex(dir.read("ass.img"))) << name;
    // Pass 2 ran when pass 1 was clean, and then every row holds what the image holds.
    if (assembled.out.find("Error during assmbly") == std::string::npos) {
        EXPECT_EQ(to_hex(image_of_listing(dir.read("p.lst"))), to_hex(dir.read("ass.img"))) << name;
    }
    EXPECT_EQ(listed.exit_status == 0, assembled.exit_status == 0) << name << "\n" << listed.err;
}

std::vector<std::string> files_in(const std::string& dir, const char* ending)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string f = e->d_name; f.ends_with(ending))
                names.push_back(dir + "/" + f);
        closedir(d);
    }
    return names;
}

TEST(ListImage, IsTheAssemblersForTheExamplesTheCasesAndRandomSources)
{
    size_t sources = 0;
    for (const char* dir : {VELM_EXAMPLES_DIR, VELM_CASES_DIR "/velm-ass"})
        for (const std::string& path : files_in(dir, ".s")) {
            expect_listing_matches_the_assembler(path, read_file(path));
            ++sources;
        }
    EXPECT_GT(sources, 50u);
    std::mt19937 random(17);
    const char* const pieces[] = {"a:", "b: ", "NOP", "DS 3", "DB \"abc\"", "ORG 64", "LI $t0, 70000", "J a",
                                  "BEQ $t0, $t1, b", "DC 7", "EQU 5", "ADDI $t0, $t1, -3", ",", " ", "\n"};
    for (int n = 0; n < 40; ++n) {
        std::string source;
        for (int i = 0; i < 60; ++i)
            source += pieces[random() % std::size(pieces)] + std::string(random() % 3 ? "\n" : " ");
        expect_listing_matches_the_assembler("random " + std::to_string(n), source);
    }
}

}  // namespace
