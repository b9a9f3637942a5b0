// Unit tests of the pieces whose edge cases are dense: tables of cases, one loop each.
#include <climits>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "dump.h"
#include "in_memory.h"
#include "velm-ass.h"

namespace {

// Collects what the assembler prints and gives it a fresh symbol table.
class Assembler : public ::testing::Test {
protected:
    // Points the global messages at a sink in memory, so that a test can compare the printed text,
    // and empties the global symbol table that earlier tests may have filled.
    void SetUp() override
    {
        captured.fd = -1;
        captured.memory = &printed;
        saved = messages;
        messages = &captured;
        reset_table();
    }
    void TearDown() override
    {
        // The old sink goes back before the fixture is destroyed, since messages would otherwise
        // point at a dead member.
        messages = saved;
        reset_table();
    }
    // Receives the text through captured.memory. It grows over a whole test, so a test with
    // several cases clears it before each one.
    std::string printed;
    Sink captured;
    Sink* saved = nullptr;
};

// Makes a null result printable and comparable. Building a std::string from a null pointer would
// be undefined.
std::string after(const char* rest) { return rest ? rest : "(rejected)"; }

// ---- parse_reg

struct RegCase { const char* text; int32_t num; const char* rest; };  // null rest: rejected
// "$16" and "$31" are rejected while "R16", "$R16" and "R31" pass, so the limit of 15 applies to
// bare numbers after a dollar. A closing parenthesis ends a register and is dropped with what
// follows, as in "$sp)x", but "sp(" is rejected. A carriage return is tolerated after a number,
// not after a name.
constexpr RegCase reg_cases[] = {
    {"$t0,$t1", 8, "$t1"},
    {"$t0 $t1", 8, "$t1"},
    {"$t0\t$t1", 8, "$t1"},
    {"$t0 , $t1", 8, ", $t1"},
    {"$0", 0, ""},
    {"$15", 15, ""},
    {"$16", 0, nullptr},
    {"$31", 0, nullptr},
    {"R16", 16, ""},
    {"$R16", 16, ""},
    {"S0", 16, ""},
    {"$s0", 16, ""},
    {"R31", 31, ""},
    {"$ra", 31, ""},
    {"Ra", 31, ""},
    {"zero", 0, ""},
    {"$3x", 3, ""},
    {"$0x5", 0, ""},
    {"$010", 10, ""},
    {"$+7", 7, ""},
    {"$-1", 0, nullptr},
    {"$99999999999", 0, nullptr},
    {"$-0", 0, ""},
    {"5", 0, nullptr},
    {"", 0, nullptr},
    {"$", 0, nullptr},
    {"$,", 0, nullptr},
    {"R2", 2, ""},
    {"R25", 25, ""},
    {"R26", 26, ""},
    {"T0X", 0, nullptr},
    {"FP", 30, ""},
    {"fp", 30, ""},
    {"$S8", 30, ""},
    {"R30", 30, ""},
    {"$sp)", 29, ""},
    {"$3)", 3, ""},
    {"sp)", 29, ""},
    {"$sp)x", 29, ""},
    {"$sp", 29, ""},
    {"sp(", 0, nullptr},
    {" $sp)", 0, nullptr},
    {"$sp\r", 0, nullptr},
    {"$3\r", 3, ""},
    {"$\v3", 3, ""},
    {"$\r3", 3, ""},
    {"R1\t,R2", 1, ",R2"},
};

TEST(ParseReg, AcceptsNumbersUpTo15AndEveryName)
{
    for (const RegCase& c : reg_cases) {
        // The parser takes a char pointer, so each case gets its own writable copy of the literal.
        std::string buffer = c.text;
        // A value outside the register numbers, which must still be there after a rejected text.
        int32_t num = -7;
        char* rest = parse_reg(buffer.data(), &num);
        EXPECT_EQ(after(rest), after(c.rest)) << '"' << c.text << '"';
        EXPECT_EQ(num, c.rest ? c.num : -7) << '"' << c.text << '"';
    }
}

// ---- parse_num

struct NumCase { const char* text; int32_t num; const char* rest; };
// Results are the low 32 bits of the number: 2147483648 becomes INT_MIN and -4294967295 becomes 1.
// A magnitude that needs more than 32 bits gives -1 whatever its sign, as for 4294967296 and
// -4294967296. A leading 0 means octal, so "08" stops before the 8 and gives 0. The comma or blank
// after a number is consumed, but an opening parenthesis stays for the caller, as in "8 ($sp)".
constexpr NumCase num_cases[] = {
    {"12abc", 12, ""},
    {"0x1F", 31, ""},
    {"0X1f", 31, ""},
    {"010", 8, ""},
    {"08", 0, ""},
    {"0x", 0, ""},
    {"0xg", 0, ""},
    {"-4", -4, ""},
    {"+4", 4, ""},
    {"-0x10", -16, ""},
    {"4294967296", -1, ""},
    {"-4294967296", -1, ""},
    {"-4294967295", 1, ""},
    {"2147483648", INT_MIN, ""},
    {"4294967295", -1, ""},
    {"0xFFFFFFFF", -1, ""},
    {"037777777777", -1, ""},
    {"0x80000000", INT_MIN, ""},
    {"99999999999999999999999", -1, ""},
    {"-1", -1, ""},
    {"8($sp)", 8, "($sp)"},
    {"8 ($sp)", 8, "($sp)"},
    {"5,6", 5, "6"},
    {"5\t6", 5, "6"},
    {"\v7", 7, ""},
    {"0x7fffffff", INT_MAX, ""},
    {"-2147483648", INT_MIN, ""},
};

TEST_F(Assembler, ParseNumReadsCNumbersAs32Bits)
{
    // A plain number must read the same in both passes, because it needs no symbol.
    for (int pass : {1, 2}) {
        for (const NumCase& c : num_cases) {
            std::string buffer = c.text;
            int32_t num = 12345;
            char* rest = parse_num(buffer.data(), &num, pass);
            EXPECT_EQ(after(rest), after(c.rest)) << c.text;
            EXPECT_EQ(num, c.num) << c.text;
        }
    }
    // Nothing was printed in either pass, so values that do not fit are cut without a message.
    EXPECT_EQ(printed, "");
}

TEST_F(Assembler, ParseNumResolvesSymbolsInPass2AndReportsUnknownOnes)
{
    // Enters _start with the value 0, which the last case looks up.
    init_table();
    putsym("table", 0x40);
    // This record is bait: "1abc" must give 1 and not 99, as a leading digit makes the text a
    // number even when a symbol of that name exists.
    putsym("1abc", 99);

    // A null symbol means that the text is read as a number. An empty one means a symbol with no
    // name, which is what "($sp)" gives, since the parenthesis ends the name at once.
    struct SymCase { const char* text; int pass; int32_t num; const char* rest; const char* symbol; const char* printed; };
    const SymCase cases[] = {
        {"table($t1)", 2, 0x40, "($t1)", "table", ""},
        {"table, x", 2, 0x40, " x", "table", ""},
        {"table", 1, 0, "", "table", ""},                            // pass 1 looks nothing up
        {"later", 1, 0, "", "later", ""},
        {"later", 2, 0, nullptr, "later", "Unknown symbol: 'later' "},
        {"Table", 2, 0, nullptr, "Table", "Unknown symbol: 'Table' "},
        {"($sp)", 2, 0, nullptr, "", "Unknown symbol: '' "},
        {"", 1, 0, "", "", ""},
        {"1abc", 2, 1, "", nullptr, ""},                             // a number, never a symbol
        {"_start", 2, 0, "", "_start", ""},
    };
    for (const SymCase& c : cases) {
        // Each case is compared with its own message, so text from the case before must go.
        printed.clear();
        std::string buffer = c.text;
        int32_t num = 0;
        symbol_ref symbol;
        char* rest = parse_num(buffer.data(), &num, c.pass, &symbol);
        EXPECT_EQ(after(rest), after(c.rest)) << c.text;
        EXPECT_EQ(num, c.num) << c.text;
        EXPECT_EQ(symbol.is_symbol, c.symbol != nullptr) << c.text;
        // A number has no symbol text to compare, and c.symbol is null there.
        if (c.symbol) {
            EXPECT_EQ(symbol.name, c.symbol);
        }
        EXPECT_EQ(printed, c.printed) << c.text;
    }
}

// ---- parse_string

struct StrCase { const char* text; const char* decoded; };  // null: malformed
// A backslash before a character without a special meaning gives that character, so \0 is the
// digit 0 and \a the letter a. Text before the first quote and after the closing one is ignored. A
// backslash before the last quote escapes it, which leaves the string open and so malformed.
const StrCase str_cases[] = {
    {"\"abc\"", "abc"},
    {"\"\"", ""},
    {"x \"ab\" tail", "ab"},
    {"\"a\\\"b\"", "a\"b"},
    {"\"\\0\\a\"", "0a"},
    {"\"\\n\\r\\t\\b\\\\\"", "\n\r\t\b\\"},
    {"\"\xc3\xa9\"", "\xc3\xa9"},
    {"\"a\" \"b\"", "a"},
    {"\"a\\\"\"", "a\""},
    {"noquote", nullptr},
    {"\"open", nullptr},
    {"\"back\\", nullptr},
    {"", nullptr},
    {"\"a\\\"", nullptr},
};

TEST(ParseString, DecodesEscapesInPlace)
{
    for (const StrCase& c : str_cases) {
        std::string buffer = c.text;
        int32_t len = -1;
        char* decoded = parse_string(buffer.data(), &len);
        // For malformed input the result is null, and the length is not looked at.
        if (!c.decoded) {
            EXPECT_EQ(decoded, nullptr) << c.text;
            continue;
        }
        ASSERT_NE(decoded, nullptr) << c.text;
        // The string is built from the returned length, so a wrong len fails even if the
        // characters are right.
        EXPECT_EQ(std::string(decoded, static_cast<size_t>(len)), c.decoded) << c.text;
        // The decoded text also carries a terminator just past its length, inside the same buffer.
        EXPECT_EQ(decoded[len], '\0');
    }
}

// ---- parse_instruction

struct MnemonicCase { const char* text; const char* row; };  // null row: no match
// BLT, BLTZ and BLTZAL share a beginning, as do J, JAL and JALR, so a match must cover the whole
// word. The byte 0xc1 is 'A' with the top bit set and must not fold to a letter. Its literal is
// split in two because the D's are hex digits and would otherwise join the escape.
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
        // EXPECT_STREQ takes two null pointers as equal and a null and a string as different, so
        // rows without a match need no separate branch.
        EXPECT_STREQ(row ? row->Name : nullptr, c.row) << c.text;
    }
}

