// velm-run: runs a program image, or a source it assembles first, on the reference machine.
// Standard input and output are the program's console; velm-run's own messages, the trace (by
// default) and the statistics go to standard error. The exit status tells an exit of the program
// (its own status) from the step limit (124), velm-run's own failures (125) and a fault of the
// program (128 and the signal a native process would get).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "codec.h"
#include "console.h"
#include "debugger.h"
#include "interrupt.h"
#include "files.h"
#include "json.h"
#include "load.h"
#include "machine.h"
#include "numbers.h"
#include "options.h"
#include "state_text.h"
#include "streams.h"
#include "tool.h"
#include "warning-options.h"

// Turns the command line into settings, loads the program (assembling a source first) and drives
// one machine in one of three ways: under the debugger, step by step when a trace or statistics
// are wanted, or with a single call to run. The step loop saves pc and the registers before each
// step, because the trace finds what changed by comparing them with the machine afterwards. All
// three ways leave their outcome in the machine, from which the exit status, the closing message,
// the statistics and the JSON report are then worked out. Dump ranges and the entry are checked
// only once the memory size is final, and pc and npc are set after the machine is loaded.
const char* const ToolName = "velm-run";

namespace {

enum option_id { SOURCE = 1, MAX_STEPS, MAX_OUTPUT, MEMORY, ENTRY, DELAY_SLOTS, TRACE, STATS, REPORT, DUMP_MEMORY, DEBUG, DEBUG_COMMANDS };

constexpr option OwnOptions[] = {
    {.id = SOURCE,         .name = "--source",                                             .help = "PROGRAM is a source, whatever its name"},
    {.id = MAX_STEPS,      .name = "--max-steps",      .takes = VALUE,          .value = "N",              .help = "stop after N instructions (status 124)"},
    {.id = MAX_OUTPUT,     .name = "--max-output",     .takes = VALUE,          .value = "N",              .help = "stop when the program would write more than N bytes (status 124)"},
    {.id = MEMORY,         .name = "--memory",         .takes = VALUE,          .value = "SIZE",           .help = "memory of SIZE bytes (K and M suffixes; default 16M)"},
    {.id = ENTRY,          .name = "--entry",          .takes = VALUE,          .value = "ADDRESS|LABEL",  .help = "start there instead of address 0 (a label of a source)"},
    {.id = DELAY_SLOTS,    .name = "--delay-slots",                                        .help = "run the word after each branch and jump before control moves"},
    {.id = TRACE,          .name = "--trace",          .takes = OPTIONAL_VALUE, .value = "[=FILE]",        .help = "every instruction and what it changed, to FILE or standard error"},
    {.id = STATS,          .name = "--stats",                                              .help = "instructions by mnemonic, branches taken, loads and stores"},
    {.id = REPORT,         .name = "--report",         .takes = VALUE,          .value = "=FILE",          .help = "a JSON report at the end: why it ended, steps, registers"},
    {.id = DUMP_MEMORY,    .name = "--dump-memory",    .takes = VALUE,          .value = "START:LENGTH",   .help = "add these bytes of memory to the report (START may be LABEL or\nLABEL+OFFSET)"},
    {.id = DEBUG,          .name = "--debug",                                              .help = "run under the debugger, its prompt on standard input"},
    {.id = DEBUG_COMMANDS, .name = "--debug-commands", .takes = VALUE,          .value = "FILE",           .help = "run under the debugger, its commands read from FILE"},
};
// A source's warnings as velm-list chooses them.
constexpr auto Options = join_options(OwnOptions, WarningOptions, HelpAndVersion);

}  // namespace

void print_usage(FILE* to)
{
    fputs("Usage: velm-run [OPTIONS] PROGRAM\n"
          "Runs PROGRAM, a Velm program image or a source (.s, .asm, .velm, or --source) that it\n"
          "assembles first, with standard input and output as the program's console.\n"
          "\n",
          to);
    const std::span<const option> rows = Options;
    const size_t kinds_after = static_cast<size_t>(std::find_if(rows.begin(), rows.end(), [](const option& o) { return o.id == OPT_WNO_KIND; }) - rows.begin()) + 1;
    print_options(to, rows.first(kinds_after), 28);
    print_warning_kinds(to);
    print_options(to, rows.subspan(kinds_after), 28);
    fputs("\n"
          "Exit status: the program's own (SYSCALL 10 or 17), 124 at the step or output limit, 125 when velm-run\n"
          "fails, 132 illegal instruction, 133 BREAK, 135 misaligned, 136 overflow or division by\n"
          "zero, 139 outside memory.\n",
          to);
}

