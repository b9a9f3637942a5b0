// The reader of the option rows and the help made from them.
#include "options.h"

#include <cstring>
#include <string>
#include <string_view>

#include "tool.h"

namespace {

// The row that arg names, and its value when it carries one; null when none does. A PREFIX row
// matches when no other row does, the longest prefix first.
const option* row_of(std::span<const option> rows, char* arg, const char** value, bool* value_given)
{
    const std::string_view a = arg;
    const option* prefix = nullptr;
    size_t prefix_size = 0;
    for (const option& o : rows) {
        *value = nullptr;
        *value_given = false;
        // Only the second character is compared; next() has already made sure that the first is
        // '-'.
        if (o.short_name && a.size() >= 2 && a[1] == o.short_name) {
            if (a.size() == 2)
                return &o;
            // Only a VALUE row takes text joined to its short name, as in -oFILE; for other rows
            // the argument must still match by name.
            if (o.takes == VALUE) {
                *value = arg + 2;
                *value_given = true;
                return &o;
            }
        }
        if (!o.name)
            continue;
        const std::string_view n = o.name;
        if (o.takes == PREFIX) {
            // The search goes on after a prefix matches, so a later exact row still wins. Of two
            // equally long prefixes the first stays.
            if (a.starts_with(n) && n.size() > prefix_size) {
                prefix = &o;
                prefix_size = n.size();
            }
            continue;
        }
        // A JOINED_VALUE name without '=' matches nothing here and so ends as an unknown option.
        if (a == n && o.takes != JOINED_VALUE)
            return &o;
        // The size test keeps the index inside the argument. "--output=" counts as given with an
        // empty value, so next() does not take the following argument for it.
        if (o.takes != NO_VALUE && a.size() > n.size() && a.starts_with(n) && a[n.size()] == '=') {
            *value = arg + n.size() + 1;
            *value_given = true;
            return &o;
        }
    }
    *value = prefix ? arg + prefix_size : nullptr;
    *value_given = prefix != nullptr;
    return prefix;
}

}  // namespace

bool option_reader::next(option_found* found)
{
    while (i_ < argc_) {
        char* const arg = argv_[i_++];
        *found = {OPERAND, arg, arg};
        // Tested before "--" so that a second "--" is an operand.
        if (options_end_ || arg[0] != '-' || strcmp(arg, "-") == 0)
            return true;
        if (strcmp(arg, "--") == 0) {
            options_end_ = true;
            continue;
        }
        const char* value;
        bool value_given;
        const option* o = row_of(rows_, arg, &value, &value_given);
        if (!o)
            usage_error("unknown option '%s'", arg);
        // The next argument is taken whatever it looks like: in "-o --stats", "--stats" is the
        // value.
        if (o->takes == VALUE && !value_given) {
            if (i_ == argc_)
                usage_error(missing_value, arg);
            value = argv_[i_++];
        }
        *found = {o->id, value, arg};
        // Reading goes on with the next argument if the answer returns.
        if (o->id == HELP || o->id == VERSION) {
            if (answer)
                answer(argc_, argv_, arg);
            else
                answer_help_or_version(arg);
            continue;
        }
        return true;
    }
    return false;
}

void print_options(FILE* to, std::span<const option> rows, int column)
{
    for (const option& o : rows) {
        if (!o.help)
            continue;
        // Six blanks stand in for "  -o, ", so long names line up with or without a short one.
        std::string left = o.short_name ? std::string("  -") + o.short_name + (o.name ? ", " : "") : "      ";
        if (o.name) {
            left += o.name;
            // A value starting with '=' or '[', or following a PREFIX, is shown joined to the
            // name, as it is typed.
            if (*o.value && o.takes != PREFIX && o.value[0] != '=' && o.value[0] != '[')
                left += ' ';
            left += o.value;
        }
        const auto width = static_cast<size_t>(column);
        std::string_view help = o.help;
        if (help.starts_with('\n')) {
            help.remove_prefix(1);
            left += '\n';
            left.append(width, ' ');
        } else {
            // A name that reaches the column still gets two blanks before its help.
            left.append(left.size() < width ? width - left.size() : 2, ' ');
        }
        // Each line of the help at the column.
        for (size_t nl; (nl = help.find('\n')) != std::string_view::npos; help.remove_prefix(nl + 1)) {
            left.append(help.substr(0, nl));
            left += '\n';
            left.append(width, ' ');
        }
        left.append(help);
        left += '\n';
        fputs(left.c_str(), to);
    }
}