TEST(ParseInstruction, FindsEveryRowInEitherCase)
{
    for (const instruction& row : TheInstructionSet) {
        std::string lower;
        // The shift from 'A' to 'a' holds for capital letters, so it relies on row names that
        // contain nothing else.
        for (const char* p = row.Name; *p; ++p)
            lower += static_cast<char>(*p - 'A' + 'a');
        // The address is compared, not the name, so a second row of the same name or a match on a
        // shorter one would fail.
        EXPECT_EQ(parse_instruction(row.Name), &row);
        EXPECT_EQ(parse_instruction((lower + " x").c_str()), &row);
    }
}

// ---- The label and the comment cut

struct LabelCase { const char* text; const char* label; const char* text_left; };  // null label: none
// The label stays in the text, and the colon pointer marks its end. White space before the colon
// means no label, while a colon in first place gives an empty label, which differs from none. The
// comment cut pays no heed to quotes, so DB "a;b" ends at the semicolon. A newline is cut off as
// well, but a carriage return stays.
constexpr LabelCase label_cases[] = {
    {"loop: NOP", "loop", "loop: NOP"},
    {"loop:NOP", "loop", "loop:NOP"},
    {"loop : NOP", nullptr, "loop : NOP"},
    {": NOP", "", ": NOP"},
    {"a: b: NOP", "a", "a: b: NOP"},
    {"NOP", nullptr, "NOP"},
    {"a\tb: NOP", nullptr, "a\tb: NOP"},
    {"x:", "x", "x:"},
    {"NOP ; x: y", nullptr, "NOP "},
    {"DB \"a;b\"", nullptr, "DB \"a"},
    {"x # y ; z", nullptr, "x "},
    {"a:b#c:", "a", "a:b"},
    {"t:\r", "t", "t:\r"},
    {"NOP\n", nullptr, "NOP"},
};

