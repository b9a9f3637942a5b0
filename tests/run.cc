// velm-run as a script or an autograder sees it: the examples' output and status, every fault
// with its status and message, the step limit, the read calls at the end of input, the trace,
// the statistics, the report and the command line.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

// Runs velm-run in `dir`, so tests name their files without a path. Without `input` a null pointer
// is passed on, which is distinct from a pointer to an empty string: tests of the end of input
// pass the latter.
run_result velm_run(const std::vector<std::string>& args, const std::string& dir, const std::string* input = nullptr)
{
    return run_program(VELM_RUN_PATH, "velm-run", args, dir, input);
}

// What one example must print and leave behind. The register is looked for as a piece of the
// report's text, so it has to be spelled with the report's own quotes and spacing.
struct example_case {
    const char* name;
    const char* out;            // standard output
    const char* register_value; // as the report writes it
    bool        delay_slots;    // written so that it also runs with delay slots
};

constexpr example_case Examples[] = {
    {"hello", "Hello, Velm!\n", "\"$v0\": 0", true},
    {"factorial", "720", "\"$v0\": 720", false},
    {"sum", "", "\"$v0\": 59", true},
    {"strcpy", "", "\"$v0\": 15", false},
    {"table", "", "\"$v0\": 102", true},
};

TEST(Run, ExamplesPrintAndEndAsTheirCommentsSay)
{
    for (const example_case& e : Examples) {
        for (bool delay : {false, true}) {
            // An example not written for delay slots would execute the word after each taken
            // branch, so it is run in the plain mode only.
            if (delay && !e.delay_slots)
                continue;
            // A new directory for each run, so that a report left by the run before cannot satisfy
            // the check when this run writes none.
            scratch_dir work;
            // The directory macro must be a string literal: the compiler joins it with the "/"
            // next to it before the name is added.
            std::vector<std::string> args = {"--report=r.json", VELM_EXAMPLES_DIR "/" + std::string(e.name) + ".s"};
            if (delay)
                args.insert(args.begin(), "--delay-slots");
            const run_result r = velm_run(args, work.path);
            EXPECT_EQ(r.exit_status, 0) << e.name << " " << r.err;
            EXPECT_EQ(r.out, e.out) << e.name;
            EXPECT_EQ(r.err, "") << e.name;
            EXPECT_NE(work.read("r.json").find(e.register_value), std::string::npos) << e.name << work.read("r.json");
        }
    }
}

TEST(Run, RunsAnImageAsItRunsItsSource)
{
    scratch_dir work;
    // An ASSERT, since without the image the run below would fail for a reason that has nothing to
    // do with running images.
    ASSERT_EQ(run_program(VELM_ASS_PATH, "velm-ass", {VELM_EXAMPLES_DIR "/factorial.s", "f.img"}, work.path).exit_status, 0);
    const run_result r = velm_run({"f.img"}, work.path);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "720");
}

// A source that must stop with a fault, and how velm-run tells of it. The status stands for a
// group of faults, not a single one: illegal instructions and unknown system calls share 132,
// misaligned accesses and jumps 135, overflow and division by zero 136, and everything outside
// memory 139.
struct fault_case {
    const char* source;
    int         status;
    const char* message;        // the first line on standard error
};

const fault_case Faults[] = {
    {"  NOP\n  DC 0xfc000000\n", 132, "velm-run: prog.s:2: illegal instruction at 0x00000004: fc000000  DC      0xfc000000  ; no instruction has primary opcode 63; the program ran into data defined at prog.s:2\n"},
    {"  SYSCALL 99\n", 132, "velm-run: prog.s:1: unknown system call at 0x00000000: 000018cc  SYSCALL 0x63\n"},
    {"  BREAK 5\n", 133, "velm-run: prog.s:1: breakpoint at 0x00000000: 0000014d  BREAK   0x5\n"},
    {"  LI $t0, 2\n  LW $t1, 0($t0)\n", 135, "velm-run: prog.s:2: misaligned access at 0x00000004: 8d090000  LW      $t1, 0($t0)  (address 0x00000002)\n"},
    {"  LI $t0, 2\n  JR $t0\n", 135, "velm-run: prog.s:2: misaligned jump target at 0x00000004: 01000008  JR      $t0  (target 0x00000002)\n"},
    {"  LUI $t0, 0x7fff\n  ADD $t1, $t0, $t0\n", 136, "velm-run: prog.s:2: overflow at 0x00000004: 01084820  ADD     $t1, $t0, $t0\n"},
    {"  DIV $t0, $zero\n", 136, "velm-run: prog.s:1: division by zero at 0x00000000: 0100001a  DIV     $t0, $zero\n"},
    {"  LW $t0, 0($sp)\n", 139, "velm-run: prog.s:1: access outside memory at 0x00000000: 8fa80000  LW      $t0, 0($sp)  (address 0x00010000)\n"},
    {"  J 0x20000\n", 139, "velm-run: prog.s:1: jump outside memory at 0x00000000: 08008000  J       0x20000  (target 0x00020000)\n"},
    {"  NOP\n", 139, "velm-run: prog.s:1: fetch outside memory at 0x00010000, past the program's last word: does the program end with SYSCALL 10 (or JR $ra from _start)?\n"},
    {"  ADDIU $a0, $zero, -16\n  SYSCALL 4\n", 139, "velm-run: prog.s:2: access outside memory at 0x00000004: 0000010c  SYSCALL 0x4  (address 0xfffffff0)\n"},
};

