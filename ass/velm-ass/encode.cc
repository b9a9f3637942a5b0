// The encoder and the decoder of machine words, and the expander of synthetic instructions. All
// three work from the rows and forms of instruction-set.h alone.
#include <array>

#include "velm-ass.h"

namespace {

constexpr VelmInst_t place(word_field f, int32_t value)
{
    const field_place& p = FieldPlaces[f];
    return ((static_cast<VelmInst_t>(value) >> p.dropped) << p.shift) & p.mask();
}

constexpr VelmInst_t take(word_field f, VelmInst_t word)
{
    const field_place& p = FieldPlaces[f];
    return ((word & p.mask()) >> p.shift) << p.dropped;
}

constexpr int32_t row_constant(const instruction& row, word_field f)
{
    switch (f) {
    case F_OPCODE: return row.Opcode;
    case F_FUNCT:  return row.Funcode;
    case F_RT:     return row.Cond;
    default:       return 0;
    }
}

// The byte distance from the word itself, without overflow.
constexpr int32_t distance(int32_t to, int32_t location)
{
    return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(location));
}

constexpr int32_t sign_extend_16(VelmInst_t field) { return static_cast<int16_t>(static_cast<uint16_t>(field)); }

// What a row fixes in every word it makes: its constants and its unused fields.
struct row_pattern {
    VelmInst_t mask = 0, bits = 0;
    VelmInst_t constant_mask = 0;       // the constants alone
};

constexpr row_pattern pattern_of(const instruction& row)
{
    row_pattern p;
    for (int k = 0; k < NUM_FIELDS; ++k) {
        const auto f = static_cast<word_field>(k);
        if (row.Form.from[k] == ROW_CONSTANT) {
            p.constant_mask |= FieldPlaces[f].mask();
            p.bits |= place(f, row_constant(row, f));
        }
        if (row.Form.from[k] == ROW_CONSTANT || row.Form.from[k] == HELD_ZERO)
            p.mask |= FieldPlaces[f].mask();
    }
    return p;
}

constexpr size_t MachineRows = [] {
    size_t n = 0;
    for (const instruction& row : TheInstructionSet)
        n += is_machine_row(row);
    return n;
}();

// The machine rows by primary opcode: rows Rows[First[o]] to Rows[First[o + 1]] have opcode o.
struct decode_index {
    std::array<int16_t, MachineRows> rows{};
    std::array<row_pattern, MachineRows> patterns{};
    std::array<uint8_t, NUM_INSTRUCTIONS + 1> first{};
};

constexpr decode_index Index = [] {
    decode_index x;
    size_t n = 0;
    for (int o = 0; o < NUM_INSTRUCTIONS; ++o) {
        x.first[static_cast<size_t>(o)] = static_cast<uint8_t>(n);
        for (size_t r = 0; r < std::size(TheInstructionSet); ++r) {
            if (is_machine_row(TheInstructionSet[r]) && TheInstructionSet[r].Opcode == o) {
                x.rows[n] = static_cast<int16_t>(r);
                x.patterns[n++] = pattern_of(TheInstructionSet[r]);
            }
        }
    }
    x.first[NUM_INSTRUCTIONS] = static_cast<uint8_t>(n);
    return x;
}();
static_assert(Index.first[NUM_INSTRUCTIONS] == MachineRows, "a machine row has an opcode past NUM_INSTRUCTIONS");

// No word matches two rows: any two rows differ in a bit that both fix.
constexpr bool patterns_are_disjoint()
{
    for (size_t a = 0; a < MachineRows; ++a)
        for (size_t b = a + 1; b < MachineRows; ++b) {
            const row_pattern &p = Index.patterns[a], &q = Index.patterns[b];
            if (((p.bits ^ q.bits) & p.mask & q.mask) == 0)
                return false;
        }
    return true;
}
static_assert(patterns_are_disjoint(), "two machine rows can make the same word");

// What the encoder needs of a row, gathered from the row and its form at compile time: the bits
// it fixes, and where each operand goes. An operand without a field has an empty mask.
struct operand_place {
    VelmInst_t mask = 0;
    uint8_t    shift = 0, dropped = 0;
    bool       relative = false;        // the field holds the distance from the word
};

struct row_code {
    VelmInst_t    constant = 0;
    operand_place slot[3] = {};
};