TEST(CutLine, EndsTheTextAtTheCommentAndFindsTheLabel)
{
    for (const LabelCase& c : label_cases) {
        std::string buffer = c.text;
        // Left without a value on purpose of the check: cut_line has to set it on lines with no
        // label too, where it must be null.
        char* colon;
        char* end = cut_line(buffer.data(), &colon);
        // The returned pointer is the end of the kept text, so its distance from the start is the
        // length.
        EXPECT_EQ(std::string(buffer.data(), static_cast<size_t>(end - buffer.data())), c.text_left) << c.text;
        EXPECT_EQ(*end, '\0');
        if (c.label) {
            // The "(none)" keeps a missing colon out of the pointer subtraction and makes the case
            // fail with a readable value.
            EXPECT_EQ(colon ? std::string(buffer.data(), static_cast<size_t>(colon - buffer.data())) : "(none)", c.label);
        } else {
            EXPECT_EQ(colon, nullptr) << c.text;
        }
    }
}

// ---- make_opcode: every machine row, with the operands 5, 6, 7 at address 3

struct WordCase { const char* name; VelmInst_t word; };
// In ADD the operands 5, 6, 7 go to rd, rs and rt: 6<<21, 7<<16 and 5<<11 with function 0x20 give
// 0x00c72820. Branches store the distance in bytes, so BEQ to 7 from address 3 holds 4, and BLTZ,
// whose target is the second operand, holds 3. J stores its target shifted right by two, so 5
// becomes 1. LW takes the offset second and the base register third.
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