namespace {

constexpr int OwnFailure = 125;
// Quitting the debugger before the program ended: as a process that its debugger kills.
constexpr int QuitStatus = 128 + 9;

struct memory_range {
    uint32_t    start, length;
    std::string label;          // LABEL:LENGTH or LABEL+OFFSET:LENGTH: start is the offset until
    const char* text = "";      // the label is known
};

struct settings {
    const char*  program = nullptr;
    bool         source = false;
    uint64_t     max_steps = UINT64_MAX;
    uint64_t     max_output = UINT64_MAX;
    warning_choices warnings;
    list_options listing;               // a source's warnings, from the choices
    uint64_t     memory = 16u << 20;
    const char*  entry = nullptr;
    bool         delay_slots = false;
    bool         trace = false;
    const char*  trace_file = nullptr;      // null: standard error
    bool         stats = false;
    const char*  report = nullptr;
    std::vector<memory_range> dumps;
    bool         debug = false;
    const char*  debug_commands = nullptr;  // null: standard input
};

uint64_t memory_size(const char* text)
{
    uint64_t bytes = 0;
    switch (read_memory_size(text, MaxMemory, &bytes)) {
    case SIZE_OK:           break;
    case SIZE_NOT_A_NUMBER: usage_error("the memory size '%s' is not a number", text);
    case SIZE_BAD_SUFFIX:   usage_error("the memory size '%s' has a suffix other than K or M", text);
    case SIZE_OUT_OF_RANGE: usage_error("the memory size '%s' is not a multiple of 4 from 4 to 2048M", text);
    }
    return bytes;
}

bool is_name_char(char c, bool first)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '.' || (!first && c >= '0' && c <= '9');
}

// START:LENGTH, LABEL:LENGTH or LABEL+OFFSET:LENGTH.
memory_range dump_range(const char* text)
{
    const char* colon = strrchr(text, ':');
    uint64_t start = 0, length;
    memory_range r;
    r.text = text;
    const std::string_view from = colon ? std::string_view(text, static_cast<size_t>(colon - text)) : std::string_view();
    bool ok = colon && parse_number(colon + 1, &length) && length <= UINT32_MAX;
    if (ok && !parse_number(from, &start)) {
        const size_t plus = from.find('+');
        const std::string_view name = from.substr(0, plus);
        ok = !name.empty() && is_name_char(name[0], true) &&
             std::all_of(name.begin(), name.end(), [](char c) { return is_name_char(c, false); }) &&
             (plus == std::string_view::npos || parse_number(from.substr(plus + 1), &start));
        r.label = name;
    }
    if (!ok || start > UINT32_MAX)
        usage_error("'%s' is not START:LENGTH, LABEL:LENGTH or LABEL+OFFSET:LENGTH", text);
    r.start = static_cast<uint32_t>(start);
    r.length = static_cast<uint32_t>(length);
    return r;
}

bool is_source_name(std::string_view name)
{
    // The name must be longer than the extension, so a file called just ".s" is taken for an image
    // unless --source is given. The match is case-sensitive.
    for (std::string_view ext : {".s", ".asm", ".velm"})
        if (name.size() > ext.size() && name.ends_with(ext))
            return true;
    return false;
}

settings parse_command_line(int argc, char** argv)
{
    settings s;
    option_reader in(argc, argv, Options);
    for (option_found f; in.next(&f);) {
        if (read_warning_option(f, &s.warnings))
            continue;
        switch (f.id) {
        case OPERAND:
            if (s.program)
                usage_error("more than one program: '%s'", f.value);
            s.program = f.value;
            break;
        case SOURCE:         s.source = true; break;
        case DELAY_SLOTS:    s.delay_slots = true; break;
        case DEBUG:          s.debug = true; break;
        case DEBUG_COMMANDS: s.debug = true; s.debug_commands = f.value; break;
        case STATS:          s.stats = true; break;
        case TRACE:          s.trace = true; s.trace_file = f.value; break;
        case MAX_OUTPUT:
            if (!parse_number(f.value, &s.max_output))
                usage_error("the byte count '%s' is not a number", f.value);
            break;
        case MAX_STEPS:
            if (!parse_number(f.value, &s.max_steps))
                usage_error("the step count '%s' is not a number", f.value);
            break;
        case MEMORY:         s.memory = memory_size(f.value); break;
        case ENTRY:          s.entry = f.value; break;
        case REPORT:         s.report = f.value; break;
        case DUMP_MEMORY:    s.dumps.push_back(dump_range(f.value)); break;
        }
    }
    if (!s.program)
        usage_error("no program given");
    if (!s.dumps.empty() && !s.report)
        usage_error("--dump-memory adds to the report, and no --report is given");
    if (s.debug && (s.trace || s.stats))
        usage_error("--debug does not combine with --trace or --stats");
    s.source = s.source || is_source_name(s.program);
    apply_warning_choices(s.warnings, &s.listing);
    return s;
}

