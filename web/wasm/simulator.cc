// The workbench's door into the simulator: velm-run's loader, machine and words behind plain C
// functions, as api.cc is the door into the assembler. Every use of them stands in this file.
//
//   velm_machine_load(src, n, input, input_n, delay_slots, max_steps, interactive)
//        assembles the source as velm-run assembles one (named prog.s) and loads its image into
//        a fresh machine of velm-run's memory (16M), with the bytes of `input` as the program's
//        standard input and a step limit (0: none). Returns JSON: {"loaded": true|false,
//        "status": N, "message": "..."}; when not loaded, velm-run's status and its words; when
//        loaded, the source's warnings as velm-run writes them before the run ("" without any).
//        Interactive: the end of `input` is not the end of input: a SYSCALL 5, 8 or 12 that
//        finds no more input is not run, and the machine says it waits (state "input") until
//        velm_machine_input gives it more or the end.
//   velm_machine_input(bytes, n, end)   more input for the program; end: that is all of it
//   velm_machine_run(mode, steps, breaks, nbreaks)
//        mode 0 (continue): runs to an exit, a fault, the step limit, a word whose address is
//        among breaks[0..nbreaks) or a read that waits for input (the first instruction runs
//        wherever it is, so that a run goes on from a breakpoint); mode 1 (next): one
//        instruction, a call run through to its return; mode 2 (finish): until the innermost
//        call returns; mode 3: goes on with the last next or finish, which a slice ended before
//        it was done. A call is a JAL, JALR, BGEZAL or BLTZAL that branches; a JR to a call's
//        return address ends it (and those inside it). A run ends sooner, as "paused", after
//        `steps` instructions, 64 KB of output or 20 ms, whichever comes first, so that the
//        page is never long without an answer. Returns the JSON below.
//   velm_machine_step()      one instruction; the same JSON.
//   velm_machine_calls()     JSON: {"followed": true|false, "calls": [{"site": N, "target": N},
//                            ...]}, the innermost last; followed is false once a run went at
//                            full speed (without breakpoints), which follows no call
//   velm_machine_output(), velm_machine_output_size()  what the program wrote during the last
//                            run or step (its last 256 KB: the JSON's "dropped" counts the rest)
//   velm_machine_registers() 35 uint32: $0..$31, hi, lo and pc
//   velm_machine_memory(), velm_machine_memory_size()  the machine's memory (big-endian words)
//
// The JSON of a run or a step:
//   {"state": "paused"|"breakpoint"|"input"|"ended",  paused: a slice ended, or a step, a next
//                                              or a finish is done ("done": true)
//    "stop": "running"|"max-steps"|NAME,       NAME as velm-run's report names the stop
//    "steps": N, "pc": N, "dropped": N,        instructions run so far; the next word's address;
//                                              output bytes of the run not kept
//    "wants": "line"|"byte",                   in state input: SYSCALL 5 and 8 read a line, 12 a byte
//    "refused": "...",                         a finish with no call to finish
//    "status": N, "message": "..."}            once ended: velm-run's exit status, and what it
//                                              writes on standard error ("" after an exit)
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <emscripten.h>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "load.h"
#include "machine.h"
#include "state_text.h"
#include "velm-opcodes.h"

