// The instruction set as data: the word forms, the table of every statement the assembler
// knows, and the machine rows that each synthetic instruction expands to. The encoder, the
// decoder, the expander, the disassembler and the listing's range checks read these and
// nothing else; every list here that must match the table is derived from it or checked by a
// static_assert.
//
// Adding a synthetic mnemonic (tried with a NEG): its pseudo_opcode before NUM_PSEUDO, its row,
// the count in the static_assert after the table, and its expansions; the assembler, velm-list
// and velm-dis need nothing more. Then its line in docs/language.md and docs/velm.7 and its word
// in the Vim and VS Code grammars (tests/docs.cc and tests/editors.cc fail until they name it).
// A machine mnemonic takes the same documents, its opcode or function code in velm-opcodes.h and
// its row with a form, new or old: the asserts check that a form covers the word, feeds each
// operand into one field and makes no word that another row makes; the form also says which
// register the word writes and whether it calls or returns, which the machine and the debugger
// read. The machine (ass/machine/machine.cc) then needs the mnemonic in MACHINE_ROWS and its
// handler in run_loop (a static_assert counts them), and its line in docs/machine.md.
// Adding a system call: its handler and its row (code, name, handler) in SystemCalls in
// ass/machine/machine.cc, NumSystemCalls, and its row in docs/machine.md's table of system calls
// (machine-tests hold the two tables to each other); velm-run, its debugger and the page need
// nothing more. Adding a debugger command: its handler in ass/velm-run/session.h and the file of
// its noun, its row in Commands (commands.cc), whose help is made from the rows, and its entry in
// velm-run(1) (a test holds the help and the manual page to each other).
#ifndef VELM_INSTRUCTION_SET_H
#define VELM_INSTRUCTION_SET_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "velm-opcodes.h"

enum pseudo_opcode { ORG, EQU, DC, DS, DB, MOVE, NOP, LI, LA, B, BLT, BGT, BLE, BGE, NUM_PSEUDO };

enum optype { T_NONE, T_REG, T_PTR, T_IMM, T_STR };

// The fields of a word, as VelmInst_t lays them out.
enum word_field { F_OPCODE, F_RS, F_RT, F_RD, F_SHAMT, F_FUNCT, F_IMM, F_TARGET, F_CODE, NUM_FIELDS };

struct field_place {
    const char* Name;           // as the reference names the field
    unsigned    shift, bits;
    unsigned    dropped;        // low bits of the value that the field does not hold
    constexpr VelmInst_t mask() const { return ((VelmInst_t{1} << bits) - 1) << shift; }
};

constexpr field_place FieldPlaces[] = {
    {"opcode", OPCODE_SHIFT, OPCODE_BITS, 0}, {"rs", RS_SHIFT, RS_BITS, 0},
    {"rt", RT_SHIFT, RT_BITS, 0},             {"rd", RD_SHIFT, RD_BITS, 0},
    {"shamt", SHAMT_SHIFT, SHAMT_BITS, 0},    {"funct", FUNCT_SHIFT, FUNCT_BITS, 0},
    {"imm", IMM_SHIFT, IMM_BITS, 0},          {"target", TARGET_SHIFT, TARGET_BITS, 2},
    {"code", CODE_SHIFT, CODE_BITS, 0},
};
static_assert(std::size(FieldPlaces) == NUM_FIELDS, "every field of word_field has its place, in order");

// Where the value of one field of a form comes from.
enum field_source : int8_t {
    NOT_IN_FORM,                // the bits belong to other fields of this form
    HELD_ZERO,                  // unused: always 0
    ROW_CONSTANT,               // the row's Opcode, Funcode, or Cond in rt
    FROM_OP1, FROM_OP2, FROM_OP3,
};

// What an operand of a machine instruction stands for, which also says how it reads: registers,
// then decimal numbers, then hexadecimal ones, then targets.
enum operand_role : uint8_t {
    R_NONE,
    R_REG,                      // a register
    R_BASE,                     // the base register of a load or store, in parentheses
    R_SIGNED,                   // an arithmetic immediate or an offset
    R_SHIFT,                    // a shift amount
    R_UNSIGNED,                 // a logical immediate or LUI's upper half
    R_CODE,                     // the code of SYSCALL and BREAK
    R_BRANCH,                   // a target address; the field holds its distance from the word
    R_JUMP,                     // an absolute target address
};

// The register that a word of a form writes.
enum written_register : uint8_t { WRITES_NONE, WRITES_RD, WRITES_RT, WRITES_RA };

