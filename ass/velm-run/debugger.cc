// The debugger's session: the program's names and places, the reader of the commands, and the
// dialogue. The commands, the stops and the examining live in files of their own (session.h).
#include "debugger.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <poll.h>
#include <unistd.h>

#include "console.h"
#include "interrupt.h"
#include "line-editor.h"
#include "operands.h"
#include "registers.h"
#include "session.h"
#include "state_text.h"
#include "streams.h"
#include "text.h"

namespace {

constexpr const char* Prompt = "(velm) ";

}  // namespace

bool is_digit_char(char c) { return c >= '0' && c <= '9'; }

// The result is a view into the same characters, so it lives no longer than the string behind s. A
// carriage return is dropped at the back alone, which lets command lines that end in CR LF work.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The first word of s, and s after it.
std::string_view first_word(std::string_view* s)
{
    *s = trim(*s);
    // An empty or blank s gives n = 0 and so an empty word. registers_of() relies on that to end
    // its loop.
    size_t n = 0;
    while (n < s->size() && (*s)[n] != ' ' && (*s)[n] != '\t')
        ++n;
    const std::string_view w = s->substr(0, n);
    *s = trim(s->substr(n));
    return w;
}

bool parse_value_number(std::string_view t, uint32_t* v)
{
    char text[64];
    if (t.empty() || t.size() >= sizeof text || t[0] == ' ' || t[0] == '\t')
        return false;
    memcpy(text, t.data(), t.size());
    text[t.size()] = '\0';
    int32_t n;
    bool wide;
    const char* end = scan_number(text, &n, &wide);
    // A negative number that wrapped past -2^31 comes out positive.
    if (!end || *end || wide || (t[0] == '-' && n > 0))
        return false;
    *v = static_cast<uint32_t>(n);
    return true;
}

int parse_register(std::string_view t)
{
    if (t.size() < 2 || t[0] != '$')
        return -1;
    const std::string_view name = t.substr(1);
    for (const auto& [text, r] : {std::pair{"hi", HI}, {"lo", LO}, {"pc", PC}})
        if (name.size() == 2 && to_upper(name[0]) == to_upper(text[0]) && to_upper(name[1]) == to_upper(text[1]))
            return r;
    // $0..$31: the machine's numbers, past the source's $0..$15.
    if (std::all_of(name.begin(), name.end(), is_digit_char)) {
        const int n = name.size() == 1 ? name[0] - '0' : name.size() == 2 ? (name[0] - '0') * 10 + (name[1] - '0') : 32;
        return n < 32 ? n : -1;
    }
    char text[16];
    if (name.size() >= sizeof text)
        return -1;
    memcpy(text, name.data(), name.size());
    text[name.size()] = '\0';
    int32_t n;
    const char* end = register_at(text, &n);
    return end && !*end ? n : -1;
}

const char* const RegisterExpected = "a register ($t0, $sp, $31, $hi, $lo, $pc)";

// A value as print shows it: signed, then hex, and unsigned where that differs.
std::string value_text(uint32_t v)
{
    char text[64];
    // Below 2^31 the signed and unsigned readings agree, so one is enough. 0xfffffff0 shows as -16
    // (0xfffffff0, 4294967280 unsigned).
    if (v < 0x80000000u)
        snprintf(text, sizeof text, "%d (0x%08x)", static_cast<int32_t>(v), v);
    else
        snprintf(text, sizeof text, "%d (0x%08x, %u unsigned)", static_cast<int32_t>(v), v, v);
    return text;
}

std::string hex(uint32_t v)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// ---- The session and the program's names and places.

debugger::debugger(machine* mm, const debug_program& pp) : m(mm), p(pp)
{
    for (const source_label& l : *p.labels)
        if (!l.constant && l.value >= 0 && static_cast<uint64_t>(l.value) <= p.image.size())
            places.push_back(l);
    std::stable_sort(places.begin(), places.end(), [](const source_label& a, const source_label& b) { return a.value < b.value; });
    // The words that labels name, for the disassembler to write targets there as labels.
    if (label_targets.reset(p.image.size()))
        for (const source_label& l : places) {
            const uint64_t w = static_cast<uint64_t>(l.value) / 4;
            if (l.value % 4 == 0 && w < label_targets.words)
                label_targets.bits[w / 64] |= uint64_t{1} << (w % 64);
        }
    for (size_t i = 0; i < p.source.size();) {
        line_start.push_back(i);
        const size_t nl = p.source.find('\n', i);
        i = nl == std::string_view::npos ? p.source.size() : nl + 1;
    }
}

const source_label* debugger::label_at(uint32_t a) const
{
    const auto it = std::lower_bound(places.begin(), places.end(), a, [](const source_label& l, uint32_t v) { return static_cast<uint32_t>(l.value) < v; });
    return it != places.end() && static_cast<uint32_t>(it->value) == a ? &*it : nullptr;
}

std::string debugger::place_of(uint32_t a) const
{
    if (a >= p.image.size())
        return "";
    const auto it = std::upper_bound(places.begin(), places.end(), a, [](uint32_t v, const source_label& l) { return v < static_cast<uint32_t>(l.value); });
    if (it == places.begin())
        return "";
    const source_label& l = *(it - 1);
    const uint32_t offset = a - static_cast<uint32_t>(l.value);
    return " <" + l.name + (offset ? "+" + std::to_string(offset) : "") + ">";
}

long debugger::line_of(uint32_t a) const
{
    const size_t w = a / 4;
    return a % 4 == 0 && w < p.line_of_word->size() ? (*p.line_of_word)[w] : 0;
}