TEST(Run, EveryFaultHasItsStatusAndMessage)
{
    for (const fault_case& f : Faults) {
        scratch_dir work;
        work.write("prog.s", f.source);
        // The expected texts depend on this size: $sp starts at the end of memory, 0x00010000 for
        // 64K, and that is also where fetching runs out.
        const run_result r = velm_run({"--memory", "64K", "prog.s"}, work.path);
        EXPECT_EQ(r.exit_status, f.status) << f.source;
        // Cuts the output after its first newline. If there is no newline at all, npos + 1 wraps
        // to 0 and the result is empty, so the comparison fails as it should.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), f.message) << f.source;
        // Then the registers: 32, HI, LO and the address of the word.
        EXPECT_NE(r.err.find("  $sp   00010000"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("  pc    "), std::string::npos) << r.err;
    }
}

// The hints a fault's line gives, and where it gives none: each case's first line on standard error.
const fault_case Hints[] = {
    // Running off the end: the line of the last word of the image, and a question.
    {"  LI $a0, 5\n  SYSCALL 1\n", 139, "velm-run: prog.s:2: fetch outside memory at 0x00010000, past the program's last word: does the program end with SYSCALL 10 (or JR $ra from _start)?\n"},
    {"  NOP\n  DS 8\n", 139, "velm-run: prog.s:1: fetch outside memory at 0x00010000, past the program's last word: does the program end with SYSCALL 10 (or JR $ra from _start)?\n"},
    // ... not when a word other than zero lies between the image and the end of memory.
    {"  LW $t0, 0($zero)\n  SW $t0, 0x100($zero)\n", 139, "velm-run: fetch outside memory at 0x00010000\n"},
    // ... nor after a jump there.
    {"  LI $t0, 0x10000\n  JR $t0\n", 139, "velm-run: prog.s:2: jump outside memory at 0x00000008: 01000008  JR      $t0  (target 0x00010000)\n"},
    // Falling into data: where the data starts, also when the fault is at a later word of it.
    {"  LA $a0, msg\n  SYSCALL 4\nmsg: DB \"Hi there\"\n  DC 0\n", 132, "velm-run: prog.s:3: illegal instruction at 0x00000008: 48692074  DC      0x48692074  ; no instruction has primary opcode 18; the program ran into data defined at prog.s:3\n"},
    {"  NOP\nmsg: DC 0\n  DC 0xfc000000\n", 132, "velm-run: prog.s:3: illegal instruction at 0x00000008: fc000000  DC      0xfc000000  ; no instruction has primary opcode 63; the program ran into data defined at prog.s:2\n"},
    // A word that a store wrote: the store's line, and not the data hint though a DC made the word.
    {"  LI $t1, -1\n  SW $t1, 12($zero)\n  NOP\n", 132, "velm-run: prog.s:3: illegal instruction at 0x0000000c: ffffffff  DC      0xffffffff  ; no instruction has primary opcode 63; the word at 0x0000000c was written by the store at prog.s:2\n"},
    {"  LI $t1, -1\n  SW $t1, 12($zero)\n  DC 0\n", 132, "velm-run: prog.s:3: illegal instruction at 0x0000000c: ffffffff  DC      0xffffffff  ; no instruction has primary opcode 63; the word at 0x0000000c was written by the store at prog.s:2\n"},
    // A store's word that then ran as written gives no hint later.
    {"  LI $t1, 0x0000014d\n  SW $t1, 12($zero)\n  NOP\n  NOP\n", 133, "velm-run: prog.s:4: breakpoint at 0x0000000c: 0000014d  BREAK   0x5\n"},
    // A stack that grew down into the code: the pushes wrote it, $sp is below the image's end.
    {"  LI $sp, 16\nloop: SW $ra, 0($sp)\n  ADDIU $sp, $sp, -4\n  B loop\n  NOP\n", 132,
     "velm-run: prog.s:4: illegal instruction at 0x0000000c: fffffffc  DC      0xfffffffc  ; no instruction has primary opcode 63; the word at 0x0000000c was written by the store at prog.s:2; the stack has grown into the program ($sp = 0x00000008, below its end at 0x00000014)\n"},
    {"  LI $sp, 2\n  SW $ra, 0($sp)\n", 135, "velm-run: prog.s:2: misaligned access at 0x00000004: afbf0000  SW      $ra, 0($sp)  (address 0x00000002); the stack has grown into the program ($sp = 0x00000002, below its end at 0x00000008)\n"},
    // ... not for a store based on another register, nor with $sp above the image.
    {"  LI $t0, 2\n  SW $ra, 0($t0)\n", 135, "velm-run: prog.s:2: misaligned access at 0x00000004: ad1f0000  SW      $ra, 0($t0)  (address 0x00000002)\n"},
    {"  LI $sp, 0x1002\n  SW $ra, 0($sp)\n", 135, "velm-run: prog.s:2: misaligned access at 0x00000004: afbf0000  SW      $ra, 0($sp)  (address 0x00001002)\n"},
};

TEST(Run, FaultsSayWhatExplainsThemWhereTheMachineKnows)
{
    for (const fault_case& f : Hints) {
        scratch_dir work;
        work.write("prog.s", f.source);
        const run_result r = velm_run({"--memory", "64K", "prog.s"}, work.path);
        EXPECT_EQ(r.exit_status, f.status) << f.source;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), f.message) << f.source;
    }
}

// The fault's line starts a line of its own when the program left one open on the same file;
// on a standard error of its own, nothing is added.
TEST(Run, AFaultStartsALineOfItsOwnAfterTheProgramsOutput)
{
    scratch_dir work;
    work.write("p.s", "  LI $a0, 5\n  SYSCALL 1\n  BREAK 1\n");
    work.write("q.s", "  LI $a0, 10\n  SYSCALL 11\n  BREAK 1\n");
    const std::string run = "exec '" VELM_RUN_PATH "' ";
    const run_result open_line = run_program("/bin/sh", "sh", {"-c", run + "p.s 2>&1"}, work.path);
    EXPECT_EQ(open_line.out.substr(0, 35), "5\nvelm-run: p.s:3: breakpoint at 0x") << open_line.out;
    const run_result ended = run_program("/bin/sh", "sh", {"-c", run + "q.s 2>&1"}, work.path);
    EXPECT_EQ(ended.out.substr(0, 35), "\nvelm-run: q.s:3: breakpoint at 0x0") << ended.out;
    const run_result apart = velm_run({"p.s"}, work.path);
    EXPECT_EQ(apart.out, "5");
    EXPECT_EQ(apart.err.rfind("velm-run: p.s:3: breakpoint", 0), 0u) << apart.err;
}

// A program that never ends must still give a status of its own, a message and a complete report.
// The two runs also cover both ways to write an option's value, after a space and after '='.
TEST(Run, TheStepLimitEndsARunawayWithStatus124)
{
    scratch_dir work;
    work.write("loop.s", "loop: B loop\n");
    const run_result r = velm_run({"--max-steps", "1000", "--report=r.json", "loop.s"}, work.path);
    EXPECT_EQ(r.exit_status, 124);
    EXPECT_EQ(r.err, "velm-run: the step limit of 1000 was reached at 0x00000000\n");
    const std::string report = work.read("r.json");
    EXPECT_NE(report.find("\"stop\": \"max-steps\""), std::string::npos) << report;
    // The comma belongs to the pattern: without it a count such as 10000 would match too.
    EXPECT_NE(report.find("\"steps\": 1000,"), std::string::npos) << report;
    // The same limit with the trace: one line a step.
    const run_result t = velm_run({"--max-steps=5", "--trace=t.txt", "loop.s"}, work.path);
    EXPECT_EQ(t.exit_status, 124);
    const std::string trace = work.read("t.txt");
    EXPECT_EQ(std::count(trace.begin(), trace.end(), '\n'), 5);
}

// --max-output N: the first N bytes are written, and the call that would write more stops the run
// once it is done (status 124, the report tells the limit); a program that writes N bytes ends as
// it does without the limit. With the trace and the statistics as without them.
TEST(Run, TheOutputLimitStopsAChattyProgramWithStatus124)
{
    scratch_dir work;
    work.write("chatty.s", "loop: LA $a0, text\n  SYSCALL 4\n  B loop\ntext: DB \"abc\"\n");
    for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"--trace=t.txt"}, {"--stats"}}) {
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"--max-output", "10", "--report=r.json", "chatty.s"});
        const run_result r = velm_run(args, work.path);
        const std::string shown = mode.empty() ? "" : mode[0];
        EXPECT_EQ(r.exit_status, 124) << shown;
        EXPECT_EQ(r.out, "abcabcabca") << shown;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "velm-run: the output limit of 10 bytes was reached at 0x00000004\n") << shown;
        const std::string j = work.read("r.json");
        for (const char* part : {"\"stop\": \"output-limit\"", "\"status\": 124,", "\"max_output\": 10,", "\"steps\": 11,", "\"pc\": 4,"})
            EXPECT_NE(j.find(part), std::string::npos) << shown << " " << part << "\n" << j;
        EXPECT_EQ(j.find("max_steps"), std::string::npos) << j;
    }
    // Exactly the limit: the program ends as it would.
    const run_result exact = velm_run({"--max-output=13", VELM_EXAMPLES_DIR "/hello.s"}, work.path);
    EXPECT_EQ(exact.exit_status, 0) << exact.err;
    EXPECT_EQ(exact.out, "Hello, Velm!\n");
    EXPECT_EQ(velm_run({"--max-output=0", VELM_EXAMPLES_DIR "/hello.s"}, work.path).out, "");
    // The step limit's report names its own limit.
    EXPECT_EQ(velm_run({"--max-steps=4", "--report=s.json", "chatty.s"}, work.path).exit_status, 124);
    EXPECT_NE(work.read("s.json").find("\"max_steps\": 4,"), std::string::npos) << work.read("s.json");
    const run_result wrong = velm_run({"--max-output", "lots", "chatty.s"}, work.path);
    EXPECT_EQ(wrong.exit_status, 125);
    EXPECT_EQ(wrong.err.substr(0, wrong.err.find('\n') + 1), "velm-run: the byte count 'lots' is not a number\n");
}

