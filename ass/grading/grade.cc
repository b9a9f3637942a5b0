/*
 * Grades one submission against a course that has already been read: it loads the source,
 * assembles it, looks for forbidden mnemonics, then runs the cases one by one on a simulated
 * machine and adds up their points. A failure before the runs is written into the result of each
 * case, so the results stay in step with the course's cases. Within a case, the way the run ended
 * is judged first and the registers, memory and output only after that. The machine is kept per
 * thread and loaded anew for each case, while the assembled source is shared by reference between
 * the cases.
 */
#include "grade.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "assembler.h"
#include "load.h"
#include "machine.h"
#include "numbers.h"
#include "state_text.h"

namespace {
// Indexed by the number of the verdict, so the order here has to be that of the enum; a new
// verdict needs its name at the same place.
const char* const VerdictNames[10] = {"pass", "fail", "step-limit", "output-limit", "fault", "assembly-error",
                                      "rule", "preserve", "timeout", "unreadable"};
}  // namespace

const char* verdict_name(verdict v) { return VerdictNames[static_cast<size_t>(v)]; }

namespace {

// No source is larger: a file that never ends (/dev/zero) or a huge one is refused (EFBIG)
// before it takes the grader's memory.
constexpr size_t MaxSourceBytes = size_t{64} << 20;

// The whole file; false with the system's reason. A FIFO that no one writes reads as empty
// instead of holding its thread (and so the results) up for ever.
bool read_whole(const std::string& path, std::string* bytes, int* error)
{
    // O_NONBLOCK is wanted for the open alone. The fcntl below takes it off again, so that a read
    // waits for data instead of failing with EAGAIN.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
        *error = errno;
        // errno is saved before this close, which may overwrite it.
        if (fd >= 0)
            close(fd);
        return false;
    }
    // open succeeds on a directory when only reading is asked for, so it has to be turned away
    // here.
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        *error = EISDIR;
        return false;
    }
    char block[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *error = errno;
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        // Counted as the bytes arrive, since st_size says nothing useful for a device or a FIFO.
        // The test comes before the append, so *bytes never passes the limit; a file of exactly 64
        // MiB is still taken.
        if (bytes->size() + static_cast<size_t>(n) > MaxSourceBytes) {
            *error = EFBIG;
            close(fd);
            return false;
        }
        bytes->append(block, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

std::string hex(uint32_t v)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// A value as a check shows it: decimal, and hexadecimal beside it when that says more.
std::string word_text(uint32_t v)
{
    // Read as signed: 0xffffffff shows as "-1" and 10 as "10 (0x0000000a)". From -9 to 9 the
    // hexadecimal form is left out.
    const auto s = static_cast<int32_t>(v);
    if (s >= -9 && s <= 9)
        return std::to_string(s);
    return std::to_string(s) + " (" + hex(v) + ")";
}

// Cuts a text for the report only; the comparison has been made on the whole text by then. One
// byte over the limit gives "[... 1 more bytes]" after the kept part.
std::string shown(std::string_view bytes)
{
    if (bytes.size() <= ShownBytes)
        return std::string(bytes);
    return std::string(bytes.substr(0, ShownBytes)) + "[... " + std::to_string(bytes.size() - ShownBytes) + " more bytes]";
}

// ---- What the source says beyond its image: the mnemonics of its statements and their lines.

struct statement_use {
    std::string mnemonic;
    long        line;
};

// The context handed through the assembler to on_statement: the list to look for, borrowed from
// the course, and the uses found so far, in the order the statements are reported.
struct rule_scan {
    const std::vector<std::string>* forbid;
    std::vector<statement_use>       found;
};

void on_statement(void* context, const pass_state* ps, const line_report& r)
{
    auto* scan = static_cast<rule_scan*>(context);
    // Only pass 2 counts, or a statement reported in more than one pass would be listed more than
    // once. Lines without an instruction have a null instr and nothing to compare.
    if (ps->pass != 2 || !r.instr)
        return;
    for (const std::string& m : *scan->forbid)
        if (m == r.instr->Name)
            scan->found.push_back({m, ps->file_line});
}

// Assembles the text a second time just to watch its statements; the image is dropped and the
// outcome is not looked at. The caller has already assembled the same text with success.
std::vector<statement_use> forbidden_uses(std::string_view text, const std::vector<std::string>& forbid)
{
    rule_scan scan = {.forbid = &forbid, .found = {}};
    const observer watch = {.context = &scan, .line = on_statement, .label = nullptr, .equ = nullptr};
    Source in;
    memory_source(&in, text);
    Sink image;
    image.memory_limit = 0;
    assemble_program(&in, &image, {}, &watch);
    return scan.found;
}

// ---- One case on the machine.

// The console of a case: its input given whole, its output kept (the machine stops the run at
// the output limit).
struct case_console {
    std::string_view in;
    size_t           in_at = 0;
    std::string      out;
};

// Hands out the next part of the input and returns 0 once it is used up. in_at never passes
// in.size(), so the subtraction cannot wrap.
long console_read(void* context, char* to, size_t most)
{
    auto* c = static_cast<case_console*>(context);
    const size_t n = std::min(most, c->in.size() - c->in_at);
    memcpy(to, c->in.data() + c->in_at, n);
    c->in_at += n;
    return static_cast<long>(n);
}

bool console_write(void* context, const char* bytes, size_t n)
{
    static_cast<case_console*>(context)->out.append(bytes, n);
    return true;
}

// Holds references, not copies: the path and the assembled source must outlive it.
// grade_submission keeps both as long as its cases run.
struct program {
    const std::string&  path;
    const std::string&  image;
    const assembled_source& a;
};

// The address of a label of the submission, or of an address as written; false when it has none.
bool place_of(const program& p, const word_block& b, uint32_t* at)
{
    if (b.is_address) {
        *at = b.address;
        return true;
    }
    // Searched from the back, so when a name is listed twice the later one is taken. A label
    // "_start" that the source defines itself also wins over the fallback to address 0.
    const auto l = std::find_if(p.a.labels.rbegin(), p.a.labels.rend(), [&](const source_label& x) { return x.name == b.at; });
    if (l == p.a.labels.rend()) {
        *at = 0;                        // the symbol every source has
        return b.at == "_start";
    }
    *at = static_cast<uint32_t>(l->value);
    return true;
}

// Where the words of a block lie, or why they cannot lie there.
std::string block_place(const machine& m, const program& p, const word_block& b, uint32_t* at)
{
    if (!place_of(p, b, at))
        return "the submission defines no label '" + b.at + "'";
    if (*at % 4 != 0)
        return "'" + b.at + "' stands at " + hex(*at) + ", which is not the address of a word";
    // Summed in 64 bits: two words at 0xfffffffc end at 4294967300, which 32 bits would wrap to 4
    // and let through. A block may end exactly at the end of memory.
    if (uint64_t{*at} + 4 * b.words.size() > m.size)
        return "the words at '" + b.at + "' (" + hex(*at) + ") lie outside memory";
    return "";
}

// Output as the case compares it.
std::string trimmed(std::string_view s)
{
    std::string out;
    size_t start = 0;
    // With <= a text that ends in a newline gets one more round for the empty line after it, and
    // an empty text gets a single round. "a \r\n b\n\n" becomes "a\n b": blanks go at line ends,
    // newlines at the end of the text, and leading blanks stay.
    while (start <= s.size()) {
        size_t end = s.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last)
            end = s.size();
        size_t e = end;
        while (e > start && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
            --e;
        out.append(s.substr(start, e - start));
        if (last)
            break;
        out.push_back('\n');
        start = end + 1;
    }
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The words are views into s, so the text must outlive the result. Runs of blanks count as one
// separator, and a text of blanks alone gives no words.
std::vector<std::string_view> words_of(std::string_view s)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (i < s.size()) {
        while (i < s.size() && blank(s[i]))
            ++i;
        const size_t start = i;
        while (i < s.size() && !blank(s[i]))
            ++i;
        if (i > start)
            words.push_back(s.substr(start, i - start));
    }
    return words;
}

std::string hex_byte(unsigned char c)
{
    char text[8];
    snprintf(text, sizeof text, "\\x%02x", c);
    return text;
}

std::string quoted(std::string_view s)
{
    std::string out = "\"";
    for (const char c : s.substr(0, 200)) {
        // Keeps a diff on one line and its control characters visible. Only the first 200 bytes
        // are taken, counted before escaping, so the result can be longer than that.
        if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c == '"' || c == '\\')
            out.append(1, '\\').append(1, c);
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            out += hex_byte(static_cast<unsigned char>(c));
        else
            out.push_back(c);
    }
    if (s.size() > 200)
        out += "...";
    return out + "\"";
}

// The first line where two outputs part, as a short diff; empty when they do not.
std::string first_difference(std::string_view expected, std::string_view actual)
{
    size_t line = 1, start = 0;
    for (;;) {
        // A missing newline gives npos, which min turns into the end of the text; the last line is
        // thus handled like the others.
        const size_t e_end = std::min(expected.find('\n', start), expected.size());
        const size_t a_end = std::min(actual.find('\n', start), actual.size());
        const std::string_view e = start <= expected.size() ? expected.substr(start, e_end - start) : std::string_view();
        const std::string_view a = start <= actual.size() ? actual.substr(start, a_end - start) : std::string_view();
        const bool e_done = start > expected.size(), a_done = start > actual.size();
        if (e != a || e_done != a_done || (e_end == expected.size()) != (a_end == actual.size())) {
            if (e_done)
                return "line " + std::to_string(line) + ": expected the end of the output, got " + quoted(a);
            if (a_done)
                return "line " + std::to_string(line) + ": expected " + quoted(e) + ", got the end of the output";
            if (e == a)
                return "line " + std::to_string(line) + ": " + quoted(e) + (e_end == expected.size() ? " ends the expected output without a newline" : " ends the output without a newline");
            return "line " + std::to_string(line) + ": expected " + quoted(e) + ", got " + quoted(a);
        }
        if (e_end == expected.size())
            return "";
        // One start serves both texts: they have been equal up to here, so their lines end at the
        // same offset.
        start = e_end + 1;
        ++line;
    }
}

// Whether the output holds as the case compares it, and a short diff when it does not.
bool output_holds(const expectation& e, std::string_view out, std::string* diff)
{
    switch (e.compare) {
    case COMPARE_EXACT:
        *diff = first_difference(e.stdout_text, out);
        if (diff->empty() && e.stdout_text != out)
            *diff = "the output differs";
        return e.stdout_text == out;
    case COMPARE_TRIM: {
        const std::string a = trimmed(e.stdout_text), b = trimmed(out);
        *diff = first_difference(a, b);
        return a == b;
    }
    case COMPARE_WORDS: {
        const std::vector<std::string_view> a = words_of(e.stdout_text), b = words_of(out);
        // Runs to the longer of the two lists, so a missing word and a surplus one both fail.
        // Expected "1 2" against "1 2 3" stops at word 3 with "expected no more words".
        for (size_t i = 0; i < std::max(a.size(), b.size()); ++i)
            if (i >= a.size() || i >= b.size() || a[i] != b[i]) {
                *diff = "word " + std::to_string(i + 1) + ": expected " + (i < a.size() ? quoted(a[i]) : "no more words") +
                        ", got " + (i < b.size() ? quoted(b[i]) : "no more words");
                return false;
            }
        return true;
    }
    case COMPARE_REGEX: {
        // The output's own length, NUL bytes and all.
        regmatch_t whole[1] = {{.rm_so = 0, .rm_eo = static_cast<regoff_t>(out.size())}};
        if (regexec(e.pattern.get(), out.data(), 1, whole, REG_STARTEND) == 0)
            return true;
        *diff = "the output does not match " + quoted(e.stdout_text);
        return false;
    }
    case COMPARE_CONTAINS:
        if (out.find(e.stdout_text) != std::string_view::npos)
            return true;
        *diff = "the output does not contain " + quoted(e.stdout_text);
        return false;
    }
    return false;
}

// Folds the machine's stop reasons into the coarser kinds a test file can name. Reasons that are
// not faults give NO_FAULT, which cannot match, as run_case compares only when the case expects a
// fault.
fault_kind kind_of(stop_reason s)
{
    switch (s) {
    case OVERFLOW: return FAULT_OVERFLOW;
    case DIVISION_BY_ZERO: return FAULT_DIVISION_BY_ZERO;
    case MISALIGNED_ACCESS:
    case MISALIGNED_TARGET: return FAULT_MISALIGNED;
    case ACCESS_OUTSIDE_MEMORY:
    case TARGET_OUTSIDE_MEMORY:
    case FETCH_OUTSIDE_MEMORY: return FAULT_OUTSIDE_MEMORY;
    case ILLEGAL_INSTRUCTION:
    case UNKNOWN_SYSCALL: return FAULT_ILLEGAL;
    case BREAKPOINT: return FAULT_BREAK;
    default: return NO_FAULT;
    }
}

bool returned(const machine& m) { return m.stop == RETURNED; }
bool ended(const machine& m) { return m.stop == EXITED || returned(m); }

// How a run ended, as a check of "fault" or "status" shows it.
std::string ending_text(const machine& m)
{
    if (ended(m))
        return returned(m) ? "returned (status 0)" : "exit with status " + std::to_string(m.status);
    return FaultNames[kind_of(m.stop)];
}

constexpr uint64_t Slice = 1u << 20;   // steps between looks at the output and the clock

// Sets up the machine, runs it in slices, then judges. The order of the verdicts matters: time,
// output and step limits first, then an unexpected fault, then preserved registers, and only then
// the checks of the case. The earlier ones return without any of the later checks being made.
case_result run_case(const course& c, const test_case& tc, const program& p, uint32_t entry, const grade_options& o)
{
    case_result res;
    // One machine for each thread, loaded again for every case: a load of the same size clears
    // what the last case changed instead of mapping fresh memory (and unmapping it, which stops
    // every other core to flush its address translations).
    // A machine that cannot be had is the grader's failure, not the submission's: as any other
    // allocation, it calls the program's new-handler (velm-test's says "out of memory" and ends
    // the run), and without one throws.
    thread_local machine m;
    while (!load_machine(&m, static_cast<uint32_t>(c.memory), reinterpret_cast<const unsigned char*>(p.image.data()), p.image.size())) {
        const std::new_handler handler = std::get_new_handler();
        if (!handler)
            throw std::bad_alloc();
        handler();
    }
    m.delay_slots = c.delay_slots;
    // npc is the instruction after pc and has to be set with it, or the run would go from the
    // entry to wherever the load left npc.
    m.pc = entry;
    m.npc = entry + 4;
    uint32_t callee_at = 0;
    if (!tc.call.empty()) {
        const word_block callee = {.at = tc.call, .is_address = false, .address = 0, .words = {}};
        uint32_t at;
        // Resolved before registers and memory are set, so a call that cannot be made ends the
        // case early. The test against m.size is needed because place_of does not look at the
        // memory's size.
        if (!place_of(p, callee, &at) || at % 4 != 0 || at >= m.size) {
            res.message = place_of(p, callee, &at) ? "'" + tc.call + "' is not the address of a word of memory"
                                                   : "the submission defines no label '" + tc.call + "' to call";
            return res;
        }
        callee_at = at;
    }
    for (const register_value& r : tc.registers)
        if (r.reg)
            m.r[r.reg] = r.value;
    for (const word_block& b : tc.memory) {
        uint32_t at;
        // Checks the whole block before its first word is stored; set_word below relies on that
        // for its addresses.
        const std::string why = block_place(m, p, b, &at);
        if (!why.empty()) {
            res.message = why;
            return res;
        }
        for (size_t w = 0; w < b.words.size(); ++w)
            set_word(&m, static_cast<uint32_t>(at + 4 * w), b.words[w]);
    }
    if (!tc.call.empty())
        call_at(&m, callee_at);
    // Taken after call_at, so the registers are compared with what the callee found on entry,
    // including anything the call itself set up.
    uint32_t before[32];
    memcpy(before, m.r, sizeof before);

    case_console io_state = {.in = tc.stdin_text, .in_at = 0, .out = {}};
    console io;
    io.host = {.context = &io_state, .write = console_write, .read = console_read};
    io.out_limit = c.max_output;
    m.io = &io;

    const auto start = std::chrono::steady_clock::now();
    bool timed_out = false;
    while (m.steps < c.max_steps) {
        // The last slice is cut to what is left, so the limit holds exactly. With 10000000 steps,
        // nine full slices make 9437184 and the tenth may take 562816.
        run(&m, std::min(Slice, c.max_steps - m.steps));
        if (m.stop != STEPS_DONE)
            break;
        // Looked at only between slices, so a run can go over the time by up to one slice. A
        // timeout of 0 or less turns the clock off.
        if (o.timeout > 0 && std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > o.timeout) {
            timed_out = true;
            break;
        }
    }
    // Must come before io_state.out is read below: output still held in io reaches it only through
    // this flush.
    flush_console(&io);
    // The machine outlives this call and io does not; the pointer would otherwise dangle until the
    // next case.
    m.io = nullptr;
    res.steps = m.steps;
    const expectation& e = tc.expect;
    // Asked before the step limit, because a run stopped by the clock also has STEPS_DONE as its
    // stop reason.
    if (timed_out) {
        res.v = verdict::TIMEOUT;
        res.message = "still running after " + std::to_string(m.steps) + " steps when the time ran out";
        return res;
    }
    if (m.stop == OUTPUT_LIMIT) {
        res.v = verdict::OUTPUT_LIMIT;
        res.message = "the program wrote more than " + std::to_string(c.max_output) + " bytes";
        return res;
    }
    if (m.stop == STEPS_DONE) {
        res.v = verdict::STEP_LIMIT;
        res.message = "the step limit of " + std::to_string(c.max_steps) + " was reached at " + hex(m.pc);
        return res;
    }
    // A fault is a verdict of its own only when the case expects none. With an expected fault the
    // run goes on to the checks, where the kind is compared.
    if (!ended(m) && e.fault == NO_FAULT) {
        res.v = verdict::FAULT;
        const fault_hints hints = {.data_word = &p.a.data_word, .image_end = static_cast<uint32_t>(p.image.size())};
        res.message = fault_text(m, p.path, p.a.line_of_word, hints);
        return res;
    }
    if (!tc.call.empty())
        for (const unsigned r : c.preserve)
            if (m.r[r] != before[r]) {
                res.v = verdict::PRESERVE;
                res.message = std::string(register_name(r)) + " was " + word_text(before[r]) + " before the call and " +
                              word_text(m.r[r]) + " after it";
                res.checks.push_back({.name = register_name(r), .passed = false, .expected = word_text(before[r]),
                                      .actual = word_text(m.r[r])});
                return res;
            }

    // Every check the case gives, in a fixed order.
    if (e.fault != NO_FAULT)
        res.checks.push_back({.name = "fault", .passed = !ended(m) && kind_of(m.stop) == e.fault, .expected = FaultNames[e.fault],
                              .actual = ending_text(m)});
    if (e.has_status) {
        // A call that returned counts as status 0, whatever m.status holds. A run that ended in a
        // fault fails this check even if the numbers agree.
        const bool holds = ended(m) && (returned(m) ? 0 : m.status) == e.status;
        res.checks.push_back({.name = "status", .passed = holds, .expected = std::to_string(e.status), .actual = ending_text(m)});
    }
    std::string diff;
    if (e.has_stdout) {
        const bool holds = output_holds(e, io_state.out, &diff);
        res.checks.push_back({.name = "stdout", .passed = holds, .expected = shown(e.stdout_text), .actual = shown(io_state.out)});
        if (holds)
            diff.clear();
    }
    for (const register_value& r : e.registers)
        res.checks.push_back({.name = r.name, .passed = m.r[r.reg] == r.value, .expected = word_text(r.value),
                              .actual = word_text(m.r[r.reg])});
    for (const word_block& b : e.memory) {
        uint32_t at;
        const std::string why = block_place(m, p, b, &at);
        // When the block has no valid place, the reason stands where the actual words would. The
        // loop still lists the expected words but must not read memory, since the address was
        // refused.
        check k = {.name = "memory " + b.at, .passed = why.empty(), .expected = {}, .actual = why};
        for (size_t w = 0; w < b.words.size(); ++w) {
            k.expected += (w ? ", " : "") + word_text(b.words[w]);
            if (!why.empty())
                continue;
            const uint32_t v = word_at(m, static_cast<uint32_t>(at + 4 * w));
            k.actual += (w ? ", " : "") + word_text(v);
            k.passed = k.passed && v == b.words[w];
        }
        res.checks.push_back(std::move(k));
    }
    if (e.has_max_steps)
        res.checks.push_back({.name = "max_steps", .passed = m.steps <= e.max_steps, .expected = "at most " + std::to_string(e.max_steps),
                              .actual = std::to_string(m.steps)});

    // Passing is the start value, so a case without any expectation passes as soon as its run ends
    // properly. Each failed check adds a line to the message.
    res.v = verdict::PASS;
    for (const check& k : res.checks)
        if (!k.passed) {
            res.v = verdict::FAIL;
            if (!res.message.empty())
                res.message += "\n";
            // For stdout the message carries the short diff; the longer texts stay in the check
            // itself.
            res.message += k.name == "stdout" ? "stdout: " + diff : k.name + ": expected " + k.expected + ", got " + k.actual;
        }
    // All or nothing: one failed check costs the case all its points.
    res.points = res.v == verdict::PASS ? tc.points : 0;
    return res;
}

// The entry of the course for this submission; empty when it has one, else why not.
std::string entry_of(const course& c, const program& p, uint32_t* entry)
{
    *entry = 0;
    if (c.entry.empty())
        return "";
    word_block b = {.at = c.entry, .is_address = false, .address = 0, .words = {}};
    if (uint64_t at = 0; c.entry[0] >= '0' && c.entry[0] <= '9') {
        b.is_address = true;
        // A number that does not parse or does not fit becomes 0xffffffff. That is no multiple of
        // 4, so the test below refuses it with the same message as any other bad address.
        b.address = parse_number(c.entry, &at) && at <= UINT32_MAX ? static_cast<uint32_t>(at) : UINT32_MAX;
    }
    if (!place_of(p, b, entry))
        return "the submission defines no label '" + c.entry + "' to start at";
    if (*entry % 4 != 0 || *entry >= c.memory)
        return "the entry '" + c.entry + "' is not the address of a word of memory";
    return "";
}

// Gives each case the same verdict and no points, for failures that happen before anything can
// run.
void every_case(const course& c, submission_result* r, verdict v, const std::string& message)
{
    for (size_t i = 0; i < c.cases.size(); ++i)
        r->cases.push_back({.v = v, .points = 0, .steps = 0, .checks = {}, .message = message});
}

}  // namespace

