// The warning options of velm-list and velm-run.
#include "warning-options.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "tool.h"

// Turns the warning options of a command line into a listing's settings in two steps.
// read_warning_option only records each choice in a warning_choices; apply_warning_choices
// resolves them afterwards, so --no-warnings and -Werror count wherever they stand among the
// options. Of two options that set the same field, the later one wins.
warning_choices::warning_choices()
{
    std::fill(std::begin(error_choice), std::end(error_choice), -1);
    std::fill(std::begin(enabled), std::end(enabled), true);
}

namespace {

int warning_named(const char* name)
{
    for (int k = 0; k < NUM_WARNINGS; ++k)
        if (strcmp(name, WarningNames[k].name) == 0)
            return k;
    return -1;
}

}  // namespace

bool read_warning_option(const option_found& f, warning_choices* w)
{
    auto kind = [&] {
        const int k = warning_named(f.value);
        // The result indexes error_choice and enabled, so -1 must not get past this check.
        if (k < 0)
            usage_error("unknown warning '%s'", f.arg);
        return k;
    };
    auto value_is = [&](const char* v) { return f.value && strcmp(f.value, v) == 0; };
    switch (f.id) {
    case OPT_COLOR:
        if (!f.value || value_is("always"))
            w->color = COLOR_ALWAYS;
        else if (value_is("auto"))
            w->color = COLOR_AUTO;
        else if (value_is("never"))
            w->color = COLOR_NEVER;
        else
            usage_error("unknown value in '%s'", f.arg);
        return true;
    case OPT_NO_WARNINGS: w->none = true; return true;
    case OPT_WERROR:      w->all_errors = true; return true;
    case OPT_WNO_ERROR:   w->all_errors = false; return true;
    case OPT_WERROR_KIND: {
        const int k = kind();
        w->error_choice[k] = 1;
        // Undoes an earlier -Wno-KIND, since a kind left out could not show as an error.
        w->enabled[k] = true;
        return true;
    }
    case OPT_WNO_ERROR_KIND: w->error_choice[kind()] = 0; return true;
    case OPT_WNO_KIND:       w->enabled[kind()] = false; return true;
    case OPT_W_KIND:
        // A bare -W matches the prefix with an empty value.
        if (!*f.value)
            usage_error("unknown option '%s'", f.arg);
        w->enabled[kind()] = true;
        return true;
    default:
        return false;
    }
}

void apply_warning_choices(const warning_choices& w, list_options* options)
{
    for (int k = 0; k < NUM_WARNINGS; ++k) {
        options->enabled[k] = w.enabled[k] && !w.none;
        // A choice for one kind beats -Werror in either order: with -Werror and -Wno-error=KIND,
        // error_choice is 0, so that kind stays a warning.
        options->as_error[k] = w.error_choice[k] < 0 ? w.all_errors : w.error_choice[k] == 1;
    }
    const char* no_color = getenv("NO_COLOR");
    const char* term = getenv("TERM");
    // --color=always is decided first, whatever the terminal, NO_COLOR or TERM say.
    options->color = w.color == COLOR_ALWAYS ||
                     (w.color == COLOR_AUTO && isatty(2) && !(no_color && *no_color) && !(term && strcmp(term, "dumb") == 0));
}

void print_warning_kinds(FILE* to)
{
    for (const warning_name& k : WarningNames)
        fprintf(to, "        %-12s %s\n", k.name, k.meaning);
}