// What a word of a form does to the flow of control, as a debugger follows calls.
enum control_flow : uint8_t {
    FLOWS_ON,                   // to the next word, or a branch or jump that is no call
    CALLS,                      // jumps and links (JAL, JALR)
    CALLS_IF_TAKEN,             // links always, and calls when the branch is taken (BLTZAL, BGEZAL)
    RETURNS,                    // jumps to a register (JR), as a return does
};

// A word form: which operand feeds each field, and what the row fixes or holds at 0; then the
// register its words write and how they move control, for the machine and its debugger.
struct form {
    const char*      Name;              // the operands as written, for readers
    field_source     from[NUM_FIELDS];
    operand_role     role[3];
    written_register writes = WRITES_NONE;
    control_flow     flow = FLOWS_ON;
};

struct instruction {
    const char*   Name;
    opcode        Opcode     = {};
    funcode       Funcode    = {};
    condcode      Cond       = {};
    pseudo_opcode Pseudo     = {};
    optype        op[3]      = {};
    form          Form       = {};      // machine rows: how the word is made
    bool          Pass1Value = false;   // pass 1 already needs the operand's value (LI, LA, ORG, EQU, DS)
    const char*   Summary    = "";      // what the statement does, in a line
};


// ---- The forms. Operands are named in source order: FROM_OP1 is the first operand.

namespace forms {

constexpr field_source N = NOT_IN_FORM, Z = HELD_ZERO, C = ROW_CONSTANT;
constexpr field_source O1 = FROM_OP1, O2 = FROM_OP2, O3 = FROM_OP3;

//                                           opcode  rs  rt  rd shamt funct imm target code
inline constexpr form RdRtShamt    = {"rd, rt, shamt",   {C, Z,  O2, O1, O3, C, N,  N,  N}, {R_REG, R_REG, R_SHIFT}, WRITES_RD};
inline constexpr form RdRtRs       = {"rd, rt, rs",      {C, O3, O2, O1, Z,  C, N,  N,  N}, {R_REG, R_REG, R_REG}, WRITES_RD};
inline constexpr form RdRsRt       = {"rd, rs, rt",      {C, O2, O3, O1, Z,  C, N,  N,  N}, {R_REG, R_REG, R_REG}, WRITES_RD};
inline constexpr form RdRs         = {"rd, rs",          {C, O2, Z,  O1, Z,  C, N,  N,  N}, {R_REG, R_REG, R_NONE}, WRITES_RD, CALLS};
inline constexpr form RsRt         = {"rs, rt",          {C, O1, O2, Z,  Z,  C, N,  N,  N}, {R_REG, R_REG, R_NONE}};
inline constexpr form Rs           = {"rs",              {C, O1, Z,  Z,  Z,  C, N,  N,  N}, {R_REG, R_NONE, R_NONE}};
inline constexpr form RsJump       = {"rs",              {C, O1, Z,  Z,  Z,  C, N,  N,  N}, {R_REG, R_NONE, R_NONE}, WRITES_NONE, RETURNS};
inline constexpr form Rd           = {"rd",              {C, Z,  Z,  O1, Z,  C, N,  N,  N}, {R_REG, R_NONE, R_NONE}, WRITES_RD};
inline constexpr form Code         = {"code",            {C, N,  N,  N,  N,  C, N,  N,  O1}, {R_CODE, R_NONE, R_NONE}};
inline constexpr form RsCondBranch = {"rs, target",      {C, O1, C,  N,  N,  N, O2, N,  N}, {R_REG, R_BRANCH, R_NONE}};
inline constexpr form RsCondLink   = {"rs, target",      {C, O1, C,  N,  N,  N, O2, N,  N}, {R_REG, R_BRANCH, R_NONE}, WRITES_RA, CALLS_IF_TAKEN};
inline constexpr form RsRtBranch   = {"rs, rt, target",  {C, O1, O2, N,  N,  N, O3, N,  N}, {R_REG, R_REG, R_BRANCH}};
inline constexpr form RsBranch     = {"rs, target",      {C, O1, Z,  N,  N,  N, O2, N,  N}, {R_REG, R_BRANCH, R_NONE}};
inline constexpr form Jump         = {"target",          {C, N,  N,  N,  N,  N, N,  O1, N}, {R_JUMP, R_NONE, R_NONE}};
inline constexpr form JumpLink     = {"target",          {C, N,  N,  N,  N,  N, N,  O1, N}, {R_JUMP, R_NONE, R_NONE}, WRITES_RA, CALLS};
inline constexpr form RtRsSigned   = {"rt, rs, imm",     {C, O2, O1, N,  N,  N, O3, N,  N}, {R_REG, R_REG, R_SIGNED}, WRITES_RT};
inline constexpr form RtRsUnsigned = {"rt, rs, imm",     {C, O2, O1, N,  N,  N, O3, N,  N}, {R_REG, R_REG, R_UNSIGNED}, WRITES_RT};
inline constexpr form RtUpper      = {"rt, imm",         {C, Z,  O1, N,  N,  N, O2, N,  N}, {R_REG, R_UNSIGNED, R_NONE}, WRITES_RT};
inline constexpr form RtOffsetBase = {"rt, offset(rs)",  {C, O3, O1, N,  N,  N, O2, N,  N}, {R_REG, R_SIGNED, R_BASE}, WRITES_RT};
inline constexpr form RtStore      = {"rt, offset(rs)",  {C, O3, O1, N,  N,  N, O2, N,  N}, {R_REG, R_SIGNED, R_BASE}};

// Every form's fields, with those it holds at zero, cover the 32 bits exactly once.
constexpr bool covers_the_word(const form& f)
{
    VelmInst_t seen = 0;
    for (int k = 0; k < NUM_FIELDS; ++k) {
        if (f.from[k] == NOT_IN_FORM)
            continue;
        if (seen & FieldPlaces[k].mask())
            return false;
        seen |= FieldPlaces[k].mask();
    }
    return seen == 0xFFFFFFFFu;
}

// Each operand that the form has feeds exactly one field, and no field feeds an operand it lacks.
constexpr bool operands_feed_one_field_each(const form& f)
{
    for (int slot = 0; slot < 3; ++slot) {
        int fed = 0;
        for (int k = 0; k < NUM_FIELDS; ++k)
            fed += f.from[k] == FROM_OP1 + slot;
        if (fed != (f.role[slot] == R_NONE ? 0 : 1))
            return false;
    }
    return true;
}

// The register a form writes is one of its operands (rd or rt), or $ra for a form that links;
// only a form that calls links.
constexpr bool writes_an_operand(const form& f)
{
    switch (f.writes) {
    case WRITES_RD: return f.from[F_RD] >= FROM_OP1;
    case WRITES_RT: return f.from[F_RT] >= FROM_OP1;
    case WRITES_RA: return f.flow == CALLS || f.flow == CALLS_IF_TAKEN;
    default:        return f.flow != CALLS && f.flow != CALLS_IF_TAKEN;
    }
}


}  // namespace forms