namespace {

constexpr uint32_t MemorySize = 16u << 20;     // velm-run's, unless its command line says otherwise
constexpr std::string_view ProgramName = "prog.s";
constexpr unsigned RegisterCount = 35;
// A run's slice ends after so much output or time, whichever comes first.
constexpr size_t SliceOutput = 64 << 10;
constexpr double SliceMs = 20;
constexpr size_t KeptOutput = 256 << 10;        // of one slice's output, the last bytes kept
constexpr size_t MaxCalls = 4096;               // calls followed; the outermost go first

struct call { uint32_t site, target, return_to; };

// A next or a finish under way, kept from one slice to the next.
struct going {
    int      mode = 0;                  // 1 next, 2 finish
    size_t   depth = 0;                 // finish: done once the calls are back to this many
    uint32_t finish_to = 0;
    bool     over = false;              // next: inside a call that it runs through
    size_t   over_depth = 0;
    uint32_t over_to = 0;
};

struct session {
    machine           m;
    console           io;                   // its host: console_write and console_read below
    std::string       input;                // what the page gave, read from `taken` on
    size_t            taken = 0;
    bool              loaded = false;
    bool              interactive = false;  // the end of the input given is not the end of input
    bool              input_ended = false;  // velm_machine_input said it is
    uint64_t          max_steps = 0;        // 0: no limit
    std::vector<long> line_of_word;
    std::vector<bool> data_word;            // for the fault's hints, as velm-run gives them
    uint32_t          image_end = 0;
    std::vector<uint32_t> breaks;           // sorted
    std::vector<uint32_t> reads;            // the image's SYSCALL 5, 8 and 12, sorted
    std::vector<call> calls;
    bool              calls_followed = true;
    run_hooks         hooks;                // follow the calls
    size_t            return_depth = 0;     // a JR that leaves fewer calls stops the run
    std::vector<uint32_t> marked;           // the break marks set on the machine
    going             go;
    std::string       output, json;
    size_t            written = 0;          // output bytes of this slice, kept or not
    size_t            dropped = 0;
    uint32_t          registers[RegisterCount] = {};
};
session the;

// The program's output, of which the slice keeps a bounded tail: a program that prints its
// whole memory in a loop costs the page no more memory than one that prints a line.
bool console_write(void*, const char* bytes, size_t n)
{
    the.written += n;
    if (n >= KeptOutput) {
        the.dropped += the.output.size() + (n - KeptOutput);
        the.output.assign(bytes + (n - KeptOutput), KeptOutput);
        return true;
    }
    the.output.append(bytes, n);
    if (the.output.size() > 2 * KeptOutput) {
        const size_t cut = the.output.size() - KeptOutput;
        the.dropped += cut;
        the.output.erase(0, cut);
    }
    return true;
}

// The input that the page has given so far.
long console_read(void*, char* to, size_t n)
{
    const size_t k = std::min(n, the.input.size() - the.taken);
    memcpy(to, the.input.data() + the.taken, k);
    the.taken += k;
    return static_cast<long>(k);
}

bool ended()
{
    const stop_reason why = the.m.stop;
    return (why != STEPS_DONE && why != MARKED && why != NOTICED) || (the.max_steps && the.m.steps >= the.max_steps);
}

// The input given, and no output yet.
void open_console(std::string_view input)
{
    the.io = console();
    the.io.host = {nullptr, console_write, console_read};
    the.input.assign(input);
    the.taken = 0;
}

// No byte of input is left to read: none in the console's buffer, none given past it.
bool input_exhausted() { return the.io.in_pos == the.io.in_end && the.taken >= the.input.size(); }

// The code of the reading system call at an address (5, 8 or 12), or 0.
uint32_t read_call_at(uint32_t address)
{
    if (address % 4 != 0 || address >= the.m.size)
        return 0;
    const uint32_t w = word_at(the.m, address);
    const uint32_t code = w >> CODE_SHIFT & ((1u << CODE_BITS) - 1);
    const bool is_call = w >> OPCODE_SHIFT == RTYPE && (w & ((1u << FUNCT_BITS) - 1)) == SYSCALL;
    return is_call && (code == 5 || code == 8 || code == 12) ? code : 0;
}

// Whether the word at pc would read input that is not there yet.
bool must_wait()
{
    return the.interactive && !the.input_ended && read_call_at(the.m.pc) != 0 && input_exhausted();
}

// What the program wrote since the last call: what the console still held, flushed.
void take_output()
{
    if (the.loaded)
        flush_console(&the.io);
    if (the.output.size() > KeptOutput) {
        the.dropped += the.output.size() - KeptOutput;
        the.output.erase(0, the.output.size() - KeptOutput);
    }
}

void start_slice()
{
    the.output.clear();
    the.written = 0;
    the.dropped = 0;
}

enum run_end : uint8_t { SLICE_DONE, AT_BREAK, WAITING, MODE_DONE, REFUSED };

const char* state_json(run_end how)
{
    take_output();
    const machine& m = the.m;
    std::string& j = the.json;
    const bool done = ended();
    j = "{\"state\":";
    j += done ? "\"ended\"" : how == AT_BREAK ? "\"breakpoint\"" : how == WAITING ? "\"input\"" : "\"paused\"";
    j += ",\"stop\":\"";
    j += !done ? "running" : m.stop == STEPS_DONE ? "max-steps" : StopKinds[m.stop].name;
    j += "\",\"steps\":";
    json_number(&j, static_cast<long long>(m.steps));
    j += ",\"pc\":";
    json_number(&j, m.pc);
    j += ",\"dropped\":";
    json_number(&j, static_cast<long long>(the.dropped));
    if (!done && how == WAITING)
        j += read_call_at(m.pc) == 12 ? ",\"wants\":\"byte\"" : ",\"wants\":\"line\"";
    if (!done && how == MODE_DONE)
        j += ",\"done\":true";
    if (how == REFUSED)
        j += ",\"refused\":\"no call to finish: no call seen that has not returned\"";
    if (done) {
        j += ",\"status\":";
        json_number(&j, exit_status(m));
        j += ",\"message\":";
        json_string(&j, end_message(m, the.max_steps, ProgramName, the.line_of_word, {.data_word = &the.data_word, .image_end = the.image_end}));
    }
    j += '}';
    return j.c_str();
}

const char* not_loaded(std::string_view message)
{
    the.json = "{\"loaded\":false,\"status\":125,\"message\":";
    json_string(&the.json, message);
    the.json += '}';
    return the.json.c_str();
}

void on_call(void*, uint32_t site, uint32_t target, uint32_t return_to);
bool on_jump_register(void*, uint32_t target);

const char* load(std::string_view source, std::string_view input, bool delay_slots, double max_steps, bool interactive)
{
    the.loaded = false;
    the.line_of_word.clear();
    the.reads.clear();
    the.marked.clear();                 // a fresh machine has no marks
    the.hooks = run_hooks();
    the.hooks.call = on_call;
    the.hooks.jump_register = on_jump_register;
    the.calls.clear();
    the.calls_followed = true;
    assembled_source a = assemble_source(source, MemorySize, ProgramName);
    std::string errors = source_errors_text(a, ProgramName);
    if (a.too_large)
        errors += "velm-run: the image of 'prog.s' is larger than the memory\n";
    if (!a.ok)
        return not_loaded(errors);
    if (!load_machine(&the.m, MemorySize, reinterpret_cast<const unsigned char*>(a.image.data()), a.image.size()))
        return not_loaded("velm-run: cannot allocate 16777216 bytes of memory\n");
    open_console(input);
    the.m.delay_slots = delay_slots;
    the.m.io = &the.io;
    the.max_steps = max_steps >= 1 && max_steps < 1.8e19 ? static_cast<uint64_t>(max_steps) : 0;
    the.line_of_word = std::move(a.line_of_word);
    the.data_word = std::move(a.data_word);
    the.image_end = static_cast<uint32_t>(a.image.size());
    the.interactive = interactive;
    the.input_ended = false;
    the.loaded = true;
    // The reads of the image, where a run that may wait for input looks before each word.
    for (uint32_t at = 0; at + 4 <= a.image.size(); at += 4)
        if (read_call_at(at))
            the.reads.push_back(at);
    // The source's warnings, which velm-run writes before the run.
    the.json = "{\"loaded\":true,\"status\":0,\"message\":";
    json_string(&the.json, errors);
    the.json += '}';
    return the.json.c_str();
}

uint64_t steps_allowed(uint64_t asked)
{
    return the.max_steps ? std::min(asked, the.max_steps - the.m.steps) : asked;
}

// ---- Following the calls, as velm-run's debugger follows them: from the machine's hooks.

void on_call(void*, uint32_t site, uint32_t target, uint32_t return_to)
{
    if (the.calls.size() >= MaxCalls)
        the.calls.erase(the.calls.begin(), the.calls.begin() + MaxCalls / 16);
    the.calls.push_back({site, target, return_to});
}

bool on_jump_register(void*, uint32_t target)
{
    for (size_t i = the.calls.size(); i-- > 0;)
        if (the.calls[i].return_to == target) {
            the.calls.resize(i);
            break;
        }
    return the.calls.size() < the.return_depth;
}

// The break marks of a run: the breakpoints, the reads that may wait for input, and where a
// next or finish under way ends.
void set_marks(bool may_wait)
{
    for (uint32_t a : the.marked)
        set_break_mark(&the.m, a, false);
    the.marked = the.breaks;
    if (may_wait)
        the.marked.insert(the.marked.end(), the.reads.begin(), the.reads.end());
    const going& g = the.go;
    if (g.over)
        the.marked.push_back(g.over_to);
    else if (g.mode == 2)
        the.marked.push_back(g.finish_to);
    for (uint32_t a : the.marked)
        set_break_mark(&the.m, a, true);
    the.return_depth = g.over ? g.over_depth : g.mode == 2 ? g.depth : 0;
}

// One instruction, the calls followed; false when the machine stopped.
bool step_followed()
{
    the.m.hooks = &the.hooks;
    step(&the.m);
    the.m.hooks = nullptr;
    return the.m.stop == STEPS_DONE;
}

bool slice_over(double started)
{
    return the.written >= SliceOutput || emscripten_get_now() - started >= SliceMs;
}

// At full speed, in chunks that grow while the program writes nothing, between which the
// slice's output and time are looked at. A program that writes goes a word at a time.
run_end run_fast(uint64_t n, double started)
{
    the.calls.clear();
    the.calls_followed = false;
    uint64_t chunk = 1;
    while (n > 0 && !ended()) {
        const uint64_t k = std::min(chunk, n);
        const size_t before = the.written;
        const uint64_t steps = the.m.steps;
        run(&the.m, k);
        flush_console(&the.io);
        n -= std::min(n, std::max<uint64_t>(the.m.steps - steps, 1));
        if (slice_over(started))
            break;
        chunk = the.written != before ? 1 : std::min<uint64_t>(chunk * 2, 1024);
    }
    return SLICE_DONE;
}

// At full speed with marks: breakpoints, reads that may wait, next and finish stop the machine
// where they must be looked at; the calls are followed all along. In chunks as run_fast's.
run_end run_watched(uint64_t n, double started)
{
    going& g = the.go;
    const bool may_wait = the.interactive && !the.input_ended && !the.reads.empty();
    set_marks(may_wait);
    the.m.hooks = &the.hooks;
    run_end how = SLICE_DONE;
    bool pass = true;                   // the first word runs wherever it is
    uint64_t chunk = 1;
    while (n > 0) {
        if (must_wait()) {
            how = WAITING;
            break;
        }
        const uint64_t budget = g.mode == 1 && !g.over ? 1 : std::min(chunk, n);
        const size_t before = the.calls.size(), written = the.written;
        const uint64_t steps = the.m.steps;
        if (pass)
            run_on(&the.m, budget);
        else
            run(&the.m, budget);
        pass = false;
        const uint64_t ran = the.m.steps - steps;
        n -= std::min(n, ran);
        if (ended())
            break;
        if (g.mode == 1 && !g.over && ran && the.calls.size() > before) {
            g.over = true;              // into a call: run through it to its return
            g.over_depth = before;
            g.over_to = the.calls.back().return_to;
            set_marks(may_wait);
        }
        if (g.over && the.calls.size() <= g.over_depth && (the.m.pc == g.over_to || the.calls.size() < g.over_depth)) {
            g.over = false;
            set_marks(may_wait);
        }
        if (g.mode == 1 && !g.over) {
            how = MODE_DONE;
            break;
        }
        if (g.mode == 2 && the.calls.size() <= g.depth && (the.m.pc == g.finish_to || the.calls.size() < g.depth)) {
            how = MODE_DONE;
            break;
        }
        if (the.m.stop == MARKED) {
            if (must_wait()) {
                how = WAITING;
                break;
            }
            if (std::binary_search(the.breaks.begin(), the.breaks.end(), the.m.pc)) {
                how = AT_BREAK;
                break;
            }
            pass = true;                // a read with input there, or a next's mark met deeper in the calls
        }
        flush_console(&the.io);
        if (slice_over(started))
            break;
        chunk = the.written != written ? 1 : std::min<uint64_t>(chunk * 2, 1 << 16);
    }
    the.m.hooks = nullptr;
    for (uint32_t a : the.marked)       // a run at full speed without them, or a step, meets none
        set_break_mark(&the.m, a, false);
    the.marked.clear();
    if (the.m.stop == MARKED || the.m.stop == NOTICED)
        the.m.stop = STEPS_DONE;        // the program goes on from here
    return how;
}

}  // namespace

