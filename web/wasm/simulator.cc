// The workbench's door into the simulator: velm-run's loader, machine and words behind plain C
// functions, as api.cc is the door into the assembler. Every use of them stands in this file.
//
//   velm_machine_load(src, n, input, input_n, delay_slots, max_steps)
//        assembles the source as velm-run assembles one (named prog.s) and loads its image into
//        a fresh machine of velm-run's memory (16M), with the bytes of `input` as the program's
//        standard input and a step limit (0: none). Returns JSON: {"loaded": true|false,
//        "status": N, "message": "..."}; when not loaded, velm-run's status and its words.
//   velm_machine_run(steps, breaks, nbreaks)
//        runs at most `steps` instructions: to an exit, a fault, the step limit, or a word
//        whose address is among breaks[0..nbreaks) (the first instruction runs wherever it
//        is, so that a run goes on from a breakpoint). Returns the JSON below.
//   velm_machine_step()      one instruction; the same JSON.
//   velm_machine_output(), velm_machine_output_size()  what the program wrote during the last
//                            run or step
//   velm_machine_registers() 35 uint32: $0..$31, hi, lo and pc
//   velm_machine_memory(), velm_machine_memory_size()  the machine's memory (big-endian words)
//
// The JSON of a run or a step:
//   {"state": "paused"|"breakpoint"|"ended",   paused: the steps asked for ran
//    "stop": "running"|"max-steps"|NAME,       NAME as velm-run's report names the stop
//    "steps": N, "pc": N,                      instructions run so far; the next word's address
//    "status": N, "message": "..."}            once ended: velm-run's exit status, and what it
//                                              writes on standard error ("" after an exit)
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "json.h"
#include "load.h"
#include "machine.h"
#include "state_text.h"
#include "streams.h"

namespace {

constexpr uint32_t MemorySize = 16u << 20;     // velm-run's, unless its command line says otherwise
constexpr std::string_view ProgramName = "prog.s";
// The program's console: files of the module's own memory, which velm-run's console reads
// and writes as it would a terminal's.
const char* const InputPath = "/tmp/velm-input";
const char* const OutputPath = "/tmp/velm-output";
constexpr unsigned RegisterCount = 35;

struct session {
    machine           m;
    console           io;
    bool              loaded = false;
    uint64_t          max_steps = 0;        // 0: no limit
    std::vector<long> line_of_word;
    std::vector<uint32_t> breaks;           // sorted
    std::string       output, json;
    uint32_t          registers[RegisterCount] = {};
};
session the;

bool ended()
{
    return the.m.stop != STEPS_DONE || (the.max_steps && the.m.steps >= the.max_steps);
}

void close_console()
{
    if (the.io.in_fd > 2)
        close(the.io.in_fd);
    if (the.io.out_fd > 2)
        close(the.io.out_fd);
    the.io.in_fd = 0;
    the.io.out_fd = 1;
}

// The input in a file of its own, and an empty file for the output; false when one fails.
bool open_console(std::string_view input)
{
    close_console();
    the.io = console();
    const int in = open(InputPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const bool written = in >= 0 && write_all(in, input.data(), input.size());
    if (in >= 0)
        close(in);
    the.io.in_fd = written ? open(InputPath, O_RDONLY) : -1;
    the.io.out_fd = open(OutputPath, O_RDWR | O_CREAT | O_TRUNC, 0600);
    return the.io.in_fd >= 0 && the.io.out_fd >= 0;
}

// What the program wrote since the last call, out of the output file, which starts empty again.
void take_output()
{
    the.output.clear();
    if (!the.loaded)
        return;
    flush_console(&the.io);
    const off_t size = lseek(the.io.out_fd, 0, SEEK_END);
    if (size > 0) {
        the.output.resize(static_cast<size_t>(size));
        size_t got = 0;
        while (got < the.output.size()) {
            const ssize_t n = pread(the.io.out_fd, the.output.data() + got, the.output.size() - got, static_cast<off_t>(got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        the.output.resize(got);
    }
    if (ftruncate(the.io.out_fd, 0) != 0 || lseek(the.io.out_fd, 0, SEEK_SET) != 0)
        the.io.out_failed = true;
}

const char* state_json(bool at_break)
{
    take_output();
    const machine& m = the.m;
    std::string& j = the.json;
    const bool done = ended();
    j = "{\"state\":";
    j += done ? "\"ended\"" : at_break ? "\"breakpoint\"" : "\"paused\"";
    j += ",\"stop\":\"";
    j += !done ? "running" : m.stop == STEPS_DONE ? "max-steps" : StopKinds[m.stop].name;
    j += "\",\"steps\":";
    json_number(&j, static_cast<long long>(m.steps));
    j += ",\"pc\":";
    json_number(&j, m.pc);
    if (done) {
        j += ",\"status\":";
        json_number(&j, exit_status(m));
        j += ",\"message\":";
        json_string(&j, end_message(m, the.max_steps, ProgramName, the.line_of_word));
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

const char* load(std::string_view source, std::string_view input, bool delay_slots, double max_steps)
{
    the.loaded = false;
    the.line_of_word.clear();
    assembled_source a = assemble_source(source, MemorySize);
    std::string errors = source_errors_text(source, a.errors, ProgramName);
    if (a.too_large)
        errors += "velm-run: the image of 'prog.s' is larger than the memory\n";
    if (!a.ok)
        return not_loaded(errors);
    if (!load_machine(&the.m, MemorySize, reinterpret_cast<const unsigned char*>(a.image.data()), a.image.size()))
        return not_loaded("velm-run: cannot allocate 16777216 bytes of memory\n");
    if (!open_console(input))
        return not_loaded(std::string("velm-run: cannot open the console: ") + strerror(errno) + "\n");
    the.m.delay_slots = delay_slots;
    the.m.io = &the.io;
    the.max_steps = max_steps >= 1 && max_steps < 1.8e19 ? static_cast<uint64_t>(max_steps) : 0;
    the.line_of_word = std::move(a.line_of_word);
    the.loaded = true;
    the.json = "{\"loaded\":true,\"status\":0,\"message\":\"\"}";
    return the.json.c_str();
}

uint64_t steps_allowed(uint64_t asked)
{
    return the.max_steps ? std::min(asked, the.max_steps - the.m.steps) : asked;
}

}  // namespace

extern "C" {

const char* velm_machine_load(const char* src, size_t n, const char* input, size_t input_n, int delay_slots, double max_steps)
{
    try {
        return load({src, n}, {input, input_n}, delay_slots != 0, max_steps);
    } catch (const std::bad_alloc&) {
        the.loaded = false;
        return not_loaded("velm-run: out of memory\n");
    }
}

const char* velm_machine_run(uint32_t steps, const uint32_t* breaks, size_t nbreaks)
{
    if (!the.loaded)
        return "{\"state\":\"unloaded\"}";
    bool at_break = false;
    if (!ended()) {
        const uint64_t n = steps_allowed(steps);
        if (nbreaks == 0) {
            run(&the.m, n);
        } else {
            the.breaks.assign(breaks, breaks + nbreaks);
            std::sort(the.breaks.begin(), the.breaks.end());
            for (uint64_t i = 0; i < n; ++i) {
                if (step(&the.m) != STEPS_DONE)
                    break;
                if (std::binary_search(the.breaks.begin(), the.breaks.end(), the.m.pc)) {
                    at_break = true;
                    break;
                }
            }
        }
    }
    return state_json(at_break && !ended());
}

const char* velm_machine_step()
{
    if (!the.loaded)
        return "{\"state\":\"unloaded\"}";
    if (!ended())
        step(&the.m);
    return state_json(false);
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
