// Register operands: "$" and a number 0 to 15, or a name of RegisterNames, "$" or not.
#ifndef VELM_REGISTERS_H
#define VELM_REGISTERS_H

#include <cstdint>

struct regname {
    const char* Name;
    int32_t     num;
};

extern const regname RegisterNames[65];

// How parse_reg reads the register at s: its number, and where the text it read ends (what
// follows is ignored up to the end of the token); null when it rejects the operand.
const char* register_end(const char* s, int32_t* num);
// $name, name or $0..$15; a ')' may follow. Ends the token with a NUL and returns where the next
// operand starts, or null to reject; *num is written only when the operand is accepted.
char* parse_reg(char* s, int32_t* num);

#endif
