// Synthetic instructions: each stands for one or two machine words. The compare-and-branch
// forms use register 1 ($at) as scratch.
#include "velm-ass.h"

namespace {

constexpr int32_t AT = 1;

// BLT, BGT, BLE, BGE: SLT $at with the operands in this order, then this branch on $at.
struct compare_branch {
    int8_t first, second;       // operand slots for SLT's rs and rt
    opcode branch;
};

compare_branch compare_of(pseudo_opcode p)
{
    switch (p) {
    case BLT: return {0, 1, BNE};
    case BGT: return {1, 0, BNE};
    case BLE: return {1, 0, BEQ};
    case BGE: return {0, 1, BEQ};
    default:  internal_error();
    }
}

int32_t plus4(int32_t location)
{
    return static_cast<int32_t>(static_cast<uint32_t>(location) + 4);
}

}  // namespace

int synth_opcodes(const instruction* instr, const int32_t ops[3], int32_t location, VelmInst_t uCode[10])
{
    if (instr->Opcode != SYNTH)
        internal_error();
    int count = 0;
    const int32_t r = ops[0];
    switch (instr->Pseudo) {
    case MOVE:
        uCode[count++] = rs(ops[1]) | rd(r) | funct(ADDU);
        break;
    case NOP:
        uCode[count++] = 0;
        break;
    case LI:
    case LA:
        if (ops[1] >= 0 && ops[1] <= 0xFFFF) {
            uCode[count++] = op_field(ADDIU) | rt(r) | imm(ops[1]);
        } else {
            uCode[count++] = op_field(LUI) | rt(r) | imm(static_cast<int32_t>(static_cast<uint32_t>(ops[1]) >> 16));
            uCode[count++] = op_field(ORI) | rs(r) | rt(r) | imm(ops[1]);
        }
        break;
    case B:
        uCode[count++] = op_field(BEQ) | imm(branch_offset(ops[0], location));
        break;
    case BLT:
    case BGT:
    case BLE:
    case BGE: {
        compare_branch c = compare_of(instr->Pseudo);
        uCode[count++] = rs(ops[c.first]) | rt(ops[c.second]) | rd(AT) | funct(SLT);
        uCode[count++] = op_field(c.branch) | rs(AT) | imm(branch_offset(ops[2], plus4(location)));
        break;
    }
    default:
        internal_error();
    }
    return count;
}
