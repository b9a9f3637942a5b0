// The option rows of the newer programs: how a command line is read from them, and the help
// made from them.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "options.h"
#include "tool.h"

// Checks how option_reader turns a command line into options and operands by a table of rows, and
// how print_options lays out help from that same table. The reading tests go through read_all,
// which flattens what the reader finds into one string to compare with the expected one. Refusals,
// help and version end the process, so they are checked by exit status in a child process.
const char* const ToolName = "velm-opt";

namespace {

// Numbering starts at 1 because an operand is reported with id 0: "a" reads as 0=a.
enum { OUT = 1, QUIET, TRACE, FORMAT, ERROR_ALL, ERROR_KIND, NO_KIND, ANY_KIND };

// The -W rows overlap, the wider one after the narrower: -Wno-x also begins with -W, yet must read
// as 7=x and not 8=no-x.
constexpr option Rows[] = {
    {.id = OUT,        .short_name = 'o', .name = "--output", .takes = VALUE, .value = "FILE", .help = "write to FILE"},
    {.id = QUIET,      .name = "--quiet",                                                .help = "say less"},
    {.id = TRACE,      .name = "--trace",  .takes = OPTIONAL_VALUE, .value = "[=FILE]", .help = "trace, to FILE or standard error,\nas it runs"},
    {.id = FORMAT,     .name = "--format", .takes = JOINED_VALUE,   .value = "=KIND",   .help = "\ntext or json"},
    {.id = ERROR_ALL,  .name = "-Werror",                                                .help = "every warning an error"},
    {.id = ERROR_KIND, .name = "-Werror=", .takes = PREFIX,         .value = "KIND"},
    {.id = NO_KIND,    .name = "-Wno-",    .takes = PREFIX,         .value = "KIND",    .help = "no warnings of KIND"},
    {.id = ANY_KIND,   .name = "-W",       .takes = PREFIX},
    {.id = 99,         .name = "--a-very-long-option-name", .help = "its help two blanks after it"},
    HelpOption,
    VersionOption,
};

}  // namespace

void print_usage(FILE* to) { fputs("Usage: velm-opt [OPTIONS] FILE\n", to); }

namespace {

struct read_case {
    std::vector<const char*> args;
    const char*              found;     // each option or operand as ID=VALUE, in order; "-" for no value
};

// A separate word serves as a value only for VALUE rows, and then whatever it looks like: "-o
// --quiet" gives 1=--quiet, while "--trace f" gives 3=- and leaves f as an operand.
const read_case Reads[] = {
    {{"a", "b"}, "0=a 0=b"},
    {{"-o", "x", "-oy", "--output", "z", "--output=w"}, "1=x 1=y 1=z 1=w"},
    {{"--output=", "f"}, "1= 0=f"},
    {{"--quiet", "-", ""}, "2=- 0=- 0="},
    {{"--trace", "f"}, "3=- 0=f"},
    {{"--trace=t.txt"}, "3=t.txt"},
    {{"--format=json"}, "4=json"},
    {{"-Werror", "-Werror=x", "-Wno-x", "-Wx", "-W"}, "5=- 6=x 7=x 8=x 8="},
    {{"-Wno-error=x"}, "7=error=x"},
    {{"--", "--quiet", "-o"}, "0=--quiet 0=-o"},
    {{"-o", "--quiet"}, "1=--quiet"},
};

std::string read_all(const std::vector<const char*>& args)
{
    // Unlike main's argv, this one has no null pointer at its end, so the reader must stop by the
    // count.
    std::vector<char*> argv = {const_cast<char*>("velm-opt")};
    for (const char* a : args)
        argv.push_back(const_cast<char*>(a));
    option_reader in(static_cast<int>(argv.size()), argv.data(), Rows);
    std::string out;
    // A null value shows as "-" and an empty one as nothing: "--quiet" gives 2=-, "--output="
    // gives 1=.
    for (option_found f; in.next(&f);)
        out += (out.empty() ? "" : " ") + std::to_string(f.id) + "=" + (f.value ? f.value : "-");
    return out;
}

TEST(Options, ACommandLineIsReadFromTheRows)
{
    for (const read_case& c : Reads)
        EXPECT_EQ(read_all(c.args), c.found) << c.args[0];
}

struct refusal_case {
    std::vector<const char*> args;
    const char*              message;
};

// Each message is a regular expression searched for in standard error, so it may stop partway
// through the text.
const refusal_case Refusals[] = {
    {{"--frob"}, "velm-opt: unknown option '--frob'\nUsage: velm-opt"},
    {{"-x"}, "velm-opt: unknown option '-x'\n"},
    {{"--quiet=yes"}, "velm-opt: unknown option '--quiet=yes'\n"},
    {{"--format"}, "velm-opt: unknown option '--format'\n"},
    {{"--format", "json"}, "velm-opt: unknown option '--format'\n"},
    {{"a", "-o"}, "velm-opt: option '-o' needs a value\n"},
    {{"--output"}, "velm-opt: option '--output' needs a value\n"},
    {{"-hx"}, "velm-opt: unknown option '-hx'\n"},
};

TEST(Options, AnUnknownOptionOrAMissingValueIsAWrongCommandLine)
{
    // Each case exits in a child process, so the loop goes on; a read_all that returned would fail
    // its case.
    for (const refusal_case& c : Refusals)
        EXPECT_EXIT(read_all(c.args), testing::ExitedWithCode(2), c.message) << c.args[0];
}

TEST(Options, HelpAndVersionAreAnsweredWhereTheyStand)
{
    EXPECT_EXIT(read_all({"a", "--help"}), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(read_all({"-h"}), testing::ExitedWithCode(0), "");
    // Status 0 shows that reading ended at --version, since --frob would have given 2.
    EXPECT_EXIT(read_all({"--version", "--frob"}), testing::ExitedWithCode(0), "");
    // Not as the value of an option, nor after --.
    EXPECT_EQ(read_all({"-o", "--help"}), "1=--help");
    EXPECT_EQ(read_all({"--", "--version"}), "0=--version");
    // An unknown option before it is refused first.
    EXPECT_EXIT(read_all({"--frob", "--help"}), testing::ExitedWithCode(2), "unknown option '--frob'");
}

TEST(Options, TheHelpIsMadeFromTheRows)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* to = open_memstream(&text, &size);
    ASSERT_NE(to, nullptr);
    // Help starts at column 22: "  -o, --output FILE" takes 19, so three blanks follow. The long
    // name ends at 31, past the column, and gets just two.
    print_options(to, Rows, 22);
    // Closing the stream flushes it and settles text and size, which must not be read before; the
    // buffer is then the caller's to free.
    fclose(to);
    const std::string help(text, size);
    free(text);
    // Rows without help, -Werror= and -W, have no line here.
    EXPECT_EQ(help,
              "  -o, --output FILE   write to FILE\n"
              "      --quiet         say less\n"
              "      --trace[=FILE]  trace, to FILE or standard error,\n"
              "                      as it runs\n"
              "      --format=KIND\n"
              "                      text or json\n"
              "      -Werror         every warning an error\n"
              "      -Wno-KIND       no warnings of KIND\n"
              "      --a-very-long-option-name  its help two blanks after it\n"
              "  -h, --help          show this help and exit\n"
              "      --version       show the version and exit\n");
}

}  // namespace