// Eight digits and the terminator fit in the 12 bytes. Comparing these strings makes a failed test
// show words in hexadecimal.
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
    // A machine row added to the instruction set without a line in word_cases fails here. PSEUDO
    // and SYNTH rows are left out of the count because they have no single word to compare.
    EXPECT_EQ(std::size(word_cases), machine_rows);
    for (const WordCase& c : word_cases) {
        const instruction* row = parse_instruction(c.name);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(hex_of(make_opcode(row, ops, 3)), hex_of(c.word)) << c.name;
    }
}

TEST(MakeOpcode, CutsEveryValueToItsField)
{
    // All bits are set, so a value that is not masked would spill into the fields beside it. ADD
    // must come out with three register fields of 31 and a shift field of 0, BREAK with 20 code
    // bits set and J with 26 target bits set.
    const int32_t wide[3] = {-1, -1, -1};
    EXPECT_EQ(hex_of(make_opcode(parse_instruction("ADD"), wide, 0)), "03fff820");
    EXPECT_EQ(hex_of(make_opcode(parse_instruction("BREAK"), wide, 0)), "03ffffcd");
    EXPECT_EQ(hex_of(make_opcode(parse_instruction("J"), wide, 0)), "0bffffff");
    // The farthest branch: from the lowest address to the highest, without overflow.
    const int32_t far[3] = {1, 2, INT_MIN};
    // The true distance is INT_MIN - (INT_MAX - 3) = -4294967292, which does not fit an int32_t.
    // Taken modulo 2^32 it is 4, the low half of the expected word.
    EXPECT_EQ(hex_of(make_opcode(parse_instruction("BEQ"), far, INT_MAX - 3)), "10220004");
}

