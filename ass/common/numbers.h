// The numbers that the newer programs read from their command lines and a course's test file:
// a count, an address or a memory size, written in decimal or in hexadecimal after 0x.
// (An operand of the source, and a value in the debugger, is the core's: scan_number in
// operands.h, which reads C's bases and a sign.)
#ifndef VELM_NUMBERS_H
#define VELM_NUMBERS_H

#include <cstdint>
#include <string_view>

// A decimal number, or a hexadecimal one after 0x or 0X; false for anything else or past 2^64.
// With rest, what follows the digits is handed back there rather than refused (at least one
// digit is still needed).
bool parse_number(std::string_view text, uint64_t* value, std::string_view* rest = nullptr);

// How a memory size reads: a number (as parse_number), K or M after it, a multiple of 4 from 4
// bytes to `most` (the machine's MaxMemory).
enum memory_size_reading : uint8_t {
    SIZE_OK,
    SIZE_NOT_A_NUMBER,
    SIZE_BAD_SUFFIX,        // a suffix other than K or M
    SIZE_OUT_OF_RANGE,      // not a multiple of 4 from 4 to most
};
memory_size_reading read_memory_size(std::string_view text, uint64_t most, uint64_t* bytes);

#endif
