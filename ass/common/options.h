// The options of the newer programs as rows: each program lists its options once, and both the
// reading of its command line and its --help are made from that list.
//
//     constexpr option Options[] = {
//         {.id = OUTPUT, .short_name = 'o', .name = "--output", .takes = VALUE, .value = "FILE", .help = "write to FILE"},
//         {.id = STATS,  .name = "--stats", .help = "count what ran"},
//         HelpOption, VersionOption,
//     };
//     option_reader in(argc, argv, Options);
//     for (option_found f; in.next(&f);)
//         switch (f.id) { case OPERAND: ...; case OUTPUT: output = f.value; ... }
//
// Adding an option is one row and one case; the help follows.
#ifndef VELM_OPTIONS_H
#define VELM_OPTIONS_H

#include <cstdint>
#include <cstdio>
#include <span>

// How an option takes its value.
enum option_value : uint8_t {
    NO_VALUE,           // --stats
    VALUE,              // --memory SIZE or --memory=SIZE (-o FILE or -oFILE for a short name)
    JOINED_VALUE,       // --diagnostics-format=FORMAT only
    OPTIONAL_VALUE,     // --trace or --trace=FILE
    PREFIX,             // -Wno-KIND: the rest of the argument after the name is the value
};

struct option {
    int          id         = 0;        // what next() hands back; from 1 (0 is an operand)
    char         short_name = 0;        // 'o' for -o, or 0
    const char*  name       = nullptr;  // "--output", "-Werror", "-Wno-" (a PREFIX), or null
    option_value takes      = NO_VALUE;
    const char*  value      = "";       // shown after the name in the help: "FILE", "[=WHEN]", "=FORMAT"
    const char*  help       = nullptr;  // null: not in the help; '\n' goes on at the help's column,
                                        // and a help that starts with '\n' starts below the name
};

// What next() hands back for an argument that is no option, and for -h/--help and --version
// (which next() answers itself, unless the reader's `answer` says otherwise).
constexpr int OPERAND = 0, HELP = -1, VERSION = -2;

constexpr option HelpOption = {.id = HELP, .short_name = 'h', .name = "--help", .help = "show this help and exit"};
constexpr option VersionOption = {.id = VERSION, .name = "--version", .help = "show the version and exit"};

struct option_found {
    int         id = OPERAND;
    const char* value = nullptr;        // the option's value (null when it has none), or the operand
    const char* arg = nullptr;          // the argument as given, for messages
};

// Reads argv in order. An unknown option or a missing value is a usage error; "-" and anything
// not starting with '-' are operands, and so is everything after "--".
class option_reader {
public:
    option_reader(int argc, char** argv, std::span<const option> rows) : argc_(argc), argv_(argv), rows_(rows) {}

    // The format of the message for an option whose value is missing; %s is the option.
    const char* missing_value = "option '%s' needs a value";
    // Called for -h, --help and --version; by default, answer_help_or_version (which ends the run).
    void (*answer)(int argc, char** argv, const char* arg) = nullptr;

    // The next option or operand; false at the end of the command line.
    bool next(option_found* found);

private:
    int                     argc_;
    char**                  argv_;
    std::span<const option> rows_;
    int                     i_ = 1;
    bool                    options_end_ = false;
};

// The help lines of rows, each name padded to `column`.
void print_options(FILE* to, std::span<const option> rows, int column);

#endif
