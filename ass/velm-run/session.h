// What the debugger's parts share: the session (the machine, the program, the breakpoints,
// watches and calls seen), the readers of the commands' arguments, and the command rows.
//   debugger.cc    the session, names and places, the reader of the commands, debug()
//   commands.cc    the command rows, the dispatch of a line, the help made from the rows
//   stops.cc       breakpoints, watches, the calls followed, and running until a stop
//   examine.cc     what shows or changes the machine: registers, memory, source, calls
// Adding a command: a handler here and in the file of its noun, a row in Commands, a .TP entry
// in velm-run(1) (a test holds the help and the manual page to each other).
#ifndef VELM_RUN_SESSION_H
#define VELM_RUN_SESSION_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "debugger.h"
#include "dis.h"
#include "line-editor.h"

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

enum run_mode : uint8_t { STEP, NEXT, FINISH, CONTINUE };

// A program that calls and never returns would grow the chain without end: the oldest go.
constexpr size_t MaxFrames = 1 << 16;

// The dialogue goes to standard error, so that standard output stays the program's alone.
inline FILE* const dialogue = stderr;

bool is_digit_char(char c);
std::string_view trim(std::string_view s);
// The first word of s, and s after it.
std::string_view first_word(std::string_view* s);
// A number as the assembler reads it (decimal, octal after 0, hexadecimal after 0x, a sign),
// that fits 32 bits unsigned or signed.
bool parse_value_number(std::string_view t, uint32_t* v);
// $name as the assembler names registers, $0..$31, $hi, $lo, $pc; any case. -1: none.
int parse_register(std::string_view t);
// A value as print shows it: signed, then hex, and unsigned where that differs.
std::string value_text(uint32_t v);
std::string hex(uint32_t v);

extern const char* const RegisterExpected;

// A command line as its handler gets it.
struct invocation {
    std::string_view args;      // after the command's words
    std::string_view unit;      // x/NF: "NF"
    bool             repeated;  // by an empty line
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
    // The machine runs at full speed between stops: a break mark on each breakpoint (and on
    // where a next or finish ends), a watch mark on each word watched, the registers watched
    // in the hooks, which also follow the calls.
    run_hooks                 hooks;
    std::vector<uint32_t>     break_marks, watch_marks;     // as set on the machine
    bool                      step_each = false;            // more registers watched than the hooks hold
    size_t                    return_depth = 0;             // a JR that leaves fewer frames stops the run
    bool                      ended = false;
    bool                      quit = false;
    bool                      restart_failed = false;

    // What an empty line repeats, and where x and list go on.
    std::string last_command;
    uint32_t    x_next = 0;
    bool        x_used = false;
    long        list_next = 0;

    debugger(machine* mm, const debug_program& pp);

    // ---- Names and places (debugger.cc).
    const source_label* label_at(uint32_t a) const;
    // " <label+offset>" after an address of the image, from the nearest label at or before it.
    std::string place_of(uint32_t a) const;
    long line_of(uint32_t a) const;
    std::string_view source_line(long line) const;
    // The statement of the word at a (a word of memory), with the source's labels for targets.
    std::string statement_at(uint32_t a) const;
    uint32_t reg_value(int r) const;
    const char* reg_name(int r) const;
    bool holds(uint32_t a, uint32_t bytes) const { return a < m->size && bytes <= m->size - a; }
    uint32_t memory_word(uint32_t a) const;

    // ---- The arguments of commands (commands.cc).
    // A one-line message for a command that cannot do what it was asked.
    void refuse(const char* command, const std::string& text);
    // A value: a register, a label, or a number.
    bool parse_value(const char* command, std::string_view t, uint32_t* v);
    // An address of memory where `bytes` bytes fit.
    bool parse_address(const char* command, std::string_view t, uint32_t bytes, uint32_t* a);
    // A place to stop: a label, FILE:LINE or LINE of a source, an address (0x..., or *N, or a
    // number with an image); the current word when none is given.
    bool parse_location(const char* command, std::string_view t, uint32_t* a);
    bool count_of(const char* command, std::string_view t, uint64_t* n);
    bool registers_of(const char* command, std::string_view args, std::vector<int>* regs);
    bool no_args(const char* command, std::string_view args);
    // Runs one command line; an empty one repeats the last that may be repeated.
    void command(std::string_view line);
    void help(const invocation& c);

    // ---- Stops and runs (stops.cc).
    void show_location();
    void show_displays();
    // The end of a run of steps: why it stopped, where, and the displays.
    void show_stop(const std::string& why);
    // The marks and the hooks of the breakpoints and watches as they are now, and `also` (where
    // a next or finish ends; UINT32_MAX: none).
    void set_marks(uint32_t also = UINT32_MAX);
    // The watches whose value changed, said with the old and the new; false when none did.
    bool watches_changed(std::string* why);
    std::string watched(const watchpoint& w) const;
    void refresh_watches();
    // Runs until the mode is done, a breakpoint, a watch, a BREAK word or the end of the program.
    // The word at pc runs first even when a breakpoint stands on it, unless from_start.
    void go(run_mode mode, uint64_t count, bool from_start = false);
    void restart();
    void step_command(const invocation& c);
    void next_command(const invocation& c);
    void finish_command(const invocation& c);
    void continue_command(const invocation& c);
    void run_command(const invocation& c);
    void quit_command(const invocation& c);
    void add_break(std::string_view args, bool temporary);
    void break_command(const invocation& c);
    void tbreak_command(const invocation& c);
    void delete_command(const invocation& c);
    void info_breakpoints(const invocation& c);
    void watch_command(const invocation& c);

    // ---- Examining the machine (examine.cc).
    void display_command(const invocation& c);
    void undisplay_command(const invocation& c);
    void print_command(const invocation& c);
    void info_registers(const invocation& c);
    void info_command(const invocation& c);
    void examine(const invocation& c);
    void set_command(const invocation& c);
    void list_command(const invocation& c);
    void disassemble_command(const invocation& c);
    void backtrace_command(const invocation& c);
};

// A command of the debugger: the words that name it, what runs it, and its line of help.
struct command_row {
    const char* Name;                       // one word, or two ("info registers")
    const char* Args    = "";               // in the help, after the name
    const char* Aliases = "";               // shown in the help, '|' between them
    const char* Also    = "";               // other names, not shown
    bool        Repeats = false;            // an empty line after it runs it again
    void (debugger::*Run)(const invocation&) = nullptr;
    const char* Help    = nullptr;          // null: not in the help
};

#endif
