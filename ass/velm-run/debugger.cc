// The debugger. Everything runs through step(), one word at a time, so that between two words
// the debugger can look for its breakpoints and watches and follow the calls: a word that links
// and jumps (JAL, JALR, and BGEZAL or BLTZAL when they branch) opens a frame that returns to the
// word after it (after its delay slot, with delay slots); a JR to the return address of a frame
// closes that frame and those opened inside it.
#include "debugger.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "codec.h"
#include "console.h"
#include "dis.h"
#include "line-editor.h"
#include "registers.h"
#include "state_text.h"

namespace {

// Registers 0..31, then these.
constexpr int HI = 32, LO = 33, PC = 34;

struct breakpoint {
    int      number;
    uint32_t address;
    bool     temporary;
    uint64_t hits = 0;
};

struct watchpoint {
    int      number;
    int      reg;               // -1: the word of memory at `address`
    uint32_t address;
    uint32_t value;             // as last seen
};

struct frame {
    uint32_t call_site, target, return_to;
};

// What a word does to the chain of calls.
enum control : uint8_t { PLAIN, CALL, CALL_IF_TAKEN, JUMP_REGISTER };

enum run_mode : uint8_t { STEP, NEXT, FINISH, CONTINUE };

// A program that calls and never returns would grow the chain without end: the oldest go.
constexpr size_t MaxFrames = 1 << 16;

constexpr const char* Prompt = "(velm) ";

// The dialogue goes to standard error, so that standard output stays the program's alone.
FILE* const dialogue = stderr;

bool is_digit_char(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_blind(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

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
    size_t n = 0;
    while (n < s->size() && (*s)[n] != ' ' && (*s)[n] != '\t')
        ++n;
    const std::string_view w = s->substr(0, n);
    *s = trim(s->substr(n));
    return w;
}

// A decimal number (with a sign) or a hexadecimal one after 0x, that fits 32 bits either way.
bool parse_value_number(std::string_view t, uint32_t* v)
{
    bool negative = false;
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
        negative = t[0] == '-';
        t.remove_prefix(1);
    }
    unsigned base = 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        base = 16;
        t.remove_prefix(2);
    }
    if (t.empty())
        return false;
    uint64_t n = 0;
    for (char c : t) {
        unsigned d;
        if (is_digit_char(c))
            d = static_cast<unsigned>(c - '0');
        else if (base == 16 && lower(c) >= 'a' && lower(c) <= 'f')
            d = static_cast<unsigned>(lower(c) - 'a' + 10);
        else
            return false;
        n = n * base + d;
        if (n > UINT32_MAX)
            return false;
    }
    if (negative && n > uint64_t{1} << 31)
        return false;
    *v = negative ? static_cast<uint32_t>(0 - n) : static_cast<uint32_t>(n);
    return true;
}

// $name of the register table, $0..$31, $hi, $lo, $pc; any case. -1: none.
int parse_register(std::string_view t)
{
    if (t.size() < 2 || t[0] != '$')
        return -1;
    t.remove_prefix(1);
    if (same_blind(t, "hi"))
        return HI;
    if (same_blind(t, "lo"))
        return LO;
    if (same_blind(t, "pc"))
        return PC;
    if (t.size() <= 2 && std::all_of(t.begin(), t.end(), is_digit_char)) {
        const int n = t.size() == 1 ? t[0] - '0' : (t[0] - '0') * 10 + (t[1] - '0');
        return n < 32 ? n : -1;
    }
    for (const regname& r : RegisterNames)
        if (same_blind(t, r.Name))
            return r.num;
    return -1;
}

const char* const RegisterExpected = "a register ($t0, $sp, $31, $hi, $lo, $pc)";
const char* const WatchExpected = "a register ($t0, $sp, $31, $hi, $lo)";
const char* const SetExpected = "a register other than $zero, which always reads 0 ($t0, $sp, $31, $hi, $lo, $pc)";