// ---- The table, in the order the reference lists it.

inline constexpr instruction TheInstructionSet[] = {
    {.Name = "SLL",     .Opcode = RTYPE,  .Funcode = SLL,     .op = {T_REG, T_REG, T_IMM}, .Form = forms::RdRtShamt, .Summary = "shift left logical by a constant"},
    {.Name = "SRL",     .Opcode = RTYPE,  .Funcode = SRL,     .op = {T_REG, T_REG, T_IMM}, .Form = forms::RdRtShamt, .Summary = "shift right logical by a constant"},
    {.Name = "SRA",     .Opcode = RTYPE,  .Funcode = SRA,     .op = {T_REG, T_REG, T_IMM}, .Form = forms::RdRtShamt, .Summary = "shift right arithmetic by a constant"},
    {.Name = "SLLV",    .Opcode = RTYPE,  .Funcode = SLLV,    .op = {T_REG, T_REG, T_REG}, .Form = forms::RdRtRs, .Summary = "shift left logical by a register"},
    {.Name = "SRLV",    .Opcode = RTYPE,  .Funcode = SRLV,    .op = {T_REG, T_REG, T_REG}, .Form = forms::RdRtRs, .Summary = "shift right logical by a register"},
    {.Name = "SRAV",    .Opcode = RTYPE,  .Funcode = SRAV,    .op = {T_REG, T_REG, T_REG}, .Form = forms::RdRtRs, .Summary = "shift right arithmetic by a register"},
    {.Name = "JR",      .Opcode = RTYPE,  .Funcode = JR,      .op = {T_REG},               .Form = forms::RsJump, .Summary = "jump to the address in a register"},
    {.Name = "JALR",    .Opcode = RTYPE,  .Funcode = JALR,    .op = {T_REG, T_REG},        .Form = forms::RdRs, .Summary = "jump to the address in rs, the return address in rd"},
    {.Name = "SYSCALL", .Opcode = RTYPE,  .Funcode = SYSCALL, .op = {T_IMM},               .Form = forms::Code, .Summary = "call the system, with a code"},
    {.Name = "BREAK",   .Opcode = RTYPE,  .Funcode = BREAK,   .op = {T_IMM},               .Form = forms::Code, .Summary = "stop for a debugger, with a code"},
    {.Name = "MFHI",    .Opcode = RTYPE,  .Funcode = MFHI,    .op = {T_REG},               .Form = forms::Rd, .Summary = "move from HI"},
    {.Name = "MTHI",    .Opcode = RTYPE,  .Funcode = MTHI,    .op = {T_REG},               .Form = forms::Rs, .Summary = "move to HI"},
    {.Name = "MFLO",    .Opcode = RTYPE,  .Funcode = MFLO,    .op = {T_REG},               .Form = forms::Rd, .Summary = "move from LO"},
    {.Name = "MTLO",    .Opcode = RTYPE,  .Funcode = MTLO,    .op = {T_REG},               .Form = forms::Rs, .Summary = "move to LO"},
    {.Name = "MULT",    .Opcode = RTYPE,  .Funcode = MULT,    .op = {T_REG, T_REG},        .Form = forms::RsRt, .Summary = "multiply, signed, into HI and LO"},
    {.Name = "MULTU",   .Opcode = RTYPE,  .Funcode = MULTU,   .op = {T_REG, T_REG},        .Form = forms::RsRt, .Summary = "multiply, unsigned, into HI and LO"},
    {.Name = "DIV",     .Opcode = RTYPE,  .Funcode = DIV,     .op = {T_REG, T_REG},        .Form = forms::RsRt, .Summary = "divide, signed: quotient in LO, remainder in HI"},
    {.Name = "DIVU",    .Opcode = RTYPE,  .Funcode = DIVU,    .op = {T_REG, T_REG},        .Form = forms::RsRt, .Summary = "divide, unsigned: quotient in LO, remainder in HI"},
    {.Name = "ADD",     .Opcode = RTYPE,  .Funcode = ADD,     .op = {T_REG, T_REG, T_REG}, .Form = forms::RdRsRt, .Summary = "add, trapping on overflow"},
    {.Name = "ADDU",    .Opcode = RTYPE,  .Funcode = ADDU,    .op = {T_REG, T_REG, T_REG}, .Form = forms::RdRsRt, .Summary = "add, without overflow trap"},
    {.Name = "SUB",     .Opcode = RTYPE,  .Funcode = SUB,     .op = {T_REG, T_REG, T_REG}, .Form = forms::RdRsRt, .Summary = "subtract, trapping on overflow"},
    {.Name = "SUBU",    .Opcode = RTYPE,  .Funcode = SUBU,    .op = {T_REG, T_REG, T_REG}, .Form = forms::RdRsRt, .Summary = "subtract, without overflow trap"},
    {.Name = "AND",     .Opcode = RTYPE,  .Funcode = AND,     .op = {T_REG, T_REG, T_REG}, .Form = forms::RdRsRt, .Summary = "bitwise and"},
    {.Name = "OR",      .Opcode = RTYPE,  .Funcode = OR,      .op = {T_REG, T_REG, T_REG}, .Form = forms::RdRsRt, .Summary = "bitwise or"},
    {.Name = "XOR",     .Opcode = RTYPE,  .Funcode = XOR,     .op = {T_REG, T_REG, T_REG}, .Form = forms::RdRsRt, .Summary = "bitwise exclusive or"},
    {.Name = "NOR",     .Opcode = RTYPE,  .Funcode = NOR,     .op = {T_REG, T_REG, T_REG}, .Form = forms::RdRsRt, .Summary = "bitwise not or"},
    {.Name = "SLT",     .Opcode = RTYPE,  .Funcode = SLT,     .op = {T_REG, T_REG, T_REG}, .Form = forms::RdRsRt, .Summary = "set rd to 1 if rs < rt, signed"},
    {.Name = "SLTU",    .Opcode = RTYPE,  .Funcode = SLTU,    .op = {T_REG, T_REG, T_REG}, .Form = forms::RdRsRt, .Summary = "set rd to 1 if rs < rt, unsigned"},
    {.Name = "BLTZ",    .Opcode = BRANCH, .Cond = LTZ,        .op = {T_REG, T_IMM},        .Form = forms::RsCondBranch, .Summary = "branch if rs < 0"},
    {.Name = "BGEZ",    .Opcode = BRANCH, .Cond = GEZ,        .op = {T_REG, T_IMM},        .Form = forms::RsCondBranch, .Summary = "branch if rs >= 0"},
    {.Name = "BLTZAL",  .Opcode = BRANCH, .Cond = LTZAL,      .op = {T_REG, T_IMM},        .Form = forms::RsCondLink, .Summary = "branch and link if rs < 0"},
    {.Name = "BGEZAL",  .Opcode = BRANCH, .Cond = GEZAL,      .op = {T_REG, T_IMM},        .Form = forms::RsCondLink, .Summary = "branch and link if rs >= 0"},
    {.Name = "J",       .Opcode = JUMP,                       .op = {T_IMM},               .Form = forms::Jump, .Summary = "jump to an absolute address"},
    {.Name = "JAL",     .Opcode = JAL,                        .op = {T_IMM},               .Form = forms::JumpLink, .Summary = "jump and link: call"},
    {.Name = "BEQ",     .Opcode = BEQ,                        .op = {T_REG, T_REG, T_IMM}, .Form = forms::RsRtBranch, .Summary = "branch if rs == rt"},
    {.Name = "BNE",     .Opcode = BNE,                        .op = {T_REG, T_REG, T_IMM}, .Form = forms::RsRtBranch, .Summary = "branch if rs != rt"},
    {.Name = "BLEZ",    .Opcode = BLEZ,                       .op = {T_REG, T_IMM},        .Form = forms::RsBranch, .Summary = "branch if rs <= 0"},
    {.Name = "BGTZ",    .Opcode = BGTZ,                       .op = {T_REG, T_IMM},        .Form = forms::RsBranch, .Summary = "branch if rs > 0"},
    {.Name = "ADDI",    .Opcode = ADDI,                       .op = {T_REG, T_REG, T_IMM}, .Form = forms::RtRsSigned, .Summary = "add a signed immediate, trapping on overflow"},
    {.Name = "ADDIU",   .Opcode = ADDIU,                      .op = {T_REG, T_REG, T_IMM}, .Form = forms::RtRsSigned, .Summary = "add a signed immediate, without overflow trap"},
    {.Name = "SUBI",    .Opcode = SUBI,                       .op = {T_REG, T_REG, T_IMM}, .Form = forms::RtRsSigned, .Summary = "subtract a signed immediate, trapping on overflow"},
    {.Name = "SUBIU",   .Opcode = SUBIU,                      .op = {T_REG, T_REG, T_IMM}, .Form = forms::RtRsSigned, .Summary = "subtract a signed immediate, without overflow trap"},
    {.Name = "ANDI",    .Opcode = ANDI,                       .op = {T_REG, T_REG, T_IMM}, .Form = forms::RtRsUnsigned, .Summary = "bitwise and with an unsigned immediate"},
    {.Name = "ORI",     .Opcode = ORI,                        .op = {T_REG, T_REG, T_IMM}, .Form = forms::RtRsUnsigned, .Summary = "bitwise or with an unsigned immediate"},
    {.Name = "XORI",    .Opcode = XORI,                       .op = {T_REG, T_REG, T_IMM}, .Form = forms::RtRsUnsigned, .Summary = "bitwise exclusive or with an unsigned immediate"},
    {.Name = "LUI",     .Opcode = LUI,                        .op = {T_REG, T_IMM},        .Form = forms::RtUpper, .Summary = "load an immediate into the upper half"},
    {.Name = "LB",      .Opcode = LB,                         .op = {T_REG, T_IMM, T_PTR}, .Form = forms::RtOffsetBase, .Summary = "load a byte, sign-extended"},
    {.Name = "LH",      .Opcode = LH,                         .op = {T_REG, T_IMM, T_PTR}, .Form = forms::RtOffsetBase, .Summary = "load a halfword, sign-extended"},
    {.Name = "LWL",     .Opcode = LWL,                        .op = {T_REG, T_IMM, T_PTR}, .Form = forms::RtOffsetBase, .Summary = "load the left part of an unaligned word"},
    {.Name = "LW",      .Opcode = LW,                         .op = {T_REG, T_IMM, T_PTR}, .Form = forms::RtOffsetBase, .Summary = "load a word"},
    {.Name = "LBU",     .Opcode = LBU,                        .op = {T_REG, T_IMM, T_PTR}, .Form = forms::RtOffsetBase, .Summary = "load a byte, zero-extended"},
    {.Name = "LHU",     .Opcode = LHU,                        .op = {T_REG, T_IMM, T_PTR}, .Form = forms::RtOffsetBase, .Summary = "load a halfword, zero-extended"},
    {.Name = "LWR",     .Opcode = LWR,                        .op = {T_REG, T_IMM, T_PTR}, .Form = forms::RtOffsetBase, .Summary = "load the right part of an unaligned word"},
    {.Name = "SB",      .Opcode = SB,                         .op = {T_REG, T_IMM, T_PTR}, .Form = forms::RtStore, .Summary = "store a byte"},
    {.Name = "SH",      .Opcode = SH,                         .op = {T_REG, T_IMM, T_PTR}, .Form = forms::RtStore, .Summary = "store a halfword"},
    {.Name = "SWL",     .Opcode = SWL,                        .op = {T_REG, T_IMM, T_PTR}, .Form = forms::RtStore, .Summary = "store the left part of an unaligned word"},
    {.Name = "SW",      .Opcode = SW,                         .op = {T_REG, T_IMM, T_PTR}, .Form = forms::RtStore, .Summary = "store a word"},
    {.Name = "SWR",     .Opcode = SWR,                        .op = {T_REG, T_IMM, T_PTR}, .Form = forms::RtStore, .Summary = "store the right part of an unaligned word"},
    {.Name = "ORG",     .Opcode = PSEUDO, .Pseudo = ORG,      .op = {T_IMM}, .Pass1Value = true, .Summary = "move the location counter to an address"},
    {.Name = "EQU",     .Opcode = PSEUDO, .Pseudo = EQU,      .op = {T_IMM}, .Pass1Value = true, .Summary = "give a label a value"},
    {.Name = "DC",      .Opcode = PSEUDO, .Pseudo = DC,       .op = {T_IMM}, .Summary = "one word holding a value"},
    {.Name = "DS",      .Opcode = PSEUDO, .Pseudo = DS,       .op = {T_IMM}, .Pass1Value = true, .Summary = "reserve zero words"},
    {.Name = "DB",      .Opcode = PSEUDO, .Pseudo = DB,       .op = {T_STR}, .Summary = "the bytes of a string, padded to a word"},
    {.Name = "MOVE",    .Opcode = SYNTH,  .Pseudo = MOVE,     .op = {T_REG, T_REG}, .Summary = "copy a register"},
    {.Name = "NOP",     .Opcode = SYNTH,  .Pseudo = NOP, .Summary = "do nothing (the word 0)"},
    {.Name = "LI",      .Opcode = SYNTH,  .Pseudo = LI,       .op = {T_REG, T_IMM}, .Pass1Value = true, .Summary = "load a value into a register"},
    {.Name = "LA",      .Opcode = SYNTH,  .Pseudo = LA,       .op = {T_REG, T_IMM}, .Pass1Value = true, .Summary = "load an address into a register"},
    {.Name = "B",       .Opcode = SYNTH,  .Pseudo = B,        .op = {T_IMM}, .Summary = "branch always"},
    {.Name = "BLT",     .Opcode = SYNTH,  .Pseudo = BLT,      .op = {T_REG, T_REG, T_IMM}, .Summary = "branch if less, signed (uses $at)"},
    {.Name = "BGT",     .Opcode = SYNTH,  .Pseudo = BGT,      .op = {T_REG, T_REG, T_IMM}, .Summary = "branch if greater, signed (uses $at)"},
    {.Name = "BLE",     .Opcode = SYNTH,  .Pseudo = BLE,      .op = {T_REG, T_REG, T_IMM}, .Summary = "branch if less or equal, signed (uses $at)"},
    {.Name = "BGE",     .Opcode = SYNTH,  .Pseudo = BGE,      .op = {T_REG, T_REG, T_IMM}, .Summary = "branch if greater or equal, signed (uses $at)"},
};
static_assert(std::size(TheInstructionSet) == 72);

