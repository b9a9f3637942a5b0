// Messages as records. The passes hand each message to the reporter that the program gave them
// and count it; the core never prints on its own. put_message writes a record the way velm-ass
// prints it.
#ifndef VELM_DIAGNOSTICS_H
#define VELM_DIAGNOSTICS_H

#include <cstdint>
#include <string_view>

struct Sink;

enum severity : uint8_t { S_ERROR, S_WARNING, S_NOTE };

// Every message that a pass can report, each with its text as velm-ass prints it.
enum message_kind : uint8_t {
    E_UNKNOWN_INSTRUCTION,      // no row has the mnemonic
    E_UNEXPECTED_OPERAND,       // text where the row has no operand
    E_BAD_REGISTER,             // a register operand, or the base of a load or store, rejected
    E_PAREN_EXPECTED,           // a base register without its "("
    E_UNKNOWN_SYMBOL,           // pass 2: an immediate names a symbol the table does not hold
    E_BAD_STRING,               // a string operand rejected
    E_ORIGIN_ALIGNMENT,
    E_ORIGIN_BACKWARDS,
    E_EQU_WITHOUT_LABEL,
    E_DEFINED_AFTER_USE,        // ORG, EQU or DS names a symbol defined further down
    E_SIZE_CHANGED,             // a forward reference gives a line another size in pass 2
    E_LOCATION_OVERFLOW,
    NUM_MESSAGE_KINDS,
};

struct message {
    int              pass;
    long             line;          // as velm-ass numbers it: the reads of the source, from 1
    long             file_line;     // as an editor counts it: the newlines before it, plus 1
    int32_t          column = -1;   // where the token starts in that line, from 0; -1: no token
    int32_t          width = 0;     // the token's length
    severity         level = S_ERROR;
    message_kind     kind;
    std::string_view subject;       // the token or the symbol that it names
    const char*      text;          // what velm-ass prints after "Line N: ", with its newline
};

// What a program gives the passes to hear of their messages. A message's text and subject live
// only during the call: a reporter that keeps them copies them.
struct reporter {
    void* context = nullptr;
    void (*report)(void* context, const message& m) = nullptr;
};

// A message as velm-ass prints it: "Line N: " and the text, after "Unknown symbol: 'name' " for
// an unknown symbol.
void put_message(Sink* to, const message& m);

#endif
