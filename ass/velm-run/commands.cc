// The debugger's commands as rows, the reading of a command line, and the help made from the rows.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "listing.h"

#include "session.h"

namespace {

// In the order of the help. A row's forms are its name, its aliases and its others; a form of two
// words ("info registers", "i r") is tried before one of one word ("info").
constexpr command_row Commands[] = {
    {.Name = "step",             .Args = "[N]",           .Aliases = "s",   .Repeats = true, .Run = &debugger::step_command,        .Help = "run N words (1), into calls"},
    {.Name = "next",             .Args = "[N]",           .Aliases = "n",   .Repeats = true, .Run = &debugger::next_command,        .Help = "run N words (1), each call to its return"},
    {.Name = "finish",                                                      .Repeats = true, .Run = &debugger::finish_command,      .Help = "run until the current call returns"},
    {.Name = "continue",                                  .Aliases = "c",   .Repeats = true, .Run = &debugger::continue_command,    .Help = "run until a breakpoint, a watch or the end"},
    {.Name = "run",                                       .Also = "r",                       .Run = &debugger::run_command,         .Help = "start again from the beginning, breakpoints kept"},
    {.Name = "break",            .Args = "LOCATION",      .Aliases = "b",                    .Run = &debugger::break_command,       .Help = "stop there: a label, FILE:LINE, LINE, or an address (0x..., *N)"},
    {.Name = "tbreak",           .Args = "LOCATION",                                         .Run = &debugger::tbreak_command,      .Help = "stop there once"},
    {.Name = "delete",           .Args = "[N]",           .Also = "d",                       .Run = &debugger::delete_command,      .Help = "delete breakpoint or watch N, or all of them"},
    {.Name = "info breakpoints",                          .Aliases = "i b", .Also = "info b|info break|info watchpoints|i breakpoints|i break|i watchpoints",
                                                                            .Repeats = true, .Run = &debugger::info_breakpoints,    .Help = "list the breakpoints and watches"},
    {.Name = "watch",            .Args = "REGISTER|[*]ADDRESS",                                 .Run = &debugger::watch_command,       .Help = "stop when the register or the word changes"},
    {.Name = "display",          .Args = "REGISTER...",                                      .Run = &debugger::display_command,     .Help = "show registers at each stop"},
    {.Name = "undisplay",                                                                    .Run = &debugger::undisplay_command,   .Help = "show them no more"},
    {.Name = "print",            .Args = "VALUE",         .Aliases = "p",   .Repeats = true, .Run = &debugger::print_command,       .Help = "a register, a label or a number"},
    {.Name = "info registers",   .Args = "[REGISTER...]", .Aliases = "i r", .Also = "info r|info reg|i registers|i reg",
                                                                            .Repeats = true, .Run = &debugger::info_registers,      .Help = "the registers, HI, LO and PC"},
    {.Name = "info",                                                        .Also = "i",     .Run = &debugger::info_command},
    {.Name = "x",                .Args = "/NF ADDRESS",                     .Repeats = true, .Run = &debugger::examine,             .Help = "N words (F = x), strings (s) or statements (i) of memory"},
    {.Name = "set",              .Args = "$REG|*ADDRESS = VALUE",                            .Run = &debugger::set_command,         .Help = "change a register or a word of memory"},
    {.Name = "list",             .Args = "[LOCATION]",    .Also = "l",      .Repeats = true, .Run = &debugger::list_command,        .Help = "the source around the current line"},
    {.Name = "disassemble",      .Args = "[LOCATION]",                      .Repeats = true, .Run = &debugger::disassemble_command, .Help = "the statements around the current word"},
    {.Name = "backtrace",                                 .Aliases = "bt",  .Repeats = true, .Run = &debugger::backtrace_command,   .Help = "the calls that have not returned"},
    {.Name = "quit",                                      .Aliases = "q",                    .Run = &debugger::quit_command,        .Help = "end the debugger (and the run)"},
    {.Name = "help",                                      .Aliases = "h",                    .Run = &debugger::help,                .Help = "these lines"},
};

constexpr int HelpColumn = 19;

// Calls visit(form) for each form of a list ("i b|info b"), until visit says true.
template <class Visit>
bool each_form(std::string_view list, Visit visit)
{
    while (!list.empty()) {
        const size_t bar = list.find('|');
        if (visit(list.substr(0, bar)))
            return true;
        list = bar == std::string_view::npos ? std::string_view() : list.substr(bar + 1);
    }
    return false;
}

// The same for the name, the aliases and the others of c.
template <class Visit>
bool any_form(const command_row& c, Visit visit)
{
    return visit(std::string_view(c.Name)) || each_form(c.Aliases, visit) || each_form(c.Also, visit);
}

// The row that the line's first words name, and the arguments after them.
const command_row* command_named(std::string_view line, std::string_view* args, std::string_view* unit)
{
    std::string_view rest = line;
    std::string_view first = first_word(&rest);
    // x/NF: the format is part of the first word.
    if (first.size() > 1 && first[0] == 'x' && first[1] == '/') {
        *unit = first.substr(2);
        first = "x";
    }
    std::string_view after_second = rest;
    const std::string_view second = first_word(&after_second);
    for (const bool two : {true, false})
        for (const command_row& c : Commands) {
            const bool named = any_form(c, [&](std::string_view form) {
                const size_t blank = form.find(' ');
                if ((blank != std::string_view::npos) != two)
                    return false;
                return two ? form.substr(0, blank) == first && form.substr(blank + 1) == second : form == first;
            });
            if (named) {
                *args = two ? after_second : rest;
                return &c;
            }
        }
    return nullptr;
}

}  // namespace

