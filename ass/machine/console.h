// Two hosts for the program's console: descriptors (velm-run: standard input and output), and
// memory (the workbench and the tests: the input given whole, the output kept in a string).
#ifndef VELM_MACHINE_CONSOLE_H
#define VELM_MACHINE_CONSOLE_H

#include <cstddef>
#include <string>
#include <string_view>

#include "machine.h"

// Reads wait for input (also on a descriptor that does not block); writes go out whole. A read
// gives up with -EINTR, which stops the run (INTERRUPTED), while interrupt_fd (when not -1) is
// readable: the read end of a pipe that a signal's handler writes to, say.
struct descriptors {
    int in = 0, out = 1;
    int interrupt_fd = -1;
};
console_host descriptor_host(descriptors* d);
// The descriptor of the console's input or output when its host is descriptor_host; -1 else.
int console_input_fd(const console& io);
int console_output_fd(const console& io);

// The input is read from `input` on; the output is appended to `output`.
struct memory_console {
    std::string_view input;
    size_t           taken = 0;
    std::string      output;
};
console_host memory_host(memory_console* c);

#endif
