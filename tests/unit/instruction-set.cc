// Unit tests: the mnemonic lookup, the encoder, the decoder and the expander.
#include <random>
#include <string>
#include <vector>
#include "codec.h"
#include "instruction-set.h"

#include "unit.h"

namespace {

// ---- parse_instruction

struct MnemonicCase { const char* text; const char* row; };  // null row: no match
// Names that begin alike sit side by side, so a prefix match cannot pass: OR, ORI and ORG must
// each find their own row, and "ORIGIN", which starts with both OR and ORI, must find none. A
// comma, a bracket, a digit or a carriage return does not end a mnemonic. 0xc1 is 'A' with the top
// bit set, which folding case by masking bits would accept; the literal is split there because D
// is a hex digit and would join the escape.
constexpr MnemonicCase mnemonic_cases[] = {
    {"add R1", "ADD"},
    {"Add", "ADD"},
    {"NOP", "NOP"},
    {"ADD\tR1", "ADD"},
    {"JAL x", "JAL"},
    {"J x", "J"},
    {"ORG 4", "ORG"},
    {"OR r", "OR"},
    {"ORI r", "ORI"},
    {"BLTZAL r", "BLTZAL"},
    {"BLTZ r", "BLTZ"},
    {"BLT r", "BLT"},
    {"B x", "B"},
    {"BEQ x", "BEQ"},
    {"SYSCALL", "SYSCALL"},
    {"sltu", "SLTU"},
    {"ORIGIN", nullptr},
    {"ADDX", nullptr},
    {"JALRX", nullptr},
    {"NOP,", nullptr},
    {"ADD(", nullptr},
    {"ADD1", nullptr},
    {"NOP\r", nullptr},
    {"", nullptr},
    {"SYSCALLX", nullptr},
    {"SYSCALLXY", nullptr},
    {"\xc1" "DD", nullptr},
    {"A", nullptr},
};

TEST(ParseInstruction, FindsTheOneRowFollowedByWhiteSpaceOrTheEnd)
{
    for (const MnemonicCase& c : mnemonic_cases) {
        const instruction* row = parse_instruction(c.text);
        // A null row is passed on as a null name, so a missed look-up is compared with the table's
        // nullptr instead of being dereferenced.
        EXPECT_STREQ(row ? row->Name : nullptr, c.row) << c.text;
    }
}

TEST(ParseInstruction, FindsEveryRowInEitherCase)
{
    for (const instruction& row : TheInstructionSet) {
        std::string lower;
        // The shift to lower case holds only for the letters A to Z, so this relies on row names
        // having no digit or other sign.
        for (const char* p = row.Name; *p; ++p)
            lower += static_cast<char>(*p - 'A' + 'a');
        // Addresses are compared, not names, so two rows sharing one name would fail here: the
        // look-up can return only one of them.
        EXPECT_EQ(parse_instruction(row.Name), &row);
        EXPECT_EQ(parse_instruction((lower + " x").c_str()), &row);
    }
}

// ---- make_opcode: every machine row, with the operands 5, 6, 7 at address 3

struct WordCase { const char* name; VelmInst_t word; };
// The operands differ so that swapped fields show. ADD puts 5 in rd, 6 in rs and 7 in rt: 6<<21 |
// 7<<16 | 5<<11 | 0x20 = 0x00c72820. A branch holds the byte distance from its own address, so BEQ
// to 7 from 3 holds 4, while J holds the target shifted right by two, 5>>2 = 1.
constexpr WordCase word_cases[] = {
    {"SLL", 0x000629c0},
    {"SRL", 0x000629c2},
    {"SRA", 0x000629c3},
    {"SLLV", 0x00e62804},
    {"SRLV", 0x00e62806},
    {"SRAV", 0x00e62807},
    {"JR", 0x00a00008},
    {"JALR", 0x00c02809},
    {"SYSCALL", 0x0000014c},
    {"BREAK", 0x0000014d},
    {"MFHI", 0x00002810},
    {"MTHI", 0x00a00011},
    {"MFLO", 0x00002812},
    {"MTLO", 0x00a00013},
    {"MULT", 0x00a60018},
    {"MULTU", 0x00a60019},
    {"DIV", 0x00a6001a},
    {"DIVU", 0x00a6001b},
    {"ADD", 0x00c72820},
    {"ADDU", 0x00c72821},
    {"SUB", 0x00c72822},
    {"SUBU", 0x00c72823},
    {"AND", 0x00c72824},
    {"OR", 0x00c72825},
    {"XOR", 0x00c72826},
    {"NOR", 0x00c72827},
    {"SLT", 0x00c7282a},
    {"SLTU", 0x00c7282b},
    {"BLTZ", 0x04a00003},
    {"BGEZ", 0x04a10003},
    {"BLTZAL", 0x04b00003},
    {"BGEZAL", 0x04b10003},
    {"J", 0x08000001},
    {"JAL", 0x0c000001},
    {"BEQ", 0x10a60004},
    {"BNE", 0x14a60004},
    {"BLEZ", 0x18a00003},
    {"BGTZ", 0x1ca00003},
    {"ADDI", 0x20c50007},
    {"ADDIU", 0x24c50007},
    {"SUBI", 0x28c50007},
    {"SUBIU", 0x2cc50007},
    {"ANDI", 0x30c50007},
    {"ORI", 0x34c50007},
    {"XORI", 0x38c50007},
    {"LUI", 0x3c050006},
    {"LB", 0x80e50006},
    {"LH", 0x84e50006},
    {"LWL", 0x88e50006},
    {"LW", 0x8ce50006},
    {"LBU", 0x90e50006},
    {"LHU", 0x94e50006},
    {"LWR", 0x98e50006},
    {"SB", 0xa0e50006},
    {"SH", 0xa4e50006},
    {"SWL", 0xa8e50006},
    {"SW", 0xace50006},
    {"SWR", 0xb8e50006},
};

std::string hex_of(VelmInst_t host)
{
    char text[12];
    snprintf(text, sizeof text, "%08x", host);
    return text;
}

TEST(MakeOpcode, EncodesEveryMachineRow)
{
    const int32_t ops[3] = {5, 6, 7};
    size_t machine_rows = 0;
    for (const instruction& row : TheInstructionSet)
        machine_rows += row.Opcode != PSEUDO && row.Opcode != SYNTH;
    // Only the counts are compared, so each machine row must be listed once; a row added to the
    // instruction set without a word here fails.
    EXPECT_EQ(std::size(word_cases), machine_rows);
    for (const WordCase& c : word_cases) {
        const instruction* row = parse_instruction(c.name);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(hex_of(make_opcode(row, ops, 3)), hex_of(c.word)) << c.name;
    }
}

TEST(MakeOpcode, CutsEveryValueToItsField)
{
    const int32_t wide[3] = {-1, -1, -1};
    // With every operand all ones, each field must fill without spilling into its neighbours:
    // three registers of 31 give 0x03fff800, and the function code 0x20 stays intact below them.
    EXPECT_EQ(hex_of(make_opcode(parse_instruction("ADD"), wide, 0)), "03fff820");
    EXPECT_EQ(hex_of(make_opcode(parse_instruction("BREAK"), wide, 0)), "03ffffcd");
    EXPECT_EQ(hex_of(make_opcode(parse_instruction("J"), wide, 0)), "0bffffff");
    // The farthest branch: from the lowest address to the highest, without overflow.
    const int32_t far[3] = {1, 2, INT_MIN};
    // The target 0x80000000 less the location 0x7ffffffc is 4 modulo 2^32, hence the low half
    // 0004; a signed 32-bit subtraction would overflow.
    EXPECT_EQ(hex_of(make_opcode(parse_instruction("BEQ"), far, INT_MAX - 3)), "10220004");
}

// ---- decode_word

struct DecodeCase { VelmInst_t word; int32_t location; const char* row; int32_t ops[3]; };
// The same bits read differently by row: ffff is -1 for ADDIU but 0xffff for ORI. Branches come
// back as absolute targets, so fffc at 0x100 gives 0xfc, whereas J ignores its location and gives
// 0x100<<2 = 0x400. The zero word is SLL, since NOP is a synthetic row that expands to it.
const DecodeCase decode_cases[] = {
    {0x00221820, 0, "ADD", {3, 1, 2}},
    {0x00020900, 0, "SLL", {1, 2, 4}},
    {0x00000000, 0, "SLL", {0, 0, 0}},
    {0x0080f809, 0, "JALR", {31, 4, 0}},
    {0x0000014d, 0, "BREAK", {5, 0, 0}},
    {0x1100fffc, 0x100, "BEQ", {8, 0, 0xfc}},
    {0x0491000c, 0x20, "BGEZAL", {4, 0x2c, 0}},
    {0x1c80fff0, 0, "BGTZ", {4, -16, 0}},
    {0x2528ffff, 0, "ADDIU", {8, 9, -1}},
    {0x3508ffff, 0, "ORI", {8, 8, 0xffff}},
    {0x3c081234, 0, "LUI", {8, 0x1234, 0}},
    {0x08000100, 0x5000, "J", {0x400, 0, 0}},
    {0x0fffffff, 0, "JAL", {0x0ffffffc, 0, 0}},
    {0x8fa80004, 0, "LW", {8, 4, 29}},
    {0xafbffff8, 0, "SW", {31, -8, 29}},
};

TEST(DecodeWord, FindsTheRowAndTheOperands)
{
    for (const DecodeCase& c : decode_cases) {
        decoded d = decode_word(c.word, c.location);
        ASSERT_NE(d.row, nullptr) << hex_of(c.word);
        EXPECT_STREQ(d.row->Name, c.row) << hex_of(c.word);
        // All three slots are compared, so the decoder must also leave zero in the slots a row
        // does not use.
        EXPECT_EQ(std::vector<int32_t>(d.ops, d.ops + 3), std::vector<int32_t>(c.ops, c.ops + 3)) << hex_of(c.word);
    }
}

struct NoRowCase { VelmInst_t word; decode_failure why; const char* near; word_field field; };
// In the cases that name a near row, one stray field spoils an otherwise valid word: 0x03e10008 is
// JR with register 31, but with 1 in rt.
const NoRowCase no_row_cases[] = {
    {0xfc000000, NO_ROW_FOR_OPCODE, nullptr, F_OPCODE},      // opcode 63
    {0x40000000, NO_ROW_FOR_OPCODE, nullptr, F_OPCODE},      // opcode 16
    {0x00000001, NO_ROW_FOR_FUNCTION, nullptr, F_OPCODE},    // function code 1
    {0x04020000, NO_ROW_FOR_CONDITION, nullptr, F_OPCODE},   // condition 2
    {0x03e10008, UNUSED_FIELD_NOT_ZERO, "JR", F_RT},
    {0x01000000, UNUSED_FIELD_NOT_ZERO, "SLL", F_RS},
    {0x00000846, UNUSED_FIELD_NOT_ZERO, "SRLV", F_SHAMT},
    {0x3c281234, UNUSED_FIELD_NOT_ZERO, "LUI", F_RS},
    {0x18810000, UNUSED_FIELD_NOT_ZERO, "BLEZ", F_RT},
    {0x00200010, UNUSED_FIELD_NOT_ZERO, "MFHI", F_RS},
};

TEST(DecodeWord, SaysWhyNoRowReproducesAWord)
{
    for (const NoRowCase& c : no_row_cases) {
        decoded d = decode_word(c.word);
        // The message may read d.row->Name because it is needed only when the assertion fails, and
        // then the row is not null.
        ASSERT_EQ(d.row, nullptr) << hex_of(c.word) << " decodes as " << d.row->Name;
        EXPECT_EQ(d.why, c.why) << hex_of(c.word);
        if (c.near) {
            ASSERT_NE(d.near, nullptr) << hex_of(c.word);
            EXPECT_STREQ(d.near->Name, c.near) << hex_of(c.word);
            EXPECT_EQ(d.field, c.field) << hex_of(c.word);
        }
    }
}

TEST(DecodeWord, EveryMachineRowRoundTripsWithRandomOperands)
{
    // The fixed seed repeats the same operands on each run, so a failure can be reproduced.
    std::mt19937 random(9);
    for (const instruction& row : TheInstructionSet) {
        if (!is_machine_row(row))
            continue;
        for (int n = 0; n < 2000; ++n) {
            int32_t ops[3];
            // Registers are kept within 0 to 31, but immediates span all 32 bits, so the encoder
            // has to cut them.
            for (int slot = 0; slot < 3; ++slot)
                ops[slot] = row.op[slot] == T_REG || row.op[slot] == T_PTR ? static_cast<int32_t>(random() % 32)
                          : row.op[slot] == T_IMM ? static_cast<int32_t>(random()) : 0;
            // The mask keeps locations non-negative and multiples of four.
            const auto location = static_cast<int32_t>(random() & 0x7ffffffc);
            const VelmInst_t word = make_opcode(&row, ops, location);
            decoded d = decode_word(word, location);
            ASSERT_EQ(d.row, &row) << row.Name << " " << hex_of(word);
            // Words are compared, not operands, because a cut immediate cannot come back whole:
            // ORI given 0x12345 keeps only 0x2345.
            ASSERT_EQ(make_opcode(d.row, d.ops, location), word) << row.Name;
        }
    }
}

TEST(DecodeWord, RandomWordsReEncodeToThemselvesOrHaveNoRow)
{
    std::mt19937 random(11);
    size_t rows = 0;
    for (int n = 0; n < 3'000'000; ++n) {
        const VelmInst_t word = static_cast<VelmInst_t>(random());
        const int32_t location = static_cast<int32_t>(random() & 0x7ffffffc);
        decoded d = decode_word(word, location);
        if (!d.row)
            continue;
        ++rows;
        ASSERT_EQ(make_opcode(d.row, d.ops, location), word) << hex_of(word);
    }
    // Without this, a decoder that rejected every word would pass.
    EXPECT_GT(rows, 0u);
}

// ---- synth_opcodes

struct SynthCase { const char* line; int32_t ops[3]; int32_t location; std::vector<VelmInst_t> words; };
// LI changes from one word to two between 65535 and 65536. Compare-and-branch rows set register 1
// with SLT and then branch on it from the second word, so BLT at 0x100 to 0x100 holds 0x100 -
// 0x104 = -4, or fffc. BGT and BLE swap the compared registers. In the last case the second word's
// address passes INT_MAX.
const SynthCase synth_cases[] = {
    {"LI", {8, 0}, 0, {0x24080000}},
    {"LI", {8, 65535}, 0, {0x2408ffff}},
    {"LI", {8, 65536}, 0, {0x3c080001, 0x35080000}},
    {"LA", {8, -1}, 0, {0x3c08ffff, 0x3508ffff}},
    {"LI", {8, INT_MIN}, 0, {0x3c088000, 0x35080000}},
    {"MOVE", {8, 9}, 0, {0x01204021}},
    {"NOP", {0}, 0, {0}},
    {"B", {0x10}, 0x20, {0x1000fff0}},
    {"BLT", {8, 9, 0x100}, 0x100, {0x0109082a, 0x1420fffc}},
    {"BGT", {8, 9, 0x100}, 0x100, {0x0128082a, 0x1420fffc}},
    {"BLE", {8, 9, 0x108}, 0x100, {0x0128082a, 0x10200004}},
    {"BGE", {8, 9, 0x108}, 0x100, {0x0109082a, 0x10200004}},
    {"BGE", {8, 9, 0}, INT_MAX - 3, {0x0109082a, 0x10200000}},
};

TEST(SynthOpcodes, ExpandsIntoMachineWords)
{
    for (const SynthCase& c : synth_cases) {
        VelmInst_t uCode[2];
        int count = synth_opcodes(parse_instruction(c.line), c.ops, c.location, uCode);
        // Only the first count words are read, as a one-word expansion need not set the second;
        // comparing vectors checks the count too.
        EXPECT_EQ(std::vector<VelmInst_t>(uCode, uCode + count), c.words) << c.line << " " << c.ops[1];
    }
}

// How each field reads, for the workbench's hover and velm-lsp's: the one table both show.
struct ReadingCase { const char* row; word_field field; field_reading reads; };
// The reading depends on row and field together: F_IMM is a branch in BEQ, signed in ADDI and
// unsigned in ORI, while BEQ's own opcode field is plain unsigned.
constexpr ReadingCase reading_cases[] = {
    {"BEQ",     F_IMM,    READ_BRANCH},
    {"BGEZAL",  F_IMM,    READ_BRANCH},
    {"JAL",     F_TARGET, READ_JUMP},
    {"ADDI",    F_IMM,    READ_SIGNED},
    {"LW",      F_IMM,    READ_SIGNED},
    {"ORI",     F_IMM,    READ_UNSIGNED},
    {"LUI",     F_IMM,    READ_UNSIGNED},
    {"SLL",     F_SHAMT,  READ_UNSIGNED},
    {"SYSCALL", F_CODE,   READ_UNSIGNED},
    {"ADD",     F_RD,     READ_UNSIGNED},
    {"BEQ",     F_OPCODE, READ_UNSIGNED},
};

TEST(FieldReadings, SayHowEachFieldOfAWordReads)
{
    for (const ReadingCase& c : reading_cases)
        EXPECT_EQ(reading_of(TheInstructionSet[row_named(c.row)], c.field), c.reads) << c.row << " " << FieldPlaces[c.field].Name;
    // One row of each kind: ADD encodes directly, LI expands into machine words, and DB is a
    // directive.
    EXPECT_STREQ(row_kind_name(TheInstructionSet[row_named("ADD")]), "machine");
    EXPECT_STREQ(row_kind_name(TheInstructionSet[row_named("LI")]), "synthetic");
    EXPECT_STREQ(row_kind_name(TheInstructionSet[row_named("DB")]), "directive");
}

}  // namespace