// ---- decode_word

struct DecodeCase { VelmInst_t word; int32_t location; const char* row; int32_t ops[3]; };
// Branch operands come back as addresses: 0xfffc is -4, so BEQ at 0x100 gives 0xfc. Jump targets
// are shifted left by two and do not depend on the location, so 0x100 gives 0x400 even at 0x5000.
// ADDIU extends the sign of its immediate (-1) while ORI does not (0xffff). Operand slots that a
// row does not use must be 0.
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
        // Vectors compare all three slots at once and print them when they differ.
        EXPECT_EQ(std::vector<int32_t>(d.ops, d.ops + 3), std::vector<int32_t>(c.ops, c.ops + 3)) << hex_of(c.word);
    }
}

struct NoRowCase { VelmInst_t word; decode_failure why; const char* near; word_field field; };
// near names the row that would have matched but for a non-zero unused field, and field says which
// one: 0x03e10008 is JR with rt 1. Where near is null, F_OPCODE is a filler that is not compared.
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
        // The message reads d.row, which is null when the case passes. That works because gtest
        // evaluates the streamed part just when the assertion fails.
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
    // The fixed seed gives the same operands in each run, so a failure can be repeated.
    std::mt19937 random(9);
    for (const instruction& row : TheInstructionSet) {
        if (!is_machine_row(row))
            continue;
        for (int n = 0; n < 2000; ++n) {
            int32_t ops[3];
            // Registers stay below 32 so that they fit their fields, immediates take any 32 bits,
            // and unused slots are 0.
            for (int slot = 0; slot < 3; ++slot)
                ops[slot] = row.op[slot] == T_REG || row.op[slot] == T_PTR ? static_cast<int32_t>(random() % 32)
                          : row.op[slot] == T_IMM ? static_cast<int32_t>(random()) : 0;
            // The mask keeps the address non-negative and a multiple of 4.
            const auto location = static_cast<int32_t>(random() & 0x7ffffffc);
            const VelmInst_t word = make_opcode(&row, ops, location);
            decoded d = decode_word(word, location);
            ASSERT_EQ(d.row, &row) << row.Name << " " << hex_of(word);
            // The words are compared and not the operands, since a wide immediate is cut to its
            // field when encoded and does not come back whole.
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
        // A word without a row is a valid outcome here. Just those that decode have to encode back
        // to the same bits.
        if (!d.row)
            continue;
        ++rows;
        ASSERT_EQ(make_opcode(d.row, d.ops, location), word) << hex_of(word);
    }
    // Without this the test would pass even if decode_word refused every word.
    EXPECT_GT(rows, 0u);
}

// ---- synth_opcodes

struct SynthCase { const char* line; int32_t ops[3]; int32_t location; std::vector<VelmInst_t> words; };
// LI of 65535 takes one word, while 65536 takes two: LUI with the upper half 1, then ORI with the
// lower half 0. Compare-and-branch rows put an SLT result in register 1 and branch on it from the
// second word, so the distance counts from location + 4: BLT to 0x100 at 0x100 stores -4 (0xfffc).
// BGT and BLE swap the compared registers. In the last case location + 4 wraps around, and the low
// half of the distance is 0.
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
        // Two words are the longest expansion in the table. The returned count says how many were
        // filled, and just those are compared.
        VelmInst_t uCode[2];
        int count = synth_opcodes(parse_instruction(c.line), c.ops, c.location, uCode);
        EXPECT_EQ(std::vector<VelmInst_t>(uCode, uCode + count), c.words) << c.line << " " << c.ops[1];
    }
}

// ---- The symbol table

