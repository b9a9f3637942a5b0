// What shows or changes the stopped machine: registers, memory, values, the source, the
// statements and the calls.
#include <algorithm>
#include <cstdio>
#include <string>

#include "session.h"

namespace {

// Differs from RegisterExpected in ruling out $zero: set_command refuses register 0 as well as
// names that do not parse.
const char* const SetExpected = "a register other than $zero, which always reads 0 ($t0, $sp, $31, $hi, $lo, $pc)";

}  // namespace

// Adds to the list only registers not already in it, so naming one twice still shows it once. With
// no register named nothing is added and the present list is shown.
void debugger::display_command(const invocation& c)
{
    std::vector<int> regs;
    if (!registers_of("display", c.args, &regs))
        return;
    for (int r : regs)
        if (std::find(displays.begin(), displays.end(), r) == displays.end())
            displays.push_back(r);
    show_displays();
}

void debugger::undisplay_command(const invocation& c)
{
    if (no_args("undisplay", c.args))
        displays.clear();
}

// The text is refused on any inner space before parse_value sees it, so the echo on the left of
// '=' is the single value that was parsed.
void debugger::print_command(const invocation& c)
{
    const std::string_view args = c.args;
    if (args.find(' ') != std::string_view::npos) {
        refuse("print", "expected one value (a register, a label or a number)");
        return;
    }
    uint32_t v;
    if (parse_value("print", args, &v))
        fprintf(dialogue, "%.*s = %s\n", static_cast<int>(args.size()), args.data(), value_text(v).c_str());
}

void debugger::info_registers(const invocation& c)
{
    std::vector<int> regs;
    if (!registers_of("info registers", c.args, &regs))
        return;
    // No register named means all of them. The loop counts through PC, so reg_value and reg_name
    // must have an answer for each index from 0 to PC.
    if (regs.empty())
        for (int r = 0; r <= PC; ++r)
            regs.push_back(r);
    fprintf(dialogue, "%-6s %-10s %11s %10s\n", "", "hex", "signed", "unsigned");
    for (int r : regs) {
        const uint32_t v = reg_value(r);
        fprintf(dialogue, "%-6s 0x%08x %11d %10u\n", reg_name(r), v, static_cast<int32_t>(v), v);
    }
}

void debugger::info_command(const invocation&) { refuse("info", "expected 'info breakpoints' or 'info registers'"); }