void debugger::command(std::string_view line)
{
    bool repeated = false;
    if (trim(line).empty()) {
        if (last_command.empty())
            return;
        line = last_command;
        repeated = true;
    }
    invocation call = {.args = {}, .unit = {}, .repeated = repeated};
    const command_row* c = command_named(line, &call.args, &call.unit);
    // What an empty line does next: this again, or nothing.
    const std::string keep = c && c->Repeats ? std::string(line) : std::string();
    if (!c) {
        std::string_view rest = line;
        const std::string_view word = first_word(&rest);
        // The command it may have meant, of the commands' first words.
        std::vector<std::string_view> names;
        for (const command_row& r : Commands) {
            const std::string_view name = r.Name;
            names.push_back(name.substr(0, name.find(' ')));
        }
        const std::string near = nearest_name(word, names);
        if (!near.empty())
            fprintf(dialogue, "unknown command '%.*s'; did you mean '%s'? 'help' lists the commands\n", static_cast<int>(word.size()),
                    word.data(), near.c_str());
        else
            fprintf(dialogue, "unknown command '%.*s'; 'help' lists the commands\n", static_cast<int>(word.size()), word.data());
    } else {
        (this->*c->Run)(call);
    }
    last_command = keep;
}

void debugger::help(const invocation&)
{
    for (const command_row& c : Commands) {
        if (!c.Help)
            continue;
        std::string left = c.Name;
        if (*c.Args)
            left += std::string(c.Args[0] == '/' ? "" : " ") + c.Args;
        each_form(c.Aliases, [&](std::string_view form) {
            left += ", " + std::string(form);
            return false;
        });
        left.append(left.size() < HelpColumn ? HelpColumn - left.size() : 2, ' ');
        fprintf(dialogue, "%s%s\n", left.c_str(), c.Help);
    }
    // The commands that an empty line repeats, "A, B and C".
    std::string repeats;
    size_t left = static_cast<size_t>(std::count_if(std::begin(Commands), std::end(Commands), [](const command_row& c) { return c.Repeats; }));
    for (const command_row& c : Commands)
        if (c.Repeats)
            repeats += c.Name + std::string(--left > 1 ? ", " : left == 1 ? " and " : "");
    fprintf(dialogue, "An empty line repeats %s; a repeated x or list goes on where the last one ended.\n"
                      "After any other command an empty line does nothing.\n",
            repeats.c_str());
}

// ---- The arguments.

void debugger::refuse(const char* command, const std::string& text) { fprintf(dialogue, "%s: %s\n", command, text.c_str()); }

bool debugger::no_args(const char* command, std::string_view args)
{
    if (!args.empty())
        refuse(command, "expected nothing after it, not '" + std::string(args) + "'");
    return args.empty();
}