// A source's warnings come before the run, in velm-list's words, caret and colour, chosen by
// velm-list's options; a warning made an error stops the source from running (status 125).
TEST(Run, ASourcesWarningsComeFirstAsVelmListGivesThem)
{
    scratch_dir work;
    work.write("w.s", "  B far\n  LI $t0, 0x9000\n  SYSCALL 10\n  DS 0x40000\nfar: SYSCALL 10\n");
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"-Wno-branch"}, {"--no-warnings"}, {"-Werror=branch"}, {"-Werror", "-Wno-error=branch"},
          {"-Wno-extension", "-Werror"}, {"--no-warnings", "-Werror"}, {"--color=always"}, {"--color=always", "-Werror"}}) {
        std::string shown;
        for (const std::string& o : options)
            shown += o + " ";
        std::vector<std::string> list_args = options, run_args = options;
        list_args.insert(list_args.end(), {"-o", "l.txt", "w.s"});
        run_args.push_back("w.s");
        const run_result list = run_program(VELM_LIST_PATH, "velm-list", list_args, work.path);
        const run_result run = velm_run(run_args, work.path);
        EXPECT_EQ(run.exit_status, list.exit_status == 0 ? 0 : 125) << shown << run.err;
        if (list.exit_status == 0)
            EXPECT_EQ(run.err, list.err) << shown;
        else
            EXPECT_EQ(run.err.substr(0, list.err.size()), list.err) << shown << run.err;
    }
    // The words themselves, once.
    const run_result plain = velm_run({"-Wno-extension", "w.s"}, work.path);
    EXPECT_EQ(plain.err, "w.s:1:5: warning: branch to 0x0010000c is 1048588 bytes away, outside -32768..32767: it lands at 0x0000000c [-Wbranch]\n"
                         "  B far\n    ^~~\n");
    EXPECT_EQ(velm_run({"-Wbranch", "-Wno-branch", "-Wno-extension", "w.s"}, work.path).err, "");
    const run_result colored = velm_run({"--color=always", "w.s"}, work.path);
    EXPECT_NE(colored.err.find("\x1b["), std::string::npos) << colored.err;
    const run_result wrong = velm_run({"-Wno-frob", "w.s"}, work.path);
    EXPECT_EQ(wrong.exit_status, 125);
    EXPECT_EQ(wrong.err.substr(0, wrong.err.find('\n') + 1), "velm-run: unknown warning '-Wno-frob'\n");
}

// A program, all of its standard input, and what it must print and return. The programs pass
// results on through their output or their exit status, since no report is asked for here.
struct input_case {
    const char* source;
    const char* input;
    const char* out;
    int         status;
};

// In the first row the -1 from the second read becomes the exit status, of which the system keeps
// the low 8 bits: 255. SYSCALL 5 drops the rest of its line, so the second read finds 17 and the
// output joins to -4217. With room for 5, SYSCALL 8 takes abcd and a NUL; it is printed twice, and
// the next reads go on with efg and then xy, each with its newline.
const input_case Inputs[] = {
    // SYSCALL 12: a byte, then -1 at the end (status 255).
    {"  SYSCALL 12\n  MOVE $a0, $v0\n  SYSCALL 11\n  SYSCALL 12\n  MOVE $a0, $v0\n  SYSCALL 17\n", "A", "A", 255},
    {"  SYSCALL 12\n  MOVE $a0, $v0\n  SYSCALL 17\n", "", "", 255},
    // SYSCALL 5: the number at the start of a line; 0 at the end of input.
    {"  SYSCALL 5\n  MOVE $a0, $v0\n  SYSCALL 1\n  SYSCALL 5\n  MOVE $a0, $v0\n  SYSCALL 1\n  SYSCALL 10\n", "  -42 and more\n17\n", "-4217", 0},
    {"  SYSCALL 5\n  MOVE $a0, $v0\n  SYSCALL 1\n  SYSCALL 10\n", "", "0", 0},
    // SYSCALL 8: a line as fgets reads it, cut to the room, NUL-terminated; empty at the end.
    {"  LI $a0, 0x100\n  LI $a1, 5\n  SYSCALL 8\n  SYSCALL 4\n  SYSCALL 4\n  SYSCALL 8\n  SYSCALL 4\n  SYSCALL 8\n  SYSCALL 4\n  SYSCALL 10\n",
     "abcdefg\nxy\n", "abcdabcdefg\nxy\n", 0},
    {"  LI $a0, 0x100\n  LI $a1, 5\n  SYSCALL 8\n  LB $a0, 0($a0)\n  SYSCALL 17\n", "", "", 0},
};

TEST(Run, ReadCallsAndTheEndOfInput)
{
    for (const input_case& c : Inputs) {
        scratch_dir work;
        work.write("prog.s", c.source);
        // A string with a name, because velm_run takes a pointer. For the rows with "" it is a
        // pointer to an empty string, so the program gets an input that ends at once.
        const std::string input = c.input;
        const run_result r = velm_run({"prog.s"}, work.path, &input);
        EXPECT_EQ(r.exit_status, c.status) << c.source << r.err;
        EXPECT_EQ(r.out, c.out) << c.source;
    }
}

// Jumps and calls show their targets as an address and the label there, a jump to a register the
// address it held before the step (JALR may write it); an image, which has no lines or labels,
// shows the address alone and no column of lines.
TEST(Run, TheTraceNamesTargetsAndLines)
{
    scratch_dir work;
    work.write("j.s", "  JAL f\n  J end\nf: JR $ra\nend: BEQ $zero, $zero, 24\n  NOP\n  NOP\n  SYSCALL 10\n");
    ASSERT_EQ(velm_run({"--trace=t.txt", "j.s"}, work.path).exit_status, 0);
    EXPECT_EQ(work.read("t.txt"), "00000000  0c000002  j.s:1  JAL     0x00000008 <f>          $ra = 0x00000004, taken\n"
                                  "00000008  03e00008  j.s:3  JR      $ra  0x00000004         taken\n"
                                  "00000004  08000003  j.s:2  J       0x0000000c <end>        taken\n"
                                  "0000000c  1000000c  j.s:4  BEQ     $zero, $zero, 0x00000018  taken\n"
                                  "00000018  0000028c  j.s:7  SYSCALL 0xa\n");
    work.write("r.s", "  LA $t9, g\n  JALR $t9, $t9\n  SYSCALL 10\ng: JR $t9\n");
    ASSERT_EQ(velm_run({"--trace=r.txt", "r.s"}, work.path).exit_status, 0);
    EXPECT_EQ(work.read("r.txt"), "00000000  2419000c  r.s:1  ADDIU   $t9, $zero, 12          $t9 = 0x0000000c\n"
                                  "00000004  0320c809  r.s:2  JALR    $t9, $t9  0x0000000c <g>  $t9 = 0x00000008, taken\n"
                                  "0000000c  03200008  r.s:4  JR      $t9  0x00000008         taken\n"
                                  "00000008  0000028c  r.s:3  SYSCALL 0xa\n");
    ASSERT_EQ(run_program(VELM_ASS_PATH, "velm-ass", {"j.s", "j.img"}, work.path).exit_status, 0);
    ASSERT_EQ(velm_run({"--trace=i.txt", "j.img"}, work.path).exit_status, 0);
    EXPECT_EQ(work.read("i.txt").substr(0, 76), "00000000  0c000002  JAL     0x00000008              $ra = 0x00000004, taken\n");
}

TEST(Run, TheTraceOfAShortProgramIsTheGoldenOne)
{
    scratch_dir work;
    work.write("trace.s", read_file(VELM_SOURCE_DIR "/tests/run/trace.s"));
    const run_result r = velm_run({"--trace=t.txt", "trace.s"}, work.path);
    EXPECT_EQ(r.exit_status, 7);
    EXPECT_EQ(work.read("t.txt"), read_file(VELM_SOURCE_DIR "/tests/run/trace.golden"));
}