// Shows n items from an address and leaves x_next just past the last one, where a repeated or bare
// x goes on. A refusal returns before x_next and x_used are written, so the earlier place is kept.
void debugger::examine(const invocation& c)
{
    const std::string_view unit = c.unit, args = c.args;
    uint64_t n = 1;
    char format = 'x';
    if (!unit.empty()) {
        // The unit is digits, then at most one letter. "12s" gives i = 2, n = 12 and format 's';
        // "i" alone keeps n = 1; "0x" is refused for its zero count and "xs" for its second
        // letter.
        size_t i = 0;
        while (i < unit.size() && is_digit_char(unit[i]))
            ++i;
        uint32_t v = 1;
        if ((i && (!parse_value_number(unit.substr(0, i), &v) || v == 0)) || unit.size() > i + 1 ||
            (i < unit.size() && unit[i] != 'x' && unit[i] != 's' && unit[i] != 'i')) {
            refuse("x", "'/" + std::string(unit) + "' is not a format; expected /N, /Nx (words), /Ns (strings) or /Ni (statements)");
            return;
        }
        n = v;
        if (i < unit.size())
            format = unit[i];
    }
    uint32_t a = x_next;
    // A repeated command ignores the address in its arguments, or it would show the same memory
    // again: x/4x repeated starts 16 bytes further on.
    const bool goes_on = c.repeated || (args.empty() && x_used);
    if (!goes_on) {
        if (args.empty()) {
            refuse("x", "expected an address, a label or a register");
            return;
        }
        if (!parse_address("x", args, 1, &a))
            return;
    }
    if (goes_on && !holds(a, format == 's' ? 1 : 4)) {
        refuse("x", "the last x ended at " + hex(a) + ", where memory (" + std::to_string(m->size) +
                        " bytes) has no more to show; give an address");
        return;
    }
    // x/s can leave x_next at any byte, so going on from there with x/i may be refused here too.
    if (format == 'i' && a % 4 != 0) {
        refuse("x", hex(a) + " is not the address of a word, which x/i needs");
        return;
    }
    for (uint64_t k = 0; k < n && a < m->size;) {
        if (format == 'x') {
            fprintf(dialogue, "%s%s:", hex(a).c_str(), place_of(a).c_str());
            // Four words to a row: a count of 6 prints a row of four and a row of two, and moves a
            // by 24.
            for (int col = 0; col < 4 && k < n && holds(a, 4); ++col, ++k, a += 4)
                fprintf(dialogue, "  0x%08x", memory_word(a));
            fputc('\n', dialogue);
            // With one to three bytes of memory left, a is still below m->size but neither a nor k
            // would advance, and the outer loop would never end.
            if (k < n && !holds(a, 4))
                break;
        } else if (format == 's') {
            fprintf(dialogue, "%s%s:  \"", hex(a).c_str(), place_of(a).c_str());
            uint32_t shown = 0;
            for (; a < m->size && m->memory[a] && shown < 200; ++a, ++shown) {
                const unsigned char ch = m->memory[a];
                if (ch == '\n')
                    fputs("\\n", dialogue);
                else if (ch == '\t')
                    fputs("\\t", dialogue);
                else if (ch == '"' || ch == '\\')
                    fprintf(dialogue, "\\%c", ch);
                else if (ch < 0x20 || ch >= 0x7f)
                    fprintf(dialogue, "\\x%02x", ch);
                else
                    fputc(ch, dialogue);
            }
            // Cut means that 200 characters were shown and the next byte is not NUL. Then a stays
            // on that byte, so the next item is the rest of the same string: one of 250 characters
            // comes out as 200 and 50.
            const bool cut = a < m->size && m->memory[a];
            fprintf(dialogue, "\"%s\n", cut ? "..." : a >= m->size ? "  (memory ends)" : "");
            if (!cut && a < m->size)
                ++a;                    // past the NUL
            ++k;
        } else {
            fprintf(dialogue, "%s %s%s  %s\n", a == m->pc ? "=>" : "  ", hex(a).c_str(), place_of(a).c_str(), statement_at(a).c_str());
            a += 4;
            ++k;
        }
    }
    x_next = a;
    x_used = true;
}

// Splits at the first '=' and checks both sides before anything is written, so a refused command
// leaves the machine as it was.
void debugger::set_command(const invocation& c)
{
    const std::string_view args = c.args;
    const size_t eq = args.find('=');
    if (eq == std::string_view::npos) {
        refuse("set", "expected $REGISTER = VALUE or *ADDRESS = VALUE");
        return;
    }
    const std::string_view to = trim(args.substr(0, eq)), what = trim(args.substr(eq + 1));
    if (to.empty() || (to[0] != '$' && to[0] != '*')) {
        refuse("set", "expected $REGISTER = VALUE or *ADDRESS = VALUE");
        return;
    }
    if (to[0] == '$') {
        const int r = parse_register(to);
        if (r < 0 || r == 0) {
            refuse("set", "'" + std::string(to) + "' is not a register to set; expected " + SetExpected);
            return;
        }
        uint32_t v;
        if (!parse_value("set", what, &v))
            return;
        if (r == PC && (v % 4 != 0 || v >= m->size)) {
            refuse("set", hex(v) + " is not the address of a word of memory");
            return;
        }
        // npc is the address that follows pc, so the two move together; otherwise the run would go
        // from the new place to the old successor.
        if (r == PC) {
            m->pc = v;
            m->npc = v + 4;
            // The stop belonged to the BREAK at the old pc. Left standing, it would have the
            // statement at the new pc skipped in its place.
            if (m->stop == BREAKPOINT)
                m->stop = STEPS_DONE;
        } else if (r == HI) {
            m->hi = v;
        } else if (r == LO) {
            m->lo = v;
        } else {
            m->r[r] = v;
        }
        // Comes after the write, so that it works from the new value.
        refresh_watches();
        fprintf(dialogue, "%s = %s\n", reg_name(r), value_text(v).c_str());
        return;
    }
    uint32_t a, v;
    if (!parse_address("set", to.substr(1), 4, &a) || !parse_value("set", what, &v))
        return;
    if (a % 4 != 0) {
        refuse("set", hex(a) + " is not the address of a word");
        return;
    }
    set_word(m, a, v);
    // A BREAK that stopped the run and is written over: the word runs as set, not skipped.
    if (m->stop == BREAKPOINT && a == m->pc)
        m->stop = STEPS_DONE;
    refresh_watches();
    fprintf(dialogue, "*%s%s = %s\n", hex(a).c_str(), place_of(a).c_str(), value_text(v).c_str());
}

