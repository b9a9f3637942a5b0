// The Velm processor's own definitions: instruction words, their fields, primary opcodes,
// function codes and branch conditions. Nothing here knows about the assembler.
//
//  31      26 25    21 20    16 15    11 10     6 5       0
// +----------+--------+--------+--------+--------+---------+
// |  opcode  |   rs   |   rt   |   rd   | shamt  |  funct  |   register layout (opcode 0)
// +----------+--------+--------+--------+--------+---------+
// |  opcode  |   rs   |   rt   |            imm            |   immediate layout
// +----------+--------+--------+---------------------------+
// |  opcode  |                  target                     |   jump layout (J, JAL)
// +----------+---------------------------------------------+
// |    0     |                code             |  funct    |   SYSCALL, BREAK
// +----------+---------------------------------+-----------+
//
// Words are stored big-endian in memory: the byte with bits 31..24 at the lowest address.
#ifndef VELM_OPCODES_H
#define VELM_OPCODES_H

#include <cstdint>

using VelmInst_t = uint32_t;

// Field positions: the lowest bit of each field and its width in bits, each placed above its
// neighbour on the right.
constexpr unsigned FUNCT_SHIFT  = 0,                          FUNCT_BITS  = 6;
constexpr unsigned SHAMT_SHIFT  = FUNCT_SHIFT + FUNCT_BITS,   SHAMT_BITS  = 5;
constexpr unsigned RD_SHIFT     = SHAMT_SHIFT + SHAMT_BITS,   RD_BITS     = 5;
constexpr unsigned RT_SHIFT     = RD_SHIFT + RD_BITS,         RT_BITS     = 5;
constexpr unsigned RS_SHIFT     = RT_SHIFT + RT_BITS,         RS_BITS     = 5;
constexpr unsigned OPCODE_SHIFT = RS_SHIFT + RS_BITS,         OPCODE_BITS = 6;
constexpr unsigned IMM_SHIFT    = 0,                          IMM_BITS    = RT_SHIFT;
constexpr unsigned TARGET_SHIFT = 0,                          TARGET_BITS = OPCODE_SHIFT;
constexpr unsigned CODE_SHIFT   = SHAMT_SHIFT,                CODE_BITS   = OPCODE_SHIFT - CODE_SHIFT;
static_assert(OPCODE_SHIFT + OPCODE_BITS == 32, "the fields of the register layout fill the word");

// Primary opcode: bits 31..26 of a word. PSEUDO and SYNTH mark assembler rows and never reach a word.
enum opcode {
    RTYPE = 0, BRANCH = 1, JUMP = 2, JAL = 3, BEQ = 4, BNE = 5, BLEZ = 6, BGTZ = 7,
    ADDI = 8, ADDIU = 9, SUBI = 10, SUBIU = 11, ANDI = 12, ORI = 13, XORI = 14, LUI = 15,
    LB = 32, LH = 33, LWL = 34, LW = 35, LBU = 36, LHU = 37, LWR = 38,
    SB = 40, SH = 41, SWL = 42, SW = 43, SWR = 46,
    NUM_INSTRUCTIONS = 47,      // one more than the highest primary opcode
    PSEUDO = 1000, SYNTH = 2000,
};

// Function code of the register layout: bits 5..0.
enum funcode {
    SLL = 0, SRL = 2, SRA = 3, SLLV = 4, SRLV = 6, SRAV = 7, JR = 8, JALR = 9,
    SYSCALL = 12, BREAK = 13, MFHI = 16, MTHI = 17, MFLO = 18, MTLO = 19,
    MULT = 24, MULTU = 25, DIV = 26, DIVU = 27,
    ADD = 32, ADDU = 33, SUB = 34, SUBU = 35, AND = 36, OR = 37, XOR = 38, NOR = 39,
    SLT = 42, SLTU = 43,
};

// Condition of the BRANCH opcode, held in the rt field.
enum condcode { LTZ = 0, GEZ = 1, LTZAL = 16, GEZAL = 17 };

#endif
