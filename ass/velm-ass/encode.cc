// make_opcode: one machine instruction to its word. Each layout is written once; a table says
// which operand feeds which field.
#include "velm-ass.h"

namespace {

constexpr int8_t Zero = -1;     // the field stays 0

// Which operand slot goes into each field of a word.
struct layout {
    int8_t rs = Zero, rt = Zero, rd = Zero, shamt = Zero, imm = Zero;
    bool   relative = false;    // imm is a branch offset from the word's own address
};

// Register layout, by function code.
layout register_layout(funcode f)
{
    switch (f) {
    case SLL: case SRL: case SRA:         return {.rt = 1, .rd = 0, .shamt = 2};
    case SLLV: case SRLV: case SRAV:      return {.rs = 2, .rt = 1, .rd = 0};
    case JR: case MTHI: case MTLO:        return {.rs = 0};
    case JALR:                            return {.rs = 1, .rd = 0};
    case MFHI: case MFLO:                 return {.rd = 0};
    case MULT: case MULTU: case DIV: case DIVU: return {.rs = 0, .rt = 1};
    case ADD: case ADDU: case SUB: case SUBU: case AND: case OR: case XOR: case NOR: case SLT: case SLTU:
                                          return {.rs = 1, .rt = 2, .rd = 0};
    case SYSCALL: case BREAK:             return {};        // the code field, below
    }
    internal_error();
}

// Immediate layout, by primary opcode.
layout immediate_layout(opcode o)
{
    switch (o) {
    case BRANCH:                          return {.rs = 0, .imm = 1, .relative = true};
    case BEQ: case BNE:                   return {.rs = 0, .rt = 1, .imm = 2, .relative = true};
    case BLEZ: case BGTZ:                 return {.rs = 0, .imm = 1, .relative = true};
    case ADDI: case ADDIU: case SUBI: case SUBIU: case ANDI: case ORI: case XORI:
                                          return {.rs = 1, .rt = 0, .imm = 2};
    case LUI:                             return {.rt = 0, .imm = 1};
    case LB: case LH: case LWL: case LW: case LBU: case LHU: case LWR:
    case SB: case SH: case SWL: case SW: case SWR:
                                          return {.rs = 2, .rt = 0, .imm = 1};
    default:                              internal_error();
    }
}

VelmInst_t from(int8_t slot, const int32_t ops[3], VelmInst_t (*place)(int32_t))
{
    return slot == Zero ? 0 : place(ops[slot]);
}

}  // namespace

VelmInst_t make_opcode(const instruction* instr, const int32_t ops[3], int32_t location)
{
    VelmInst_t word = op_field(instr->Opcode);
    switch (instr->Opcode) {
    case RTYPE: {
        layout l = register_layout(instr->Funcode);
        word |= from(l.rs, ops, rs) | from(l.rt, ops, rt) | from(l.rd, ops, rd) | from(l.shamt, ops, shamt)
              | funct(instr->Funcode);
        if (instr->Funcode == SYSCALL || instr->Funcode == BREAK)
            word |= code(ops[0]);
        break;
    }
    case JUMP:
    case JAL:
        word |= target(ops[0]);
        break;
    case PSEUDO:
    case SYNTH:
    case NUM_INSTRUCTIONS:
        internal_error();
    default: {
        layout l = immediate_layout(instr->Opcode);
        int32_t value = ops[l.imm];
        word |= from(l.rs, ops, rs) | from(l.rt, ops, rt) | imm(l.relative ? branch_offset(value, location) : value);
        if (instr->Opcode == BRANCH)
            word |= rt(instr->Cond);
        break;
    }
    }
    return to_big_endian(word);
}