TEST_F(Assembler, SymbolsNewestEntryWins)
{
    // This has to come before the lookups, as it enters the _start record tested below.
    init_table();
    symrec* first = putsym("x", 1);
    symrec* second = putsym("x", 2);
    EXPECT_EQ(getsym("x"), second);
    // Entering the name again adds a record and leaves the older one unchanged.
    EXPECT_EQ(first->value, 1);
    EXPECT_EQ(getsym("X"), nullptr);
    // The empty name is a name like others: it is not found until it has been entered.
    EXPECT_EQ(getsym(""), nullptr);
    putsym("", 9);
    EXPECT_EQ(getsym("")->value, 9);
    // sym_table points at the record entered last.
    EXPECT_EQ(sym_table, getsym(""));
    EXPECT_EQ(getsym("_start")->value, 0);
    EXPECT_EQ(getsym("_start")->name(), "_start");
    EXPECT_EQ(first->name(), "x");
}

TEST_F(Assembler, SetsymChangesTheNewestRecordOfAValue)
{
    init_table();
    symrec* a = putsym("a", 4);
    symrec* b = putsym("b", 4);
    // The first argument is the value to look for, the second its replacement, and the result is
    // the record changed. Both a and b hold 4 here, and b is newer.
    EXPECT_EQ(setsym(4, 7), b);
    EXPECT_EQ(a->value, 4);
    // With b moved to 7, a is the newest record that still holds 4.
    EXPECT_EQ(setsym(4, 7), a);
    EXPECT_EQ(setsym(7, 1), b);          // b is newer than a, though it got the value first
    // Both records have left 4, so there is nothing to change and the result is null.
    EXPECT_EQ(setsym(4, 1), nullptr);
    EXPECT_EQ(setsym(0, 5), getsym("_start"));
    EXPECT_EQ(getsym("_start")->value, 5);
}

// The indexes must answer exactly as a walk of the records from the newest would. Names of
// many lengths, the empty one, and two longer than a chunk of records (the second longer than
// the largest chunk).
TEST_F(Assembler, SymbolIndexesAgreeWithAWalkOfTheRecords)
{
    init_table();
    // Two names longer than a chunk come in along the way, so references outgrow their bits
    // while the index holds names.
    std::vector<std::string> names = {std::string(70000, 'a'), std::string(5 << 20, 'b')};
    // The plain model of the table, oldest record first. It has to start with _start, because a
    // search for the value 0 can reach that record.
    std::vector<symrec*> entered = {getsym("_start")};
    for (size_t length : {0, 1, 2, 3, 4, 5, 7, 8, 9, 300})
        for (char c : {'a', 'b', 'c', 'd'})
            names.push_back(std::string(length, c));
    std::mt19937 random(12345);
    for (int step = 0; step < 40000; ++step) {
        // step / 10000 - 1 picks name 0 at step 10000 and name 1 at step 20000, the two long ones.
        if (step == 10000 || step == 20000)
            entered.push_back(putsym(names[step / 10000 - 1], 3));
        // With just 16 values, many records share one, so the choice of the newest is tested again
        // and again.
        int32_t v = static_cast<int32_t>(random() % 16);
        const std::string& name = names[random() % names.size()];
        switch (random() % 3) {
        case 0:
            // The long names are entered once each, above. Here they are skipped, but the lookups
            // in case 1 still ask for them, both before and after they exist.
            if (name.size() > 300)
                break;
            entered.push_back(putsym(name, v));
            ASSERT_EQ(entered.back()->name(), name);
            break;
        case 1: {
            symrec* expect = nullptr;
            // Walking from the back finds the newest match first, and the loop stops there.
            for (auto r = entered.rbegin(); r != entered.rend() && !expect; ++r)
                if ((*r)->name() == name)
                    expect = *r;
            ASSERT_EQ(getsym(name), expect) << step;
            break;
        }
        case 2: {
            symrec* expect = nullptr;
            for (auto r = entered.rbegin(); r != entered.rend() && !expect; ++r)
                if ((*r)->value == v)
                    expect = *r;
            int32_t to = static_cast<int32_t>(random() % 16);
            ASSERT_EQ(setsym(v, to), expect) << step;
            // expect is null when no record holds v. Otherwise it is the table's own record, so
            // the new value can be read through it.
            if (expect) {
                ASSERT_EQ(expect->value, to);
            }
            break;
        }
        }
    }
}

