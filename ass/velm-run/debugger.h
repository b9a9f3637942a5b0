// velm-run's debugger: a dialogue of commands that step the machine, stop it at breakpoints and
// watches, and show its registers, memory, source and calls. It drives the one machine through
// its one run loop (breakpoints and watches as marks, the calls through its hooks), so that what
// runs is what velm-run runs without it, at full speed between stops.
#ifndef VELM_RUN_DEBUGGER_H
#define VELM_RUN_DEBUGGER_H

#include <cstdint>
#include <string_view>
#include <vector>

#include "load.h"
#include "machine.h"

// What the debugger knows of the program besides the machine.
struct debug_program {
    const char*                      path = "";         // as messages name the program
    std::string_view                 image;
    std::string_view                 source;            // the text of a source; empty for an image
    const std::vector<long>*         line_of_word = nullptr;
    const std::vector<bool>*         data_word = nullptr;   // of a source: the words a DB or DC made
    const std::vector<source_label>* labels = nullptr;
    uint32_t                         memory = 0;
    uint32_t                         entry = 0;
    uint64_t                         max_steps = UINT64_MAX;
};

enum debug_end : uint8_t {
    PROGRAM_ENDED,              // it exited, faulted or reached the step limit: m->stop says which
    QUIT_WHILE_STOPPED,         // the dialogue ended with the program still able to go on
    RESTART_FAILED,             // `run` found no memory for the machine
};

// Reads commands from commands_fd (when it is the console's input, the two share its bytes; on a
// terminal, with line editing and history) and writes the dialogue on standard output, until
// quit or the end of the commands. m is loaded and stands at its entry.
debug_end debug(machine* m, const debug_program& p, int commands_fd);

#endif
