// Text of the machine's state that velm-run's messages, its trace and its debugger share.
#ifndef VELM_RUN_SHOW_H
#define VELM_RUN_SHOW_H

#include <cstdint>
#include <string>
#include <vector>

#include "machine.h"

// The conventional name of register 0..31 ("$zero", "$t0"): the first the table has for it.
const char* register_name(int r);

// The statement of a word, as velm-dis writes it without labels.
std::string statement(uint32_t word, uint32_t address);

// The first line of the message of a fault (without its newline): the kind, FILE:LINE where the
// word came from a line of the source, the address, the word and its statement.
std::string fault_text(const machine& m, const char* program, const std::vector<long>& line_of_word);

#endif
