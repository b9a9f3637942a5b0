// Immediate and string operands: numbers in C's bases, symbols, strings in double quotes.
#ifndef VELM_OPERANDS_H
#define VELM_OPERANDS_H

#include <cstdint>
#include <string_view>

#include "diagnostics.h"

struct symbol_table;

// An immediate operand that is a symbol: its name, and whether the table held it.
struct symbol_ref {
    bool             is_symbol = false;
    bool             defined   = false;
    std::string_view name;
};

// How a symbolic immediate is looked up: not at all (num is left alone), or in `table`, where
// a symbol the table does not hold rejects the operand only when it is `required`.
struct symbol_lookup {
    symbol_table* table = nullptr;
    bool          required = false;
};

// How far the reader of a number or a register took its token: where what it read ends (null:
// no number was read), and whether the number needed more than 32 bits.
struct token_read {
    const char* end = nullptr;
    bool        wide = false;
};

// A number, or a symbol's value; a '(' after it stays for the base register. Ends the token with
// a NUL and returns where the next operand starts, or null when its symbol is required and
// unknown. *symbol tells whether the operand was a symbol, *read (when given) how far a number went.
char* parse_num(char* s, int32_t* num, const symbol_lookup& lookup, symbol_ref* symbol, token_read* read = nullptr);
// A string in double quotes, decoded in place; text around it is ignored. Returns the decoded
// bytes, or null when the string is malformed, with *why (when given) saying how: no quote, a
// backslash at the end, or no closing quote.
// *after (when given) receives where the string's closing quote ends it.
char* parse_string(char* s, int32_t* len, message_reason* why = nullptr, const char** after = nullptr);
// How parse_num reads a number: its value, whether it needed more than 32 bits, and where it ends
// (null: no number).
const char* scan_number(const char* s, int32_t* num, bool* wide);

#endif
