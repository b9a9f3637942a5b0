// The encoder and the decoder of machine words, and the expander of synthetic instructions. All
// three work from the rows and forms of instruction-set.h alone.
#include <array>

#include "codec.h"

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

// How the decoder finds a word's row, without a branch: the primary opcode picks an entry, and
// where an opcode has several rows, the one more field that all of them fix (the function code,
// the branch condition) picks among them. Opcodes without rows share one empty slot.
// The row number that stands for "no row".
constexpr size_t NoRow = std::size(TheInstructionSet);
static_assert(NoRow < 256);

struct opcode_entry {
    uint16_t       base = 0;        // where the opcode's rows start in `rows`
    uint8_t        split_shift = 0;
    decode_failure why = NO_ROW_FOR_OPCODE;     // when the slot found holds no row
    VelmInst_t     split_mask = 0;  // the field that picks among several rows; 0 when there is one
};
static_assert(sizeof(opcode_entry) == 8);

struct decode_index {
    std::array<opcode_entry, size_t{1} << OPCODE_BITS> opcodes{};
    std::array<uint8_t, 256> rows{};        // NoRow: none
    bool sound = true;              // every machine row is found, and by one opcode below NUM_INSTRUCTIONS
};

constexpr decode_index Index = [] {
    decode_index x;
    for (uint8_t& r : x.rows)
        r = NoRow;
    size_t used = 1, found = 0, machine = 0;          // slot 0 stays empty
    for (const instruction& row : TheInstructionSet)
        machine += is_machine_row(row);
    for (int o = 0; o < NUM_INSTRUCTIONS; ++o) {
        opcode_entry& e = x.opcodes[static_cast<size_t>(o)];
        int rows = 0, only = -1;
        for (size_t r = 0; r < std::size(TheInstructionSet); ++r)
            if (is_machine_row(TheInstructionSet[r]) && TheInstructionSet[r].Opcode == o && rows++ == 0)
                only = static_cast<int>(r);
        found += static_cast<size_t>(rows);
        if (rows == 0)
            continue;
        e.base = static_cast<uint16_t>(used);
        if (rows == 1) {
            x.rows[used++] = static_cast<uint8_t>(only);
            continue;
        }
        // The first field besides the opcode that every row of this opcode fixes.
        word_field split = F_OPCODE;
        for (int k = F_OPCODE + 1; k < NUM_FIELDS && split == F_OPCODE; ++k) {
            bool all = true;
            for (const instruction& row : TheInstructionSet)
                if (is_machine_row(row) && row.Opcode == o && row.Form.from[k] != ROW_CONSTANT)
                    all = false;
            if (all)
                split = static_cast<word_field>(k);
        }
        const size_t values = size_t{1} << FieldPlaces[split].bits;
        if (split == F_OPCODE || used + values > x.rows.size()) {
            x.sound = false;
            continue;
        }
        e.split_shift = static_cast<uint8_t>(FieldPlaces[split].shift);
        e.split_mask = FieldPlaces[split].mask();
        e.why = split == F_FUNCT ? NO_ROW_FOR_FUNCTION : NO_ROW_FOR_CONDITION;
        for (size_t r = 0; r < std::size(TheInstructionSet); ++r) {
            const instruction& row = TheInstructionSet[r];
            if (is_machine_row(row) && row.Opcode == o)
                x.rows[e.base + static_cast<size_t>(row_constant(row, split))] = static_cast<uint8_t>(r);
        }
        used += values;
    }
    x.sound = x.sound && found == machine;
    return x;
}();
static_assert(Index.sound, "a machine row has an opcode past NUM_INSTRUCTIONS, or shares its opcode with rows "
                           "that fix no common field");

// No word matches two rows: any two rows differ in a bit that both fix.
constexpr bool patterns_are_disjoint()
{
    for (size_t a = 0; a < std::size(TheInstructionSet); ++a)
        for (size_t b = a + 1; b < std::size(TheInstructionSet); ++b) {
            if (!is_machine_row(TheInstructionSet[a]) || !is_machine_row(TheInstructionSet[b]))
                continue;
            const row_pattern p = pattern_of(TheInstructionSet[a]), q = pattern_of(TheInstructionSet[b]);
            if (((p.bits ^ q.bits) & p.mask & q.mask) == 0)
                return false;
        }
    return true;
}
static_assert(patterns_are_disjoint(), "two machine rows can make the same word");

