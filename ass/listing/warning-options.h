// The options that choose the listing's warnings and the colour of its diagnostics, as rows that
// velm-list and velm-run both read: -Wno-KIND, -WKIND, -Werror[=KIND], -Wno-error[=KIND],
// --no-warnings and --color[=WHEN]. A program puts WarningOptions among its own rows (ids from
// WarningOptionFirst up, which it leaves free), hands each option found to
// read_warning_option, and after the command line sets a listing's options with
// apply_warning_choices.
#ifndef VELM_WARNING_OPTIONS_H
#define VELM_WARNING_OPTIONS_H

#include <array>
#include <cstddef>
#include <cstdio>

#include "listing.h"
#include "options.h"

enum warning_option_id {
    WarningOptionFirst = 1000,
    OPT_COLOR = WarningOptionFirst, OPT_NO_WARNINGS, OPT_WERROR, OPT_WNO_ERROR, OPT_WERROR_KIND, OPT_WNO_ERROR_KIND,
    OPT_WNO_KIND, OPT_W_KIND,
};

inline constexpr option WarningOptions[] = {
    {.id = OPT_COLOR,          .name = "--color",     .takes = OPTIONAL_VALUE, .value = "[=WHEN]", .help = "colour the messages: auto (on a terminal, unless NO_COLOR is set),\nalways, never"},
    {.id = OPT_NO_WARNINGS,    .name = "--no-warnings",                                           .help = "leave out every warning"},
    {.id = OPT_WERROR,         .name = "-Werror",                                                 .help = "make every warning an error"},
    {.id = OPT_WNO_ERROR,      .name = "-Wno-error"},
    {.id = OPT_WERROR_KIND,    .name = "-Werror=",    .takes = PREFIX,         .value = "KIND",    .help = "make the warnings of one kind errors; -Wno-error=KIND keeps them warnings"},
    {.id = OPT_WNO_ERROR_KIND, .name = "-Wno-error=", .takes = PREFIX},
    {.id = OPT_WNO_KIND,       .name = "-Wno-",       .takes = PREFIX,         .value = "KIND",    .help = "leave out the warnings of one kind (-WKIND puts them back):"},
    {.id = OPT_W_KIND,         .name = "-W",          .takes = PREFIX},
};

// A program's rows, the warning options and the rows that end its help, as one table.
template <size_t N, size_t M, size_t L>
constexpr std::array<option, N + M + L> join_options(const option (&own)[N], const option (&more)[M], const option (&last)[L])
{
    std::array<option, N + M + L> all{};
    for (size_t i = 0; i < N; ++i)
        all[i] = own[i];
    for (size_t i = 0; i < M; ++i)
        all[N + i] = more[i];
    for (size_t i = 0; i < L; ++i)
        all[N + M + i] = last[i];
    return all;
}

inline constexpr option HelpAndVersion[] = {HelpOption, VersionOption};

enum color_choice { COLOR_AUTO, COLOR_ALWAYS, COLOR_NEVER };

struct warning_choices {
    bool         all_errors = false;            // -Werror
    int          error_choice[NUM_WARNINGS];    // -1: as -Werror says; 0 or 1: -W[no-]error=KIND
    bool         enabled[NUM_WARNINGS];
    bool         none = false;                  // --no-warnings
    color_choice color = COLOR_AUTO;
    warning_choices();
};

// Takes an option of WarningOptions into *w (a wrong one is a usage error); false for any other.
bool read_warning_option(const option_found& f, warning_choices* w);

// The choices as the listing's options; colour when asked, or on a terminal as standard error
// with NO_COLOR unset or empty and TERM other than "dumb".
void apply_warning_choices(const warning_choices& w, list_options* options);

// The kinds of warning, a line each, as the help lists them after -Wno-KIND.
void print_warning_kinds(FILE* to);

#endif
