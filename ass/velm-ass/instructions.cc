// The instruction table and the lookup of a statement's mnemonic.
#include <array>
#include <iterator>

#include "velm-ass.h"
#include "lookup.h"

// Ties the text of a mnemonic to the table row that steers the rest of its statement.
// find_mnemonic packs the letters into a key and looks it up in an index built from this table at
// compile time, so nothing has to be set up first. The row's Opcode then decides the path:
// directive() switches on the Pseudo of a PSEUDO row, synth_opcodes() expands a SYNTH row, and
// make_opcode() builds one word from a machine row. A row must be passed on as a pointer into this
// array, not as a copy, because make_opcode() subtracts the array's start to get the row number.
constexpr instruction TheInstructionSet[] = {
    {.Name = "SLL",     .Opcode = RTYPE,  .Funcode = SLL,     .op = {T_REG, T_REG, T_IMM}},
    {.Name = "SRL",     .Opcode = RTYPE,  .Funcode = SRL,     .op = {T_REG, T_REG, T_IMM}},
    {.Name = "SRA",     .Opcode = RTYPE,  .Funcode = SRA,     .op = {T_REG, T_REG, T_IMM}},
    {.Name = "SLLV",    .Opcode = RTYPE,  .Funcode = SLLV,    .op = {T_REG, T_REG, T_REG}},
    {.Name = "SRLV",    .Opcode = RTYPE,  .Funcode = SRLV,    .op = {T_REG, T_REG, T_REG}},
    {.Name = "SRAV",    .Opcode = RTYPE,  .Funcode = SRAV,    .op = {T_REG, T_REG, T_REG}},
    {.Name = "JR",      .Opcode = RTYPE,  .Funcode = JR,      .op = {T_REG}},
    {.Name = "JALR",    .Opcode = RTYPE,  .Funcode = JALR,    .op = {T_REG, T_REG}},
    {.Name = "SYSCALL", .Opcode = RTYPE,  .Funcode = SYSCALL, .op = {T_IMM}},
    {.Name = "BREAK",   .Opcode = RTYPE,  .Funcode = BREAK,   .op = {T_IMM}},
    {.Name = "MFHI",    .Opcode = RTYPE,  .Funcode = MFHI,    .op = {T_REG}},
    {.Name = "MTHI",    .Opcode = RTYPE,  .Funcode = MTHI,    .op = {T_REG}},
    {.Name = "MFLO",    .Opcode = RTYPE,  .Funcode = MFLO,    .op = {T_REG}},
    {.Name = "MTLO",    .Opcode = RTYPE,  .Funcode = MTLO,    .op = {T_REG}},
    {.Name = "MULT",    .Opcode = RTYPE,  .Funcode = MULT,    .op = {T_REG, T_REG}},
    {.Name = "MULTU",   .Opcode = RTYPE,  .Funcode = MULTU,   .op = {T_REG, T_REG}},
    {.Name = "DIV",     .Opcode = RTYPE,  .Funcode = DIV,     .op = {T_REG, T_REG}},
    {.Name = "DIVU",    .Opcode = RTYPE,  .Funcode = DIVU,    .op = {T_REG, T_REG}},
    {.Name = "ADD",     .Opcode = RTYPE,  .Funcode = ADD,     .op = {T_REG, T_REG, T_REG}},
    {.Name = "ADDU",    .Opcode = RTYPE,  .Funcode = ADDU,    .op = {T_REG, T_REG, T_REG}},
    {.Name = "SUB",     .Opcode = RTYPE,  .Funcode = SUB,     .op = {T_REG, T_REG, T_REG}},
    {.Name = "SUBU",    .Opcode = RTYPE,  .Funcode = SUBU,    .op = {T_REG, T_REG, T_REG}},
    {.Name = "AND",     .Opcode = RTYPE,  .Funcode = AND,     .op = {T_REG, T_REG, T_REG}},
    {.Name = "OR",      .Opcode = RTYPE,  .Funcode = OR,      .op = {T_REG, T_REG, T_REG}},
    {.Name = "XOR",     .Opcode = RTYPE,  .Funcode = XOR,     .op = {T_REG, T_REG, T_REG}},
    {.Name = "NOR",     .Opcode = RTYPE,  .Funcode = NOR,     .op = {T_REG, T_REG, T_REG}},
    {.Name = "SLT",     .Opcode = RTYPE,  .Funcode = SLT,     .op = {T_REG, T_REG, T_REG}},
    {.Name = "SLTU",    .Opcode = RTYPE,  .Funcode = SLTU,    .op = {T_REG, T_REG, T_REG}},
    {.Name = "BLTZ",    .Opcode = BRANCH, .Cond = LTZ,        .op = {T_REG, T_IMM}},
    {.Name = "BGEZ",    .Opcode = BRANCH, .Cond = GEZ,        .op = {T_REG, T_IMM}},
    {.Name = "BLTZAL",  .Opcode = BRANCH, .Cond = LTZAL,      .op = {T_REG, T_IMM}},
    {.Name = "BGEZAL",  .Opcode = BRANCH, .Cond = GEZAL,      .op = {T_REG, T_IMM}},
    {.Name = "J",       .Opcode = JUMP,                       .op = {T_IMM}},
    {.Name = "JAL",     .Opcode = JAL,                        .op = {T_IMM}},
    {.Name = "BEQ",     .Opcode = BEQ,                        .op = {T_REG, T_REG, T_IMM}},
    {.Name = "BNE",     .Opcode = BNE,                        .op = {T_REG, T_REG, T_IMM}},
    {.Name = "BLEZ",    .Opcode = BLEZ,                       .op = {T_REG, T_IMM}},
    {.Name = "BGTZ",    .Opcode = BGTZ,                       .op = {T_REG, T_IMM}},
    {.Name = "ADDI",    .Opcode = ADDI,                       .op = {T_REG, T_REG, T_IMM}},
    {.Name = "ADDIU",   .Opcode = ADDIU,                      .op = {T_REG, T_REG, T_IMM}},
    {.Name = "SUBI",    .Opcode = SUBI,                       .op = {T_REG, T_REG, T_IMM}},
    {.Name = "SUBIU",   .Opcode = SUBIU,                      .op = {T_REG, T_REG, T_IMM}},
    {.Name = "ANDI",    .Opcode = ANDI,                       .op = {T_REG, T_REG, T_IMM}},
    {.Name = "ORI",     .Opcode = ORI,                        .op = {T_REG, T_REG, T_IMM}},
    {.Name = "XORI",    .Opcode = XORI,                       .op = {T_REG, T_REG, T_IMM}},
    {.Name = "LUI",     .Opcode = LUI,                        .op = {T_REG, T_IMM}},
    {.Name = "LB",      .Opcode = LB,                         .op = {T_REG, T_IMM, T_PTR}},
    {.Name = "LH",      .Opcode = LH,                         .op = {T_REG, T_IMM, T_PTR}},
    {.Name = "LWL",     .Opcode = LWL,                        .op = {T_REG, T_IMM, T_PTR}},
    {.Name = "LW",      .Opcode = LW,                         .op = {T_REG, T_IMM, T_PTR}},
    {.Name = "LBU",     .Opcode = LBU,                        .op = {T_REG, T_IMM, T_PTR}},
    {.Name = "LHU",     .Opcode = LHU,                        .op = {T_REG, T_IMM, T_PTR}},
    {.Name = "LWR",     .Opcode = LWR,                        .op = {T_REG, T_IMM, T_PTR}},
    {.Name = "SB",      .Opcode = SB,                         .op = {T_REG, T_IMM, T_PTR}},
    {.Name = "SH",      .Opcode = SH,                         .op = {T_REG, T_IMM, T_PTR}},
    {.Name = "SWL",     .Opcode = SWL,                        .op = {T_REG, T_IMM, T_PTR}},
    {.Name = "SW",      .Opcode = SW,                         .op = {T_REG, T_IMM, T_PTR}},
    {.Name = "SWR",     .Opcode = SWR,                        .op = {T_REG, T_IMM, T_PTR}},
    {.Name = "ORG",     .Opcode = PSEUDO, .Pseudo = ORG,      .op = {T_IMM}},
    {.Name = "EQU",     .Opcode = PSEUDO, .Pseudo = EQU,      .op = {T_IMM}},
    {.Name = "DC",      .Opcode = PSEUDO, .Pseudo = DC,       .op = {T_IMM}},
    {.Name = "DS",      .Opcode = PSEUDO, .Pseudo = DS,       .op = {T_IMM}},
    {.Name = "DB",      .Opcode = PSEUDO, .Pseudo = DB,       .op = {T_STR}},
    {.Name = "MOVE",    .Opcode = SYNTH,  .Pseudo = MOVE,     .op = {T_REG, T_REG}},
    {.Name = "NOP",     .Opcode = SYNTH,  .Pseudo = NOP},
    {.Name = "LI",      .Opcode = SYNTH,  .Pseudo = LI,       .op = {T_REG, T_IMM}},
    {.Name = "LA",      .Opcode = SYNTH,  .Pseudo = LA,       .op = {T_REG, T_IMM}},
    {.Name = "B",       .Opcode = SYNTH,  .Pseudo = B,        .op = {T_IMM}},
    {.Name = "BLT",     .Opcode = SYNTH,  .Pseudo = BLT,      .op = {T_REG, T_REG, T_IMM}},
    {.Name = "BGT",     .Opcode = SYNTH,  .Pseudo = BGT,      .op = {T_REG, T_REG, T_IMM}},
    {.Name = "BLE",     .Opcode = SYNTH,  .Pseudo = BLE,      .op = {T_REG, T_REG, T_IMM}},
    {.Name = "BGE",     .Opcode = SYNTH,  .Pseudo = BGE,      .op = {T_REG, T_REG, T_IMM}},
};
// The 72 rows are 28 with RTYPE, 4 with BRANCH, 26 with a primary opcode of their own, 5
// directives and 9 synthetic instructions. Adding or dropping a row stops the build until this
// number is changed too. A new SYNTH row needs more than that: synth_opcodes() calls
// internal_error() for a Pseudo greater than BGE, as its table of first expansions ends there.
static_assert(std::size(TheInstructionSet) == 72);