constexpr bool is_machine_row(const instruction& row) { return row.Opcode != PSEUDO && row.Opcode != SYNTH; }
// Every form places the opcode; a row without a form has none.
constexpr bool has_form(const instruction& row) { return row.Form.from[F_OPCODE] == ROW_CONSTANT; }

// The operand kinds that a role is written with.
constexpr optype kind_of(operand_role r)
{
    switch (r) {
    case R_NONE: return T_NONE;
    case R_REG:  return T_REG;
    case R_BASE: return T_PTR;
    default:     return T_IMM;
    }
}

// A machine row has a form, its operand kinds are the form's, and only machine rows have one.
constexpr bool rows_agree_with_their_forms()
{
    for (const instruction& row : TheInstructionSet) {
        if (is_machine_row(row) != has_form(row))
            return false;
        for (int slot = 0; has_form(row) && slot < 3; ++slot)
            if (row.op[slot] != kind_of(row.Form.role[slot]))
                return false;
    }
    return true;
}
static_assert(rows_agree_with_their_forms(), "a row's operand kinds differ from its form's");

// The form of every machine row covers its word and routes its operands: checked on the rows
// themselves, so a new form is checked by being used.
constexpr bool all_forms_sound()
{
    for (const instruction& row : TheInstructionSet)
        if (has_form(row) && (!forms::covers_the_word(row.Form) || !forms::operands_feed_one_field_each(row.Form) ||
                              !forms::writes_an_operand(row.Form)))
            return false;
    return true;
}
static_assert(all_forms_sound(), "a form leaves a bit uncovered, covers one twice, misroutes an operand, or writes a register it lacks");