void debugger::list_command(const invocation& c)
{
    const std::string_view args = c.args;
    if (p.source.empty()) {
        refuse("list", "the program is an image, which has no source lines");
        return;
    }
    long from;
    // list_next is one past the last line shown; 0 means there is no listing to go on from.
    if (c.repeated && list_next) {
        from = list_next;
    } else if (!args.empty()) {
        uint32_t a;
        long line = 0;
        // Plain digits are a line number, not an address; an address such as 0x40 goes through
        // parse_location.
        if (std::all_of(args.begin(), args.end(), is_digit_char)) {
            uint32_t v;
            if (!parse_value_number(args, &v) || v == 0) {
                refuse("list", "'" + std::string(args) + "' is not a line; expected a line from 1, a label or an address");
                return;
            }
            line = static_cast<long>(v);
        } else if (parse_location("list", args, &a)) {
            line = line_of(a);
        } else {
            return;
        }
        from = std::max(1L, line - 5);
    } else {
        from = std::max(1L, line_of(m->pc) - 5);
    }
    // Lines count from 1, so 0 matches none and an ended program gets no arrow.
    const long current = ended ? 0 : line_of(m->pc);
    const long last = std::min(from + 9, static_cast<long>(line_start.size()));
    // Reached by a line too far past the end, or by repeating after the last line was shown. In a
    // source of 30 lines, 33 still shows 28 to 30, but 40 starts at 35 and is refused.
    if (from > last) {
        refuse("list", "the source has " + std::to_string(line_start.size()) + " lines");
        return;
    }
    for (long l = from; l <= last; ++l) {
        const std::string_view text = source_line(l);
        fprintf(dialogue, "%s%4ld  %.*s\n", l == current ? "=>" : "  ", l, static_cast<int>(text.size()), text.data());
    }
    list_next = last + 1;
}

void debugger::disassemble_command(const invocation& c)
{
    uint32_t at = m->pc;
    if (!c.args.empty() && !parse_location("disassemble", c.args, &at))
        return;
    if (at % 4 != 0 || at >= m->size) {
        refuse("disassemble", hex(at) + " is not the address of a word of memory");
        return;
    }
    // Five words either side of the chosen one, clipped to memory: at 64 the rows run from 44 to
    // 84, at 8 they start from 0. The test also keeps the unsigned subtraction from wrapping.
    const uint32_t from = at >= 20 ? at - 20 : 0;
    for (uint32_t a = from; a <= at + 20 && a < m->size; a += 4) {
        // Where several labels share an address, label_at gives just the first of them.
        if (const source_label* l = label_at(a))
            fprintf(dialogue, "%s:\n", l->name.c_str());
        fprintf(dialogue, "%s %s  %08x  %s\n", a == m->pc ? "=>" : "  ", hex(a).c_str(), word_at(*m, a), statement_at(a).c_str());
    }
}

void debugger::backtrace_command(const invocation& c)
{
    if (!no_args("backtrace", c.args))
        return;
    auto row = [&](size_t n, uint32_t a) {
        fprintf(dialogue, "#%-3zu %s%s", n, hex(a).c_str(), place_of(a).c_str());
        // line_of gives 0 for an address without a source line, and the row then ends after the
        // place.
        if (const long line = line_of(a))
            fprintf(dialogue, "  %s:%ld", p.path, line);
        fputc('\n', dialogue);
    };
    row(0, m->pc);
    // The newest call is last in frames, so the walk is backwards: with three frames, i is 2, 1, 0
    // and the rows are #1, #2, #3. Each shows where the call was made, not where it went.
    for (size_t i = frames.size(); i-- > 0;)
        row(frames.size() - i, frames[i].call_site);
}