namespace {

// Mnemonics are letters only and at most 7 long, so a mnemonic packs into one key. A run with a
// digit in it packs too, and then matches no row.
constexpr auto Mnemonics = make_name_index<256>(TheInstructionSet);

}  // namespace

// Returns the row of the mnemonic that s starts with, or null. There are two kinds of null: when
// the text does not pack or runs straight into some other character, *end is left as it was; when
// it is a well-formed name without a row, *end already points behind it. A caller may therefore
// read *end after a null only if it gave it a value beforehand. For "ADDU $1,$2,$3" the result is
// the ADDU row, and *end points at the character after the U.
const instruction* find_mnemonic(const char* s, const char** end)
{
    name_key key;
    const char* after = pack_name(s, &key);
    // The name must fill the whole word: in "ADD,4" the run of letters stops at the comma, and
    // without this test the text would pass as ADD. The end of the string counts as a boundary
    // too, so that NOP, which has no operands, is found when nothing follows it.
    if (!after || (*after != '\0' && !is_white(*after)))
        return nullptr;
    *end = after;
    // The index was made from this table, so the two must be passed as a pair.
    return find_row(Mnemonics, TheInstructionSet, key);
}

// The same lookup for a caller that needs only the row. The end of the mnemonic is dropped, and
// after a null result it may never have been set, so it must not be read here.
const instruction* parse_instruction(const char* s)
{
    const char* end;
    return find_mnemonic(s, &end);
}