// Every directive and synthetic code below NUM_PSEUDO has exactly one row.
constexpr bool pseudo_codes_have_one_row_each()
{
    for (int p = 0; p < NUM_PSEUDO; ++p) {
        int rows = 0;
        for (const instruction& row : TheInstructionSet)
            rows += !is_machine_row(row) && row.Pseudo == p;
        if (rows != 1)
            return false;
    }
    return true;
}
static_assert(pseudo_codes_have_one_row_each(), "a directive or synthetic code has no row, or two");

// Where an operand of a machine row lies in its word, and how it reads back: the field's bits,
// the low bits it drops (a jump target's two), whether it is a distance from the word, and
// whether it reads as a signed 16-bit number. An operand the row lacks has an empty mask.
struct operand_place {
    VelmInst_t mask = 0;
    uint8_t    shift = 0, dropped = 0;
    bool       relative = false;
    VelmInst_t sign_bit = 0;            // 0x8000 for a signed field
};

constexpr operand_place operand_place_of(const instruction& row, int slot)
{
    for (int k = 0; k < NUM_FIELDS; ++k)
        if (row.Form.from[k] == FROM_OP1 + slot) {
            const field_place& f = FieldPlaces[k];
            const operand_role role = row.Form.role[slot];
            return {f.mask(), static_cast<uint8_t>(f.shift), static_cast<uint8_t>(f.dropped), role == R_BRANCH,
                    role == R_BRANCH || role == R_SIGNED ? 0x8000u : 0u};
        }
    return {};
}

