// Messages as records. The passes hand each message to the reporter that the program gave them
// and count it; the core never prints on its own. A record says what the place of detection
// knew: the kind, the token, the operand, and why (a reason of the kind); the one table of kinds
// below gives velm-ass's words for each, and put_message writes a record the way velm-ass prints
// it. Nothing reads a message's text back: programs that say more read the record.
#ifndef VELM_DIAGNOSTICS_H
#define VELM_DIAGNOSTICS_H

#include <cstdint>
#include <string>
#include <string_view>

struct Sink;

enum severity : uint8_t { S_ERROR, S_WARNING, S_NOTE };

// Every message that a pass can report. Adding one: a row in MessageKinds, in this order.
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

// Why, within its kind, as the place of detection saw it.
enum message_reason : uint8_t {
    REASON_NONE,
    REASON_MISSING,             // the operand is not there at all
    REASON_CARRIAGE_RETURN,     // E_UNEXPECTED_OPERAND: the text is a carriage return ending the line
    REASON_OFFSET_MISSING,      // E_UNKNOWN_SYMBOL: the operand starts with the base's "("
    REASON_NO_QUOTE,            // E_BAD_STRING: no opening quote before the line's end or comment
    REASON_ENDS_IN_BACKSLASH,   // E_BAD_STRING: a backslash escapes the line's end
    REASON_NOT_CLOSED,          // E_BAD_STRING: the line ends inside the string
    REASON_CUT_BY_COMMENT,      // E_BAD_STRING: a ';' or '#' inside the string starts the comment
    REASON_SECOND_LABEL,        // E_UNKNOWN_INSTRUCTION: the token ends in ':', after a label
    REASON_NOT_SEPARATED,       // E_UNKNOWN_INSTRUCTION: a mnemonic, then neither white space nor
                                // the end; the subject is the mnemonic and that character
    REASON_COLON_AFTER_BLANK,   // E_UNKNOWN_INSTRUCTION: a label's name, white space, its colon
};

// What a message prints, in velm-ass's words: before, the operand's number or the subject (as
// `insert` says), after. name is the kind's name in the newer programs' diagnostics, meaning what
// the kind is about in a few words.
enum message_insert : uint8_t { INSERT_NOTHING, INSERT_OPERAND, INSERT_SUBJECT };
struct message_kind_row {
    message_kind   kind;
    const char*    before;
    message_insert insert;
    const char*    after;
    const char*    name;
    const char*    meaning;
};
extern const message_kind_row MessageKinds[NUM_MESSAGE_KINDS];

struct message {
    int              pass;
    long             line;          // as velm-ass numbers it: the reads of the source, from 1
    long             file_line;     // as an editor counts it: the newlines before it, plus 1
    int32_t          column = -1;   // where the token starts in that line, from 0; -1: no token
    int32_t          width = 0;     // the token's length
    severity         level = S_ERROR;
    message_kind     kind;
    int8_t           operand = 0;   // the operand it is about, from 1; 0: none
    message_reason   reason = REASON_NONE;
    std::string_view subject;       // the token or the symbol that it names
};

// What a program gives the passes to hear of their messages. A message's subject lives only
// during the call: a reporter that keeps it copies it.
struct reporter {
    void* context = nullptr;
    void (*report)(void* context, const message& m) = nullptr;
};

// A message as velm-ass prints it: "Line N: " and its words, after "Unknown symbol: 'name' " for
// an unknown symbol.
void put_message(Sink* to, const message& m);

// The same without "Line N: " and without the newline and blanks at its end, as a program shows
// a message beside its line: "Unknown symbol: 'x' operand #1 unsuitable!".
std::string message_words(const message& m);

#endif
