// Encoding and decoding machine words, and expanding synthetic instructions: all from the rows
// and forms of instruction-set.h alone.
#ifndef VELM_CODEC_H
#define VELM_CODEC_H

#include <array>
#include <cstdint>

#include "instruction-set.h"

// The word of a machine row (one with a form) at location, in host order.
VelmInst_t make_opcode(const instruction* instr, const int32_t ops[3], int32_t location);

// Why no row reproduces a word.
enum decode_failure : uint8_t {
    NO_ROW_FOR_OPCODE,          // no row has the word's primary opcode
    NO_ROW_FOR_FUNCTION,        // no register-layout row has its function code
    NO_ROW_FOR_CONDITION,       // no branch row has its condition
    UNUSED_FIELD_NOT_ZERO,      // the row of the word leaves `field` unused, and it is not 0
};

struct decoded {
    const instruction* row = nullptr;   // null: no row reproduces the word
    int32_t            ops[3] = {0, 0, 0};
    decode_failure     why = NO_ROW_FOR_OPCODE;
    const instruction* near = nullptr;  // with UNUSED_FIELD_NOT_ZERO: the row whose fixed fields match
    word_field         field = F_OPCODE;
};

// The one machine row whose fixed fields match word, with the operand values that re-encode at
// location to exactly that word: make_opcode(row, ops, location) == word.
decoded decode_word(VelmInst_t word, int32_t location = 0);
// The same row's place in TheInstructionSet, or -1, without the operands or the reason: its
// operands are operand_value(operand_place_of(row, slot), word, location).
int decode_row(VelmInst_t word);

// Whether a row's words depend on where they stand (a branch's distance), in any expansion.
bool uses_location(const instruction* instr);

// The expansion that a synthetic row with these operands takes, and the operands of one of its
// machine words.
const expansion* choose_expansion(const instruction* instr, const int32_t ops[3]);
void step_operands(const synth_step& step, const int32_t ops[3], int32_t row_ops[3]);

// Whether every value of a statement at location reads back from the words it makes, as a
// listing checks them: no immediate kept as another value, no shift or code cut, no branch that
// does not fit or lands between two words, no jump outside its region (of an expansion, only
// targets and the extension of a one-word expansion count). Directives always do.
bool values_read_back(const instruction* instr, const int32_t v[3], int32_t location);
// By row: false where values_read_back is true whatever the values (registers alone, a
// directive), so that a caller on every line need not ask.
extern const std::array<bool, std::size(TheInstructionSet)> MayNotReadBack;
inline bool may_not_read_back(const instruction* instr)
{
    return MayNotReadBack[static_cast<size_t>(instr - TheInstructionSet)];
}

// The words of a synthetic row at location, in host order; returns how many (1 or 2). With uCode
// null it only counts them.
int synth_opcodes(const instruction* instr, const int32_t ops[3], int32_t location, VelmInst_t uCode[2]);

#endif