// ---- The name hash's key

// Two names whose hashes agree in every bit: only their text tells them apart.
TEST_F(Assembler, NamesOfOneHashAreToldApartByTheirText)
{
    // The key is set before the search, since two names that collide under one key need not do so
    // under another.
    set_name_key(1);
    std::unordered_map<uint32_t, std::string> seen;
    std::string a, b;
    for (int i = 0; b.empty(); ++i) {
        std::string name = "x" + std::to_string(i);
        // emplace keeps the first name of a hash and reports fresh as false on the next. All
        // generated names differ, so that is a true collision. With 32-bit hashes one is likely
        // after some 2^16 names, not 2^32.
        auto [it, fresh] = seen.emplace(symbol_name_hash(name), name);
        if (!fresh) {
            a = it->second;
            b = name;
        }
    }
    init_table();
    putsym(a, 1);
    // Just a is present, and its hash equals that of b, so a lookup that trusted the hash would
    // return the wrong record.
    EXPECT_EQ(getsym(b), nullptr);
    putsym(b, 2);
    // Entering a again after b checks that the newest a is found and that b stays within reach.
    putsym(a, 3);
    ASSERT_NE(getsym(a), nullptr);
    ASSERT_NE(getsym(b), nullptr);
    EXPECT_EQ(getsym(a)->value, 3);
    EXPECT_EQ(getsym(b)->value, 2);
}