// What the encoder needs of a row, gathered from the row and its form at compile time: the bits
// it fixes, and where each operand goes. An operand without a field has an empty mask.
struct row_code {
    VelmInst_t    constant = 0;         // the bits the row fixes: its constants, and 0 in its unused fields
    VelmInst_t    fixed = 0;            // which bits those are
    operand_place slot[3] = {};
};

constexpr auto Codes = [] {
    std::array<row_code, NoRow> codes{};
    for (size_t r = 0; r < NoRow; ++r) {
        const instruction& row = TheInstructionSet[r];
        if (!has_form(row))
            continue;
        codes[r].constant = pattern_of(row).bits;
        codes[r].fixed = pattern_of(row).mask;
        for (int slot = 0; slot < 3; ++slot)
            codes[r].slot[slot] = operand_place_of(row, slot);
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

// Why the word is not the row's: which unused field is not zero.
[[gnu::noinline]] void unused_field_not_zero(decoded* d, size_t row, VelmInst_t word)
{
    d->why = UNUSED_FIELD_NOT_ZERO;
    d->near = &TheInstructionSet[row];
    for (int k = 0; k < NUM_FIELDS; ++k)
        if (d->near->Form.from[k] == HELD_ZERO && take(static_cast<word_field>(k), word) != 0) {
            d->field = static_cast<word_field>(k);
            return;
        }
}

}  // namespace

// Every machine row has a form (a static_assert of the table says so), and only machine rows
// come here.
VelmInst_t make_opcode(const instruction* instr, const int32_t ops[3], int32_t location)
{
    return encode(Codes[static_cast<size_t>(instr - TheInstructionSet)], ops, location);
}

int decode_row(VelmInst_t word)
{
    const opcode_entry& e = Index.opcodes[word >> OPCODE_SHIFT];
    const size_t row = Index.rows[e.base + ((word & e.split_mask) >> e.split_shift)];
    if (row == NoRow || (word & Codes[row].fixed) != Codes[row].constant)
        return -1;
    return static_cast<int>(row);
}

decoded decode_word(VelmInst_t word, int32_t location)
{
    decoded d;
    const int r = decode_row(word);
    if (r < 0) {
        const opcode_entry& e = Index.opcodes[word >> OPCODE_SHIFT];
        const size_t row = Index.rows[e.base + ((word & e.split_mask) >> e.split_shift)];
        if (row == NoRow)
            d.why = e.why;
        else
            unused_field_not_zero(&d, row, word);
        return d;
    }
    const auto row = static_cast<size_t>(r);
    d.row = &TheInstructionSet[row];
    for (int i = 0; i < 3; ++i)
        d.ops[i] = operand_value(Codes[row].slot[i], word, location);
    return d;
}

namespace {

constexpr int32_t AT = 1;

// The first expansion of each synthetic instruction.
constexpr auto FirstExpansion = [] {
    std::array<uint8_t, NUM_PSEUDO> first{};
    for (size_t i = std::size(Expansions); i-- > 0;)
        first[Expansions[i].Pseudo] = static_cast<uint8_t>(i);
    return first;
}();

}  // namespace

// The rows whose words depend on their location: a machine row with a branch operand, and a
// synthetic row with such a row among its steps.
constexpr auto UsesLocation = [] {
    std::array<bool, NoRow> uses{};
    for (size_t r = 0; r < NoRow; ++r)
        for (int slot = 0; slot < 3; ++slot)
            uses[r] = uses[r] || Codes[r].slot[slot].relative;
    for (const expansion& e : Expansions)
        for (int i = 0; i < e.count; ++i)
            if (uses[static_cast<size_t>(e.steps[i].row)])
                for (size_t r = 0; r < NoRow; ++r)
                    if (TheInstructionSet[r].Opcode == SYNTH && TheInstructionSet[r].Pseudo == e.Pseudo)
                        uses[r] = true;
    return uses;
}();

bool uses_location(const instruction* instr) { return UsesLocation[static_cast<size_t>(instr - TheInstructionSet)]; }

// Only synthetic rows come here; every one has its expansions (a static_assert of the table).
const expansion* choose_expansion(const instruction* instr, const int32_t ops[3])
{
    const expansion* e = &Expansions[FirstExpansion[instr->Pseudo]];
    if (e->When == FITS_16_BITS && !(ops[1] >= 0 && ops[1] <= 0xFFFF))
        ++e;
    return e;
}

void step_operands(const synth_step& step, const int32_t ops[3], int32_t row_ops[3])
{
    // The values that a step's operands are taken from, in the order of step_source.
    const int32_t source[] = {0, AT, ops[0], ops[1], ops[2], static_cast<int32_t>(static_cast<uint32_t>(ops[1]) >> 16)};
    static_assert(std::size(source) == S_OP2_UPPER + 1);
    for (int k = 0; k < 3; ++k)
        row_ops[k] = source[step.from[k]];
}

int synth_opcodes(const instruction* instr, const int32_t ops[3], int32_t location, VelmInst_t uCode[2])
{
    const expansion* e = choose_expansion(instr, ops);
    for (int i = 0; uCode && i < e->count; ++i) {
        int32_t row_ops[3];
        step_operands(e->steps[i], ops, row_ops);
        uCode[i] = encode(Codes[static_cast<size_t>(e->steps[i].row)], row_ops, distance(location, -4 * i));
    }
    return e->count;
}

namespace {

// The operands whose values must read back from a row's word, one bit each: as a machine row,
// as a step of a one-word expansion, and as a step of a longer one (whose immediates, shifts and
// codes are chosen to fit).
struct read_back_checks {
    uint8_t alone = 0, one_word = 0, longer = 0;
};

constexpr auto ReadBackChecks = [] {
    std::array<read_back_checks, NoRow> checks{};
    for (size_t r = 0; r < NoRow; ++r)
        for (int i = 0; i < 3; ++i) {
            const auto bit = static_cast<uint8_t>(1u << i);
            switch (TheInstructionSet[r].Form.role[i]) {
            case R_SIGNED:
            case R_UNSIGNED: checks[r].alone |= bit; checks[r].one_word |= bit; break;
            case R_SHIFT:
            case R_CODE:     checks[r].alone |= bit; break;
            case R_BRANCH:
            case R_JUMP:     checks[r].alone |= bit; checks[r].one_word |= bit; checks[r].longer |= bit; break;
            default:         break;
            }
        }
    return checks;
}();

// Each operand of a row has a field of its own, apart from the bits the row fixes: a word's
// operand reads back from its own field alone, and the word holds the row's fixed bits, so that
// the decoder finds the row (no two rows make one word).
constexpr bool operands_stand_apart()
{
    for (const row_code& c : Codes) {
        VelmInst_t taken = c.fixed;
        for (const operand_place& p : c.slot) {
            if (taken & p.mask)
                return false;
            taken |= p.mask;
        }
    }
    return true;
}
static_assert(operands_stand_apart(), "an operand's field overlaps another's or the bits its row fixes");

bool word_reads_back(const instruction& row, const int32_t v[3], int32_t location, bool synthetic, bool one_word)
{
    const auto r = static_cast<size_t>(&row - TheInstructionSet);
    // Only these operands are asked of the decoder: a row with none (registers alone, or an
    // expansion's immediates chosen to fit) reads back whatever its values.
    const read_back_checks& c = ReadBackChecks[r];
    const unsigned checked = !synthetic ? c.alone : one_word ? c.one_word : c.longer;
    for (int i = 0; i < 3; ++i) {
        if (!(checked >> i & 1))
            continue;
        // What the decoder reads of the operand's field, as the encoder fills it.
        const operand_place& p = Codes[r].slot[i];
        const auto value = static_cast<VelmInst_t>(p.relative ? distance(v[i], location) : v[i]);
        if (operand_value(p, ((value >> p.dropped) << p.shift) & p.mask, location) != v[i])
            return false;
        // A branch's distance that fits, but lands between two words.
        if (row.Form.role[i] == R_BRANCH && (int64_t{v[i]} - location) % 4 != 0)
            return false;
    }
    return true;
}

}  // namespace

namespace {

// A machine row's checked operands whose fields are neither relative nor cut at their low end:
// such a value reads back from its field exactly when it lies in the range of what the field
// reads as (0 to all ones, or, with the field's top bit as its sign, the two's complement
// range). `ranged` marks the row whose every checked operand is such.
struct read_back_ranges {
    bool    always = false;         // nothing is checked: any values read back
    bool    ranged = false;
    int64_t low[3] = {0, 0, 0}, high[3] = {0, 0, 0};
};

constexpr auto ReadBackRanges = [] {
    std::array<read_back_ranges, NoRow> ranges{};
    for (size_t r = 0; r < NoRow; ++r) {
        if (!is_machine_row(TheInstructionSet[r]))
            continue;
        bool ranged = true;
        for (int i = 0; i < 3; ++i) {
            if (!(ReadBackChecks[r].alone >> i & 1)) {
                ranges[r].low[i] = INT64_MIN;       // not checked: anything
                ranges[r].high[i] = INT64_MAX;
                continue;
            }
            const operand_place& p = Codes[r].slot[i];
            const uint64_t ones = p.mask >> p.shift;
            const bool contiguous = ones != 0 && (ones & (ones + 1)) == 0;
            if (p.relative || p.dropped != 0 || !contiguous || (p.sign_bit != 0 && p.sign_bit != (ones + 1) / 2)) {
                ranged = false;
                continue;
            }
            ranges[r].low[i] = p.sign_bit ? -static_cast<int64_t>(p.sign_bit) : 0;
            ranges[r].high[i] = p.sign_bit ? static_cast<int64_t>(p.sign_bit) - 1 : static_cast<int64_t>(ones);
        }
        ranges[r].ranged = ranged;
        ranges[r].always = ReadBackChecks[r].alone == 0;
    }
    return ranges;
}();

// The ranges agree with the decoder at their edges and just past them.
constexpr bool ranges_are_the_decoders()
{
    for (size_t r = 0; r < NoRow; ++r) {
        if (!ReadBackRanges[r].ranged)
            continue;
        for (int i = 0; i < 3; ++i) {
            if (!(ReadBackChecks[r].alone >> i & 1))
                continue;
            const operand_place& p = Codes[r].slot[i];
            const int64_t low = ReadBackRanges[r].low[i], high = ReadBackRanges[r].high[i];
            for (const int64_t v : {low - 1, low, low + 1, high - 1, high, high + 1, int64_t{0}, int64_t{-1}}) {
                if (v < INT32_MIN || v > INT32_MAX)
                    continue;
                const auto value = static_cast<VelmInst_t>(static_cast<int32_t>(v));
                const bool back = operand_value(p, ((value >> p.dropped) << p.shift) & p.mask, 0) == v;
                if (back != (v >= low && v <= high))
                    return false;
            }
        }
    }
    return true;
}
static_assert(ranges_are_the_decoders());

}  // namespace

constexpr auto MayNotReadBackRows = [] {
    std::array<bool, NoRow> may{};
    for (size_t r = 0; r < NoRow; ++r)
        may[r] = is_machine_row(TheInstructionSet[r]) ? !ReadBackRanges[r].always : TheInstructionSet[r].Opcode == SYNTH;
    return may;
}();

const std::array<bool, std::size(TheInstructionSet)> MayNotReadBack = MayNotReadBackRows;

bool values_read_back(const instruction* instr, const int32_t v[3], int32_t location)
{
    const read_back_ranges& ranges = ReadBackRanges[static_cast<size_t>(instr - TheInstructionSet)];
    if (ranges.always)
        return true;
    if (ranges.ranged)
        return v[0] >= ranges.low[0] && v[0] <= ranges.high[0] && v[1] >= ranges.low[1] && v[1] <= ranges.high[1] &&
               v[2] >= ranges.low[2] && v[2] <= ranges.high[2];
    if (is_machine_row(*instr))
        return word_reads_back(*instr, v, location, false, true);
    if (instr->Opcode != SYNTH)
        return true;
    const expansion* e = choose_expansion(instr, v);
    for (int i = 0; i < e->count; ++i) {
        int32_t row_ops[3];
        step_operands(e->steps[i], v, row_ops);
        if (!word_reads_back(TheInstructionSet[e->steps[i].row], row_ops,
                             static_cast<int32_t>(static_cast<uint32_t>(location) + 4u * static_cast<uint32_t>(i)), true,
                             e->count == 1))
            return false;
    }
    return true;
}
