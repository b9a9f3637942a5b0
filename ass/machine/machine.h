// The reference machine: registers, flat big-endian memory, and an interpreter that runs the
// words of memory from a predecoded form. A caller (velm-run, later a debugger) owns the
// machine, runs it for a number of steps and reads why it stopped.
#ifndef VELM_MACHINE_H
#define VELM_MACHINE_H

#include <cstddef>
#include <cstdint>

#include "velm-opcodes.h"

// Why a run of steps ended. The faults come with the signal a native process would get.
enum stop_reason : uint8_t {
    STEPS_DONE,                 // the steps asked for ran, and the program goes on
    EXITED,                     // SYSCALL 10 or 17: `status` holds the program's status
    RETURNED,                   // a jump to ReturnAddress: the program returned, status 0
    OUTPUT_LIMIT,               // a system call would have written past the console's out_limit
    INTERRUPTED,                // the host broke off a read (Ctrl-C): pc at the call, not run
    BREAKPOINT,                 // BREAK
    ILLEGAL_INSTRUCTION,        // no row decodes the word
    UNKNOWN_SYSCALL,
    MISALIGNED_ACCESS,          // a half-word or word load or store off its boundary
    MISALIGNED_TARGET,          // a jump or branch to an address that is not a multiple of 4
    OVERFLOW,                   // ADD, ADDI, SUB, SUBI
    DIVISION_BY_ZERO,
    ACCESS_OUTSIDE_MEMORY,      // a load, store or system call past the end of memory
    TARGET_OUTSIDE_MEMORY,      // a jump or branch past the end of memory
    FETCH_OUTSIDE_MEMORY,       // execution ran past the end of memory
    MARKED,                     // the word at pc has a break mark: it has not run
    NOTICED,                    // after a word that the hooks asked to look at (see run_hooks)
    NUM_STOP_REASONS,
};

struct stop_kind {
    const char* text;           // as messages say it
    const char* name;           // as the report names it
    int         status;         // the exit status of velm-run; -1: not a fault
};
extern const stop_kind StopKinds[NUM_STOP_REASONS];

// What $ra holds at the start, so that `JR $ra` at the end of `_start` (or of a routine that a
// caller started with call_at) returns from the program: a multiple of 4 that lies outside
// memory of every size (memory ends at MaxMemory, 2^31, or below). A jump through a register
// to it (JR, JALR) ends the run as SYSCALL 10 does, with the stop RETURNED and status 0; pc
// then holds it. A branch that would land there is a fault, as any other target outside memory.
constexpr uint32_t ReturnAddress = 0xFFFFFFFC;

// Registers 0..31 in r[0..31]; r[ZeroSink] takes what is written to $zero, so r[0] stays 0.
constexpr unsigned ZeroSink = 32;

// One predecoded word: what to do, the registers it names, and its immediate worked out.
struct predecoded {
    uint8_t kind;               // 0: NOP, the form of a zero word, so fresh memory needs no work
    uint8_t d, s, t;            // written register (ZeroSink for $zero), rs, rt
    int32_t imm;                // the immediate, extended; a shift amount; a code; a target's word index
};

// What the step just made changed, for a trace (run_observed fills it).
struct step_effect {
    bool     stored = false;
    uint32_t address = 0;       // of the store
    uint8_t  bytes = 0;         // how many it wrote (1, 2, 4; LWL and friends: the word)
    bool     branch_taken = false;
};

// Where the program's console leads: functions of the host that runs the machine (velm-run
// gives descriptors, the workbench its worker's memory, tests a string; console.h has the
// first and the last). write takes n bytes of output and says whether they were written; read
// puts up to n bytes of input into `to` and gives their count, 0 at the end of input, or minus
// the error number (errno) when the input cannot be read. A host without a function has no
// input, and loses the output as a failed write.
struct console_host {
    void* context = nullptr;
    bool  (*write)(void* context, const char* bytes, size_t n) = nullptr;
    long  (*read)(void* context, char* to, size_t n) = nullptr;
};

// The console of the program: its output kept until the buffer fills, the program reads, or the
// run ends, and what it has read ahead of its input.
struct console {
    console_host host;
    char     out[1 << 14];
    size_t   out_used = 0;
    bool     out_failed = false;
    int      out_error = 0;         // errno of the write that failed
    bool     out_ends_line = true;  // the output so far is empty or ends with a newline
    // At most out_limit bytes of output: the call that would write more writes up to the limit
    // and stops the run (OUTPUT_LIMIT) once it is done, pc at its word.
    uint64_t out_limit = UINT64_MAX;
    uint64_t out_total = 0;         // bytes the program wrote
    bool     out_limit_reached = false;
    // The host's read returned -EINTR: it was broken off from outside (Ctrl-C). The call stops
    // the run with INTERRUPTED before it counts as a step, so that it runs again when the run
    // goes on; the host clears this before it does.
    bool     interrupted = false;
    char     in[1 << 14];
    size_t   in_pos = 0, in_end = 0;
    bool     in_eof = false;
    int      in_error = 0;      // why the input could not be read (errno), or 0
};

// What a run counts when its hooks ask for counts: the words run by predecoded kind (see
// counts_by_row), and the branches and jumps taken.
struct run_counts {
    uint64_t by_kind[256] = {};
    uint64_t taken = 0;
};