TEST(Run, StatisticsCountByMnemonic)
{
    scratch_dir work;
    const run_result r = velm_run({"--stats", VELM_SOURCE_DIR "/tests/run/trace.s"}, work.path);
    EXPECT_EQ(r.exit_status, 7);
    // The counts add up to the total: five mnemonics with 3 and two with 1 make 17. Larger counts
    // come first, and equal ones are in alphabetical order. BNE ran three times but only two were
    // taken, so the first line counts branches taken, not branches executed.
    EXPECT_EQ(r.err, "velm-run: 17 instructions, 2 branches and jumps taken, 3 loads, 3 stores\n"
                     "  ADDIU    3\n  BNE      3\n  LB       3\n  SUBIU    3\n  SW       3\n  MULT     1\n  SYSCALL  1\n");
}

// --stats counts at full speed; with --trace it counts step by step: the same counts, also for
// a run that faults or returns, and with delay slots.
TEST(Run, StatisticsAreTheSameAtFullSpeedAndStepByStep)
{
    scratch_dir work;
    work.write("fault.s", "  LI $t0, 3\nloop: SUBIU $t0, $t0, 1\n  BNE $t0, $zero, loop\n  B next\nnext: LW $t1, 2($zero)\n");
    work.write("ret.s", "  MOVE $s0, $ra\n  JAL f\n  JR $s0\nf: SW $ra, 64($zero)\n  JR $ra\n");
    for (const std::string& program : {std::string(VELM_EXAMPLES_DIR "/factorial.s"), std::string(VELM_EXAMPLES_DIR "/strcpy.s"),
                                      std::string("fault.s"), std::string("ret.s")})
        for (bool delay : {false, true}) {
            std::vector<std::string> args = {"--stats", "--max-steps=100000", program};
            if (delay)
                args.insert(args.begin(), "--delay-slots");
            const run_result fast = velm_run(args, work.path);
            args.insert(args.begin(), "--trace=t.txt");
            const run_result stepped = velm_run(args, work.path);
            EXPECT_EQ(fast.err, stepped.err) << program << " " << delay;
            EXPECT_EQ(fast.exit_status, stepped.exit_status) << program;
            EXPECT_NE(fast.err.find(" instructions, "), std::string::npos) << fast.err;
        }
}

TEST(Run, TheReportHoldsRegistersAndMemory)
{
    scratch_dir work;
    // Each LI here takes two words, which with SW, MULT and SYSCALL makes the 7 steps expected
    // below. The store to 16 therefore lands on the SW itself, which has already run, and not on
    // the MULT at 20.
    work.write("p.s", "  LI $t0, -2\n  LI $t1, 0x41424344\n  SW $t1, 16($zero)\n  MULT $t0, $t0\n  SYSCALL 10\n");
    const run_result r = velm_run({"--report", "r.json", "--dump-memory", "16:4", "--dump-memory=0x10:2", "p.s"}, work.path);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const std::string j = work.read("r.json");
    // Registers are written as signed decimals: $t0 is -2, and 0x41424344 is 1094861636. The stack
    // pointer shows the default memory of 16M. Both ranges start at 16, one given in decimal and
    // one in hex, and the bytes come in memory order, so the shorter is a prefix of the longer.
    for (const char* part : {"\"stop\": \"exit\"", "\"status\": 0", "\"steps\": 7,", "\"$t0\": -2,", "\"$t1\": 1094861636,",
                             "\"$sp\": 16777216,", "\"lo\": 4}", "{\"start\": 16, \"length\": 4, \"bytes\": \"41424344\"}",
                             "{\"start\": 16, \"length\": 2, \"bytes\": \"4142\"}", "\"program\": \"p.s\""})
        EXPECT_NE(j.find(part), std::string::npos) << part << "\n" << j;
}

// $ra starts at a return address outside memory: JR $ra from _start ends the run as SYSCALL 10
// does, also from a label that --entry names, also with the trace, and the report says so.
TEST(Run, ReturningFromStartEndsTheProgram)
{
    scratch_dir work;
    work.write("p.s", "  LI $a0, 7\n  SYSCALL 1\n  JR $ra\nother: JR $ra\n");
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--entry", "other"}, {"--delay-slots"},
                                                    {"--trace=t.txt"}, {"--stats"}, {"--memory", "2048M"}}) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"--report=r.json", "p.s"});
        const run_result r = velm_run(args, work.path);
        const std::string shown = options.empty() ? "" : options[0];
        EXPECT_EQ(r.exit_status, 0) << shown << r.err;
        EXPECT_EQ(r.out, options.size() == 2 && options[1] == "other" ? "" : "7") << shown;
        if (shown != "--stats") {
            EXPECT_EQ(r.err, "") << shown;
        }
        const std::string j = work.read("r.json");
        for (const char* part : {"\"stop\": \"returned\"", "\"status\": 0,", "\"pc\": 4294967292,", "\"$ra\": -4"})
            EXPECT_NE(j.find(part), std::string::npos) << shown << " " << part << "\n" << j;
    }
    EXPECT_EQ(work.read("t.txt"), "00000000  24040007  p.s:1  ADDIU   $a0, $zero, 7           $a0 = 0x00000007\n"
                                  "00000004  0000004c  p.s:2  SYSCALL 0x1\n"
                                  "00000008  03e00008  p.s:3  JR      $ra  0xfffffffc         taken\n");
}

// SYSCALL 17 exits with the low byte of $a0, and the report says the same status.
TEST(Run, TheExitStatusIsTheLowByteAndTheReportSaysIt)
{
    scratch_dir work;
    work.write("p.s", "  LI $a0, 300\n  SYSCALL 17\n");
    const run_result r = velm_run({"--report=r.json", "p.s"}, work.path);
    EXPECT_EQ(r.exit_status, 44);
    const std::string j = work.read("r.json");
    EXPECT_NE(j.find("\"stop\": \"exit\",\n  \"status\": 44,"), std::string::npos) << j;
}

