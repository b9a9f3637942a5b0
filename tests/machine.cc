// The reference machine, one table per group of instructions: a few statements assembled in
// memory and run to their end, then one register (or HI, LO, a word of memory) checked against
// a value worked out by hand, or the fault they must stop with.
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <string_view>
#include <tuple>
#include <unistd.h>

#include <gtest/gtest.h>

#include "console.h"
#include "in_memory.h"
#include "instruction-set.h"
#include "machine.h"

namespace {

// Numbers up to 31 index the register file directly. The others start at 100, so value() can tell
// them from a register number in a single switch.
enum : int { V0 = 2, A0 = 4, T0 = 8, T1 = 9, T2 = 10, RA = 31, HI = 100, LO = 101, MEM = 102, PC = 103 };

// One row of a table. Rows that leave out `stop` expect the run to end normally, so a row for a
// fault has to name its stop reason, and its `expect` then describes the state the fault left
// behind.
struct machine_case {
    const char* code;           // statements, '|' between them; SYSCALL 10 follows them
    int         check;          // a register, HI, LO, MEM (the word at `data`) or PC
    uint32_t    expect;
    stop_reason stop = EXITED;
};

// The tables write this size out as numbers: 0x10000 is the first address outside memory and
// 0xfffc the last word inside it. A change here means reworking those rows.
constexpr uint32_t MemorySize = 0x10000;

// Runs code with its data after it (the label `data`), at most 1000 steps.
void run_case(const machine_case& c, machine* m, bool delay_slots = false)
{
    std::string text;
    for (const char* p = c.code; *p; ++p)
        text += *p == '|' ? '\n' : *p;
    text += "\n SYSCALL 10\ndata: DC 0x11223344\n DC 0x8899aabb\n DC 0\n";
    const assembly a = assemble_in_memory(text);
    ASSERT_EQ(a.status, 0) << c.code << "\n" << a.messages;
    ASSERT_TRUE(load_machine(m, MemorySize, reinterpret_cast<const unsigned char*>(a.image.data()), a.image.size()));
    static console io;
    io = console();             // no input, and the output is lost
    m->io = &io;
    m->delay_slots = delay_slots;
    run(m, 1000);
}

// The address `data` matters for MEM only; callers that check anything else may pass 0. A number
// not named here is used as an index into the registers, so it must lie in 0..31.
uint32_t value(const machine& m, int check, uint32_t data)
{
    switch (check) {
    case HI:  return m.hi;
    case LO:  return m.lo;
    case MEM: return word_at(m, data);
    case PC:  return m.pc;
    default:  return m.r[check];
    }
}

// The array is taken by reference so that N comes from the table itself, and a row added to a
// table is run without any count to update.
template <size_t N>
void check_table(const machine_case (&cases)[N])
{
    for (const machine_case& c : cases) {
        // Each row gets a new machine. Many rows expect 0 in $t2 because the instruction that
        // would write it was skipped or faulted, which holds only if no earlier row left a value
        // there.
        machine m;
        run_case(c, &m);
        EXPECT_EQ(m.stop, c.stop) << c.code << " (" << StopKinds[m.stop].text << ")";
        // `data` follows the statements and the SYSCALL 10.
        uint32_t data = 0;
        // The search matches the second and third data words, not the first, because rows that
        // check MEM have stored over the first: it may be 0x11AA3344 by now. The bound a + 12
        // keeps both look-ahead reads inside memory.
        for (uint32_t a = 0; a + 12 <= m.size; a += 4)
            if (word_at(m, a + 4) == 0x8899aabb && word_at(m, a + 8) == 0) {
                data = a;
                break;
            }
        EXPECT_EQ(value(m, c.check, data), c.expect) << c.code;
        // Checked after every row, whatever the row is about, so that an instruction which changes
        // register 0 shows up in any table.
        EXPECT_EQ(m.r[0], 0u) << c.code;
    }
}

// The signed and unsigned forms get the same operands: 0x7fffffff + 1 is 0x80000000, which ADDU
// keeps and ADD refuses as overflow, leaving $t2 at 0. SLT and SLTU differ in the same way: -2 is
// below 0 when signed, but as 0xFFFFFFFE it is above 0 when unsigned.
constexpr machine_case Arithmetic[] = {
    {"LI $t0, 0x7fffffff|LI $t1, 1|ADDU $t2, $t0, $t1", T2, 0x80000000},
    {"LI $t0, 0x7fffffff|LI $t1, 1|ADD $t2, $t0, $t1", T2, 0, OVERFLOW},
    {"LI $t0, 0x80000000|LI $t1, -1|ADD $t2, $t0, $t1", T2, 0, OVERFLOW},
    {"LI $t0, -5|LI $t1, 3|ADD $t2, $t0, $t1", T2, 0xFFFFFFFE},
    {"LI $t0, 0x80000000|LI $t1, 1|SUB $t2, $t0, $t1", T2, 0, OVERFLOW},
    {"LI $t0, 0x80000000|LI $t1, 1|SUBU $t2, $t0, $t1", T2, 0x7FFFFFFF},
    {"LI $t0, 3|SUB $t2, $zero, $t0", T2, 0xFFFFFFFD},
    {"LI $t0, 0x7fffffff|ADDI $t2, $t0, 1", T2, 0, OVERFLOW},
    {"LI $t0, 0x7fffffff|ADDIU $t2, $t0, 1", T2, 0x80000000},
    {"ADDIU $t2, $zero, -1", T2, 0xFFFFFFFF},                       // the immediate is sign-extended
    {"ADDI $t2, $zero, 0x8000", T2, 0xFFFF8000},
    {"LI $t0, 0x80000000|SUBI $t2, $t0, 1", T2, 0, OVERFLOW},
    {"LI $t0, 0x80000000|SUBIU $t2, $t0, 1", T2, 0x7FFFFFFF},
    {"SUBIU $t2, $zero, -2", T2, 2},
    {"LI $t0, 0x7fffffff|ADD $zero, $t0, $t0", T2, 0, OVERFLOW},    // a write to $zero still faults
    {"ADDIU $zero, $zero, 5|MOVE $t2, $zero", T2, 0},                // $zero stays 0
    {"LI $t0, 2|SLT $t2, $t0, $zero", T2, 0},
    {"LI $t0, -2|SLT $t2, $t0, $zero", T2, 1},
    {"LI $t0, -2|SLTU $t2, $zero, $t0", T2, 1},
    {"LI $t0, -2|SLTU $t2, $t0, $zero", T2, 0},
};

// The two operands pair their hex digits as f with f, 0 with f, f with 0 and 0 with 0, so each row
// of the first four covers the whole truth table of its operation. AND gives f000, OR fff0, XOR
// 0ff0 and NOR 000f, repeated in both halves.
constexpr machine_case Logical[] = {
    {"LI $t0, 0xf0f0f0f0|LI $t1, 0xff00ff00|AND $t2, $t0, $t1", T2, 0xF000F000},
    {"LI $t0, 0xf0f0f0f0|LI $t1, 0xff00ff00|OR $t2, $t0, $t1", T2, 0xFFF0FFF0},
    {"LI $t0, 0xf0f0f0f0|LI $t1, 0xff00ff00|XOR $t2, $t0, $t1", T2, 0x0FF00FF0},
    {"LI $t0, 0xf0f0f0f0|LI $t1, 0xff00ff00|NOR $t2, $t0, $t1", T2, 0x000F000F},
    {"LI $t0, -1|ANDI $t2, $t0, 0x8001", T2, 0x8001},               // zero-extended: no upper bits
    {"ORI $t2, $zero, 0xffff", T2, 0xFFFF},
    {"LI $t0, -1|XORI $t2, $t0, 0x8000", T2, 0xFFFF7FFF},
    {"LUI $t2, 0x8001", T2, 0x80010000},
    {"LI $t2, 0x12345678", T2, 0x12345678},
};

// SRL and SRA are given the same 0x80000000 shifted by 31: zeros come in for SRL, leaving 1, and
// copies of the sign bit for SRA, leaving all ones. With 0x40000000 the sign bit is 0, so SRA also
// brings in zeros.
constexpr machine_case Shifts[] = {
    {"LI $t0, 0x80000001|SLL $t2, $t0, 4", T2, 0x00000010},
    {"LI $t0, 0x80000000|SRL $t2, $t0, 31", T2, 1},
    {"LI $t0, 0x80000000|SRA $t2, $t0, 31", T2, 0xFFFFFFFF},
    {"LI $t0, 0x40000000|SRA $t2, $t0, 30", T2, 1},
    {"LI $t0, 1|LI $t1, 33|SLLV $t2, $t0, $t1", T2, 2},             // the low 5 bits of the amount
    {"LI $t0, 0x80000000|LI $t1, 4|SRLV $t2, $t0, $t1", T2, 0x08000000},
    {"LI $t0, 0x80000000|LI $t1, 4|SRAV $t2, $t0, $t1", T2, 0xF8000000},
};

// HI tells MULT from MULTU: -3 * 5 is -15, whose upper word is all ones, while 0xFFFFFFFD * 5 is 5
// * 2^32 - 15, whose upper word is 4. The quotient of 0x80000000 and -1 does not fit in 32 bits;
// the machine must give the dividend back with remainder 0 and not stop.
constexpr machine_case MultiplyDivide[] = {
    {"LI $t0, -3|LI $t1, 5|MULT $t0, $t1", LO, 0xFFFFFFF1},
    {"LI $t0, -3|LI $t1, 5|MULT $t0, $t1", HI, 0xFFFFFFFF},
    {"LI $t0, -3|LI $t1, 5|MULTU $t0, $t1", HI, 4},
    {"LI $t0, 0x10000|MULT $t0, $t0|MFHI $t2", T2, 1},
    {"LI $t0, 0x10000|MULT $t0, $t0|MFLO $t2", T2, 0},
    {"LI $t0, -7|LI $t1, 2|DIV $t0, $t1", LO, 0xFFFFFFFD},          // the quotient rounds toward 0
    {"LI $t0, -7|LI $t1, 2|DIV $t0, $t1", HI, 0xFFFFFFFF},          // the remainder keeps the sign
    {"LI $t0, 0x80000000|LI $t1, -1|DIV $t0, $t1", LO, 0x80000000},
    {"LI $t0, 0x80000000|LI $t1, -1|DIV $t0, $t1", HI, 0},
    {"LI $t0, -7|LI $t1, 2|DIVU $t0, $t1", LO, 0x7FFFFFFC},
    {"LI $t0, -7|LI $t1, 2|DIVU $t0, $t1", HI, 1},
    {"LI $t0, 1|DIV $t0, $zero", LO, 0, DIVISION_BY_ZERO},
    {"LI $t0, 1|DIVU $t0, $zero", LO, 0, DIVISION_BY_ZERO},
    {"LI $t0, 9|MTHI $t0|MFHI $t2", T2, 9},
    {"LI $t0, 9|MTLO $t0|MFLO $t2", T2, 9},
};

constexpr machine_case Control[] = {
    {"LI $t0, 1|BEQ $t0, $zero, skip|LI $t2, 5|skip: NOP", T2, 5},
    {"LI $t1, 1|BEQ $zero, $t1, skip|LI $t2, 5|skip: NOP", T2, 5},  // only the same register twice always branches
    {"LI $t1, 1|BEQ $t1, $t1, skip|LI $t2, 5|skip: NOP", T2, 0},
    {"BEQ $zero, $zero, skip|LI $t2, 5|skip: NOP", T2, 0},
    {"LI $t0, 1|BNE $t0, $zero, skip|LI $t2, 5|skip: NOP", T2, 0},
    {"BLEZ $zero, skip|LI $t2, 5|skip: NOP", T2, 0},
    {"BGTZ $zero, skip|LI $t2, 5|skip: NOP", T2, 5},
    {"LI $t0, -1|BLTZ $t0, skip|LI $t2, 5|skip: NOP", T2, 0},
    {"BLTZ $zero, skip|LI $t2, 5|skip: NOP", T2, 5},
    {"BGEZ $zero, skip|LI $t2, 5|skip: NOP", T2, 0},
    {"LI $t0, 1|BLTZAL $t0, skip|skip: NOP", RA, 8},               // links although not taken
    {"BGEZAL $zero, skip|NOP|skip: NOP", RA, 4},
    {"JAL skip|NOP|skip: NOP", RA, 4},
    {"J skip|LI $t2, 5|skip: NOP", T2, 0},
    {"LA $t0, skip|JALR $t1, $t0|LI $t2, 5|skip: NOP", T1, 8},
    // JALR reads its target before it writes the link, and a JALR that faults links nothing.
    {"LA $t0, skip|JALR $t0, $t0|LI $t2, 5|skip: NOP", T2, 0},
    {"LA $t0, skip|JALR $t0, $t0|LI $t2, 5|skip: NOP", T0, 8},
    {"LI $t0, 6|LI $t1, 9|JALR $t1, $t0", T1, 9, MISALIGNED_TARGET},
    {"LUI $t0, 1|LI $t1, 9|JALR $t1, $t0", T1, 9, TARGET_OUTSIDE_MEMORY},
    // BLTZAL and BGEZAL link when not taken, also to a target that would fault; taken, such a
    // target faults and links nothing.
    {"ADDIU $t0, $zero, -1|BGEZAL $t0, skip|skip: NOP", RA, 8},
    {"LI $t0, 1|BLTZAL $t0, -8", RA, 8},
    {"ADDIU $t0, $zero, -1|BGEZAL $t0, -8", RA, 8},
    {"ADDIU $t0, $zero, -1|BLTZAL $t0, -8", RA, ReturnAddress, TARGET_OUTSIDE_MEMORY},
    {"BGEZAL $zero, 2", RA, ReturnAddress, MISALIGNED_TARGET},
    {"LA $t0, skip|JR $t0|LI $t2, 5|skip: NOP", T2, 0},
    {"LI $t0, 6|JR $t0", PC, 4, MISALIGNED_TARGET},
    {"LI $t0, 0x10000|JR $t0", PC, 8, TARGET_OUTSIDE_MEMORY},
    {"J 0x20000", PC, 0, TARGET_OUTSIDE_MEMORY},
    {"BEQ $zero, $zero, -8", PC, 0, TARGET_OUTSIDE_MEMORY},
    {"LI $t0, 1|BEQ $t0, $zero, -8|LI $t2, 5", T2, 5},         // a bad target not taken is no fault
    {"BEQ $zero, $zero, 2", PC, 0, MISALIGNED_TARGET},
    {"BREAK 3", PC, 0, BREAKPOINT},
    {"SYSCALL 99", PC, 0, UNKNOWN_SYSCALL},
    {"DC 0xfc000000", PC, 0, ILLEGAL_INSTRUCTION},
    {"LI $a0, 300|SYSCALL 17", PC, 4},
    // $ra starts at ReturnAddress: JR $ra from _start returns, pc left there.
    {"JR $ra", PC, ReturnAddress, RETURNED},
    {"LI $t2, 5|JR $ra|LI $t2, 6", T2, 5, RETURNED},
    {"JALR $t1, $ra", T1, 4, RETURNED},                             // links, then returns
    {"MOVE $t0, $ra|JAL f|J end|f: JR $ra|end: JR $t0", PC, ReturnAddress, RETURNED},
    {"LI $t0, -8|JR $t0", PC, 8, TARGET_OUTSIDE_MEMORY},            // only that one address returns
    {"LA $t0, data|SW $zero, 0($t0)|J 0xfffc", PC, 0x10000, FETCH_OUTSIDE_MEMORY},
};

// The bytes at `data` are 11 22 33 44 88 99 aa bb. LWL at 1 puts 22 33 44 in the upper three bytes
// and keeps the old ff below them. LWL at 2 followed by LWR at 5 assembles the unaligned word 33
// 44 88 99. In rows that end in a fault the stop reason is the real check, and $t2 must still be
// 0.
constexpr machine_case Memory[] = {
    {"LA $t0, data|LB $t2, 4($t0)", T2, 0xFFFFFF88},
    {"LA $t0, data|LBU $t2, 4($t0)", T2, 0x88},
    {"LA $t0, data|LH $t2, 4($t0)", T2, 0xFFFF8899},
    {"LA $t0, data|LHU $t2, 6($t0)", T2, 0xAABB},
    {"LA $t0, data|LW $t2, 4($t0)", T2, 0x8899AABB},
    {"LA $t0, data|LW $t2, 2($t0)", T2, 0, MISALIGNED_ACCESS},
    {"LA $t0, data|LH $t2, 1($t0)", T2, 0, MISALIGNED_ACCESS},
    {"LA $t0, data|SW $t2, 1($t0)", T2, 0, MISALIGNED_ACCESS},
    {"LA $t0, data|SH $t2, 3($t0)", T2, 0, MISALIGNED_ACCESS},
    {"LI $t0, 0x10000|LB $t2, 0($t0)", T2, 0, ACCESS_OUTSIDE_MEMORY},
    {"LI $t0, 0x10000|LW $t2, -4($t0)", T2, 0},                       // the last word
    {"LI $t0, 0xfffc|LW $t2, 0($t0)", T2, 0, ACCESS_OUTSIDE_MEMORY},  // LI's ADDIU extends 0xfffc to -4
    {"LI $t0, 0x10000|SW $t2, -4($t0)|LW $t2, -4($t0)", T2, 0},
    {"LI $t0, -4|SW $t2, 0($t0)", T2, 0, ACCESS_OUTSIDE_MEMORY},
    {"LA $t0, data|LI $t1, 0xaa|SB $t1, 1($t0)", MEM, 0x11AA3344},
    {"LA $t0, data|LI $t1, 0xabcd|SH $t1, 2($t0)", MEM, 0x1122ABCD},
    {"LA $t0, data|LI $t1, 0xdeadbeef|SW $t1, 0($t0)", MEM, 0xDEADBEEF},
    // The unaligned forms, big-endian: LWL fills the register from the left, LWR from the right.
    {"LA $t0, data|LI $t2, 0xffffffff|LWL $t2, 1($t0)", T2, 0x223344FF},
    {"LA $t0, data|LI $t2, 0xffffffff|LWL $t2, 0($t0)", T2, 0x11223344},
    {"LA $t0, data|LI $t2, 0xffffffff|LWR $t2, 1($t0)", T2, 0xFFFF1122},
    {"LA $t0, data|LI $t2, 0xffffffff|LWR $t2, 3($t0)", T2, 0x11223344},
    {"LA $t0, data|LWL $t2, 2($t0)|LWR $t2, 5($t0)", T2, 0x33448899},
    {"LA $t0, data|LI $t1, 0xa1b2c3d4|SWL $t1, 1($t0)", MEM, 0x11A1B2C3},
    {"LA $t0, data|LI $t1, 0xa1b2c3d4|SWR $t1, 1($t0)", MEM, 0xC3D43344},
    {"LA $t0, data|LI $t1, 0xa1b2c3d4|SWR $t1, 3($t0)", MEM, 0xA1B2C3D4},
    {"LA $t0, data|LWL $zero, 1($t0)|MOVE $t2, $zero", T2, 0},
};

TEST(Machine, Arithmetic) { check_table(Arithmetic); }
TEST(Machine, Logical) { check_table(Logical); }
TEST(Machine, Shifts) { check_table(Shifts); }
TEST(Machine, MultiplyAndDivide) { check_table(MultiplyDivide); }
TEST(Machine, BranchesJumpsAndStops) { check_table(Control); }
TEST(Machine, LoadsAndStores) { check_table(Memory); }

TEST(Machine, StartsWithTheStackAtTheEndOfMemoryAndCountsSteps)
{
    machine m;
    // Only the code of this row is used; the register and value are placeholders, since the checks
    // below read the machine directly.
    run_case({"NOP|NOP", V0, 0}, &m);
    EXPECT_EQ(m.r[29], MemorySize);
    EXPECT_EQ(m.steps, 3u);                 // the two NOPs and the SYSCALL that ends the run
    EXPECT_EQ(m.pc, 8u);                    // the exiting SYSCALL
}

// The loop is two instructions long, so 1000 steps make 500 rounds. The count given to run() is
// for that call, not a total: 10 more steps add 5 rounds. The loop is then back at its start, so
// the single step() executes the ADDIU and makes 506.
TEST(Machine, StopsAfterTheStepsAskedForAndGoesOn)
{
    machine m;
    run_case({"loop: ADDIU $t0, $t0, 1|B loop", T0, 0}, &m);
    EXPECT_EQ(m.stop, STEPS_DONE);
    EXPECT_EQ(m.steps, 1000u);
    EXPECT_EQ(m.r[T0], 500u);
    EXPECT_EQ(run(&m, 10), STEPS_DONE);
    EXPECT_EQ(m.r[T0], 505u);
    EXPECT_EQ(step(&m), STEPS_DONE);
    EXPECT_EQ(m.r[T0], 506u);
}

// With delay slots the word after a branch or jump runs before control moves, and the link is
// the address after that word.
constexpr machine_case DelaySlots[] = {
    {"J skip|LI $t2, 5|LI $t2, 6|skip: NOP", T2, 5},
    {"BEQ $zero, $zero, skip|ADDIU $t2, $t2, 1|ADDIU $t2, $t2, 1|skip: NOP", T2, 1},
    {"BNE $zero, $zero, skip|ADDIU $t2, $t2, 1|ADDIU $t2, $t2, 1|skip: NOP", T2, 2},
    {"JAL skip|NOP|NOP|skip: NOP", RA, 8},
    {"LA $t0, skip|JR $t0|LI $t2, 5|skip: NOP", T2, 5},
    {"BGEZAL $zero, skip|NOP|skip: NOP", RA, 8},
    {"JR $ra|LI $t2, 5|LI $t2, 6", T2, 5, RETURNED},               // the slot runs, then the return
};

// A taken BEQ runs one of the two ADDIUs, the one in its slot, and gives 1; a BNE not taken runs
// both and gives 2. A linking jump at 0 leaves 8, since 4 is the slot. No row checks MEM, so the
// loop passes 0 for the address of `data`.
TEST(Machine, DelaySlots)
{
    for (const machine_case& c : DelaySlots) {
        machine m;
        run_case(c, &m, true);
        EXPECT_EQ(m.stop, c.stop) << c.code;
        EXPECT_EQ(value(m, c.check, 0), c.expect) << c.code;
    }
}

// A store over code that has already run, and so been predecoded, changes what runs next time.
TEST(Machine, RunsTheWordsThatAStoreWroteOverItsCode)
{
    // $s0 is 0 on the first pass and 1 on the second, so the patched instruction runs once before
    // the store and once after it. The word at `new` stands after the SYSCALL and is only read as
    // data. In the second program offset 3 is the low byte of the immediate, as words are
    // big-endian.
    const char* const programs[] = {
        // The whole word, by SW.
        "        LI   $s0, 0\n"
        "again:\n"
        "patch:  ADDIU $v0, $zero, 1\n"
        "        BNE  $s0, $zero, done\n"
        "        LI   $s0, 1\n"
        "        LA   $t0, patch\n"
        "        LA   $t1, new\n"
        "        LW   $t2, 0($t1)\n"
        "        SW   $t2, 0($t0)\n"
        "        B    again\n"
        "done:   SYSCALL 10\n"
        "new:    ADDIU $v0, $zero, 7\n",
        // One byte of its immediate, by SB.
        "        LI   $s0, 0\n"
        "again:\n"
        "patch:  ADDIU $v0, $zero, 1\n"
        "        BNE  $s0, $zero, done\n"
        "        LI   $s0, 1\n"
        "        LA   $t0, patch\n"
        "        LI   $t1, 7\n"
        "        SB   $t1, 3($t0)\n"
        "        B    again\n"
        "done:   SYSCALL 10\n",
    };
    for (const char* text : programs) {
        const assembly a = assemble_in_memory(text);
        ASSERT_EQ(a.status, 0) << a.messages;
        machine m;
        ASSERT_TRUE(load_machine(&m, MemorySize, reinterpret_cast<const unsigned char*>(a.image.data()), a.image.size()));
        run(&m, 1000);
        EXPECT_EQ(m.stop, EXITED);
        // An instruction decoded on the first pass and used again unchanged would leave 1 here.
        EXPECT_EQ(m.r[V0], 7u) << text;
    }
}

// A return is a step of its own stop: the JR counts, a run after it does nothing more, and
// step() tells it at once.
TEST(Machine, AReturnEndsTheRunWithStatusZero)
{
    for (bool delay : {false, true}) {
        machine m;
        run_case({"LI $v0, 3|JR $ra|NOP", V0, 0}, &m, delay);
        EXPECT_EQ(m.stop, RETURNED) << delay;
        EXPECT_EQ(m.status, 0);
        EXPECT_EQ(m.pc, ReturnAddress);
        EXPECT_EQ(m.steps, delay ? 3u : 2u);
        EXPECT_EQ(run(&m, 10), RETURNED);
        EXPECT_EQ(m.steps, delay ? 3u : 2u);
        EXPECT_EQ(m.pc, ReturnAddress);
    }
    machine m;
    run_case({"NOP", V0, 0}, &m);
    m.pc = 0;
    m.r[RA] = ReturnAddress;
    set_word(&m, 0, 0x03e00008);            // JR $ra
    EXPECT_EQ(step(&m), RETURNED);
    EXPECT_EQ(m.pc, ReturnAddress);
}

// call_at starts a routine wherever it is, with $ra at the return address: a caller (a test
// runner) calls one routine after another on the same machine.
TEST(Machine, CallAtRunsARoutineUntilItReturns)
{
    const assembly a = assemble_in_memory("  SYSCALL 10\n"
                                          "twice: ADDU $v0, $a0, $a0\n  JR $ra\n"
                                          "inner: MOVE $s0, $ra\n  JAL twice\n  ADDIU $v0, $v0, 1\n  JR $s0\n");
    ASSERT_EQ(a.status, 0) << a.messages;
    machine m;
    ASSERT_TRUE(load_machine(&m, MemorySize, reinterpret_cast<const unsigned char*>(a.image.data()), a.image.size()));
    EXPECT_EQ(m.r[RA], ReturnAddress);
    for (const auto& [entry, arg, result] : {std::tuple{4u, 20u, 40u}, {12u, 5u, 11u}, {4u, 1u, 2u}}) {
        call_at(&m, entry);
        m.r[A0] = arg;
        EXPECT_EQ(run(&m, 100), RETURNED) << entry;
        EXPECT_EQ(m.r[V0], result) << entry;
        EXPECT_EQ(m.pc, ReturnAddress);
    }
    m.delay_slots = true;
    call_at(&m, 4);
    EXPECT_EQ(m.npc, 8u);
    EXPECT_EQ(run(&m, 100), RETURNED);
}

// A jump keeps bits 31..28 of its own address: one at 256 MB lands at 256 MB and more.
TEST(Machine, AJumpAbove256MegabytesStaysInItsRegion)
{
    constexpr uint32_t Size = 0x10001000, At = 0x10000000;
    machine m;
    ASSERT_TRUE(load_machine(&m, Size, nullptr, 0));
    console io;
    m.io = &io;
    set_word(&m, At, 0x08000000 | ((At + 0x10) >> 2 & 0x03FFFFFF));    // J 0x10000010
    set_word(&m, At + 0x10, 0x0000000c | 10 << 6);                    // SYSCALL 10
    set_word(&m, 0x10, 0x0000000d);                                    // BREAK, where a jump that lost them lands
    m.pc = At;
    m.npc = At + 4;
    EXPECT_EQ(run(&m, 100), EXITED);
    EXPECT_EQ(m.pc, At + 0x10);
}

// The console through a host's functions: output that the host takes, input that it gives.
struct console_run {
    machine        m;
    console        io;
    memory_console host;
    explicit console_run(const char* code, std::string_view input = "", uint32_t size = MemorySize)
    {
        const assembly a = assemble_in_memory(code);
        EXPECT_EQ(a.status, 0) << a.messages;
        EXPECT_TRUE(load_machine(&m, size, reinterpret_cast<const unsigned char*>(a.image.data()), a.image.size()));
        host.input = input;
        io.host = memory_host(&host);
        m.io = &io;
        run(&m, 10000);
        flush_console(&io);
    }
};

TEST(Machine, SystemCallsTalkThroughTheConsolesHost)
{
    console_run echo("  LI $a0, -12\n  SYSCALL 1\n  SYSCALL 5\n  MOVE $a0, $v0\n  SYSCALL 1\n"
                     "  SYSCALL 12\n  MOVE $a0, $v0\n  SYSCALL 11\n  SYSCALL 10\n", " 34 x\nQ");
    EXPECT_EQ(echo.m.stop, EXITED);
    EXPECT_EQ(echo.host.output, "-1234Q");

    // SYSCALL 8 with a buffer that ends exactly at the end of memory fits; one byte more faults.
    console_run last("  ORI $a0, $zero, 0xfff8\n  LI $a1, 8\n  SYSCALL 8\n  SYSCALL 4\n  SYSCALL 10\n", "hello, world\n");
    EXPECT_EQ(last.m.stop, EXITED);
    EXPECT_EQ(last.host.output, "hello, ");
    EXPECT_EQ(word_at(last.m, 0xfffc), 0x6f2c2000u);                  // "o, " and the NUL
    console_run past("  ORI $a0, $zero, 0xfff8\n  LI $a1, 9\n  SYSCALL 8\n  SYSCALL 10\n", "hello, world\n");
    EXPECT_EQ(past.m.stop, ACCESS_OUTSIDE_MEMORY);
    EXPECT_EQ(past.m.fault_address, MemorySize);

    // SYSCALL 17 keeps the low byte of $a0.
    console_run status("  LI $a0, 300\n  SYSCALL 17\n");
    EXPECT_EQ(status.m.stop, EXITED);
    EXPECT_EQ(status.m.status, 44);
}

// A prompt printed before a read reaches the host before the program waits for its input.
TEST(Machine, APromptReachesAPipeBeforeTheProgramReads)
{
    int out[2], in[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(in), 0);
    close(in[1]);                           // the read meets the end of input at once
    const assembly a = assemble_in_memory("  LI $a0, 63\n  SYSCALL 11\n  SYSCALL 12\n  SYSCALL 10\n");
    ASSERT_EQ(a.status, 0) << a.messages;
    machine m;
    ASSERT_TRUE(load_machine(&m, MemorySize, reinterpret_cast<const unsigned char*>(a.image.data()), a.image.size()));
    console io;
    descriptors fds = {.in = in[0], .out = out[1]};
    io.host = descriptor_host(&fds);
    m.io = &io;
    EXPECT_EQ(run(&m, 100), EXITED);
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    char got[8] = {};
    EXPECT_EQ(read(out[0], got, sizeof got), 1);          // before any flush of the console
    EXPECT_EQ(got[0], '?');
    for (int fd : {out[0], out[1], in[0]})
        close(fd);
}

// Marks: a break mark stops a run before its word, and run_on goes on from it; the mark stays
// over a store into its word and across the loop coming back to it; a watch mark stops the run
// after a store into its word.
TEST(Machine, MarksStopARunAtFullSpeed)
{
    const assembly a = assemble_in_memory("  LI $t0, 0\nloop: ADDIU $t0, $t0, 1\n  LA $t1, patch\n  LW $t2, 0($t1)\n"
                                          "patch: SW $t2, 0($t1)\n  SW $t0, 64($zero)\n  B loop\n");
    ASSERT_EQ(a.status, 0) << a.messages;
    machine m;
    ASSERT_TRUE(load_machine(&m, MemorySize, reinterpret_cast<const unsigned char*>(a.image.data()), a.image.size()));
    console io;
    m.io = &io;
    constexpr uint32_t Loop = 4, Patch = 16;
    ASSERT_TRUE(set_break_mark(&m, Patch, true));
    EXPECT_TRUE(has_break_mark(m, Patch));
    EXPECT_FALSE(has_break_mark(m, Loop));
    EXPECT_EQ(run(&m, 1000), MARKED);
    EXPECT_EQ(m.pc, Patch);
    EXPECT_EQ(m.steps, 4u);                         // the marked word has not run
    EXPECT_EQ(run(&m, 1000), MARKED);               // run stays there
    EXPECT_EQ(m.steps, 4u);
    EXPECT_EQ(run_on(&m, 1000), MARKED);            // run_on runs it, stores over it, and meets it again
    EXPECT_EQ(m.pc, Patch);
    EXPECT_EQ(m.steps, 10u);
    EXPECT_EQ(m.r[T0], 2u);
    EXPECT_EQ(run_on(&m, 3), STEPS_DONE);           // the steps asked for end it first
    EXPECT_EQ(m.pc, Loop);
    ASSERT_TRUE(set_break_mark(&m, Patch, false));
    EXPECT_EQ(run(&m, 60), STEPS_DONE);
    EXPECT_EQ(m.r[T0], 12u);                        // no mark: it runs as before
    EXPECT_EQ(step(&m), STEPS_DONE);
    ASSERT_TRUE(set_break_mark(&m, Loop, true));
    EXPECT_EQ(step(&m), STEPS_DONE);                // a single step runs whatever mark it meets
    EXPECT_FALSE(set_break_mark(&m, 2, true));      // not a word of memory
    EXPECT_FALSE(set_break_mark(&m, MemorySize, true));

    // The watch mark: after the store into the word at 64, with the machine at the next word.
    run_hooks hooks;
    m.hooks = &hooks;
    ASSERT_TRUE(set_break_mark(&m, Loop, false));
    ASSERT_TRUE(set_watch_mark(&m, 64, true));
    EXPECT_EQ(run(&m, 1000), NOTICED);
    EXPECT_EQ(word_at(m, 64), m.r[T0]);
    EXPECT_EQ(m.pc, Patch + 8);
    const uint64_t steps = m.steps;
    EXPECT_EQ(run(&m, 1000), NOTICED);
    EXPECT_EQ(m.steps, steps + 6);                  // the whole loop, once
    ASSERT_TRUE(set_watch_mark(&m, 64, false));
    EXPECT_EQ(run(&m, 100), STEPS_DONE);
    // A register watched: the run stops after the word that changed it.
    hooks.watched[0] = &m.r[T0];
    hooks.values[0] = m.r[T0];
    hooks.nwatched = 1;
    EXPECT_EQ(run(&m, 1000), NOTICED);
    EXPECT_EQ(m.pc, Loop + 4);                      // after the ADDIU
}

// A word that a store made illegal names its store also when a break mark stands on it, set
// before the store or after it.
TEST(Machine, AStoredIllegalWordUnderABreakMarkNamesItsStore)
{
    const assembly a = assemble_in_memory("  LA $t0, bad\n  LW $t1, 0($t0)\n  LA $t0, target\n  SW $t1, 0($t0)\n"
                                          "  NOP\ntarget: NOP\n  SYSCALL 10\nbad: DC 0xfc000000\n");
    ASSERT_EQ(a.status, 0) << a.messages;
    for (bool after : {false, true}) {
        machine m;
        ASSERT_TRUE(load_machine(&m, MemorySize, reinterpret_cast<const unsigned char*>(a.image.data()), a.image.size()));
        console io;
        m.io = &io;
        constexpr uint32_t Store = 12, Target = 20;
        if (after) {
            EXPECT_EQ(run(&m, 5), STEPS_DONE);      // the store has run, the word not yet
        }
        ASSERT_TRUE(set_break_mark(&m, Target, true));
        EXPECT_EQ(run(&m, 100), MARKED) << after;
        EXPECT_EQ(m.pc, Target);
        EXPECT_EQ(run_on(&m, 100), ILLEGAL_INSTRUCTION);
        uint32_t store = 0;
        EXPECT_TRUE(written_by_store(m, Target, &store)) << after;
        EXPECT_EQ(store, Store);
        ASSERT_TRUE(set_break_mark(&m, Target, false));
        EXPECT_TRUE(written_by_store(m, Target, &store));
        EXPECT_FALSE(written_by_store(m, 16, &store));  // the NOP before it: no store wrote it
    }
}

// The hooks see every call and jump to a register, and count what runs, by row, as a run
// without them runs it: faults and marks do not count.
struct call_log {
    std::string text;
    bool        stop_at_return = false;
};

TEST(Machine, HooksFollowCallsAndCountTheWordsRun)
{
    const char* const text = "  LI $a0, 3\n  JAL f\n  BGEZAL $zero, f\n  LI $t0, 1\n  BLTZAL $t0, f\n  B end\n"
                             "f: ADDIU $a0, $a0, -1\n  JR $ra\nend: LA $t1, f\n  JALR $ra, $t1\n  DIV $t0, $zero\n";
    const assembly a = assemble_in_memory(text);
    ASSERT_EQ(a.status, 0) << a.messages;
    for (bool delay : {false, true}) {
        machine m;
        ASSERT_TRUE(load_machine(&m, MemorySize, reinterpret_cast<const unsigned char*>(a.image.data()), a.image.size()));
        console io;
        m.io = &io;
        m.delay_slots = delay;
        run_counts counts;
        call_log log;
        run_hooks hooks;
        hooks.context = &log;
        hooks.counts = &counts;
        hooks.call = [](void* c, uint32_t site, uint32_t target, uint32_t return_to) {
            static_cast<call_log*>(c)->text += "call " + std::to_string(site) + " " + std::to_string(target) + " " + std::to_string(return_to) + "\n";
        };
        hooks.jump_register = [](void* c, uint32_t target) {
            static_cast<call_log*>(c)->text += "jr " + std::to_string(target) + "\n";
            return false;
        };
        m.hooks = &hooks;
        const stop_reason stop = run(&m, 1000);
        uint64_t by_row[std::size(TheInstructionSet)] = {};
        add_counts_by_row(counts, by_row);
        uint64_t total = 0;
        for (uint64_t c : by_row)
            total += c;
        EXPECT_EQ(total, m.steps) << delay;
        if (delay)
            continue;                               // the slots run other words; the calls below are for no slots
        EXPECT_EQ(stop, DIVISION_BY_ZERO);
        EXPECT_EQ(log.text, "call 4 24 8\njr 8\ncall 8 24 12\njr 12\ncall 36 24 40\njr 40\n");
        EXPECT_EQ(m.r[A0], 0u);
        auto count_of = [&](const char* name) { return by_row[row_named(name)]; };
        EXPECT_EQ(count_of("ADDIU"), 6u);           // LI twice, f three times, LA
        EXPECT_EQ(count_of("JR"), 3u);
        EXPECT_EQ(count_of("BEQ"), 1u);             // B
        EXPECT_EQ(count_of("DIV"), 0u);             // it faulted
        EXPECT_EQ(counts.taken, 7u);                // JAL, BGEZAL, B, JALR and three returns
    }
}

// docs/machine.md's table of system calls is the machine's: each code with its name, in order,
// and no other row.
TEST(Machine, TheSystemCallsAreTheTableOfTheDocs)
{
    std::ifstream in(VELM_SOURCE_DIR "/docs/machine.md");
    ASSERT_TRUE(in) << "docs/machine.md";
    std::string line, rows;
    bool in_section = false;
    while (std::getline(in, line)) {
        if (line.starts_with("## "))
            in_section = line == "## System calls";
        unsigned code;
        char name[32];
        if (in_section && sscanf(line.c_str(), "| %u | `%31[a-z-]` |", &code, name) == 2)
            rows += std::to_string(code) + " " + name + "\n";
    }
    std::string table;
    for (const system_call& c : SystemCalls)
        table += std::to_string(c.code) + " " + c.name + "\n";
    EXPECT_EQ(rows, table);
}

// A machine loaded again with the same size keeps its memory and clears what the last run
// changed: it must be as a fresh one, register for register, byte for byte, word of predecoded
// state for word. The first run writes on several pages (its own code, data past the image,
// the stack at the top, a read-line buffer), leaves HI, LO, a status and marks; the second
// image is shorter than the first.
TEST(Machine, ALoadOnAUsedMachineIsAsAFreshOne)
{
    const assembly first = assemble_in_memory("        LI   $t0, 0x12345678\n"
                                              "        LA   $t1, patch\n"
                                              "        SW   $t0, 0($t1)\n"
                                              "        SW   $t0, 0x100($zero)\n"
                                              "        SW   $t0, -4($sp)\n"
                                              "        ADDIU $sp, $sp, -8\n"
                                              "        SB   $t0, 0x5001($zero)\n"
                                              "        SH   $t0, 0x6002($zero)\n"
                                              "        SWL  $t0, 0x7001($zero)\n"
                                              "        LI   $a0, 0x3000\n"
                                              "        LI   $a1, 16\n"
                                              "        SYSCALL 8\n"
                                              "        MULT $t0, $t0\n"
                                              "        LI   $a0, 9\n"
                                              "        SYSCALL 17\n"
                                              "patch:  ADDIU $v0, $zero, 1\n"
                                              "        DC 1\n        DC 2\n        DC 3\n        DC 4\n");
    const assembly second = assemble_in_memory("  ADDIU $v0, $zero, 3\n  SYSCALL 10\n");
    ASSERT_EQ(first.status, 0) << first.messages;
    ASSERT_EQ(second.status, 0) << second.messages;
    ASSERT_GT(first.image.size(), second.image.size() + 16);
    const auto image = [](const assembly& a) { return reinterpret_cast<const unsigned char*>(a.image.data()); };

    machine used;
    ASSERT_TRUE(load_machine(&used, MemorySize, image(first), first.image.size()));
    console io;
    memory_console host;
    host.input = "typed\n";
    io.host = memory_host(&host);
    used.io = &io;
    EXPECT_TRUE(set_break_mark(&used, 0xA000, true));
    EXPECT_TRUE(set_watch_mark(&used, 0x100, true));
    EXPECT_EQ(run_on(&used, 1000), EXITED);
    EXPECT_EQ(used.status, 9);
    EXPECT_EQ(word_at(used, MemorySize - 4), 0x12345678u);
    EXPECT_EQ(word_at(used, 0x3000), 0x74797065u);      // "type"
    set_word(&used, 0xB000, 0x0000000d);
    EXPECT_EQ(step(&used), EXITED);                     // past the exit: a step of nothing
    ASSERT_TRUE(load_machine(&used, MemorySize, image(second), second.image.size()));

    machine fresh;
    ASSERT_TRUE(load_machine(&fresh, MemorySize, image(second), second.image.size()));
    for (unsigned r = 0; r <= ZeroSink; ++r)
        EXPECT_EQ(used.r[r], fresh.r[r]) << "register " << r;
    EXPECT_EQ(used.hi, fresh.hi);
    EXPECT_EQ(used.lo, fresh.lo);
    EXPECT_EQ(used.pc, fresh.pc);
    EXPECT_EQ(used.npc, fresh.npc);
    EXPECT_EQ(used.steps, fresh.steps);
    EXPECT_EQ(used.stop, fresh.stop);
    EXPECT_EQ(used.status, fresh.status);
    EXPECT_EQ(used.fault_address, fresh.fault_address);
    EXPECT_EQ(used.effect.stored, fresh.effect.stored);
    EXPECT_EQ(used.effect.address, fresh.effect.address);
    EXPECT_EQ(used.effect.bytes, fresh.effect.bytes);
    EXPECT_EQ(used.size, fresh.size);
    EXPECT_EQ(used.break_marks, nullptr);
    EXPECT_EQ(used.watch_marks, nullptr);
    EXPECT_EQ(used.watch_count, 0u);
    EXPECT_FALSE(has_break_mark(used, 0xA000));
    size_t bytes_differing = 0, first_byte = 0;
    for (size_t a = 0; a < MemorySize; ++a)
        if (used.memory[a] != fresh.memory[a] && bytes_differing++ == 0)
            first_byte = a;
    EXPECT_EQ(bytes_differing, 0u) << "the first at " << first_byte;
    size_t words_differing = 0, first_word = 0;
    for (size_t w = 0; w < MemorySize / 4 + 2; ++w) {
        const predecoded &u = used.code[w], &f = fresh.code[w];
        if ((u.kind != f.kind || u.d != f.d || u.s != f.s || u.t != f.t || u.imm != f.imm) && words_differing++ == 0)
            first_word = w;
    }
    EXPECT_EQ(words_differing, 0u) << "the first predecoded at " << 4 * first_word;

    // And it runs as a fresh one; a load of another size maps memory of that size.
    used.io = fresh.io = &io;
    EXPECT_EQ(run(&used, 100), EXITED);
    EXPECT_EQ(run(&fresh, 100), EXITED);
    EXPECT_EQ(used.r[V0], 3u);
    EXPECT_EQ(used.steps, fresh.steps);
    ASSERT_TRUE(load_machine(&used, MemorySize / 2, image(first), first.image.size()));
    EXPECT_EQ(used.size, MemorySize / 2);
    EXPECT_EQ(used.r[29], MemorySize / 2);
    EXPECT_EQ(word_at(used, 0x100), 0u);
}

// The first call has an image larger than memory, the second a memory size that is not a multiple
// of 4 although the image would fit. The third fills memory exactly, which is allowed.
TEST(Machine, RefusesAnImageLargerThanMemoryAndAnOddSize)
{
    machine m;
    const unsigned char image[8] = {};
    EXPECT_FALSE(load_machine(&m, 4, image, 8));
    EXPECT_FALSE(load_machine(&m, 6, image, 4));
    EXPECT_TRUE(load_machine(&m, 8, image, 8));
}

}  // namespace