// The operand's value in a word at location: what re-encodes to the same field. Without a
// branch, since random words would mispredict one on every operand.
constexpr int32_t operand_value(const operand_place& p, VelmInst_t word, int32_t location)
{
    const VelmInst_t field = ((word & p.mask) >> p.shift) << p.dropped;
    const VelmInst_t extended = field | (0u - (field & p.sign_bit));
    const VelmInst_t base = static_cast<VelmInst_t>(location) & (0u - VelmInst_t{p.relative});
    return static_cast<int32_t>(extended + base);
}

// How a field of a row's word reads, as a reader of the word is shown it: a signed number, a
// branch's distance, a jump's target, or an unsigned number.
enum field_reading : char { READ_UNSIGNED = 'u', READ_SIGNED = 's', READ_BRANCH = 'b', READ_JUMP = 'j' };

constexpr field_reading reading_of(const instruction& row, int field)
{
    const field_source from = row.Form.from[field];
    const operand_role role = from >= FROM_OP1 ? row.Form.role[from - FROM_OP1] : R_NONE;
    return role == R_BRANCH ? READ_BRANCH : role == R_JUMP ? READ_JUMP : role == R_SIGNED ? READ_SIGNED : READ_UNSIGNED;
}

// What a row makes, as readers name it: "machine", "synthetic" or "directive".
constexpr const char* row_kind_name(const instruction& row)
{
    return row.Opcode == PSEUDO ? "directive" : row.Opcode == SYNTH ? "synthetic" : "machine";
}