constexpr auto Codes = [] {
    std::array<row_code, std::size(TheInstructionSet)> codes{};
    for (size_t r = 0; r < codes.size(); ++r) {
        const instruction& row = TheInstructionSet[r];
        if (!has_form(row))
            continue;
        codes[r].constant = pattern_of(row).bits;
        for (int k = 0; k < NUM_FIELDS; ++k) {
            if (row.Form.from[k] < FROM_OP1)
                continue;
            const int slot = row.Form.from[k] - FROM_OP1;
            const field_place& p = FieldPlaces[k];
            codes[r].slot[slot] = {p.mask(), static_cast<uint8_t>(p.shift), static_cast<uint8_t>(p.dropped),
                                   row.Form.role[slot] == R_BRANCH};
        }
    }
    return codes;
}();

VelmInst_t encode(const row_code& c, const int32_t ops[3], int32_t location)
{
    VelmInst_t word = c.constant;
    for (int i = 0; i < 3; ++i) {
        const operand_place& p = c.slot[i];
        const VelmInst_t value = static_cast<VelmInst_t>(p.relative ? distance(ops[i], location) : ops[i]);
        word |= ((value >> p.dropped) << p.shift) & p.mask;
    }
    return word;
}

}  // namespace

VelmInst_t make_opcode(const instruction* instr, const int32_t ops[3], int32_t location)
{
    const size_t r = static_cast<size_t>(instr - TheInstructionSet);
    if (r >= std::size(TheInstructionSet) || !has_form(*instr))
        internal_error();
    return encode(Codes[r], ops, location);
}

decoded decode_word(VelmInst_t word, int32_t location)
{
    decoded d;
    const VelmInst_t opcode = take(F_OPCODE, word);
    if (opcode >= NUM_INSTRUCTIONS)
        return d;
    for (size_t i = Index.first[opcode]; i < Index.first[opcode + 1]; ++i) {
        const row_pattern& p = Index.patterns[i];
        const instruction& row = TheInstructionSet[Index.rows[i]];
        if ((word & p.constant_mask) != p.bits)
            continue;
        if ((word & p.mask) != p.bits) {
            d.why = UNUSED_FIELD_NOT_ZERO;
            d.near = &row;
            for (int k = 0; k < NUM_FIELDS; ++k)
                if (row.Form.from[k] == HELD_ZERO && take(static_cast<word_field>(k), word) != 0) {
                    d.field = static_cast<word_field>(k);
                    break;
                }
            return d;
        }
        d.row = &row;
        for (int k = 0; k < NUM_FIELDS; ++k) {
            const field_source from = row.Form.from[k];
            if (from < FROM_OP1)
                continue;
            const int slot = from - FROM_OP1;
            const VelmInst_t value = take(static_cast<word_field>(k), word);
            switch (row.Form.role[slot]) {
            case R_SIGNED: d.ops[slot] = sign_extend_16(value); break;
            case R_BRANCH: d.ops[slot] = distance(location, -sign_extend_16(value)); break;
            default:       d.ops[slot] = static_cast<int32_t>(value); break;
            }
        }
        return d;
    }
    if (Index.first[opcode] != Index.first[opcode + 1])
        d.why = opcode == RTYPE ? NO_ROW_FOR_FUNCTION : NO_ROW_FOR_CONDITION;
    return d;
}

namespace {

constexpr int32_t AT = 1;

// The first expansion of each synthetic instruction.
constexpr auto FirstExpansion = [] {
    std::array<uint8_t, BGE + 1> first{};
    for (size_t i = std::size(Expansions); i-- > 0;)
        first[Expansions[i].Pseudo] = static_cast<uint8_t>(i);
    return first;
}();

}  // namespace

int synth_opcodes(const instruction* instr, const int32_t ops[3], int32_t location, VelmInst_t uCode[2])
{
    if (instr->Opcode != SYNTH || static_cast<size_t>(instr->Pseudo) >= FirstExpansion.size())
        internal_error();
    const expansion* e = &Expansions[FirstExpansion[instr->Pseudo]];
    if (e->When == FITS_16_BITS && !(ops[1] >= 0 && ops[1] <= 0xFFFF))
        ++e;
    if (!uCode)
        return e->count;
    // The values that a step's operands are taken from, in the order of step_source.
    const int32_t source[] = {0, AT, ops[0], ops[1], ops[2], static_cast<int32_t>(static_cast<uint32_t>(ops[1]) >> 16)};
    static_assert(std::size(source) == S_OP2_UPPER + 1);
    for (int i = 0; i < e->count; ++i) {
        const synth_step& step = e->steps[i];
        const int32_t row_ops[3] = {source[step.from[0]], source[step.from[1]], source[step.from[2]]};
        uCode[i] = encode(Codes[static_cast<size_t>(step.row)], row_ops, distance(location, -4 * i));
    }
    return e->count;
}