submission_result grade_submission(const course& c, const std::string& path, const grade_options& o)
{
    submission_result r;
    r.path = path;
    std::string text;
    int error = 0;
    if (!read_whole(path, &text, &error)) {
        r.error = "cannot read '" + path + "': " + strerror(error);
        every_case(c, &r, verdict::UNREADABLE, r.error);
        return r;
    }
    const assembled_source a = assemble_source(text, c.memory, path);
    if (!a.ok) {
        r.error = a.diagnostics;
        // Only errors without a line are added here, with the path put in front of them.
        for (const source_error& e : a.errors)
            if (!e.line)
                r.error += path + ": " + e.text + "\n";
        if (a.too_large)
            r.error += path + ": the image is larger than the memory of " + std::to_string(c.memory) + " bytes\n";
        if (r.error.empty())
            r.error = path + ": the source does not assemble\n";
        every_case(c, &r, verdict::ASSEMBLY_ERROR, "the source does not assemble");
        return r;
    }
    if (!c.forbid.empty()) {
        const std::vector<statement_use> uses = forbidden_uses(text, c.forbid);
        if (!uses.empty()) {
            std::string message;
            // At most ten uses are spelled out: 13 uses give ten lines and "(and 3 more)". The
            // checks below stop at the same number.
            for (size_t i = 0; i < uses.size() && i < 10; ++i)
                message += (i ? "\n" : "") + path + ":" + std::to_string(uses[i].line) + ": " + uses[i].mnemonic + " is not allowed";
            if (uses.size() > 10)
                message += "\n(and " + std::to_string(uses.size() - 10) + " more)";
            for (size_t i = 0; i < c.cases.size(); ++i) {
                case_result cr = {.v = verdict::RULE, .points = 0, .steps = 0, .checks = {}, .message = message};
                for (size_t u = 0; u < uses.size() && u < 10; ++u)
                    cr.checks.push_back({.name = "forbid", .passed = false, .expected = "no " + uses[u].mnemonic,
                                         .actual = uses[u].mnemonic + " at line " + std::to_string(uses[u].line)});
                r.cases.push_back(std::move(cr));
            }
            return r;
        }
    }
    const program p = {.path = path, .image = a.image, .a = a};
    uint32_t entry;
    const std::string no_entry = entry_of(c, p, &entry);
    for (const test_case& tc : c.cases) {
        // Only cases that start at the entry fail for want of one; a case that calls a label still
        // runs.
        if (!no_entry.empty() && tc.call.empty()) {
            r.cases.push_back({.v = verdict::FAIL, .points = 0, .steps = 0, .checks = {}, .message = no_entry});
            continue;
        }
        r.cases.push_back(run_case(c, tc, p, entry, o));
        r.score += r.cases.back().points;
    }
    return r;
}