TEST(NameKey, NeitherTheImageNorTheMessagesDependOnIt)
{
    // Names that all land in one slot of a table of 1024 under key 1, more of them than a run
    // may take before the table places every name again; under the other keys they do not.
    set_name_key(1);
    std::vector<std::string> names;
    for (int i = 0; names.size() < 700; ++i) {
        const std::string name = "n" + std::to_string(i);
        // About one name in 1024 passes this test, so collecting 700 takes some 700,000 tries.
        if ((symbol_name_hash(name) & 1023) == 777)
            names.push_back(name);
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += names[i] + ": DC " + names[(i * 7) % names.size()] + "\n";
    // names[5] is defined a second time, and the unknown symbol makes sure there is a message to
    // compare.
    text += names[5] + ": EQU 9\n        J " + names[5] + "\n        J missing\n";
    set_name_key(1);
    const uint32_t hash_before = symbol_name_hash(names[0]);
    const assembly first = assemble_in_memory(text);
    // Placing the names again changes the key, and with it the hash of a given name. An unchanged
    // hash would mean that the crowded case was never reached.
    EXPECT_NE(symbol_name_hash(names[0]), hash_before) << "the names were not placed again";
    EXPECT_NE(first.messages.find("Unknown symbol: 'missing'"), std::string::npos);
    // Each run starts from another key and has to match the run that began with key 1, in messages
    // and in image bytes.
    for (uint64_t key : {2u, 3u, 0xFFFFFFFFu}) {
        set_name_key(key);
        const assembly again = assemble_in_memory(text);
        EXPECT_EQ(again.messages, first.messages) << key;
        EXPECT_EQ(again.image, first.image) << key;
    }
}

// ---- A source file that changes between the passes

TEST(SourceChanged, TellsAFileRewrittenBetweenThePassesFromOneLeftAlone)
{
    const std::string text = "start:  J start\n" + std::string(100000, ';') + "\n        NOP\n";
    // "start:  J stark" is 15 characters, so with substr(15) the second case keeps the length and
    // changes a single byte. The cut at 70000 falls inside the long run of semicolons.
    const struct { const char* change; std::string second; bool changed; } cases[] = {
        {"left alone", text, false},
        {"one byte other", "start:  J stark" + text.substr(15), true},
        {"truncated", text.substr(0, 70000), true},
        {"appended to", text + "        NOP\n", true},
        {"emptied", "", true},
    };
    for (const auto& c : cases) {
        // mkstemp overwrites the X's with the name it chose, so this must be a writable array.
        char name[] = "/tmp/velm-source-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        // Writing left the shared file offset at the end, and reading has to start at the
        // beginning.
        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        Source in;
        open_source(&in, fd, name);
        char line[LineBufferSize];
        // The first pass runs to the end of the file, so that all its bytes have been read before
        // the contents change.
        while (read_line(&in, line) != 0) {
        }
        // Opening with "w" empties the same file and does not create another, so the descriptor
        // held by the source sees the new contents.
        FILE* again = fopen(name, "w");
        ASSERT_NE(again, nullptr);
        fwrite(c.second.data(), 1, c.second.size(), again);
        // Closing flushes the buffered bytes, which must be in the file before the second pass
        // reads it.
        fclose(again);
        rewind_source(&in);
        while (read_line(&in, line) != 0) {
        }
        EXPECT_EQ(source_changed(&in), c.changed) << c.change;
        close(fd);
        unlink(name);
    }
}

TEST(ByteHash, IsTheSameHoweverTheBytesAreCut)
{
    std::mt19937 random(3);
    std::string bytes(1000, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    byte_hash whole;
    hash_bytes(&whole, bytes.data(), bytes.size());
    // The cuts lie just below, at and above 32 bytes, and near both ends, so a partial block
    // carried from one call to the next is tested in several sizes.
    for (size_t cut : {1, 7, 31, 32, 33, 500, 999}) {
        byte_hash parts;
        hash_bytes(&parts, bytes.data(), cut);
        hash_bytes(&parts, bytes.data() + cut, bytes.size() - cut);
        EXPECT_EQ(hash_value(parts), hash_value(whole)) << cut;
    }
    byte_hash other;
    // One flipped bit in the middle must change the hash. whole was computed before the flip and
    // still stands for the old bytes.
    bytes[500] ^= 1;
    hash_bytes(&other, bytes.data(), bytes.size());
    EXPECT_NE(hash_value(other), hash_value(whole));
}

// ---- The lister's conversion

TEST(ConvBin, WritesBit31First)
{
    struct { uint32_t word; const char* text; } cases[] = {
        {0x00000001, "00000000000000000000000000000001"},
        {0x80000000, "10000000000000000000000000000000"},
        {0x61626300, "01100001011000100110001100000000"},
        {0xffffffff, "11111111111111111111111111111111"},
    };
    for (auto& c : cases) {
        // 32 digits and the terminator. The fill with 'x' below makes a position that convBin
        // leaves unwritten show up in the comparison.
        char str[33];
        memset(str, 'x', sizeof str);
        convBin(str, c.word);
        EXPECT_STREQ(str, c.text);
    }
}

TEST(ListBytes, ListsWholeWordsThenAShorterLastLine)
{
    const unsigned char bytes[] = {0x80, 0, 0, 1, 0xff, 0x0f};
    // The index is the number of bytes listed, so there is one entry for each length from 0 to 6.
    // A full line has 32 digits, and no bytes give no line at all.
    const char* const listings[] = {
        "",
        "10000000\n",
        "1000000000000000\n",
        "100000000000000000000000\n",
        "10000000000000000000000000000001\n",
        "10000000000000000000000000000001\n11111111\n",
        "10000000000000000000000000000001\n1111111100001111\n",
    };
    for (size_t n = 0; n <= sizeof bytes; ++n) {
        // The buffer is sized exactly, without room for a terminator: 5 bytes need 33 + 9 = 42
        // characters, newlines included. listing_size and the length returned by list_bytes must
        // therefore agree.
        std::string text(listing_size(n), '?');
        EXPECT_EQ(list_bytes(bytes, n, text.data()), text.size());
        EXPECT_EQ(text, listings[n]) << n;
    }
}

}  // namespace