constexpr bool every_row_has_a_summary()
{
    for (const instruction& row : TheInstructionSet)
        if (!row.Summary[0])
            return false;
    return true;
}
static_assert(every_row_has_a_summary(), "a row has no summary");

// The row of a mnemonic, at compile time; -1 when none has it.
constexpr int16_t row_named(std::string_view name)
{
    for (size_t r = 0; r < std::size(TheInstructionSet); ++r)
        if (name == TheInstructionSet[r].Name)
            return static_cast<int16_t>(r);
    return -1;
}

// ---- Synthetic instructions: short sequences of machine rows.

// Where an operand of a machine word of an expansion comes from.
enum step_source : uint8_t {
    S_ZERO,                     // $zero, or 0
    S_AT,                       // $at, the scratch register of the compare-and-branch forms
    S_OP1, S_OP2, S_OP3,        // an operand of the synthetic instruction
    S_OP2_UPPER,                // the upper 16 bits of the second operand
};

struct synth_step {
    int16_t     row;            // in TheInstructionSet
    step_source from[3];        // the row's operands, in source order
};

// Which expansion of a synthetic instruction applies.
enum synth_when : uint8_t {
    ALWAYS,
    FITS_16_BITS,               // the second operand is 0..65535
};

struct expansion {
    pseudo_opcode Pseudo;
    synth_when    When;
    int           count;
    synth_step    steps[2];
};