// What a grader reads in the report: the labels and EQU names with their values, the fault's
// line, memory from a label (and an offset past it), and for a source that does not assemble,
// the stop assembly-error with the diagnostics as records.
TEST(Run, TheReportTellsAGraderWhatTheProgramIs)
{
    scratch_dir work;
    work.write("p.s", "  LI $t0, COUNT\n  LA $a0, msg\n  SW $t0, 0($a0)\n  DC 0xfc000000\nCOUNT: EQU 5\nmsg: DB \"Hi!!\"\n");
    const run_result r = velm_run({"--report=r.json", "--dump-memory", "msg:4", "--dump-memory", "msg+2:2", "--dump-memory=0:4", "p.s"}, work.path);
    EXPECT_EQ(r.exit_status, 132) << r.err;
    const std::string j = work.read("r.json");
    for (const char* part : {"\"labels\": [\n    {\"name\": \"COUNT\", \"value\": 5, \"kind\": \"equ\"},\n    {\"name\": \"msg\", \"value\": 16, \"kind\": \"label\"}\n  ],\n",
                             "\"fault\": \"p.s:4: illegal instruction at 0x0000000c: fc000000  DC      0xfc000000  ; no instruction has primary opcode 63; the program ran into data defined at p.s:4\",\n",
                             "{\"start\": 16, \"length\": 4, \"range\": \"msg:4\", \"bytes\": \"00000005\"}",
                             "{\"start\": 18, \"length\": 2, \"range\": \"msg+2:2\", \"bytes\": \"0005\"}",
                             "{\"start\": 0, \"length\": 4, \"bytes\": \"24080005\"}"})
        EXPECT_NE(j.find(part), std::string::npos) << part << "\n" << j;
    // A run that ends well has no fault in its report.
    work.write("ok.s", "  SYSCALL 10\n");
    EXPECT_EQ(velm_run({"--report=ok.json", "ok.s"}, work.path).exit_status, 0);
    EXPECT_EQ(work.read("ok.json").find("fault"), std::string::npos) << work.read("ok.json");

    // Ranges that name what is not there.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--dump-memory", "nothere:4", "p.s"},
                                                 {"--dump-memory", "msg+0x1000000:4", "p.s"},
                                                 {"--dump-memory", "msg:4", "image.img"},
                                                 {"--dump-memory", "msg-2:4", "p.s"}}) {
        work.write("image.img", std::string(4, '\0'));
        std::vector<std::string> with = {"--report=x.json"};
        with.insert(with.end(), args.begin(), args.end());
        const run_result refused = velm_run(with, work.path);
        EXPECT_EQ(refused.exit_status, 125) << args[1];
        const char* expected = args[1] == "nothere:4"         ? "velm-run: the source defines no label 'nothere'\n"
                               : args[1] == "msg-2:4"         ? "velm-run: 'msg-2:4' is not START:LENGTH, LABEL:LENGTH or LABEL+OFFSET:LENGTH\n"
                               : args[2] == "image.img"       ? "velm-run: the range 'msg:4' names a label, and an image has no labels\n"
                                                              : "velm-run: the range 'msg+0x1000000:4' lies outside memory\n";
        EXPECT_EQ(refused.err.substr(0, refused.err.find('\n') + 1), expected) << args[1];
    }

    // A source with errors (and a warning made one): the diagnostics as velm-list's JSON records.
    work.write("bad.s", "  NOP\n  FROB\n  ADDI $t0, $t0, 0x12345\n");
    EXPECT_EQ(velm_run({"--report=b.json", "bad.s"}, work.path).exit_status, 125);
    const run_result listed = run_program(VELM_LIST_PATH, "velm-list", {"--diagnostics-format=json", "-o", "l.txt", "bad.s"}, work.path);
    std::string records;                    // velm-list's array, one step further in
    for (char c : listed.err.substr(0, listed.err.size() - 1))
        records += c == '\n' ? std::string("\n  ") : std::string(1, c);
    const std::string b = work.read("b.json");
    EXPECT_NE(b.find("\"stop\": \"assembly-error\",\n  \"status\": 125,\n"), std::string::npos) << b;
    EXPECT_NE(b.find("  \"diagnostics\": " + records + "\n}\n"), std::string::npos) << b << "\n" << records;
    EXPECT_NE(b.find("\"kind\": \"unknown-instruction\""), std::string::npos) << b;
    work.write("warned.s", "  ADDI $t0, $t0, 0x12345\n  SYSCALL 10\n");
    EXPECT_EQ(velm_run({"--report=w.json", "warned.s"}, work.path).exit_status, 0);
    EXPECT_EQ(velm_run({"--report=w.json", "-Werror", "warned.s"}, work.path).exit_status, 125);
    EXPECT_NE(work.read("w.json").find("\"severity\": \"error\", \"kind\": \"immediate\""), std::string::npos) << work.read("w.json");
}

// The first two instructions take the words at 0 and 4, so `other` is at 8. The label and the
// address must lead to the same place, and without the option the run starts at 0.
TEST(Run, EntryByAddressOrLabel)
{
    scratch_dir work;
    work.write("p.s", "  LI $a0, 1\n  SYSCALL 17\nother: LI $a0, 2\n  SYSCALL 17\n");
    EXPECT_EQ(velm_run({"p.s"}, work.path).exit_status, 1);
    EXPECT_EQ(velm_run({"--entry", "other", "p.s"}, work.path).exit_status, 2);
    EXPECT_EQ(velm_run({"--entry=0x8", "p.s"}, work.path).exit_status, 2);
}

// A command line that velm-run must turn down and the first line it writes about it. The arguments
// may name the files that the test below creates.
struct refusal_case {
    std::vector<std::string> args;
    const char*              message;       // the first line on standard error
};

const refusal_case Refusals[] = {
    {{}, "velm-run: no program given\n"},
    {{"--frob", "ok.s"}, "velm-run: unknown option '--frob'\n"},
    {{"ok.s", "ok.s"}, "velm-run: more than one program: 'ok.s'\n"},
    {{"--memory", "12X", "ok.s"}, "velm-run: the memory size '12X' has a suffix other than K or M\n"},
    {{"--memory", "6", "ok.s"}, "velm-run: the memory size '6' is not a multiple of 4 from 4 to 2048M\n"},
    {{"--memory", "4096M", "ok.s"}, "velm-run: the memory size '4096M' is not a multiple of 4 from 4 to 2048M\n"},
    {{"--max-steps", "many", "ok.s"}, "velm-run: the step count 'many' is not a number\n"},
    {{"--entry", "nowhere", "ok.s"}, "velm-run: the source defines no label 'nowhere'\n"},
    {{"--entry", "start", "ok.img"}, "velm-run: the entry 'start' is not an address, and an image has no labels\n"},
    {{"--entry", "2", "ok.s"}, "velm-run: the entry '2' is not the address of a word of memory\n"},
    {{"--dump-memory", "0:4", "ok.s"}, "velm-run: --dump-memory adds to the report, and no --report is given\n"},
    {{"--report=r", "--dump-memory", "0:4x", "ok.s"}, "velm-run: '0:4x' is not START:LENGTH, LABEL:LENGTH or LABEL+OFFSET:LENGTH\n"},
    {{"--report=r", "--dump-memory", "0xfffffff0:32", "ok.s"}, "velm-run: the range '4294967280:32' lies outside memory\n"},
    {{"missing.s"}, "velm-run: cannot open 'missing.s': No such file or directory\n"},
    {{"--memory", "4", "ok.img"}, "velm-run: the image 'ok.img' is larger than the memory\n"},
    {{"--memory", "4", "ok.s"}, "velm-run: the image of 'ok.s' is larger than the memory\n"},
    {{"bad.s"}, "bad.s:2:3: error: unknown instruction 'FROB'\n"},
    {{"--source", "bad.txt"}, "bad.txt:2:3: error: unknown instruction 'FROB'\n"},
};

TEST(Run, ItsOwnFailuresEndWithStatus125)
{
    scratch_dir work;
    work.write("ok.s", "  NOP\n  SYSCALL 10\n");
    // Built from a count and a character, since a literal of NULs would end at the first one and
    // make an empty file.
    work.write("ok.img", std::string(8, '\0'));
    work.write("bad.s", "  NOP\n  FROB\n  J nowhere\n");
    work.write("bad.txt", "  NOP\n  FROB\n");
    for (const refusal_case& c : Refusals) {
        const run_result r = velm_run(c.args, work.path);
        EXPECT_EQ(r.exit_status, 125) << c.message;
        EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), c.message);
        // Nothing may reach standard output, where a script would take it for the output of the
        // program it wanted to run.
        EXPECT_EQ(r.out, "") << c.message;
    }
    // Both passes' errors, as velm-list writes them: the file's line and column, the line, a caret.
    const run_result r = velm_run({"bad.s"}, work.path);
    // The whole of standard error is compared here, so no further message may follow the two
    // errors, and the underline must start at the column given and be as long as the name.
    EXPECT_EQ(r.err, "bad.s:2:3: error: unknown instruction 'FROB'\n  FROB\n  ^~~~\n"
                     "bad.s:3:5: error: unknown symbol 'nowhere'\n  J nowhere\n    ^~~~~~~\n");
    // A source whose only error is an undefined symbol: it must still be reported when no unknown
    // instruction comes before it.
    work.write("bad2.s", "  NOP\n  J nowhere\n");
    EXPECT_EQ(velm_run({"bad2.s"}, work.path).err, "bad2.s:2:5: error: unknown symbol 'nowhere'\n  J nowhere\n    ^~~~~~~\n");
    // After a line read in pieces, the line is the file's, as an editor counts it.
    work.write("long.s", "  NOP\n  J x" + std::string(600, 'y') + "\n  FROB\n");
    const std::string long_err = velm_run({"long.s"}, work.path).err;
    EXPECT_NE(long_err.find("\nlong.s:3:3: error: unknown instruction 'FROB'\n"), std::string::npos) << long_err;
}