bool debugger::parse_value(const char* command, std::string_view t, uint32_t* v)
{
    if (t.empty()) {
        refuse(command, "expected a value (a register, a label or a number)");
        return false;
    }
    if (t[0] == '$') {
        const int r = parse_register(t);
        if (r < 0) {
            refuse(command, "'" + std::string(t) + "' is not a register; expected " + RegisterExpected);
            return false;
        }
        *v = reg_value(r);
        return true;
    }
    if (parse_value_number(t, v))
        return true;
    if (is_digit_char(t[0]) || t[0] == '-' || t[0] == '+') {
        refuse(command, "'" + std::string(t) + "' is not a number of 32 bits");
        return false;
    }
    // A label, and a number of bytes after or before it.
    uint32_t offset = 0;
    const size_t sign = t.find_first_of("+-");
    if (sign != std::string_view::npos) {
        if (!parse_value_number(t.substr(sign + 1), &offset)) {
            refuse(command, "'" + std::string(t) + "' is not LABEL+N or LABEL-N");
            return false;
        }
        if (t[sign] == '-')
            offset = 0 - offset;
        t = t.substr(0, sign);
    }
    const auto l = std::find_if(p.labels->rbegin(), p.labels->rend(), [&](const source_label& x) { return x.name == t; });
    if (l == p.labels->rend()) {
        refuse(command, p.source.empty() ? "'" + std::string(t) + "' is not a value: an image has no labels"
                                         : "no label '" + std::string(t) + "' in the source");
        return false;
    }
    *v = static_cast<uint32_t>(l->value) + offset;
    return true;
}

bool debugger::parse_address(const char* command, std::string_view t, uint32_t bytes, uint32_t* a)
{
    if (!parse_value(command, t, a))
        return false;
    if (!holds(*a, bytes)) {
        refuse(command, "the address " + hex(*a) + " lies outside memory (" + std::to_string(m->size) + " bytes)");
        return false;
    }
    return true;
}

bool debugger::parse_location(const char* command, std::string_view t, uint32_t* a)
{
    if (t.empty()) {
        *a = m->pc;
    } else if (t[0] == '*') {
        if (!parse_value(command, t.substr(1), a))
            return false;
    } else if (!p.source.empty() && (std::all_of(t.begin(), t.end(), is_digit_char) || t.find(':') != std::string_view::npos)) {
        const size_t colon = t.rfind(':');
        std::string_view number = t;
        if (colon != std::string_view::npos) {
            const std::string_view file = t.substr(0, colon);
            const std::string_view path = p.path;
            const size_t slash = path.rfind('/');
            if (file != path && (slash == std::string_view::npos || file != path.substr(slash + 1))) {
                refuse(command, "the program has no file '" + std::string(file) + "'; its source is " + p.path);
                return false;
            }
            number = t.substr(colon + 1);
        }
        uint32_t line;
        if (number.empty() || !std::all_of(number.begin(), number.end(), is_digit_char) || !parse_value_number(number, &line) || line == 0) {
            refuse(command, "'" + std::string(t) + "' is not a line; expected LINE or FILE:LINE, from 1");
            return false;
        }
        // The line's first word, or that of the next line that made one.
        long best = 0;
        size_t best_word = 0;
        for (size_t w = 0; w < p.line_of_word->size(); ++w) {
            const long l = (*p.line_of_word)[w];
            if (l >= static_cast<long>(line) && (best == 0 || l < best)) {
                best = l;
                best_word = w;
            }
        }
        if (best == 0) {
            refuse(command, "no statement on line " + std::to_string(line) + " or after it");
            return false;
        }
        *a = static_cast<uint32_t>(4 * best_word);
    } else if (!parse_value(command, t, a)) {
        return false;
    }
    if (*a % 4 != 0 || *a >= m->size) {
        refuse(command, hex(*a) + " is not the address of a word of memory");
        return false;
    }
    return true;
}

bool debugger::count_of(const char* command, std::string_view t, uint64_t* n)
{
    *n = 1;
    if (t.empty())
        return true;
    uint32_t v;
    if (!std::all_of(t.begin(), t.end(), is_digit_char) || !parse_value_number(t, &v) || v == 0) {
        refuse(command, "'" + std::string(t) + "' is not a count; expected a number from 1");
        return false;
    }
    *n = v;
    return true;
}

bool debugger::registers_of(const char* command, std::string_view args, std::vector<int>* regs)
{
    for (std::string_view w; !(w = first_word(&args)).empty();) {
        const int r = parse_register(w);
        if (r < 0) {
            refuse(command, "'" + std::string(w) + "' is not a register; expected " + RegisterExpected);
            return false;
        }
        regs->push_back(r);
    }
    return true;
}