// An instruction's expansions stand together; the first whose condition holds is taken. Each
// word is encoded at its own address, so a branch offset counts from the branch word itself.
inline constexpr expansion Expansions[] = {
    {MOVE, ALWAYS,       1, {{row_named("ADDU"), {S_OP1, S_OP2, S_ZERO}}}},
    {NOP,  ALWAYS,       1, {{row_named("SLL"),  {S_ZERO, S_ZERO, S_ZERO}}}},
    {LI,   FITS_16_BITS, 1, {{row_named("ADDIU"), {S_OP1, S_ZERO, S_OP2}}}},
    {LI,   ALWAYS,       2, {{row_named("LUI"),  {S_OP1, S_OP2_UPPER}}, {row_named("ORI"), {S_OP1, S_OP1, S_OP2}}}},
    {LA,   FITS_16_BITS, 1, {{row_named("ADDIU"), {S_OP1, S_ZERO, S_OP2}}}},
    {LA,   ALWAYS,       2, {{row_named("LUI"),  {S_OP1, S_OP2_UPPER}}, {row_named("ORI"), {S_OP1, S_OP1, S_OP2}}}},
    {B,    ALWAYS,       1, {{row_named("BEQ"),  {S_ZERO, S_ZERO, S_OP1}}}},
    {BLT,  ALWAYS,       2, {{row_named("SLT"),  {S_AT, S_OP1, S_OP2}}, {row_named("BNE"), {S_AT, S_ZERO, S_OP3}}}},
    {BGT,  ALWAYS,       2, {{row_named("SLT"),  {S_AT, S_OP2, S_OP1}}, {row_named("BNE"), {S_AT, S_ZERO, S_OP3}}}},
    {BLE,  ALWAYS,       2, {{row_named("SLT"),  {S_AT, S_OP2, S_OP1}}, {row_named("BEQ"), {S_AT, S_ZERO, S_OP3}}}},
    {BGE,  ALWAYS,       2, {{row_named("SLT"),  {S_AT, S_OP1, S_OP2}}, {row_named("BEQ"), {S_AT, S_ZERO, S_OP3}}}},
};

// Every synthetic row has expansions, together, ending in one that always applies, and each step
// is a machine row.
constexpr bool expansions_complete()
{
    for (const instruction& row : TheInstructionSet) {
        if (row.Opcode != SYNTH)
            continue;
        bool seen = false, closed = false;
        for (const expansion& e : Expansions) {
            if (e.Pseudo != row.Pseudo) {
                if (seen && !closed)
                    return false;
                continue;
            }
            if (closed)
                return false;
            seen = true;
            closed = e.When == ALWAYS;
            for (int i = 0; i < e.count; ++i)
                if (e.steps[i].row < 0 || !is_machine_row(TheInstructionSet[e.steps[i].row]))
                    return false;
        }
        if (!closed)
            return false;
    }
    return true;
}
static_assert(expansions_complete(), "a synthetic row lacks an expansion that always applies");

// The row whose mnemonic starts s and is followed by the end, a blank or a tab; null if none.
// *end, when given, receives where the mnemonic ends.
const instruction* parse_instruction(const char* s, const char** end = nullptr);
// The row whose mnemonic is the run of letters and digits at s, whatever follows it; *end
// receives where the run ends. Null when the run names no row.
const instruction* parse_mnemonic(const char* s, const char** end);

#endif