// velm-run as a child process of its own, its standard input a pipe the test writes to and its
// standard output and error pipes the test reads, so that a signal can reach it mid-run.
struct live_run {
    pid_t       pid = -1;
    int         in = -1, out = -1, err = -1;
    std::string out_text, err_text;

    live_run(const std::vector<std::string>& args, const std::string& dir)
    {
        int i[2], o[2], e[2];
        if (pipe(i) != 0 || pipe(o) != 0 || pipe(e) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            signal(SIGPIPE, SIG_DFL);       // as a shell starts it, whatever the test ignores
            dup2(i[0], 0);
            dup2(o[1], 1);
            dup2(e[1], 2);
            for (int fd : {i[0], i[1], o[0], o[1], e[0], e[1]})
                close(fd);
            if (chdir(dir.c_str()) != 0)
                _exit(126);
            std::vector<char*> argv = {const_cast<char*>("velm-run")};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(VELM_RUN_PATH, argv.data());
            _exit(127);
        }
        close(i[0]);
        close(o[1]);
        close(e[1]);
        in = i[1];
        out = o[0];
        err = e[0];
    }
    ~live_run()
    {
        for (int fd : {in, out, err})
            if (fd >= 0)
                close(fd);
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // Reads both outputs until `text` appears in the one named (or a few seconds pass).
    bool wait_for(const std::string& text, bool on_err)
    {
        for (int tries = 0; tries < 200; ++tries) {
            if ((on_err ? err_text : out_text).find(text) != std::string::npos)
                return true;
            pollfd p[2] = {{.fd = out, .events = POLLIN, .revents = 0}, {.fd = err, .events = POLLIN, .revents = 0}};
            if (poll(p, 2, 50) < 0)
                return false;
            char buffer[4096];
            for (int k = 0; k < 2; ++k)
                if (p[k].revents) {
                    const ssize_t n = read(p[k].fd, buffer, sizeof buffer);
                    if (n > 0)
                        (k ? err_text : out_text).append(buffer, static_cast<size_t>(n));
                }
        }
        return false;
    }
    void type(const std::string& text) const { ASSERT_EQ(write(in, text.data(), text.size()), static_cast<ssize_t>(text.size())); }

    // Closes its input, reads what is left and waits for the end: its exit status, -1 after a signal.
    int finish()
    {
        close(in);
        in = -1;
        while (wait_for("\x01never", false)) {
        }
        for (int fd : {out, err}) {
            char buffer[4096];
            ssize_t n;
            while ((n = read(fd, buffer, sizeof buffer)) > 0)
                (fd == out ? out_text : err_text).append(buffer, static_cast<size_t>(n));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

// Ctrl-C (SIGINT) stops a run where it is: the line says where and after how many steps, the
// report is written, the status is 130; a read that waits is broken off at its call.
TEST(Run, CtrlCStopsTheRunWhereItIsAndLeavesTheReport)
{
    scratch_dir work;
    // "7" (the console is written out before a read), a read of a byte, then a loop of one word.
    work.write("p.s", "  LI $a0, 7\n  SYSCALL 1\n  SYSCALL 12\nloop: B loop\n");
    for (bool waiting : {true, false}) {
        for (const std::vector<std::string>& mode : {std::vector<std::string>{}, {"--trace=t.txt"}}) {
            std::vector<std::string> args = mode;
            args.insert(args.end(), {"--report=r.json", "p.s"});
            live_run r(args, work.path);
            ASSERT_GT(r.pid, 0);
            ASSERT_TRUE(r.wait_for("7", false)) << r.err_text;
            if (!waiting) {
                r.type("x");                // the read ends, and the loop runs
                usleep(20000);
            }
            kill(r.pid, SIGINT);
            EXPECT_TRUE(r.wait_for("velm-run: interrupted at ", true)) << r.err_text;
            EXPECT_EQ(r.finish(), 130) << r.err_text;
            const std::string j = work.read("r.json");
            EXPECT_NE(j.find("\"stop\": \"interrupted\""), std::string::npos) << j;
            EXPECT_NE(j.find("\"status\": 130,"), std::string::npos) << j;
            if (waiting) {
                // Stopped at the read, which did not run.
                EXPECT_EQ(r.err_text, "velm-run: interrupted at 0x00000008 (p.s:3) after 2 steps\n");
                EXPECT_NE(j.find("\"pc\": 8,"), std::string::npos) << j;
                EXPECT_NE(j.find("\"$v0\": 0,"), std::string::npos) << j;
            } else {
                EXPECT_EQ(r.err_text.rfind("velm-run: interrupted at 0x0000000c (p.s:4) after ", 0), 0u) << r.err_text;
                EXPECT_NE(j.find("\"pc\": 12,"), std::string::npos) << j;
            }
        }
    }
}

// A reader that goes away (velm-run p.s | head -c 10) is a failed write of the program's
// output: status 125 and a report that says so, not a death by SIGPIPE that leaves an older
// report in place.
TEST(Run, AReaderThatGoesAwayIsAFailedWriteWithItsReport)
{
    scratch_dir work;
    work.write("p.s", "  LI $a0, 65\nloop: SYSCALL 11\n  B loop\n");
    work.write("r.json", "{\"stop\": \"exit\", \"status\": 0}\n");     // an older run's
    live_run r({"--report=r.json", "p.s"}, work.path);
    ASSERT_GT(r.pid, 0);
    ASSERT_TRUE(r.wait_for("A", false)) << r.err_text;
    close(r.out);
    r.out = -1;
    EXPECT_EQ(r.finish(), 125) << r.err_text;
    EXPECT_NE(r.err_text.find("velm-run: cannot write the program's output: Broken pipe\n"), std::string::npos) << r.err_text;
    const std::string j = work.read("r.json");
    EXPECT_NE(j.find("\"status\": 125,\n  \"message\": \"cannot write the program's output: Broken pipe\""), std::string::npos) << j;
}

// The report is emptied before the run: a run killed on the way (timeout(1), SIGKILL) leaves no
// older run's report to be taken for its own. (One that the run reads is emptied only when it is
// written: TheReportIsWrittenAfterEveryReadOfTheRun.)
TEST(Run, AKilledRunLeavesNoOlderReport)
{
    scratch_dir work;
    work.write("p.s", "  LI $a0, 7\n  SYSCALL 1\n  SYSCALL 12\nloop: B loop\n");     // "7" shows at the read
    for (int sig : {SIGTERM, SIGKILL}) {
        work.write("r.json", "{\"program\": \"other.s\", \"stop\": \"exit\", \"status\": 0}\n");
        live_run r({"--report=r.json", "p.s"}, work.path);
        ASSERT_GT(r.pid, 0);
        ASSERT_TRUE(r.wait_for("7", false)) << r.err_text;
        kill(r.pid, sig);
        EXPECT_EQ(r.finish(), -1) << r.err_text;
        EXPECT_EQ(work.read("r.json"), "") << sig;
    }
}

// Under the debugger, Ctrl-C during continue returns to the prompt at the word it stopped at;
// at the prompt, it drops the line being typed; the dialogue goes on.
TEST(Run, CtrlCUnderTheDebuggerReturnsToThePrompt)
{
    scratch_dir work;
    work.write("p.s", "loop: B loop\n");
    live_run r({"--debug", "p.s"}, work.path);
    ASSERT_GT(r.pid, 0);
    ASSERT_TRUE(r.wait_for("p.s:1: loop: B loop\n", true)) << r.err_text;
    r.type("contin");                       // a line half typed, then Ctrl-C
    usleep(20000);
    kill(r.pid, SIGINT);
    ASSERT_TRUE(r.wait_for("loop\n(velm) \n", true)) << r.err_text;
    r.type("continue\n");
    ASSERT_TRUE(r.wait_for("(velm) continue\n", true)) << r.err_text;
    usleep(20000);
    kill(r.pid, SIGINT);
    ASSERT_TRUE(r.wait_for("interrupted at 0x00000000 <loop> after ", true)) << r.err_text;
    r.type("print $pc\nquit\n");
    EXPECT_EQ(r.finish(), 137) << r.err_text;
    EXPECT_NE(r.err_text.find("(velm) print $pc\n"), std::string::npos) << r.err_text;
    EXPECT_NE(r.err_text.find("velm-run: quit at 0x00000000, before the program ended\n"), std::string::npos) << r.err_text;
}

TEST(Run, HelpAndVersion)
{
    scratch_dir work;
    const run_result h = velm_run({"--help"}, work.path);
    EXPECT_EQ(h.exit_status, 0);
    // With 0 as its position rfind can match only at the very start, so this checks the first line
    // of the help and leaves the list of options free to change.
    EXPECT_EQ(h.out.rfind("Usage: velm-run [OPTIONS] PROGRAM\n", 0), 0u);
    const run_result v = velm_run({"--version"}, work.path);
    EXPECT_EQ(v.exit_status, 0);
    EXPECT_EQ(v.out, "velm-run 1.0.0\n");
}

}  // namespace

// velm-run's own failures after the run (an output that cannot be written, an input that cannot
// be read) are its status, and the report says so with the failure's message.
struct late_failure_case {
    const char* command;        // RUN stands for velm-run; the report goes to r.json
    const char* message;        // in the report and on standard error
};

const late_failure_case LateFailures[] = {
    {"RUN --report=r.json hello.s > /dev/full", "cannot write the program's output: No space left on device"},
    {"RUN --report=r.json --trace=/dev/full hello.s", "cannot write the trace to '/dev/full': No space left on device"},
    {"RUN --report=r.json --trace hello.s 2> /dev/full", "cannot write the trace to standard error"},
    {"RUN --report=r.json read.s < .", "cannot read standard input: Is a directory"},
    {"RUN --report=r.json --debug-commands c.txt read.s <&-", "cannot read standard input: Bad file descriptor"},
    // A program that writes for ever stops at the failed write, not at the step limit.
    {"RUN --max-steps 50000000 --report=r.json chatty.s > /dev/full", "cannot write the program's output: No space left on device"},
    {"RUN --max-steps 50000000 --report=r.json --trace=t.txt chatty.s > /dev/full", "cannot write the program's output: No space left on device"},
};

TEST(Run, TheReportTellsTheStatusVelmRunEndsWith)
{
    for (const late_failure_case& c : LateFailures) {
        scratch_dir work;
        work.write("hello.s", read_file(VELM_EXAMPLES_DIR "/hello.s"));
        work.write("read.s", "  SYSCALL 12\n  MOVE $a0, $v0\n  SYSCALL 17\n");
        work.write("c.txt", "continue\n");
        work.write("chatty.s", "  LI $a0, 65\nloop: SYSCALL 11\n  B loop\n");
        std::string command = c.command;
        command.replace(command.find("RUN"), 3, VELM_RUN_PATH);
        const run_result r = run_program("/bin/sh", "sh", {"-c", command}, work.path);
        EXPECT_EQ(r.exit_status, 125) << c.command;
        if (!strstr(c.command, "2>")) {
            EXPECT_NE(r.err.find(std::string("velm-run: ") + c.message + "\n"), std::string::npos) << c.command << r.err;
        }
        const std::string j = work.read("r.json");
        EXPECT_NE(j.find("\"status\": 125,\n  \"message\": \"" + std::string(c.message) + "\",\n"), std::string::npos)
            << c.command << j;
    }
}

// An output that cannot be made is refused before the program runs, with the system's reason;
// so is a failure before the run, which the report names "failed".
TEST(Run, AnOutputThatCannotBeMadeIsRefusedBeforeTheRun)
{
    scratch_dir work;
    work.write("p.s", "  LI $a0, 7\n  SYSCALL 1\n  SYSCALL 10\n");
    for (const char* option : {"--report=none/r.json", "--trace=none/t.txt"}) {
        const run_result r = velm_run({option, "p.s"}, work.path);
        EXPECT_EQ(r.exit_status, 125) << option;
        EXPECT_EQ(r.out, "") << option;
        EXPECT_EQ(r.err, "velm-run: cannot create '" + std::string(option).substr(std::string(option).find('=') + 1) +
                             "': No such file or directory\n");
    }
    work.write("r.json", "an older report");
    work.write("bad.s", "  FROB\n");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"bad.s"}, {"--entry", "nowhere", "p.s"}, {"--memory", "4", "p.s"}}) {
        std::vector<std::string> with = {"--report=r.json"};
        with.insert(with.end(), args.begin(), args.end());
        EXPECT_EQ(velm_run(with, work.path).exit_status, 125) << args[0];
        const std::string j = work.read("r.json");
        const std::string stop = args[0] == "bad.s" ? "assembly-error" : "failed";
        EXPECT_NE(j.find("\"stop\": \"" + stop + "\",\n  \"status\": 125,\n  \"message\": \""), std::string::npos) << j;
        EXPECT_EQ(j.back(), '\n');
        EXPECT_EQ(j.find("older"), std::string::npos);
    }
}