// What a host (a debugger, --stats, the workbench) has a run do beside running, at full speed.
// A run with hooks goes through a loop of its own; one without them is not slowed by them.
struct run_hooks {
    void*       context = nullptr;
    run_counts* counts = nullptr;
    // A call made (JAL, JALR, a BLTZAL or BGEZAL that branches): its word, target and return
    // address. A jump to a register (JR): its target; true stops the run after it (NOTICED).
    void (*call)(void* context, uint32_t site, uint32_t target, uint32_t return_to) = nullptr;
    bool (*jump_register)(void* context, uint32_t target) = nullptr;
    // Registers watched: the run stops after a word that changed one (NOTICED). Also after a
    // store into a word with a watch mark, and a system call while any watch mark is set.
    static constexpr int MaxWatched = 8;
    const uint32_t* watched[MaxWatched] = {};
    uint32_t        values[MaxWatched] = {};
    int             nwatched = 0;
};

struct machine {
    uint32_t  r[ZeroSink + 1] = {};
    uint32_t  hi = 0, lo = 0;
    uint32_t  pc = 0;           // the address of the next word to run
    uint32_t  npc = 4;          // with delay slots: the one after it (a branch's target)
    bool      delay_slots = false;

    uint8_t*     memory = nullptr;  // `size` bytes, big-endian words
    uint32_t     size = 0;          // a multiple of 4
    predecoded*  code = nullptr;    // size / 4 words, one past the end that faults, one that returns
    console*     io = nullptr;
    run_hooks*   hooks = nullptr;
    uint64_t*    break_marks = nullptr;     // a bit per word of memory, once one is set
    uint64_t*    watch_marks = nullptr;
    uint32_t     watch_count = 0;           // watch marks set
    // A byte per DirtyPage bytes of memory, set where a store, a system call, set_word, a
    // break mark or the image changed memory or its predecoded words: what a load of the same
    // size clears again instead of mapping memory afresh.
    uint8_t*     dirty = nullptr;

    uint64_t    steps = 0;          // instructions completed
    stop_reason stop = STEPS_DONE;
    uint32_t    fault_address = 0;  // the data address or target of a fault
    int         status = 0;         // with EXITED (and RETURNED: 0)
    step_effect effect;

    machine() = default;
    machine(const machine&) = delete;
    machine& operator=(const machine&) = delete;
    ~machine();
};

// Memory of `size` bytes (a multiple of 4, at most MaxMemory), zero, with the image at 0 and
// predecoded; registers as at the start: 0, $sp the size and $ra ReturnAddress; pc 0; no
// steps, stop, status, fault or marks. False when memory runs out. A machine loaded before
// with the same size keeps its memory and clears only the pages its last run changed, so that
// it is as a fresh one (a grader runs case after case on one machine without the cost of
// mapping memory and unmapping it); what the host set (io, hooks, delay_slots) stays.
constexpr uint32_t DirtyPage = 4096;
constexpr uint64_t MaxMemory = uint64_t{1} << 31;
static_assert(ReturnAddress >= MaxMemory && ReturnAddress % 4 == 0, "the return address lies in memory");
bool load_machine(machine* m, uint32_t size, const unsigned char* image, size_t image_size);

// Starts a call of the routine at `entry` (a word of memory): pc there, $ra ReturnAddress, the
// machine ready to run; the other registers and memory as they are. When the routine returns
// (JR $ra), the run stops with RETURNED.
void call_at(machine* m, uint32_t entry);

// Runs at most n instructions; stops earlier at an exit, a return, a fault (pc at the faulting
// word), a word with a break mark (MARKED, pc there), or where the hooks asked (NOTICED).
stop_reason run(machine* m, uint64_t n);
// The same, but a break mark on the word at pc does not stop it: a run that goes on from a
// breakpoint.
stop_reason run_on(machine* m, uint64_t n);
// One instruction, whatever mark it has, telling what it changed in m->effect.
stop_reason step(machine* m);

// Break marks stop a run before the word; watch marks after a store into it. Both are words of
// memory; load_machine clears them. False when the marks' memory cannot be had.
bool set_break_mark(machine* m, uint32_t address, bool on);
bool set_watch_mark(machine* m, uint32_t address, bool on);
bool has_break_mark(const machine& m, uint32_t address);

// Adds counts.by_kind to by_row, a count for each row of TheInstructionSet.
void add_counts_by_row(const run_counts& counts, uint64_t* by_row);

// The word at an address of memory (which must hold it), in host order.
uint32_t word_at(const machine& m, uint32_t address);
// Writes the program's output still buffered; false when a write failed.
bool flush_console(console* io);

// The system calls: the code in the word's 20-bit field, the name docs/machine.md gives it, and
// what it does (STEPS_DONE: the program goes on; EXITED; or the fault it stops with, its
// address in fault_address). Any other code stops with UNKNOWN_SYSCALL.
struct system_call {
    uint32_t    code;
    const char* name;
    stop_reason (*handler)(machine* m);
};
constexpr size_t NumSystemCalls = 8;
extern const system_call SystemCalls[NumSystemCalls];

// ---- For a debugger, which drives the machine through step() and looks at it between steps.

// The next byte of the console's input, or -1 at its end: the bytes the program's read calls
// would take, so that a debugger reading its commands from the same input shares them.
int read_console(console* io);
// Whether the word at address (of memory) was changed by a store of the program since it last
// ran or was loaded, and so runs as the store left it: *store is then the store's address. Known
// of a word that was not run since, and of one that no instruction decodes.
bool written_by_store(const machine& m, uint32_t address, uint32_t* store);
// Writes a word of memory (which must hold it) from outside the program; the word runs as written.
void set_word(machine* m, uint32_t address, uint32_t value);
// Goes past the word at pc as if it were a NOP, one step (going on after a BREAK).
void skip_word(machine* m);

#endif