// A value as print shows it: signed, then hex, and unsigned where that differs.
std::string value_text(uint32_t v)
{
    char text[64];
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

    command_reader(int f, console* io) : fd(f), shared(io && console_input_fd(*io) == f ? io : nullptr), terminal(isatty(f) && isatty(2)) {}

    int byte()
    {
        if (shared)
            return read_console(shared);
        if (pos == end) {
            if (at_end)
                return -1;
            ssize_t n;
            while ((n = read(fd, buffer, sizeof buffer)) < 0 && errno == EINTR) {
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
        line->clear();
        int c;
        while ((c = byte()) != -1 && c != '\n')
            line->push_back(static_cast<char>(c));
        if (c == -1 && line->empty())
            return false;
        fprintf(dialogue, "%s%s\n", Prompt, line->c_str());
        return true;
    }
};

struct debugger {
    machine*             m;
    const debug_program& p;

    std::vector<breakpoint>   breaks;
    std::vector<watchpoint>   watches;
    int                       next_number = 1;
    std::vector<int>          displays;
    std::vector<frame>        frames;
    std::vector<source_label> places;       // the labels that name addresses of the image, by address
    target_map                label_targets;
    std::vector<size_t>       line_start;   // where each line of the source starts, line 1 first
    bool                      ended = false;
    bool                      quit = false;
    bool                      restart_failed = false;

    // What an empty line repeats, and where x and list go on.
    std::string last_command;
    uint32_t    x_next = 0;
    bool        x_used = false;
    long        list_next = 0;

    debugger(machine* mm, const debug_program& pp) : m(mm), p(pp)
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

    // ---- Names and places.

    const source_label* label_at(uint32_t a) const
    {
        const auto it = std::lower_bound(places.begin(), places.end(), a, [](const source_label& l, uint32_t v) { return static_cast<uint32_t>(l.value) < v; });
        return it != places.end() && static_cast<uint32_t>(it->value) == a ? &*it : nullptr;
    }

    // " <label+offset>" after an address of the image, from the nearest label at or before it.
    std::string place_of(uint32_t a) const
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

    long line_of(uint32_t a) const
    {
        const size_t w = a / 4;
        return a % 4 == 0 && w < p.line_of_word->size() ? (*p.line_of_word)[w] : 0;
    }

    std::string_view source_line(long line) const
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

    // The statement of the word at a (a word of memory), with the source's labels for targets.
    std::string statement_at(uint32_t a) const
    {
        const uint32_t word = word_at(*m, a);
        if (word == 0)
            return "NOP";
        const unsigned char bytes[4] = {static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
                                        static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
        char text[MaxStatement];
        const size_t n = write_statements(bytes, 4, a, label_targets, dis_options{}, text).length;
        std::string_view s(text, n);
        const size_t tab = s.rfind("\n\t");                 // after a label line of its own
        s = s.substr(tab == std::string_view::npos ? 1 : tab + 2);
        if (!s.empty() && s.back() == '\n')
            s.remove_suffix(1);
        // The disassembler's labels are L and the address in 8 hex digits: the source's names instead.
        std::string out;
        for (size_t i = 0; i < s.size(); ++i) {
            uint32_t to;
            if (s[i] == 'L' && i + 9 <= s.size() && (i == 0 || s[i - 1] == ' ' || s[i - 1] == ',') &&
                parse_value_number("0x" + std::string(s.substr(i + 1, 8)), &to)) {
                if (const source_label* l = label_at(to)) {
                    out += l->name;
                    i += 8;
                    continue;
                }
            }
            out += s[i];
        }
        return out;
    }

    uint32_t reg_value(int r) const { return r == HI ? m->hi : r == LO ? m->lo : r == PC ? m->pc : m->r[r]; }
    const char* reg_name(int r) const { return r == HI ? "$hi" : r == LO ? "$lo" : r == PC ? "$pc" : register_name(static_cast<unsigned>(r)); }

    bool holds(uint32_t a, uint32_t bytes) const { return a < m->size && bytes <= m->size - a; }

    uint32_t memory_word(uint32_t a) const
    {
        return uint32_t{m->memory[a]} << 24 | uint32_t{m->memory[a + 1]} << 16 | uint32_t{m->memory[a + 2]} << 8 | m->memory[a + 3];
    }

    // A one-line message for a command that cannot do what it was asked.
    void refuse(const char* command, const std::string& text) { fprintf(dialogue, "%s: %s\n", command, text.c_str()); }

    // A value: a register, a label, or a number.
    bool parse_value(const char* command, std::string_view t, uint32_t* v)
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

    // An address of memory where `bytes` bytes fit.
    bool parse_address(const char* command, std::string_view t, uint32_t bytes, uint32_t* a)
    {
        if (!parse_value(command, t, a))
            return false;
        if (!holds(*a, bytes)) {
            refuse(command, "the address " + hex(*a) + " lies outside memory (" + std::to_string(m->size) + " bytes)");
            return false;
        }
        return true;
    }

    // A place to stop: a label, FILE:LINE or LINE of a source, an address (0x..., or *N, or a
    // number with an image); the current word when none is given.
    bool parse_location(const char* command, std::string_view t, uint32_t* a)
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

    // ---- What the machine shows.

    void show_location()
    {
        const uint32_t a = m->pc;
        if (a % 4 != 0 || a >= m->size) {
            fprintf(dialogue, "%s\n", hex(a).c_str());
            return;
        }
        fprintf(dialogue, "%s%s  %s\n", hex(a).c_str(), place_of(a).c_str(), statement_at(a).c_str());
        if (const long line = line_of(a))
            fprintf(dialogue, "%s:%ld: %.*s\n", p.path, line, static_cast<int>(source_line(line).size()), source_line(line).data());
    }

    void show_displays()
    {
        for (int r : displays)
            fprintf(dialogue, "%s = %s\n", reg_name(r), value_text(reg_value(r)).c_str());
    }

    // The end of a run of steps: why it stopped, where, and the displays.
    void show_stop(const std::string& why)
    {
        // On a terminal, the program's output and the dialogue share the screen: a line of the
        // dialogue starts on a line of its own.
        const console& io = *m->io;
        const bool open_line = io.out_used && io.out[io.out_used - 1] != '\n' && isatty(2) && isatty(console_output_fd(io));
        flush_console(m->io);
        if (open_line)
            fputc('\n', dialogue);
        if (!why.empty())
            fprintf(dialogue, "%s\n", why.c_str());
        if (!ended) {
            show_location();
            show_displays();
        }
    }

    // ---- Running.

    control control_at(uint32_t a) const
    {
        if (a % 4 != 0 || a >= m->size)
            return PLAIN;
        const int row = decode_row(word_at(*m, a));
        if (row < 0)
            return PLAIN;
        switch (TheInstructionSet[row].Form.flow) {
        case CALLS:          return CALL;
        case CALLS_IF_TAKEN: return CALL_IF_TAKEN;
        case RETURNS:        return JUMP_REGISTER;
        default:             return PLAIN;
        }
    }

    void follow(control c, uint32_t pc)
    {
        const uint32_t target = m->delay_slots ? m->npc : m->pc;
        if (c == CALL || (c == CALL_IF_TAKEN && m->effect.branch_taken)) {
            if (frames.size() >= MaxFrames)
                frames.erase(frames.begin(), frames.begin() + MaxFrames / 16);
            frames.push_back({pc, target, pc + (m->delay_slots ? 8u : 4u)});
        } else if (c == JUMP_REGISTER) {
            for (size_t i = frames.size(); i-- > 0;)
                if (frames[i].return_to == target) {
                    frames.resize(i);
                    break;
                }
        }
    }

    // The watches whose value changed, said with the old and the new; false when none did.
    bool watches_changed(std::string* why)
    {
        bool changed = false;
        for (watchpoint& w : watches) {
            const uint32_t now = w.reg >= 0 ? reg_value(w.reg) : memory_word(w.address);
            if (now == w.value)
                continue;
            if (changed)
                *why += '\n';
            *why += "watch " + std::to_string(w.number) + ": " + watched(w) + " changed from " + value_text(w.value) + " to " + value_text(now);
            w.value = now;
            changed = true;
        }
        return changed;
    }

    std::string watched(const watchpoint& w) const
    {
        return w.reg >= 0 ? std::string(reg_name(w.reg)) : "*" + hex(w.address) + place_of(w.address);
    }

    void refresh_watches()
    {
        for (watchpoint& w : watches)
            w.value = w.reg >= 0 ? reg_value(w.reg) : memory_word(w.address);
    }

    // Runs until the mode is done, a breakpoint, a watch, a BREAK word or the end of the program.
    // The word at pc runs first even when a breakpoint stands on it, unless from_start.
    void go(run_mode mode, uint64_t count, bool from_start = false)
    {
        if (ended) {
            fprintf(dialogue, "the program has ended; 'run' starts it again\n");
            return;
        }
        size_t depth = frames.size();
        uint32_t finish_to = 0;
        if (mode == FINISH) {
            if (frames.empty()) {
                refuse("finish", "no call to finish: no call seen that has not returned");
                return;
            }
            finish_to = frames.back().return_to;
            depth = frames.size() - 1;
        }
        fflush(dialogue);
        std::string why;
        bool first = !from_start;
        uint64_t done = 0;
        bool over = false;                  // next: inside a call that it runs through
        size_t over_depth = 0;
        uint32_t over_to = 0;
        for (;; first = false) {
            if (!first) {
                const auto b = std::find_if(breaks.begin(), breaks.end(), [&](const breakpoint& x) { return x.address == m->pc; });
                if (b != breaks.end()) {
                    ++b->hits;
                    why = (b->temporary ? "temporary breakpoint " : "breakpoint ") + std::to_string(b->number) + ", " + hex(m->pc) + place_of(m->pc);
                    if (b->temporary)
                        breaks.erase(b);
                    break;
                }
            }
            if (m->steps >= p.max_steps) {
                ended = true;
                why = "the step limit of " + std::to_string(p.max_steps) + " was reached at " + hex(m->pc);
                break;
            }
            const uint32_t pc = m->pc;
            const control c = control_at(pc);
            const size_t frames_before = frames.size();
            if (m->stop == BREAKPOINT)
                skip_word(m);               // the BREAK that stopped the last run
            else
                step(m);
            if (m->stop == BREAKPOINT) {
                why = "BREAK at " + hex(m->pc) + place_of(m->pc);
                break;
            }
            if (m->stop == EXITED) {
                ended = true;
                why = "the program exited with status " + std::to_string(m->status);
                break;
            }
            if (m->stop == RETURNED) {
                ended = true;
                why = "the program returned";
                break;
            }
            if (m->stop != STEPS_DONE) {
                ended = true;
                why = "the program stopped: " + fault_text(*m, p.path, *p.line_of_word,
                                                                  {.data_word = p.data_word, .image_end = static_cast<uint32_t>(p.image.size())});
                break;
            }
            follow(c, pc);
            if (watches_changed(&why))
                break;
            if (mode == NEXT && !over && frames.size() > frames_before) {
                over = true;
                over_depth = frames_before;
                over_to = frames.back().return_to;
            }
            if (over && frames.size() <= over_depth && (m->pc == over_to || frames.size() < over_depth))
                over = false;
            if ((mode == STEP || mode == NEXT) && !over && ++done == count)
                break;
            if (mode == FINISH && frames.size() <= depth && (m->pc == finish_to || frames.size() < depth)) {
                why = "returned to " + hex(m->pc) + place_of(m->pc) + "; $v0 = " + value_text(m->r[2]);
                break;
            }
        }
        show_stop(why);
    }

    void restart()
    {
        flush_console(m->io);
        if (!load_machine(m, p.memory, reinterpret_cast<const unsigned char*>(p.image.data()), p.image.size())) {
            restart_failed = quit = true;
            return;
        }
        m->pc = p.entry;
        m->npc = p.entry + 4;
        frames.clear();
        ended = false;
        refresh_watches();
        fprintf(dialogue, "the program starts again at %s%s\n", hex(m->pc).c_str(), place_of(m->pc).c_str());
        go(CONTINUE, 0, true);
    }

    // ---- The commands.

    bool count_of(const char* command, std::string_view t, uint64_t* n)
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

    void add_break(std::string_view args, bool temporary)
    {
        const char* command = temporary ? "tbreak" : "break";
        uint32_t a;
        if (!parse_location(command, args, &a))
            return;
        breaks.push_back({next_number++, a, temporary});
        fprintf(dialogue, "%sbreakpoint %d at %s%s", temporary ? "temporary " : "", breaks.back().number, hex(a).c_str(), place_of(a).c_str());
        if (const long line = line_of(a))
            fprintf(dialogue, ": %s:%ld", p.path, line);
        fputc('\n', dialogue);
    }

    void remove(std::string_view args)
    {
        if (args.empty()) {
            breaks.clear();
            watches.clear();
            fprintf(dialogue, "deleted every breakpoint and watch\n");
            return;
        }
        uint32_t n;
        if (!std::all_of(args.begin(), args.end(), is_digit_char) || !parse_value_number(args, &n)) {
            refuse("delete", "'" + std::string(args) + "' is not a number; expected the number of a breakpoint or watch");
            return;
        }
        const auto b = std::find_if(breaks.begin(), breaks.end(), [&](const breakpoint& x) { return x.number == static_cast<int>(n); });
        const auto w = std::find_if(watches.begin(), watches.end(), [&](const watchpoint& x) { return x.number == static_cast<int>(n); });
        if (b != breaks.end())
            breaks.erase(b);
        else if (w != watches.end())
            watches.erase(w);
        else
            refuse("delete", "no breakpoint or watch " + std::to_string(n) + " ('info breakpoints' lists them)");
    }

    void list_breaks()
    {
        if (breaks.empty() && watches.empty()) {
            fprintf(dialogue, "no breakpoints or watches\n");
            return;
        }
        // In the order they were made.
        size_t b = 0, w = 0;
        while (b < breaks.size() || w < watches.size()) {
            if (w == watches.size() || (b < breaks.size() && breaks[b].number < watches[w].number)) {
                const breakpoint& x = breaks[b++];
                fprintf(dialogue, "%-3d %-10s %s%s", x.number, x.temporary ? "tbreak" : "break", hex(x.address).c_str(), place_of(x.address).c_str());
                if (const long line = line_of(x.address))
                    fprintf(dialogue, " %s:%ld", p.path, line);
                if (x.hits)
                    fprintf(dialogue, ", hit %llu time%s", static_cast<unsigned long long>(x.hits), x.hits == 1 ? "" : "s");
                fputc('\n', dialogue);
            } else {
                const watchpoint& x = watches[w++];
                fprintf(dialogue, "%-3d %-10s %s = %s\n", x.number, "watch", watched(x).c_str(), value_text(x.value).c_str());
            }
        }
    }

    void add_watch(std::string_view args)
    {
        watchpoint w = {next_number, -1, 0, 0};
        if (args.empty()) {
            refuse("watch", "expected a register or an address");
            return;
        }
        if (args[0] == '$') {
            w.reg = parse_register(args);
            if (w.reg < 0 || w.reg == PC) {
                refuse("watch", "'" + std::string(args) + "' is not a register to watch; expected " + WatchExpected + " or an address");
                return;
            }
        } else if (!parse_address("watch", args, 4, &w.address)) {
            return;
        }
        ++next_number;
        watches.push_back(w);
        refresh_watches();
        fprintf(dialogue, "watch %d: %s = %s\n", w.number, watched(watches.back()).c_str(), value_text(watches.back().value).c_str());
    }

    bool registers_of(const char* command, std::string_view args, std::vector<int>* regs)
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

    void info_registers(std::string_view args)
    {
        std::vector<int> regs;
        if (!registers_of("info registers", args, &regs))
            return;
        if (regs.empty())
            for (int r = 0; r <= PC; ++r)
                regs.push_back(r);
        fprintf(dialogue, "%-6s %-10s %11s %10s\n", "", "hex", "signed", "unsigned");
        for (int r : regs) {
            const uint32_t v = reg_value(r);
            fprintf(dialogue, "%-6s 0x%08x %11d %10u\n", reg_name(r), v, static_cast<int32_t>(v), v);
        }
    }

    void examine(std::string_view unit, std::string_view args, bool repeated)
    {
        uint64_t n = 1;
        char format = 'x';
        if (!unit.empty()) {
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
        if (!repeated && !(args.empty() && x_used)) {
            if (args.empty()) {
                refuse("x", "expected an address, a label or a register");
                return;
            }
            if (!parse_address("x", args, 1, &a))
                return;
        }
        if (format == 'i' && a % 4 != 0) {
            refuse("x", hex(a) + " is not the address of a word, which x/i needs");
            return;
        }
        for (uint64_t k = 0; k < n && a < m->size;) {
            if (format == 'x') {
                fprintf(dialogue, "%s%s:", hex(a).c_str(), place_of(a).c_str());
                for (int col = 0; col < 4 && k < n && holds(a, 4); ++col, ++k, a += 4)
                    fprintf(dialogue, "  0x%08x", memory_word(a));
                fputc('\n', dialogue);
                if (k < n && !holds(a, 4))
                    break;
            } else if (format == 's') {
                fprintf(dialogue, "%s%s:  \"", hex(a).c_str(), place_of(a).c_str());
                uint32_t shown = 0;
                for (; a < m->size && m->memory[a] && shown < 200; ++a, ++shown) {
                    const unsigned char c = m->memory[a];
                    if (c == '\n')
                        fputs("\\n", dialogue);
                    else if (c == '\t')
                        fputs("\\t", dialogue);
                    else if (c == '"' || c == '\\')
                        fprintf(dialogue, "\\%c", c);
                    else if (c < 0x20 || c >= 0x7f)
                        fprintf(dialogue, "\\x%02x", c);
                    else
                        fputc(c, dialogue);
                }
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

    void print(std::string_view args)
    {
        if (args.find(' ') != std::string_view::npos) {
            refuse("print", "expected one value (a register, a label or a number)");
            return;
        }
        uint32_t v;
        if (parse_value("print", args, &v))
            fprintf(dialogue, "%.*s = %s\n", static_cast<int>(args.size()), args.data(), value_text(v).c_str());
    }

    void set(std::string_view args)
    {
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
            if (r == PC) {
                m->pc = v;
                m->npc = v + 4;
                if (m->stop == BREAKPOINT)
                    m->stop = STEPS_DONE;
            } else if (r == HI) {
                m->hi = v;
            } else if (r == LO) {
                m->lo = v;
            } else {
                m->r[r] = v;
            }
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
        refresh_watches();
        fprintf(dialogue, "*%s%s = %s\n", hex(a).c_str(), place_of(a).c_str(), value_text(v).c_str());
    }

    void list(std::string_view args, bool repeated)
    {
        if (p.source.empty()) {
            refuse("list", "the program is an image, which has no source lines");
            return;
        }
        long from;
        if (repeated && list_next) {
            from = list_next;
        } else if (!args.empty()) {
            uint32_t a;
            long line = 0;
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
        const long current = ended ? 0 : line_of(m->pc);
        const long last = std::min(from + 9, static_cast<long>(line_start.size()));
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

    void disassemble(std::string_view args)
    {
        uint32_t at = m->pc;
        if (!args.empty() && !parse_location("disassemble", args, &at))
            return;
        if (at % 4 != 0 || at >= m->size) {
            refuse("disassemble", hex(at) + " is not the address of a word of memory");
            return;
        }
        const uint32_t from = at >= 20 ? at - 20 : 0;
        for (uint32_t a = from; a <= at + 20 && a < m->size; a += 4) {
            if (const source_label* l = label_at(a))
                fprintf(dialogue, "%s:\n", l->name.c_str());
            fprintf(dialogue, "%s %s  %08x  %s\n", a == m->pc ? "=>" : "  ", hex(a).c_str(), word_at(*m, a), statement_at(a).c_str());
        }
    }

    void backtrace()
    {
        auto row = [&](size_t n, uint32_t a) {
            fprintf(dialogue, "#%-3zu %s%s", n, hex(a).c_str(), place_of(a).c_str());
            if (const long line = line_of(a))
                fprintf(dialogue, "  %s:%ld", p.path, line);
            fputc('\n', dialogue);
        };
        row(0, m->pc);
        for (size_t i = frames.size(); i-- > 0;)
            row(frames.size() - i, frames[i].call_site);
    }

    void help()
    {
        fputs("step [N], s        run N words (1), into calls\n"
              "next [N], n        run N words (1), each call to its return\n"
              "finish             run until the current call returns\n"
              "continue, c        run until a breakpoint, a watch or the end\n"
              "run                start again from the beginning, breakpoints kept\n"
              "break LOCATION, b  stop there: a label, FILE:LINE, LINE, or an address (0x..., *N)\n"
              "tbreak LOCATION    stop there once\n"
              "delete [N]         delete breakpoint or watch N, or all of them\n"
              "info breakpoints   list the breakpoints and watches (i b)\n"
              "watch REGISTER|ADDRESS  stop when the register or the word changes\n"
              "display REGISTER...     show registers at each stop; undisplay: no more\n"
              "print VALUE, p     a register, a label or a number\n"
              "info registers [REGISTER...]  the registers, HI, LO and PC (i r)\n"
              "x/NF ADDRESS       N words (F = x), strings (s) or statements (i) of memory\n"
              "set $REG = VALUE, set *ADDRESS = VALUE\n"
              "list [LOCATION]    the source around the current line\n"
              "disassemble [LOCATION]  the statements around the current word\n"
              "backtrace, bt      the calls that have not returned\n"
              "quit, q            end the debugger (and the run)\n"
              "An empty line repeats the last command that ran or showed something; x and list go on.\n",
              dialogue);
    }

    // Runs one command line; an empty one repeats the last that may be repeated.
    void command(std::string_view line)
    {
        bool repeated = false;
        if (trim(line).empty()) {
            if (last_command.empty())
                return;
            line = last_command;
            repeated = true;
        }
        std::string_view args = line;
        std::string_view word = first_word(&args);
        std::string_view unit;
        if (word.size() > 1 && word[0] == 'x' && word[1] == '/') {
            unit = word.substr(2);
            word = "x";
        }
        const std::string keep(line);
        auto repeat = [&] { last_command = keep; };
        auto no_args = [&](const char* command) {
            if (!args.empty())
                refuse(command, "expected nothing after it, not '" + std::string(args) + "'");
            return args.empty();
        };
        uint64_t n;
        if (word == "step" || word == "s" || word == "next" || word == "n") {
            const bool is_step = word[0] == 's';
            if (count_of(is_step ? "step" : "next", args, &n)) {
                repeat();
                go(is_step ? STEP : NEXT, n);
            }
        } else if (word == "finish") {
            if (no_args("finish")) {
                repeat();
                go(FINISH, 0);
            }
        } else if (word == "continue" || word == "c") {
            if (no_args("continue")) {
                repeat();
                go(CONTINUE, 0);
            }
        } else if (word == "run" || word == "r") {
            if (no_args("run"))
                restart();
        } else if (word == "quit" || word == "q") {
            if (no_args("quit"))
                quit = true;
        } else if (word == "break" || word == "b" || word == "tbreak") {
            add_break(args, word == "tbreak");
        } else if (word == "delete" || word == "d") {
            remove(args);
        } else if (word == "info" || word == "i") {
            const std::string_view what = first_word(&args);
            if (what == "breakpoints" || what == "b" || what == "break" || what == "watchpoints") {
                if (no_args("info breakpoints")) {
                    repeat();
                    list_breaks();
                }
            } else if (what == "registers" || what == "r" || what == "reg") {
                repeat();
                info_registers(args);
            } else {
                refuse("info", "expected 'info breakpoints' or 'info registers'");
            }
        } else if (word == "watch") {
            add_watch(args);
        } else if (word == "display") {
            std::vector<int> regs;
            if (registers_of("display", args, &regs)) {
                for (int r : regs)
                    if (std::find(displays.begin(), displays.end(), r) == displays.end())
                        displays.push_back(r);
                show_displays();
            }
        } else if (word == "undisplay") {
            if (no_args("undisplay"))
                displays.clear();
        } else if (word == "print" || word == "p") {
            repeat();
            print(args);
        } else if (word == "x") {
            repeat();
            examine(unit, args, repeated);
        } else if (word == "set") {
            set(args);
        } else if (word == "list" || word == "l") {
            repeat();
            list(args, repeated);
        } else if (word == "disassemble") {
            repeat();
            disassemble(args);
        } else if (word == "backtrace" || word == "bt") {
            if (no_args("backtrace")) {
                repeat();
                backtrace();
            }
        } else if (word == "help" || word == "h") {
            help();
        } else {
            fprintf(dialogue, "unknown command '%.*s'; 'help' lists the commands\n", static_cast<int>(word.size()), word.data());
        }
    }
};

}  // namespace

debug_end debug(machine* m, const debug_program& p, int commands_fd)
{
    debugger d(m, p);
    command_reader in(commands_fd, m->io);
    fprintf(dialogue, "velm-run: debugging %s; 'help' lists the commands\n", p.path);
    d.show_location();
    std::string line;
    while (!d.quit && in.next(&line))
        d.command(line);
    fflush(dialogue);
    flush_console(m->io);
    if (d.restart_failed)
        return RESTART_FAILED;
    return d.ended ? PROGRAM_ENDED : QUIT_WHILE_STOPPED;
}