// ---- The files: the program, and what velm-run writes besides the program's console.

struct files {
    int         program = -1;
    struct stat program_stat = {};
    int         trace = -1;             // -1 with --trace: standard error
    int         report = -1;
    std::string failure;                // the message of velm-run's own failure, for the report
};

// A regular file emptied; other files are left as they are.
bool empty_file(int fd)
{
    struct stat st;
    return fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ftruncate(fd, 0) == 0;
}

files open_files(const settings& s)
{
    files f;
    f.program = above_standard(open(s.program, O_RDONLY | O_CLOEXEC));
    if (f.program < 0 || fstat(f.program, &f.program_stat) != 0)
        fail("cannot open '%s'", s.program, errno);
    if (S_ISDIR(f.program_stat.st_mode))
        fail("cannot read '%s'", s.program, EISDIR);
    // Nothing is ever written into the program: not a message, its output, the trace or the
    // report. Each output is opened without emptying it, to be compared first.
    keep_messages_out_of(f.program_stat, false, "cannot write messages into '%s', the program being run", s.program);
    if (is_file(1, f.program_stat))
        fail("'%s' is the program being run; nothing was written", "standard output");
    // Nor into the debugger's commands: its dialogue or the program's output appended there
    // would be read back as commands, for ever.
    struct stat commands_stat;
    if (s.debug_commands && stat(s.debug_commands, &commands_stat) == 0) {
        keep_messages_out_of(commands_stat, false, "cannot write messages into '%s', the debugger's commands", s.debug_commands);
        if (is_file(1, commands_stat))
            fail("'%s' is the debugger's commands; nothing was written", "standard output");
    }
    auto open_output = [&](const char* path) {
        const int fd = above_standard(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        if (fd < 0)
            fail("cannot create '%s'", path, errno);
        if (is_file(fd, f.program_stat))
            fail("'%s' is the program being run; nothing was written", path);
        return fd;
    };
    if (s.trace_file)
        f.trace = open_output(s.trace_file);
    if (s.report)
        f.report = open_output(s.report);
    // The trace and the report in one file would write over each other.
    if (s.report && s.trace && same_file(f.trace >= 0 ? f.trace : 2, f.report))
        fail("the trace and the report cannot both go to '%s'", s.report);
    // The trace is written while the program reads its input: not into that input. It is emptied
    // now; the report only when it is written, after every read of the run.
    if (f.trace >= 0) {
        if (same_file(f.trace, 0))
            fail("'%s' is the program's standard input; nothing was written", s.trace_file);
        if (!empty_file(f.trace))
            fail("cannot create '%s'", s.trace_file, errno);
    }
    // The report is emptied now too, so that a run killed on the way (timeout(1), SIGKILL) leaves
    // no older run's report to be taken for its own; one that the run reads (its input, the
    // debugger's commands) only when it is written.
    struct stat report_stat;
    if (f.report >= 0 && fstat(f.report, &report_stat) == 0 && !same_file(f.report, 0) &&
        !(s.debug_commands && names_file(s.debug_commands, report_stat)) && !empty_file(f.report))
        fail("cannot create '%s'", s.report, errno);
    return f;
}

// The program's bytes; an image larger than memory is refused after at most memory + 1 bytes.
std::string read_program(const settings& s, const files& f)
{
    const uint64_t most = s.source ? UINT64_MAX : s.memory + 1;
    if (!s.source && S_ISREG(f.program_stat.st_mode) && static_cast<uint64_t>(f.program_stat.st_size) >= most)
        fail("the image '%s' is larger than the memory", s.program);
    std::string bytes;
    char block[1 << 16];
    while (bytes.size() < most) {
        const ssize_t n = read(f.program, block, static_cast<size_t>(std::min<uint64_t>(sizeof block, most - bytes.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("cannot read '%s'", s.program, errno);
        if (n == 0)
            break;
        bytes.append(block, static_cast<size_t>(n));
    }
    close(f.program);
    return bytes;
}

// ---- What the program is: its image, and with a source, its lines and labels.

std::string SourceFailure;      // for the report, where the errors were the source's
std::string SourceRecords;      // and the diagnostics as records (JSON)

struct program {
    std::string               text;         // of a source
    std::string               image;
    std::vector<long>         line_of_word;
    std::vector<bool>         data_word;
    std::vector<source_label> labels;
};

program load_program(const settings& s, const files& f)
{
    std::string text = read_program(s, f);
    program p;
    if (!s.source) {
        if (text.size() > s.memory)
            fail("the image '%s' is larger than the memory", s.program);
        p.image = std::move(text);
        return p;
    }
    assembled_source a = assemble_source(text, s.memory, s.program, &s.listing);
    p.text = std::move(text);
    const std::string errors = source_errors_text(a, s.program);
    write_all(2, errors.data(), errors.size());
    if (a.too_large)
        fail("the image of '%s' is larger than the memory", s.program);
    if (!a.ok) {
        SourceFailure = "'" + std::string(s.program) + "' has errors; nothing ran";
        SourceRecords = std::move(a.records);
        exit(OwnFailure);
    }
    p.image = std::move(a.image);
    p.line_of_word = std::move(a.line_of_word);
    p.data_word = std::move(a.data_word);
    p.labels = std::move(a.labels);
    return p;
}

// The ranges of --dump-memory that start at a label, once the source's labels are known.
void resolve_dump_labels(settings* s, const program& p)
{
    for (memory_range& d : s->dumps) {
        if (d.label.empty())
            continue;
        if (!s->source)
            usage_error("the range '%s' names a label, and an image has no labels", d.text);
        const auto l = std::find_if(p.labels.rbegin(), p.labels.rend(), [&](const source_label& x) { return x.name == d.label; });
        if (l == p.labels.rend())
            usage_error("the source defines no label '%s'", d.label.c_str());
        const uint64_t start = uint64_t{static_cast<uint32_t>(l->value)} + d.start;
        if (start + d.length > s->memory)
            usage_error("the range '%s' lies outside memory", d.text);
        d.start = static_cast<uint32_t>(start);
    }
}

// Tries a number first and a label only if that fails, so a label spelled like a number cannot be
// reached. Something like "12abc" does not parse completely and is looked up as a label.
uint32_t entry_point(const settings& s, const program& p)
{
    if (!s.entry)
        return 0;
    uint64_t at;
    if (!parse_number(s.entry, &at)) {
        if (!s.source)
            usage_error("the entry '%s' is not an address, and an image has no labels", s.entry);
        // Searches from the back, so when a name occurs more than once the last entry wins.
        const auto l = std::find_if(p.labels.rbegin(), p.labels.rend(), [&](const source_label& x) { return x.name == s.entry; });
        if (l == p.labels.rend())
            usage_error("the source defines no label '%s'", s.entry);
        at = static_cast<uint32_t>(l->value);
    }
    // Applies to labels as well as numbers. Since the memory size is a multiple of 4, an aligned
    // address below it has its whole word in memory.
    if (at % 4 != 0 || at >= s.memory)
        usage_error("the entry '%s' is not the address of a word of memory", s.entry);
    return static_cast<uint32_t>(at);
}

// The condition word_at relies on. As size is a multiple of 4, testing the first byte is enough:
// with size 16, address 12 holds a word and 16 does not.
bool holds_word(const machine& m, uint32_t address) { return address < m.size && address % 4 == 0; }

// ---- The trace: one line per instruction run, with what it changed.

struct snapshot {
    uint32_t r[32], hi, lo;
};

snapshot take_snapshot(const machine& m)
{
    snapshot s;
    // The size is that of the snapshot's array, so r[0..31] are copied and the ZeroSink slot is
    // left out; writes to $zero therefore never show in a trace.
    memcpy(s.r, m.r, sizeof s.r);
    s.hi = m.hi;
    s.lo = m.lo;
    return s;
}

// What the trace names from the source: the label of an address, and the line of a word.
struct trace_names {
    std::vector<std::pair<uint32_t, const std::string*>> labels;     // by address, the first of each
    const program* p = nullptr;
    const char*    path = "";
    int            place_width = 0;                                  // of the widest FILE:LINE

    trace_names(const program& prog, const char* program_path) : p(&prog), path(program_path)
    {
        for (const source_label& l : prog.labels)
            if (!l.constant)
                labels.emplace_back(static_cast<uint32_t>(l.value), &l.name);
        std::stable_sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        labels.erase(std::unique(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
                     labels.end());
        long widest = 0;
        for (long line : prog.line_of_word)
            widest = std::max(widest, line);
        if (widest)
            place_width = static_cast<int>(strlen(path) + 1 + std::to_string(widest).size());
    }
    const std::string* label_at(uint32_t address) const
    {
        const auto l = std::lower_bound(labels.begin(), labels.end(), address, [](const auto& x, uint32_t a) { return x.first < a; });
        return l != labels.end() && l->first == address ? l->second : nullptr;
    }
    std::string place(uint32_t address) const
    {
        const size_t w = address / 4;
        return w < p->line_of_word.size() && p->line_of_word[w] ? std::string(path) + ":" + std::to_string(p->line_of_word[w]) : "";
    }
};

// The statement as the trace shows it: a branch's or jump's target as 0x00000008 <label>; a
// jump to a register (JR, JALR) gains the address the register held at the step, in the same form.
std::string trace_statement(uint32_t word, uint32_t pc, const uint32_t (&r_before)[32], const trace_names& names)
{
    std::string text = statement(word, pc);
    const int r = decode_row(word);
    if (r < 0)
        return text;
    const instruction& row = TheInstructionSet[r];
    auto add_target = [&](uint32_t to) {
        char target[24];
        snprintf(target, sizeof target, "0x%08x", to);
        text += target;
        if (const std::string* label = names.label_at(to))
            text.append(" <").append(*label).append(">");
    };
    if (row.Opcode == RTYPE && (row.Funcode == JR || row.Funcode == JALR)) {
        for (int slot = 0; slot < 3; ++slot)
            if (row.Form.from[F_RS] == FROM_OP1 + slot) {
                const auto rs = static_cast<uint32_t>(operand_value(operand_place_of(row, slot), word, static_cast<int32_t>(pc)));
                text += "  ";
                add_target(r_before[rs & 31]);
            }
        return text;
    }
    for (int slot = 0; slot < 3; ++slot) {
        const operand_role role = row.Form.role[slot];
        if (role != R_BRANCH && role != R_JUMP)
            continue;
        const auto value = static_cast<uint32_t>(operand_value(operand_place_of(row, slot), word, static_cast<int32_t>(pc)));
        const uint32_t to = role == R_JUMP ? (pc & 0xF0000000u) | value : value;
        text.resize(text.rfind(' ') + 1);       // the target is the last operand
        add_target(to);
        break;
    }
    return text;
}

void trace_line(FILE* to, const machine& m, uint32_t pc, const snapshot& before, const trace_names& names)
{
    if (!holds_word(m, pc)) {
        fprintf(to, "%08x  fault: %s\n", pc, StopKinds[m.stop].text);
        return;
    }
    // What changed, then the line: the statement is padded only when something follows it.
    char changes[256];
    int n = 0;
    auto add = [&](const char* name, uint32_t v, int digits = 8) {
        n += snprintf(changes + n, sizeof changes - static_cast<size_t>(n), "%s%s = 0x%0*x", n ? ", " : "", name, digits, v);
    };
    for (int i = 1; i < 32; ++i)
        if (m.r[i] != before.r[i])
            add(register_name(static_cast<unsigned>(i)), m.r[i]);
    if (m.hi != before.hi)
        add("hi", m.hi);
    if (m.lo != before.lo)
        add("lo", m.lo);
    if (m.effect.stored) {
        uint32_t v = 0;
        for (uint8_t i = 0; i < m.effect.bytes; ++i)
            v = v << 8 | m.memory[m.effect.address + i];
        char name[32];
        snprintf(name, sizeof name, "mem[0x%08x]", m.effect.address);
        add(name, v, 2 * m.effect.bytes);
    }
    if (m.effect.branch_taken)
        n += snprintf(changes + n, sizeof changes - static_cast<size_t>(n), "%staken", n ? ", " : "");
    if (m.stop != STEPS_DONE && m.stop != EXITED && m.stop != RETURNED && m.stop != OUTPUT_LIMIT && m.stop != INTERRUPTED)
        n += snprintf(changes + n, sizeof changes - static_cast<size_t>(n), "%sfault: %s", n ? ", " : "", StopKinds[m.stop].text);
    const uint32_t word = word_at(m, pc);
    // The word's line after the word, in a column as wide as the widest of the program's.
    char place[64] = "";
    if (names.place_width)
        snprintf(place, sizeof place, "%-*s  ", names.place_width, names.place(pc).c_str());
    std::string text = trace_statement(word, pc, before.r, names);
    if (n)
        text.resize(std::max<size_t>(text.size() + 2, 32), ' ');
    fprintf(to, "%08x  %08x  %s%s%s\n", pc, word, place, text.c_str(), n ? changes : "");
}

// ---- Statistics.

struct statistics {
    uint64_t by_row[std::size(TheInstructionSet)] = {};
    uint64_t taken = 0, loads = 0, stores = 0;
};

// What the run counted (its hooks' counts), by row.
statistics tally(const run_counts& counts)
{
    statistics st;
    add_counts_by_row(counts, st.by_row);
    st.taken = counts.taken;
    for (size_t r = 0; r < std::size(st.by_row); ++r) {
        const opcode op = TheInstructionSet[r].Opcode;
        st.loads += op >= LB && op <= LWR ? st.by_row[r] : 0;
        st.stores += op >= SB && op <= SWR ? st.by_row[r] : 0;
    }
    return st;
}

void print_statistics(const statistics& st, const machine& m)
{
    fprintf(stderr, "velm-run: %llu instructions, %llu branches and jumps taken, %llu loads, %llu stores\n",
            static_cast<unsigned long long>(m.steps), static_cast<unsigned long long>(st.taken),
            static_cast<unsigned long long>(st.loads), static_cast<unsigned long long>(st.stores));
    std::vector<size_t> rows;
    // Mnemonics that never ran are left out of the list.
    for (size_t r = 0; r < std::size(st.by_row); ++r)
        if (st.by_row[r])
            rows.push_back(r);
    // The most frequent first; ties by name.
    std::sort(rows.begin(), rows.end(), [&](size_t a, size_t b) {
        return st.by_row[a] != st.by_row[b] ? st.by_row[a] > st.by_row[b]
                                            : strcmp(TheInstructionSet[a].Name, TheInstructionSet[b].Name) < 0;
    });
    for (size_t r : rows)
        fprintf(stderr, "  %-8s %llu\n", TheInstructionSet[r].Name, static_cast<unsigned long long>(st.by_row[r]));
}

// ---- The report.

// The report: the stop, the status velm-run ends with, and with a failure of velm-run's own, its
// message. Without a machine (a failure before the run), the stop is "failed".
bool write_report(const settings& s, int fd, const program* p, const machine* m, bool step_limit, bool quit, int status,
                  std::string_view failure)
{
    std::string j = "{\n  \"program\": ";
    json_string(&j, s.program);
    char text[256];
    auto add = [&](const char* format, auto... values) {
        snprintf(text, sizeof text, format, values...);
        j += text;
    };
    // A run that velm-run ended before its time (its output could not be written) "failed".
    const char* stop = !m ? (SourceRecords.empty() ? "failed" : "assembly-error") : quit ? "quit" : step_limit ? "max-steps"
                     : m->stop == STEPS_DONE ? "failed" : StopKinds[m->stop].name;
    add(",\n  \"stop\": \"%s\",\n  \"status\": %d,\n", stop, status);
    if (!failure.empty()) {
        j += "  \"message\": ";
        json_string(&j, failure);
        j += ",\n";
    }
    if (!m && !SourceRecords.empty()) {
        // The array as the listing writes it, indented one step more.
        j += "  \"diagnostics\": ";
        for (size_t i = 0; i + 1 < SourceRecords.size(); ++i) {
            j += SourceRecords[i];
            if (SourceRecords[i] == '\n')
                j += "  ";
        }
        j += ",\n";
    }
    if (p && !p->labels.empty()) {
        // Each name once, with its value; EQU names are told from labels.
        j += "  \"labels\": [";
        std::vector<const source_label*> seen;
        for (const source_label& l : p->labels)
            if (std::none_of(seen.begin(), seen.end(), [&](const source_label* x) { return x->name == l.name; }))
                seen.push_back(&l);
        for (size_t i = 0; i < seen.size(); ++i) {
            j += i ? ",\n    {\"name\": " : "\n    {\"name\": ";
            json_string(&j, seen[i]->name);
            add(", \"value\": %d, \"kind\": \"%s\"}", seen[i]->value, seen[i]->constant ? "equ" : "label");
        }
        j += "\n  ],\n";
    }
    if (m) {
        if (!quit && StopKinds[m->stop].status > 0) {
            add("  \"fault_address\": %u,\n", m->fault_address);
            j += "  \"fault\": ";
            json_string(&j, fault_text(*m, s.program, p->line_of_word,
                                       {.data_word = &p->data_word, .image_end = static_cast<uint32_t>(p->image.size())}));
            j += ",\n";
        }
        if (!quit && step_limit)
            add("  \"max_steps\": %llu,\n", static_cast<unsigned long long>(s.max_steps));
        if (!quit && m->stop == OUTPUT_LIMIT)
            add("  \"max_output\": %llu,\n", static_cast<unsigned long long>(s.max_output));
        add("  \"steps\": %llu,\n  \"pc\": %u,\n  \"registers\": {", static_cast<unsigned long long>(m->steps), m->pc);
        for (int i = 0; i < 32; ++i)
            add("%s\"%s\": %d", i ? ", " : "", register_name(static_cast<unsigned>(i)), static_cast<int32_t>(m->r[i]));
        add(", \"hi\": %d, \"lo\": %d},\n  \"memory\": [", static_cast<int32_t>(m->hi), static_cast<int32_t>(m->lo));
        for (size_t d = 0; d < s.dumps.size(); ++d) {
            add("%s\n    {\"start\": %u, \"length\": %u, ", d ? "," : "", s.dumps[d].start, s.dumps[d].length);
            if (!s.dumps[d].label.empty()) {
                j += "\"range\": ";
                json_string(&j, s.dumps[d].text);
                j += ", ";
            }
            j += "\"bytes\": \"";
            for (uint32_t i = 0; i < s.dumps[d].length; ++i)
                add("%02x", m->memory[s.dumps[d].start + i]);
            j += "\"}";
        }
        j += s.dumps.empty() ? "]\n" : "\n  ]\n";
    } else {
        j.erase(j.size() - 2);              // the last comma
        j += '\n';
    }
    j += "}\n";
    return empty_file(fd) && write_all(fd, j.data(), j.size()) && close(fd) == 0;
}

// A failure of velm-run before the run still leaves its report, which says so.
const settings* ThisRun = nullptr;
files*          TheFiles = nullptr;

void report_failure_at_exit()
{
    if (ThisRun && TheFiles && TheFiles->report >= 0)
        write_report(*ThisRun, TheFiles->report, nullptr, nullptr, false, false, OwnFailure, SourceFailure.empty() ? last_message() : SourceFailure);
}

console program_console;
descriptors program_descriptors;      // standard input and output

// Ctrl-C (SIGINT) stops the run where it is: the run looks at it between slices of steps (and a
// read of the console that waits gives up), and velm-run tells where it stopped, writes the
// report and ends with status 130. Under the debugger, the debugger looks at it and goes back
// to its prompt.
constexpr uint64_t InterruptSlice = 1 << 20;   // steps between two looks

// Whether two descriptors write to the same file, pipe or terminal.
bool same_file(int a, int b)
{
    struct stat x, y;
    return fstat(a, &x) == 0 && fstat(b, &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

int run_program(int argc, char** argv)
{
    FailureStatus = OwnFailure;
    UsageStatus = OwnFailure;
    // A reader that goes away (velm-run p.s | head) makes the next write of the program's
    // output fail, as any failed write does: velm-run's own failure, with its report.
    signal(SIGPIPE, SIG_IGN);
    settings s = parse_command_line(argc, argv);
    for (const memory_range& d : s.dumps)
        if (d.label.empty() && uint64_t{d.start} + d.length > s.memory)
            usage_error("the range '%s' lies outside memory", (std::to_string(d.start) + ":" + std::to_string(d.length)).c_str());
    files f = open_files(s);
    ThisRun = &s;
    TheFiles = &f;
    atexit(report_failure_at_exit);
    const program p = load_program(s, f);
    resolve_dump_labels(&s, p);

    machine m;
    if (!load_machine(&m, static_cast<uint32_t>(s.memory), reinterpret_cast<const unsigned char*>(p.image.data()), p.image.size()))
        fail("cannot allocate %s of memory", (std::to_string(s.memory) + " bytes").c_str());
    m.delay_slots = s.delay_slots;
    m.pc = entry_point(s, p);
    m.npc = m.pc + 4;
    program_console.host = descriptor_host(&program_descriptors);
    program_console.out_limit = s.max_output;
    m.io = &program_console;

    FILE* trace = nullptr;
    if (s.trace && !(trace = f.trace >= 0 ? fdopen(f.trace, "w") : stderr))
        fail("cannot create '%s'", s.trace_file, errno);
    // --stats: the run counts as it goes, at full speed (or step by step with the trace).
    run_counts counts;
    run_hooks hooks;
    hooks.counts = &counts;
    if (s.stats)
        m.hooks = &hooks;
    bool quit = false;
    if (s.debug) {
        int commands = 0;
        if (s.debug_commands && (commands = above_standard(open(s.debug_commands, O_RDONLY | O_CLOEXEC))) < 0)
            fail("cannot open '%s'", s.debug_commands, errno);
        const debug_program d = {.path = s.program, .image = p.image, .source = p.text, .line_of_word = &p.line_of_word,
                                 .data_word = &p.data_word,
                                 .labels = &p.labels, .memory = static_cast<uint32_t>(s.memory), .entry = m.pc,
                                 .max_steps = s.max_steps};
        catch_interrupts();
        program_descriptors.interrupt_fd = interrupt_fd();
        const debug_end end = debug(&m, d, commands);
        if (end == RESTART_FAILED)
            fail("cannot allocate %s of memory", (std::to_string(s.memory) + " bytes").c_str());
        quit = end == QUIT_WHILE_STOPPED;
        if (commands > 0)
            close(commands);
    } else if (trace) {
        const trace_names names(p, s.program);
        catch_interrupts();
        program_descriptors.interrupt_fd = interrupt_fd();
        while (m.steps < s.max_steps && !interrupted() && !program_console.out_failed) {
            const uint32_t pc = m.pc;
            const snapshot before = take_snapshot(m);
            step(&m);
            if (trace) {
                flush_console(&program_console);     // the program's output in step with the trace
                trace_line(trace, m, pc, before, names);
            }
            if (m.stop != STEPS_DONE)
                break;
        }
    } else {
        catch_interrupts();
        program_descriptors.interrupt_fd = interrupt_fd();
        // Output that cannot be written (a full disk, a reader gone) ends the run: it would
        // otherwise go on to the step limit, with nowhere to write.
        for (uint64_t left = s.max_steps; left > 0 && !interrupted() && m.stop == STEPS_DONE && !program_console.out_failed;) {
            const uint64_t before = m.steps;
            run(&m, std::min(left, InterruptSlice));
            left -= m.steps - before;
            if (m.steps == before && m.stop == STEPS_DONE)
                break;                  // nothing ran (no steps asked for)
        }
    }
    if (!s.debug && interrupted() && (m.stop == STEPS_DONE || m.stop == INTERRUPTED))
        m.stop = INTERRUPTED;
    const bool output_cut = !s.debug && m.stop == STEPS_DONE && m.steps < s.max_steps && program_console.out_failed;
    const bool output_written = flush_console(&program_console);
    const int output_error = program_console.out_error ? program_console.out_error : errno;
    const bool step_limit = !quit && m.stop == STEPS_DONE && !output_cut;

    // velm-run's own failures decide the status, and the report tells it with the first of them.
    int status = quit ? QuitStatus : exit_status(m);
    std::string failure;
    auto failed = [&](std::string message) {
        report("%s", message.c_str());
        if (failure.empty())
            failure = std::move(message);
        status = OwnFailure;
    };
    if (quit) {
        report("quit at 0x%08x, before the program ended", m.pc);
    } else if (!output_cut) {
        // A fault's line starts on a line of its own where the program's output, on the same
        // file or terminal, left a line open.
        if (m.stop != EXITED && m.stop != RETURNED && !program_console.out_ends_line && same_file(1, 2))
            write_all(2, "\n", 1);
        const std::string ending = end_message(m, s.max_steps, s.program, p.line_of_word,
                                               {.data_word = &p.data_word, .image_end = static_cast<uint32_t>(p.image.size())});
        write_all(2, ending.data(), ending.size());
    }
    if (s.stats)
        print_statistics(tally(counts), m);
    if (trace && (trace == stderr ? fflush(stderr) != 0 || ferror(stderr) : fclose(trace) != 0))
        failed(s.trace_file ? std::string("cannot write the trace to '") + s.trace_file + "': " + strerror(errno)
                            : std::string("cannot write the trace to standard error"));
    if (program_console.in_error)
        failed(std::string("cannot read standard input: ") + strerror(program_console.in_error));
    if (!output_written)
        failed(std::string("cannot write the program's output: ") + strerror(output_error));
    TheFiles = nullptr;
    if (s.report && !write_report(s, f.report, &p, &m, step_limit, quit, status, failure)) {
        report("cannot write the report to '%s': %s", s.report, strerror(errno));
        status = OwnFailure;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) { return tool_main(run_program, argc, argv); }