std::string_view debugger::source_line(long line) const
{
    if (line < 1 || static_cast<size_t>(line) > line_start.size())
        return {};
    const size_t from = line_start[static_cast<size_t>(line) - 1];
    size_t to = p.source.find('\n', from);
    if (to == std::string_view::npos)
        to = p.source.size();
    if (to > from && p.source[to - 1] == '\r')
        --to;
    return p.source.substr(from, to - from);
}

std::string debugger::statement_at(uint32_t a) const
{
    const uint32_t word = word_at(*m, a);
    if (word == 0)
        return "NOP";
    const unsigned char bytes[4] = {static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
                                    static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
    // The disassembler names targets with the source's labels.
    dis_options named;
    named.names = {.context = this, .name = [](const void* context, uint64_t to) -> std::string_view {
                       const source_label* l = static_cast<const debugger*>(context)->label_at(static_cast<uint32_t>(to));
                       return l ? std::string_view(l->name) : std::string_view();
                   },
                   .longest = LineMax};
    char text[MaxStatement + 2 * LineMax];
    const size_t n = write_statements(bytes, 4, a, label_targets, named, text).length;
    std::string_view s(text, n);
    const size_t tab = s.rfind("\n\t");                 // after a label line of its own
    s = s.substr(tab == std::string_view::npos ? 1 : tab + 2);
    if (!s.empty() && s.back() == '\n')
        s.remove_suffix(1);
    return std::string(s);
}

uint32_t debugger::reg_value(int r) const { return r == HI ? m->hi : r == LO ? m->lo : r == PC ? m->pc : m->r[r]; }
const char* debugger::reg_name(int r) const { return r == HI ? "$hi" : r == LO ? "$lo" : r == PC ? "$pc" : register_name(static_cast<unsigned>(r)); }

uint32_t debugger::memory_word(uint32_t a) const
{
    return word_at(*m, a);
}

namespace {

// Where commands come from: the console's input, shared with the program, or a file of their own;
// with the line editor where that is a terminal and the dialogue goes to one.
struct command_reader {
    int          fd;
    console*     shared;        // the console, when fd is its input
    bool         terminal;
    line_history history;
    char         buffer[4096];
    size_t       pos = 0, end = 0;
    bool         at_end = false;
    bool         dropped = false;      // Ctrl-C while a line is read drops it

    command_reader(int f, console* io) : fd(f), shared(io && console_input_fd(*io) == f ? io : nullptr), terminal(isatty(f) && isatty(2)) {}

    // A Ctrl-C came while the line was read: the line is dropped, as a prompt's is.
    bool take_interrupt()
    {
        if (shared && shared->interrupted) {
            shared->interrupted = false;
            dropped = true;
        }
        if (interrupted()) {
            clear_interrupt();
            dropped = true;
        }
        return dropped;
    }

    int byte()
    {
        if (shared)
            return read_console(shared);
        if (pos == end) {
            if (at_end)
                return -1;
            ssize_t n;
            for (;;) {
                pollfd w[2] = {{.fd = fd, .events = POLLIN, .revents = 0}, {.fd = interrupt_fd(), .events = POLLIN, .revents = 0}};
                if (interrupt_fd() >= 0 && poll(w, 2, -1) < 0 && errno != EINTR)
                    w[0].revents = POLLIN;      // read, and see
                if (take_interrupt())
                    return -1;
                if (!w[0].revents && interrupt_fd() >= 0)
                    continue;
                if ((n = read(fd, buffer, sizeof buffer)) >= 0 || errno != EINTR)
                    break;
            }
            if (n <= 0) {
                at_end = true;
                return -1;
            }
            pos = 0;
            end = static_cast<size_t>(n);
        }
        return static_cast<unsigned char>(buffer[pos++]);
    }

    // The next line; false at the end of the commands. A line that came from no terminal is
    // shown after the prompt, so that the dialogue reads as it would have on one.
    bool next(std::string* line)
    {
        const bool buffered = shared && shared->in_pos < shared->in_end;
        if (terminal && !buffered) {
            fflush(dialogue);
            return edit_line(fd, 2, Prompt, &history, line) == EDITED;
        }
        int c;
        for (;;) {
            line->clear();
            dropped = false;
            while ((c = byte()) != -1 && c != '\n')
                line->push_back(static_cast<char>(c));
            if (c != -1 || !take_interrupt())
                break;
            fprintf(dialogue, "%s\n", Prompt);   // the line dropped; a new prompt
        }
        if (c == -1 && line->empty())
            return false;
        fprintf(dialogue, "%s%s\n", Prompt, line->c_str());
        return true;
    }
};

}  // namespace

// Expects a machine that is already loaded, with pc on the first word to run. The program does not
// run until a command asks for it.
debug_end debug(machine* m, const debug_program& p, int commands_fd)
{
    debugger d(m, p);
    command_reader in(commands_fd, m->io);
    fprintf(dialogue, "velm-run: debugging %s; 'help' lists the commands\n", p.path);
    d.show_location();
    std::string line;
    // quit is tested first, so no further line is read after it; on a shared input that line may
    // belong to someone else. The end of the commands closes the session just as quit does.
    while (!d.quit && in.next(&line))
        d.command(line);
    fflush(dialogue);
    flush_console(m->io);
    // Comes before the test of ended, which a failed restart leaves at its value from the run
    // before.
    if (d.restart_failed)
        return RESTART_FAILED;
    return d.ended ? PROGRAM_ENDED : QUIT_WHILE_STOPPED;
}
