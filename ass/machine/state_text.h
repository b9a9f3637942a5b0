// What velm-run says of a program and its machine, in the words both velm-run and the workbench
// use: a source's errors, the registers' names, a word as a statement, the registers, the exit
// status of a run and the message that ends a run other than by an exit of the program.
#ifndef VELM_RUN_STATE_TEXT_H
#define VELM_RUN_STATE_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "load.h"
#include "machine.h"

// Why a source does not assemble, as velm-run writes it on standard error: velm-list's
// diagnostics of the text (errors and warnings, each with its line and caret), then a line
// "velm-run: PROGRAM: TEXT" for each error of no line (the run's own failures).
std::string source_errors_text(const assembled_source& a, std::string_view program);

// The exit status of a run that the step limit or the output limit ended.
constexpr int StepLimitStatus = 124;
// The exit status of a run that Ctrl-C (SIGINT) ended, as for a process that SIGINT ends.
constexpr int InterruptStatus = 128 + 2;

// The conventional name of register i (0..31), in lower case: "$zero", "$at", ...
const char* register_name(unsigned i);

// The statement of a word, as velm-dis writes it ("NOP" for a zero word).
std::string statement(uint32_t word, uint32_t address);

// The registers as velm-run prints them after a fault: five lines.
std::string registers_text(const machine& m);

// The status velm-run exits with once the machine stopped: the program's own at an exit (0 when
// it returned), 124
// when the steps ran out (the step limit), 128 and the signal a native process would get at a
// fault.
int exit_status(const machine& m);

// What a fault's message may say of the program beyond the machine's state: which words of
// the image a DB or DC made, and where the image ends.
struct fault_hints {
    const std::vector<bool>* data_word = nullptr;
    uint32_t                 image_end = 0;
};

// The first line of a fault's message, without "velm-run: " and the newline: FILE:LINE where the
// word came from a line of the source, the kind, the address, the word and its statement; then,
// after "; ", what explains it, where the machine and the hints tell for sure:
// - "the word at ADDR was written by the store at FILE:LINE" (an illegal word a store made);
// - "the stack has grown into the program ($sp = ADDR, below its end at ADDR)" ($sp below the
//   image's end, at a word a store wrote or at a load or store based on $sp);
// - "the program ran into data defined at FILE:LINE" (a word a DB or DC made, unchanged);
// and a fetch past the end of memory with nothing but zero words after the image has the line
// of the image's last word and asks "does the program end with SYSCALL 10 (or JR $ra from _start)?".
std::string fault_text(const machine& m, std::string_view program, const std::vector<long>& line_of_word,
                       const fault_hints& hints = {});

// What velm-run writes on standard error when a run ends other than by an exit: the step
// limit's line, or the fault's line (with the program's name and the source line of the word,
// where line_of_word has one) and the registers. Empty after an exit or a return.
std::string end_message(const machine& m, uint64_t max_steps, std::string_view program,
                        const std::vector<long>& line_of_word, const fault_hints& hints = {});

#endif