// velm-run's own files keep descriptors above 2: with standard output closed, the trace does not
// take the program's output; with standard input closed, the commands are not the program's input.
TEST(Run, ItsOwnFilesStayAboveTheStandardStreams)
{
    scratch_dir work;
    work.write("out.s", "  LI $a0, 65\n  SYSCALL 11\n  SYSCALL 10\n");
    work.write("in.s", "  SYSCALL 12\n  MOVE $a0, $v0\n  SYSCALL 17\n");
    work.write("c.txt", "continue\n");
    const run_result out = run_program("/bin/sh", "sh", {"-c", std::string(VELM_RUN_PATH) + " --trace=t.txt out.s >&-"}, work.path);
    EXPECT_EQ(out.exit_status, 125);
    // The trace holds no byte of the program's output, and ends at the write that failed.
    EXPECT_EQ(work.read("t.txt"), "00000000  24040041  out.s:1  ADDIU   $a0, $zero, 65          $a0 = 0x00000041\n"
                                  "00000004  000002cc  out.s:2  SYSCALL 0xb\n");
    const run_result in = run_program("/bin/sh", "sh", {"-c", std::string(VELM_RUN_PATH) + " --debug-commands c.txt in.s <&-"}, work.path);
    EXPECT_NE(in.err.find("the program exited with status 255"), std::string::npos) << in.err;
}

// The report is emptied and written only at the end, after every read of the run: a report over
// the program's input or the debugger's commands leaves them whole until then.
TEST(Run, TheReportIsWrittenAfterEveryReadOfTheRun)
{
    scratch_dir work;
    work.write("in.s", "  SYSCALL 12\n  MOVE $a0, $v0\n  SYSCALL 17\n");
    work.write("data.txt", "A");
    const run_result r = run_program("/bin/sh", "sh", {"-c", std::string(VELM_RUN_PATH) + " --report=data.txt in.s < data.txt"}, work.path);
    EXPECT_EQ(r.exit_status, 65) << r.err;
    EXPECT_NE(work.read("data.txt").find("\"status\": 65,"), std::string::npos) << work.read("data.txt");
    work.write("c.txt", "continue\n");
    const run_result d = velm_run({"--report=c.txt", "--debug-commands", "c.txt", "in.s"}, work.path);
    EXPECT_EQ(d.exit_status, 255) << d.err;
    EXPECT_NE(d.err.find("(velm) continue\nthe program exited with status 255\n"), std::string::npos) << d.err;
    EXPECT_NE(work.read("c.txt").find("\"status\": 255,"), std::string::npos) << work.read("c.txt");
}