extern "C" {

const char* velm_machine_load(const char* src, size_t n, const char* input, size_t input_n, int delay_slots, double max_steps, int interactive)
{
    start_slice();
    try {
        return load({src, n}, {input, input_n}, delay_slots != 0, max_steps, interactive != 0);
    } catch (const std::bad_alloc&) {
        the.loaded = false;
        return not_loaded("velm-run: out of memory\n");
    }
}

void velm_machine_input(const char* bytes, size_t n, int end)
{
    if (!the.loaded)
        return;
    // A read that found the end of what was there (a line given without its newline) reads on.
    the.input.append(bytes, n);
    if (n && !the.input_ended)
        the.io.in_eof = false;
    if (end)
        the.input_ended = true;
}

const char* velm_machine_run(int mode, uint32_t steps, const uint32_t* breaks, size_t nbreaks)
{
    if (!the.loaded)
        return "{\"state\":\"unloaded\"}";
    start_slice();
    const double started = emscripten_get_now();
    run_end how = SLICE_DONE;
    if (mode == 1 || mode == 2) {
        the.go = going();
        the.go.mode = mode;
        if (mode == 2 && !the.calls.empty()) {
            the.go.depth = the.calls.size() - 1;
            the.go.finish_to = the.calls.back().return_to;
        }
    } else if (mode != 3) {
        the.go = going();
    }
    if (the.go.mode == 2 && the.calls.empty() && mode == 2)
        how = REFUSED;
    else if (!ended()) {
        const uint64_t n = steps_allowed(steps);
        the.breaks.assign(breaks, breaks + nbreaks);
        std::sort(the.breaks.begin(), the.breaks.end());
        const bool may_wait = the.interactive && !the.input_ended && !the.reads.empty();
        how = the.go.mode == 0 && the.breaks.empty() && !may_wait ? run_fast(n, started) : run_watched(n, started);
    }
    if (how == AT_BREAK || how == MODE_DONE || how == REFUSED || ended())
        the.go = going();
    return state_json(how);
}

const char* velm_machine_step()
{
    if (!the.loaded)
        return "{\"state\":\"unloaded\"}";
    start_slice();
    if (ended())
        return state_json(SLICE_DONE);
    if (must_wait())
        return state_json(WAITING);
    step_followed();
    return state_json(MODE_DONE);
}

const char* velm_machine_calls()
{
    std::string& j = the.json;
    j = "{\"followed\":";
    j += the.calls_followed ? "true" : "false";
    j += ",\"calls\":[";
    for (size_t i = 0; i < the.calls.size(); ++i) {
        j += i ? ",{\"site\":" : "{\"site\":";
        json_number(&j, the.calls[i].site);
        j += ",\"target\":";
        json_number(&j, the.calls[i].target);
        j += '}';
    }
    j += "]}";
    return j.c_str();
}

const char* velm_machine_output() { return the.output.data(); }
size_t velm_machine_output_size() { return the.output.size(); }

const uint32_t* velm_machine_registers()
{
    for (unsigned i = 0; i < 32; ++i)
        the.registers[i] = the.m.r[i];
    the.registers[32] = the.m.hi;
    the.registers[33] = the.m.lo;
    the.registers[34] = the.m.pc;
    return the.registers;
}

const unsigned char* velm_machine_memory() { return the.loaded ? the.m.memory : nullptr; }
size_t velm_machine_memory_size() { return the.loaded ? the.m.size : 0; }

}  // extern "C"