// Nothing goes into the debugger's commands file: its dialogue on standard error, appended there,
// was read back as commands for ever (12 GB in five minutes), and so was the program's output.
TEST(Run, NothingIsWrittenIntoTheDebuggersCommands)
{
    for (const char* redirect : {" 2>> c.txt", " >> c.txt", " > /dev/null 2>> ./c.txt"}) {
        scratch_dir work;
        work.write("hello.s", read_file(VELM_EXAMPLES_DIR "/hello.s"));
        work.write("c.txt", "continue\n");
        const run_result r = run_program("/bin/sh", "sh", {"-c", std::string(VELM_RUN_PATH) + " --debug-commands c.txt hello.s" + redirect},
                                         work.path);
        EXPECT_EQ(r.exit_status, 125) << redirect;
        EXPECT_EQ(work.read("c.txt"), "continue\n") << redirect;
    }
}

// An image larger than memory is refused after at most memory + 1 bytes, from a file and from a
// device that never ends. Under a limit of address space, so that a run that reads it all fails
// at once instead of taking the machine's memory.
TEST(Run, AHugeImageIsRefusedWithoutReadingItWhole)
{
#if defined(__SANITIZE_ADDRESS__)
    const std::string limit;                // AddressSanitizer needs more address space than that
#else
    const std::string limit = "ulimit -v 200000; ";
#endif
    scratch_dir work;
    const int fd = open(work.at("big.img").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{1} << 40), 0);         // sparse: a terabyte that takes no room
    close(fd);
    for (const char* image : {"big.img", "/dev/zero"}) {
        const run_result r = run_program("/bin/sh", "sh", {"-c", limit + VELM_RUN_PATH + " --memory 4K " + image}, work.path);
        EXPECT_EQ(r.exit_status, 125) << image;
        EXPECT_EQ(r.err, "velm-run: the image '" + std::string(image) + "' is larger than the memory\n");
    }
    // A pipe of memory + 1 bytes is refused, one of memory bytes runs.
    for (const size_t size : {size_t{4097}, size_t{4096}}) {
        const run_result r = run_program("/bin/sh", "sh", {"-c", "head -c " + std::to_string(size) + " /dev/zero | " + VELM_RUN_PATH + " --memory 4K --max-steps 10 /dev/stdin"}, work.path);
        EXPECT_EQ(r.exit_status, size > 4096 ? 125 : 124) << size << r.err;
    }
}

// The report is valid UTF-8 JSON whatever the program's name: a backslash, a quote and a control
// character escaped, UTF-8 as it is, any other byte of 0x80 and above as U+FFFD.
TEST(Run, TheReportNamesAnyProgramInValidJson)
{
    const struct { const char* name; const char* in_report; } names[] = {
        {"a\\b.s", "\"a\\\\b.s\""},
        {"q\"\t.s", "\"q\\\"\\u0009.s\""},
        {"\xe9t\xe9.s", "\"\xef\xbf\xbdt\xef\xbf\xbd.s\""},
        {"\xc3\xa9t\xc3\xa9.s", "\"\xc3\xa9t\xc3\xa9.s\""},
        {"\xff.s", "\"\xef\xbf\xbd.s\""},
    };
    for (const auto& n : names) {
        scratch_dir work;
        work.write(n.name, "  SYSCALL 10\n");
        const run_result r = velm_run({"--report=r.json", n.name}, work.path);
        EXPECT_EQ(r.exit_status, 0) << n.name << r.err;
        EXPECT_NE(work.read("r.json").find(std::string("\"program\": ") + n.in_report + ",\n"), std::string::npos)
            << n.name << work.read("r.json");
    }
}

// After a line longer than the assembler reads at once, velm-run and its debugger still name the
// file's lines as an editor counts them.
TEST(Run, LinesAfterALongLineAreTheFilesLines)
{
    scratch_dir work;
    work.write("long.s", "  NOP" + std::string(595, ' ') + "\n  NOP\n  DIV $t0, $zero\n");
    const run_result r = velm_run({"-Wno-long-line", "long.s"}, work.path);
    EXPECT_EQ(r.exit_status, 136);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n') + 1), "velm-run: long.s:3: division by zero at 0x00000008: 0100001a  DIV     $t0, $zero\n");
    work.write("c.txt", "break 3\ncontinue\nbacktrace\n");
    const run_result d = velm_run({"--debug-commands", "c.txt", "long.s"}, work.path);
    EXPECT_NE(d.err.find("breakpoint 1 at 0x00000008: long.s:3\n"), std::string::npos) << d.err;
    EXPECT_NE(d.err.find("#0   0x00000008  long.s:3\n"), std::string::npos) << d.err;
}

// The loader and the options at their edges.
struct edge_case {
    const char*              what;
    const char*              source;
    std::vector<std::string> options;
    int                      status;
    const char*              in_report;     // null: no report looked at
};

const edge_case Edges[] = {
    {"a program that fills memory exactly", "  LI $a0, 3\n  SYSCALL 17\n", {"--memory", "8"}, 3, nullptr},
    {"the largest memory", "  LI $a0, 4\n  SYSCALL 17\n", {"--memory", "2048M"}, 4, nullptr},
    {"the last 4 bytes of memory", "  LI $t0, 0x41424344\n  SW $t0, -4($sp)\n  SYSCALL 10\n",
     {"--memory", "64K", "--dump-memory", "65532:4"}, 0, "{\"start\": 65532, \"length\": 4, \"bytes\": \"41424344\"}"},
    {"--entry with delay slots runs the word after it next",
     "  LI $a0, 1\n  SYSCALL 17\nthere: LI $a0, 2\n  ADDIU $a0, $a0, 5\n  SYSCALL 17\n", {"--delay-slots", "--entry", "there"}, 7, nullptr},
    {"--entry of an EQU name starts at its value", "  LI $a0, 1\n  SYSCALL 17\n  LI $a0, 2\n  SYSCALL 17\nTWO: EQU 8\n",
     {"--entry", "TWO"}, 2, nullptr},
};

TEST(Run, TheLoaderAndTheOptionsAtTheirEdges)
{
    for (const edge_case& e : Edges) {
        scratch_dir work;
        work.write("p.s", e.source);
        std::vector<std::string> args = e.options;
        args.insert(args.end(), {"--report=r.json", "p.s"});
        const run_result r = velm_run(args, work.path);
        EXPECT_EQ(r.exit_status, e.status) << e.what << "\n" << r.err;
        if (e.in_report) {
            EXPECT_NE(work.read("r.json").find(e.in_report), std::string::npos) << e.what << "\n" << work.read("r.json");
        }
    }
}

// What velm-run writes of a run: a byte store in the trace with two digits, HI and LO in their
// places in the fault's registers, and the line of a fault in the last, partial word of a string.
TEST(Run, TracesAndFaultsShowWhatHappened)
{
    scratch_dir work;
    work.write("sb.s", "  LI $t0, 0x141\n  SB $t0, 0x100($zero)\n  SYSCALL 10\n");
    EXPECT_EQ(velm_run({"--trace=t.txt", "sb.s"}, work.path).exit_status, 0);
    EXPECT_NE(work.read("t.txt").find("SB      $t0, 256($zero)         mem[0x00000100] = 0x41\n"), std::string::npos) << work.read("t.txt");

    work.write("hilo.s", "  LI $t0, 7\n  LI $t1, 2\n  DIV $t0, $t1\n  BREAK 0\n");
    const run_result f = velm_run({"hilo.s"}, work.path);
    EXPECT_EQ(f.exit_status, 133);
    EXPECT_NE(f.err.find("  hi    00000001  lo    00000003  pc    0000000c\n"), std::string::npos) << f.err;

    work.write("db.s", "  J 12\n  NOP\n  NOP\n  DB \"ab\xfc\"\n");
    const run_result d = velm_run({"db.s"}, work.path);
    EXPECT_EQ(d.exit_status, 132);
    EXPECT_EQ(d.err.substr(0, d.err.find(" at ")), "velm-run: db.s:4: illegal instruction") << d.err;
}
