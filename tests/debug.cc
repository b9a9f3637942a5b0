// velm-run --debug: scripted dialogues over the examples against golden transcripts, every
// command's refusal, results that the debugger leaves as they are, commands that share standard
// input with the program, and the line editor on a pseudo-terminal.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "line-editor.h"

namespace {

const std::string Cases = VELM_SOURCE_DIR "/tests/debug/";

run_result velm_run(const std::vector<std::string>& args, const std::string& dir, const std::string* input = nullptr)
{
    return run_program(VELM_RUN_PATH, "velm-run", args, dir, input);
}

struct transcript_case {
    const char* name;           // tests/debug/NAME.commands, and NAME.golden, the dialogue on standard error
    const char* program;        // an example, a source of tests/debug, or hello.img, the greeting's image
    const char* out;            // the program's output
    int         status;
};

const transcript_case Transcripts[] = {
    // A temporary breakpoint on a label, next over the recursive call, finish out of the first.
    {"factorial-calls", "factorial.s", "720", 0},
    // A breakpoint on a line, a watch on $sp, a display; a register set, and the result it makes.
    {"factorial-lines", "factorial.s", "120", 0},
    // x/4x, x/s and x/i on the greeting, registers, print, disassemble, list, an empty line repeating.
    {"hello-memory", "hello.s", "Hello, Velm!\n", 0},
    // A BREAK word stops the run as a breakpoint, and the run goes on after it, through a word set anew.
    {"brk", "brk.s", "", 103},
    // An image: addresses only, no lines, no labels.
    {"image", "hello.img", "Hello, Velm!\n", 0},
    // Each command refuses a wrong argument with one line, and the dialogue goes on.
    {"errors", "factorial.s", "", 137},
};

// Copies the program into dir under its plain name, so that the transcript names it so.
void put_program(const scratch_dir& work, const std::string& program)
{
    if (program == "hello.img") {
        ASSERT_EQ(run_program(VELM_ASS_PATH, "velm-ass", {VELM_EXAMPLES_DIR "/hello.s", work.at("hello.img")}, work.path).exit_status, 0);
        return;
    }
    const std::string example = VELM_EXAMPLES_DIR "/" + program;
    work.write(program, access(example.c_str(), R_OK) == 0 ? read_file(example) : read_file(Cases + program));
}

TEST(Debug, ScriptedDialoguesAreTheGoldenOnes)
{
    for (const transcript_case& c : Transcripts) {
        scratch_dir work;
        put_program(work, c.program);
        const run_result r = velm_run({"--debug-commands", Cases + c.name + ".commands", c.program}, work.path);
        EXPECT_EQ(r.exit_status, c.status) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, read_file(Cases + c.name + ".golden")) << c.name;
    }
}

// ---- The help, made from the command rows, against velm-run(1).

// The text of a line of the manual page: a font macro's arguments joined as groff joins them
// (.BR and friends with nothing between, .B and .I with blanks), font escapes and \- undone.
std::string roff_text(const std::string& line)
{
    std::string out;
    if (line.size() > 1 && line[0] == '.') {
        const size_t blank = line.find(' ');
        const std::string macro = line.substr(1, blank == std::string::npos ? std::string::npos : blank - 1);
        const bool alternating = macro.size() == 2;
        for (size_t i = blank == std::string::npos ? line.size() : blank; i < line.size();) {
            while (i < line.size() && line[i] == ' ')
                ++i;
            if (i == line.size())
                break;
            std::string arg;
            if (line[i] == '"') {
                const size_t close = line.find('"', i + 1);
                arg = line.substr(i + 1, close - i - 1);
                i = close == std::string::npos ? line.size() : close + 1;
            } else {
                const size_t end = std::min(line.find(' ', i), line.size());
                arg = line.substr(i, end - i);
                i = end;
            }
            out += (!alternating && !out.empty() ? " " : "") + arg;
        }
    } else {
        out = line;
    }
    std::string plain;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\\' && i + 1 < out.size() && out[i + 1] == 'f') {
            i += 2;
        } else if (out[i] == '\\' && i + 1 < out.size() && out[i + 1] == '-') {
            plain += '-';
            ++i;
        } else {
            plain += out[i];
        }
    }
    return plain;
}

TEST(Debug, TheHelpIsTheManualPagesListOfCommands)
{
    // The manual page's DEBUGGER section: its entries (the lines after .TP), its text, and the
    // words it sets in bold on a line of their own.
    const std::string page = read_file(VELM_SOURCE_DIR "/docs/velm-run.1");
    const size_t from = page.find("\n.SH DEBUGGER\n"), to = page.find("\n.SH ", from + 1);
    ASSERT_NE(from, std::string::npos);
    std::vector<std::string> entries, bold;
    std::string text;
    bool entry_next = false;
    for (size_t at = from + 1; at < to;) {
        const size_t nl = page.find('\n', at);
        const std::string line = page.substr(at, nl - at);
        at = nl + 1;
        if (line == ".TP") {
            entry_next = true;
            continue;
        }
        if (entry_next)
            entries.push_back(roff_text(line));
        else if (line.starts_with(".B "))
            bold.push_back(roff_text(line));
        entry_next = false;
        if (!line.starts_with(".TP") && !line.starts_with(".PP"))
            text += (text.empty() ? "" : " ") + roff_text(line);
    }

    scratch_dir work;
    work.write("p.s", "  SYSCALL 10\n");
    work.write("c.txt", "help\n");
    const run_result r = velm_run({"--debug-commands", "c.txt", "p.s"}, work.path);
    const std::string help = r.err.substr(r.err.find("(velm) help\n") + 12);
    std::vector<std::string> names;
    std::string repeats;
    for (size_t at = 0; at < help.size();) {
        const size_t nl = help.find('\n', at);
        const std::string line = help.substr(at, nl - at);
        at = nl + 1;
        if (line.starts_with("An empty line repeats ")) {
            repeats = line.substr(0, line.find(';') + 1);
            continue;
        }
        const size_t gap = line.find("  ");
        if (line.empty() || gap == std::string::npos)
            continue;
        // "NAME ARGS, ALIAS, ALIAS": the name is its lower-case words, the aliases follow commas.
        const std::string left = line.substr(0, gap);
        std::string name;
        for (size_t i = 0; i < left.size() && ((left[i] >= 'a' && left[i] <= 'z') || left[i] == ' '); ++i)
            name += left[i];
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        ASSERT_FALSE(name.empty()) << line;
        names.push_back(name);
        std::vector<std::string> aliases;
        for (size_t comma = left.find(", "); comma != std::string::npos; comma = left.find(", ", comma + 2))
            aliases.push_back(left.substr(comma + 2, left.find(", ", comma + 2) - comma - 2));
        // An entry of its own, with each alias after a comma, or a word in bold in another's text.
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const std::string& e) {
            return e.starts_with(name) && (e.size() == name.size() || e[name.size()] == ' ' || e[name.size()] == ',' || e[name.size()] == '/');
        });
        if (entry == entries.end()) {
            EXPECT_NE(std::find(bold.begin(), bold.end(), name), bold.end()) << "velm-run(1) does not show '" << name << "'";
            EXPECT_TRUE(aliases.empty()) << name;
            continue;
        }
        for (const std::string& a : aliases)
            EXPECT_NE(entry->find(", " + a), std::string::npos) << "velm-run(1) does not give '" << a << "' for " << name << ": " << *entry;
    }
    EXPECT_GE(names.size(), 20u) << help;
    // Every entry of the page is a command of the help.
    for (const std::string& e : entries) {
        const bool known = std::any_of(names.begin(), names.end(), [&](const std::string& n) {
            return e.starts_with(n) && (e.size() == n.size() || e[n.size()] == ' ' || e[n.size()] == ',' || e[n.size()] == '/');
        });
        EXPECT_TRUE(known) << "velm-run(1) has '" << e << "', which the help does not";
    }
    // The commands that an empty line repeats, in both words alike.
    ASSERT_FALSE(repeats.empty()) << help;
    EXPECT_NE(text.find(repeats), std::string::npos) << repeats << "\n" << text;
}

// ---- Facts of a dialogue: a program, its commands, what the dialogue shows and does not.

struct dialogue_case {
    const char* what;
    const char* source;
    const char* commands;
    const char* shows;              // in the dialogue
    const char* never = nullptr;    // nowhere in it
    bool        delay_slots = false;
    int         status = -1;        // -1: not checked
};

const char* const Call = "_start: JAL f\n        NOP\n        LI $a0, 3\n        SYSCALL 17\nf:      ADDIU $v0, $zero, 9\n        JR $ra\n        NOP\n";

const dialogue_case Dialogues[] = {
    {"$32 is no register", "  SYSCALL 10\n", "print $32\nprint $31\n",
     "print: '$32' is not a register; expected a register ($t0, $sp, $31, $hi, $lo, $pc)\n(velm) print $31\n$31 = -4 "},
    {"the lowest number prints", "  SYSCALL 10\n", "print -2147483648\nprint -2147483649\n",
     "-2147483648 = -2147483648 (0x80000000, 2147483648 unsigned)\n(velm) print -2147483649\nprint: '-2147483649' is not a number of 32 bits\n"},
    {"numbers as the source writes them", "  SYSCALL 10\n", "print 010\nprint 0x10\nprint 10\n",
     "010 = 8 (0x00000008)\n(velm) print 0x10\n0x10 = 16 (0x00000010)\n(velm) print 10\n10 = 10 (0x0000000a)\n"},
    {"x/s shows a tab as \\t", "  SYSCALL 10\n", "set *0x100 = 0x61096200\nx/s 0x100\n", "0x00000100:  \"a\\tb\"\n"},
    {"info breakpoints lists in the order of making", Call, "break f\nwatch $t0\nbreak 3\ntbreak _start\ninfo breakpoints\n",
     "1   break      0x00000010 <f> p.s:5\n2   watch      $t0 = 0 (0x00000000)\n3   break      0x00000008 <_start+8> p.s:3\n4   tbreak     0x00000000 <_start> p.s:1\n"},
    {"after run, backtrace forgets the old frames", Call, "break f\ncontinue\ndelete\nbreak _start\nrun\nbacktrace\n",
     "(velm) backtrace\n#0   0x00000000 <_start>  p.s:1\nvelm-run: quit", "#1"},
    {"finish returns past the delay slot", Call, "break f\ncontinue\nbacktrace\nfinish\n",
     "#1   0x00000000 <_start>  p.s:1\n(velm) finish\nreturned to 0x00000008 <_start+8>; $v0 = 9 (0x00000009)\n", nullptr, true},
    {"next runs over the call and its delay slot", Call, "next\nbacktrace\n",
     "(velm) next\n0x00000008 <_start+8>  ADDIU   $a0, $zero, 3\n", nullptr, true},
    {"continue after a BREAK in a delay slot goes where the branch goes",
     "_start: B skip\n        BREAK 0\n        LI $a0, 1\n        SYSCALL 17\nskip:   LI $a0, 2\n        SYSCALL 17\n", "continue\ncontinue\n",
     "BREAK at 0x00000004 <_start+4>\n0x00000004 <_start+4>  BREAK   0x0\np.s:2:         BREAK 0\n(velm) continue\nthe program exited with status 2\n", nullptr, true, 2},
    {"set *$pc over the BREAK that stopped the run runs the word as set", "  BREAK 0\n  SYSCALL 17\n",
     "continue\nset *$pc = 0x24040007\ncontinue\n", "the program exited with status 7\n", nullptr, false, 7},
    // An empty line repeats only what the help says it repeats.
    {"an empty line after break does nothing", Call, "step\nbreak f\n\ninfo registers $pc\n", "(velm) \n(velm) info registers $pc\n"},
    {"an empty line after set does nothing", Call, "step\nset $t0 = 1\n\ninfo registers $pc\n", "$t0 = 1 (0x00000001)\n(velm) \n(velm) info"},
    {"an empty line after delete does nothing", Call, "step\ndelete\n\ninfo registers $pc\n", "watch\n(velm) \n(velm) info"},
    {"an empty line after run does nothing", "  NOP\n  NOP\n  NOP\n  BREAK 0\n  SYSCALL 10\n", "step\nrun\n\ninfo registers $pc\n",
     "p.s:4:   BREAK 0\n(velm) \n(velm) info registers $pc\n"},
    {"an empty line after step steps", Call, "step\n\ninfo registers $pc\n", "$pc    0x00000014"},
    // watch *ADDRESS and *LABEL, as break * and set * take them; a change stops the run there.
    {"watch *LABEL stops at the store that changes the word", "  LA $t1, cell\n  LI $t0, 3\n  SW $t0, 0($t1)\n  SYSCALL 10\ncell: DC 0\n",
     "watch *cell\ncontinue\n", "watch 1: *0x00000010 <cell> = 0 (0x00000000)\n(velm) continue\nwatch 1: *0x00000010 <cell> changed from 0 (0x00000000) to 3 (0x00000003)\n"},
    {"watch *ADDRESS and *LABEL+OFFSET", "  LI $t0, 7\n  SW $t0, 16($zero)\n  SYSCALL 10\ncell: DC 0\n  DC 0\n",
     "watch *0xc\nwatch *cell+4\ncontinue\n", "watch 1: *0x0000000c <cell> = 0 (0x00000000)\n(velm) watch *cell+4\n"
     "watch 2: *0x00000010 <cell+4> = 0 (0x00000000)\n(velm) continue\nwatch 2: *0x00000010 <cell+4> changed from 0 (0x00000000) to 7 (0x00000007)\n"},
    {"watch * of a word outside memory says so", "  SYSCALL 10\n", "watch *0x10000\n", "watch: the address 0x00010000 lies outside memory (65536 bytes)\n"},
    // "did you mean" offers the command that the word slipped from, or that it begins.
    {"a slip of a command's name", "  SYSCALL 10\n", "contnue\ncont\ndisas\nfrob\n",
     "unknown command 'contnue'; did you mean 'continue'? 'help' lists the commands\n(velm) cont\n"
     "unknown command 'cont'; did you mean 'continue'? 'help' lists the commands\n(velm) disas\n"
     "unknown command 'disas'; did you mean 'disassemble'? 'help' lists the commands\n(velm) frob\nunknown command 'frob'; 'help' lists the commands\n"},
    {"x/4x after an x that reached the end of memory says why", "  SYSCALL 10\n", "x/4x 0xfff0\nx/4x\n",
     "(velm) x/4x\nx: the last x ended at 0x00010000, where memory (65536 bytes) has no more to show; give an address\n"},
};

// --max-output ends a run under the debugger as without it: the dialogue says so, the status is 124.
TEST(Debug, TheOutputLimitEndsTheProgram)
{
    scratch_dir work;
    work.write("p.s", "loop: LI $a0, 65\n  SYSCALL 11\n  B loop\n");
    work.write("c.txt", "continue\ncontinue\n");
    const run_result r = velm_run({"--max-output", "3", "--debug-commands", "c.txt", "p.s"}, work.path);
    EXPECT_EQ(r.exit_status, 124) << r.err;
    EXPECT_EQ(r.out, "AAA");
    EXPECT_NE(r.err.find("(velm) continue\nthe output limit of 3 bytes was reached at 0x00000004 <loop+4>\n(velm) continue\n"
                         "the program has ended; 'run' starts it again\n"),
              std::string::npos) << r.err;
}

// Output that cannot be written stops a continue at once, back at the prompt: a program that
// writes for ever would otherwise run on with nowhere to write (a reader gone, a full disk).
TEST(Debug, OutputThatCannotBeWrittenStopsTheRun)
{
    scratch_dir work;
    work.write("p.s", "loop: LI $a0, 65\n  SYSCALL 11\n  B loop\n");
    work.write("c.txt", "continue\nprint $pc\n");
    const run_result r = run_program(VELM_RUN_PATH, "velm-run", {"--max-steps", "50000000", "--debug-commands", "c.txt", "p.s"},
                                     work.path, nullptr, "/dev/full");
    EXPECT_EQ(r.exit_status, 125) << r.err;
    EXPECT_NE(r.err.find("(velm) continue\nthe program's output cannot be written (No space left on device); stopped at 0x"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(velm) print $pc\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("velm-run: cannot write the program's output: No space left on device\n"), std::string::npos) << r.err;
}

TEST(Debug, DialoguesShowWhatTheyShould)
{
    for (const dialogue_case& c : Dialogues) {
        scratch_dir work;
        work.write("p.s", c.source);
        work.write("c.txt", c.commands);
        std::vector<std::string> args = {"--memory", "64K", "--debug-commands", "c.txt", "p.s"};
        if (c.delay_slots)
            args.insert(args.begin(), "--delay-slots");
        const run_result r = velm_run(args, work.path);
        EXPECT_NE(r.err.find(c.shows), std::string::npos) << c.what << "\n" << r.err;
        if (c.never) {
            EXPECT_EQ(r.err.find(c.never), std::string::npos) << c.what << "\n" << r.err;
        }
        if (c.status >= 0) {
            EXPECT_EQ(r.exit_status, c.status) << c.what;
        }
    }
}

// Breakpoints and watches as the machine's marks: a breakpoint met again counts its hits, a
// deleted one no longer stops, a watched word stops the run only when its value changes, a
// temporary breakpoint stops once, next runs through a recursive call; with 5,000 breakpoints
// the one met stops the run.
TEST(Debug, BreakpointsAndWatchesStopWhereTheyStand)
{
    scratch_dir work;
    work.write("p.s", "  LI $s0, 0\nloop: ADDIU $s0, $s0, 1\n  SW $zero, 0x400($zero)\n  SW $s0, 0x404($zero)\n  LI $t1, 3\n"
                      "  BNE $s0, $t1, loop\n  LI $a0, 3\n  JAL down\nafter: LI $a0, 0\n  SYSCALL 17\n"
                      "down: ADDIU $sp, $sp, -4\n  SW $ra, 0($sp)\n  BEQ $a0, $zero, out\n  ADDIU $a0, $a0, -1\n  JAL down\n"
                      "out: LW $ra, 0($sp)\n  ADDIU $sp, $sp, 4\n  JR $ra\n");
    work.write("c", "break loop\ncontinue\ncontinue\ninfo breakpoints\ndelete 1\nwatch 0x400\nwatch 0x404\ncontinue\n"
                    "delete\ntbreak 8\ncontinue\nnext\nbacktrace\ncontinue\n");
    const run_result r = velm_run({"--debug-commands", "c", "p.s"}, work.path);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    const std::string said = r.err;
    const size_t hit = said.find("(velm) continue\nbreakpoint 1, 0x00000004 <loop>\n");
    EXPECT_NE(hit, std::string::npos) << said;
    EXPECT_NE(said.find("(velm) continue\nbreakpoint 1, 0x00000004 <loop>\n", hit + 1), std::string::npos) << said;
    for (const char* part : {"1   break      0x00000004 <loop> p.s:2, hit 2 times\n",
                             "(velm) continue\nwatch 3: *0x00000404 changed from 1 (0x00000001) to 2 (0x00000002)\n"
                             "0x00000010 <loop+12>",
                             "(velm) continue\ntemporary breakpoint 4, 0x0000001c <loop+24>\n",
                             "(velm) next\n0x00000020 <after>", "(velm) backtrace\n#0   0x00000020 <after>  p.s:9\n(velm) continue\n"
                             "the program exited with status 0\n"})
        EXPECT_NE(said.find(part), std::string::npos) << part << "\n" << said;

    std::string many;
    for (uint32_t i = 0; i < 5000; ++i)
        many += "break *" + std::to_string(0x100000 + 4 * i) + "\n";
    work.write("many", many + "break after\ncontinue\ncontinue\n");
    const run_result m = velm_run({"--debug-commands", "many", "p.s"}, work.path);
    EXPECT_EQ(m.exit_status, 0);
    EXPECT_NE(m.err.find("(velm) continue\nbreakpoint 5001, 0x00000020 <after>\n"), std::string::npos) << m.err.substr(m.err.size() - 400);
    EXPECT_NE(m.err.find("(velm) continue\nthe program exited with status 0\n"), std::string::npos);
}

// JR $ra from _start ends the program; the debugger says so and forgets nothing else.
TEST(Debug, ReturningFromStartEndsTheProgram)
{
    scratch_dir work;
    work.write("p.s", "  LI $v0, 3\n  JR $ra\n");
    work.write("c", "step\nstep\ninfo registers $ra\n");
    const run_result r = velm_run({"--debug-commands", "c", "p.s"}, work.path);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_NE(r.err.find("the program returned\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("stopped"), std::string::npos) << r.err;
}

struct untouched_case {
    const char*              source;        // an example, or a program of its own
    std::vector<std::string> options;
};

const untouched_case Untouched[] = {
    {"hello.s", {}},
    {"factorial.s", {}},
    {"sum.s", {"--delay-slots"}},
    {"strcpy.s", {}},
    {"table.s", {"--entry", "_start"}},
    {"  LUI $t0, 0x7fff\n  ADD $t1, $t0, $t0\n", {}},                // a fault
    {"loop: B loop\n", {"--max-steps", "1000"}},                      // the step limit
    {"  LI $t0, 1\n  SW $t0, 0x10($zero)\n  DC 0\n  LW $a0, 0x10($zero)\n  SYSCALL 17\n", {}},   // code that a store changes
};

// A run to the end under the debugger, with continue, gives the output, status, report and
// end messages of the run without it.
TEST(Debug, ARunToItsEndKeepsItsResults)
{
    for (const untouched_case& c : Untouched) {
        scratch_dir work;
        const std::string source = std::string(c.source).find('\n') == std::string::npos ? c.source : "prog.s";
        if (source == "prog.s")
            work.write(source, c.source);
        else
            put_program(work, source);
        work.write("go", "continue\n");
        std::vector<std::string> plain = c.options, debugged = c.options;
        plain.insert(plain.end(), {"--report=plain.json", "--dump-memory", "0:64", source});
        debugged.insert(debugged.end(), {"--report=debugged.json", "--dump-memory", "0:64", "--debug-commands", "go", source});
        const run_result a = velm_run(plain, work.path), b = velm_run(debugged, work.path);
        EXPECT_EQ(b.exit_status, a.exit_status) << source;
        EXPECT_EQ(b.out, a.out) << source;
        // The dialogue, then what the run without the debugger says at its end.
        ASSERT_GE(b.err.size(), a.err.size()) << b.err;
        EXPECT_EQ(b.err.substr(b.err.size() - a.err.size()), a.err) << source;
        EXPECT_NE(b.err.find("(velm) continue\n"), std::string::npos) << b.err;
        std::string report_a = work.read("plain.json"), report_b = work.read("debugged.json");
        EXPECT_FALSE(report_a.empty());
        EXPECT_EQ(report_b, report_a) << source;
    }
}

// With --debug alone, the commands and the program's reads share standard input, line by line.
TEST(Debug, CommandsShareStandardInputWithTheProgram)
{
    scratch_dir work;
    work.write("p.s", "  SYSCALL 5\n  MOVE $a0, $v0\n  SYSCALL 1\n  SYSCALL 5\n  ADDU $a0, $a0, $v0\n  SYSCALL 17\n");
    const std::string input = "step\n41\nprint $v0\ncontinue\n1\n";
    const run_result r = velm_run({"--debug", "p.s"}, work.path, &input);
    EXPECT_EQ(r.exit_status, 42) << r.err;
    EXPECT_EQ(r.out, "41");
    EXPECT_NE(r.err.find("(velm) print $v0\n$v0 = 41 (0x00000029)\n(velm) continue\nthe program exited with status 42\n"), std::string::npos) << r.err;
    // With --debug-commands, standard input stays the program's.
    work.write("cmds", "continue\n");
    const std::string numbers = "40\n2\n";
    const run_result f = velm_run({"--debug-commands", "cmds", "p.s"}, work.path, &numbers);
    EXPECT_EQ(f.exit_status, 42) << f.err;
    EXPECT_EQ(f.out, "40");
}

TEST(Debug, QuittingBeforeTheEndAndTheCommandLine)
{
    scratch_dir work;
    work.write("p.s", "  LI $a0, 1\n  SYSCALL 17\n");
    work.write("q", "step\nquit\n");
    const run_result r = velm_run({"--report=r.json", "--debug-commands", "q", "p.s"}, work.path);
    EXPECT_EQ(r.exit_status, 137);
    EXPECT_NE(r.err.find("velm-run: quit at 0x00000004, before the program ended\n"), std::string::npos) << r.err;
    const std::string report = work.read("r.json");
    EXPECT_NE(report.find("\"stop\": \"quit\",\n  \"status\": 137,\n  \"steps\": 1,"), std::string::npos) << report;
    // The end of the commands quits as quit does.
    work.write("empty", "");
    EXPECT_EQ(velm_run({"--debug-commands", "empty", "p.s"}, work.path).exit_status, 137);

    const run_result missing = velm_run({"--debug-commands", "none", "p.s"}, work.path);
    EXPECT_EQ(missing.exit_status, 125);
    EXPECT_EQ(missing.err, "velm-run: cannot open 'none': No such file or directory\n");
    const run_result both = velm_run({"--debug", "--trace", "p.s"}, work.path);
    EXPECT_EQ(both.exit_status, 125);
    EXPECT_EQ(both.err.substr(0, both.err.find('\n') + 1), "velm-run: --debug does not combine with --trace or --stats\n");
}

// ---- On a pseudo-terminal.

struct pty {
    int master = -1, slave = -1;
    pty()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    }
    ~pty()
    {
        if (slave >= 0)
            close(slave);
        if (master >= 0)
            close(master);
    }
    pty(const pty&) = delete;
    pty& operator=(const pty&) = delete;
    void type(const std::string& keys) const { ASSERT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size())); }
    // What the terminal shows until `until` appears, or a few seconds pass.
    std::string read_until(const std::string& until) const
    {
        std::string got;
        while (got.find(until) == std::string::npos) {
            pollfd p = {.fd = master, .events = POLLIN, .revents = 0};
            if (poll(&p, 1, 5000) <= 0)
                break;
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        return got;
    }
};

struct edit_case {
    const char* keys;           // typed, ending in Enter
    const char* line;           // what the editor returns
};

constexpr edit_case Edits[] = {
    {"print $sp\r", "print $sp"},
    {"prnt\x1b[D\x1b[Di\r", "print"},                            // Left twice, then insert
    {"step\x01n\x05 2\r", "nstep 2"},                           // Ctrl-A, Ctrl-E
    {"break fact\x7f\x7f\x7f\x7fmain\r", "break main"},         // Backspace
    {"x/4x greeting\x17$sp\r", "x/4x $sp"},                     // Ctrl-W cuts the word before
    {"continue\x01\x0b" "c\r", "c"},                            // Ctrl-K cuts to the end
    {"abc\x1b[H\x1b[3~\r", "bc"},                               // Home, Delete
    {"list\x15next\r", "next"},                                 // Ctrl-U cuts to the start
    {"junk\x03" "bt\r", "bt"},                                  // Ctrl-C abandons the line
    {"\x1b[A\r", "bt"},                                         // Up: the line before
    {"\x1b[A\x1b[A\x1b[A\x1b[B\r", "next"},                     // further up, and down again
    {"ab\x1b[99999999999999999999D\x1b[4000000000~c\r", "abc"},  // numbers longer than any key's: ignored
};

TEST(LineEditor, EditsAndWalksTheHistoryOnATerminal)
{
    pty t;
    ASSERT_GE(t.slave, 0) << "no pseudo-terminal";
    // Raw already, so that the keys typed ahead of the editor reach it as they are.
    termios raw;
    ASSERT_EQ(tcgetattr(t.slave, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(t.slave, TCSANOW, &raw), 0);
    line_history history;
    std::vector<std::string> added;
    for (const edit_case& c : Edits) {
        t.type(c.keys);
        std::string line;
        ASSERT_EQ(edit_line(t.slave, t.slave, "> ", &history, &line), EDITED) << c.keys;
        EXPECT_EQ(line, c.line) << c.keys;
        t.read_until("\r\n");
    }
    // Each line once in the history, however often it came in a row.
    EXPECT_EQ(history.lines, (std::vector<std::string>{"print $sp", "print", "nstep 2", "break main", "x/4x $sp", "c", "bc", "next", "bt", "next", "abc"}));
    // Ctrl-D on an empty line ends the input; elsewhere it deletes.
    t.type("ab\x01\x04\r");
    std::string line;
    ASSERT_EQ(edit_line(t.slave, t.slave, "> ", &history, &line), EDITED);
    EXPECT_EQ(line, "b");
    t.type("\x04");
    EXPECT_EQ(edit_line(t.slave, t.slave, "> ", &history, &line), EDIT_END);
}

// A signal that ends the process while the editor waits, or an exit, leaves the terminal as it was.
TEST(LineEditor, TheTerminalIsRestoredOnEverySignalThatEnds)
{
    for (const int sig : {SIGTERM, SIGQUIT, SIGHUP, 0}) {
        pty t;
        ASSERT_GE(t.slave, 0) << "no pseudo-terminal";
        termios before;
        ASSERT_EQ(tcgetattr(t.slave, &before), 0);
        ASSERT_NE(before.c_lflag & ECHO, 0u);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGQUIT, SIG_DFL);
            line_history history;
            std::string line;
            if (sig == 0)           // an exit while the editor waits: from a handler of a signal
                signal(SIGUSR1, [](int) { exit(3); });
            edit_line(t.slave, t.slave, "> ", &history, &line);
            _exit(0);
        }
        t.read_until("> ");
        kill(child, sig ? sig : SIGUSR1);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (sig) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);
        }
        termios after;
        ASSERT_EQ(tcgetattr(t.slave, &after), 0);
        EXPECT_EQ(after.c_lflag, before.c_lflag) << sig;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << sig;
    }
}

TEST(LineEditor, TheDebuggerOnATerminalEditsItsPrompt)
{
    pty t;
    ASSERT_GE(t.slave, 0) << "no pseudo-terminal";
    scratch_dir work;
    put_program(work, "factorial.s");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setsid();
        dup2(t.slave, 0);
        dup2(t.slave, 1);
        dup2(t.slave, 2);
        if (chdir(work.path.c_str()) != 0)
            _exit(126);
        execl(VELM_RUN_PATH, "velm-run", "--debug", "factorial.s", static_cast<char*>(nullptr));
        _exit(127);
    }
    EXPECT_NE(t.read_until("(velm) ").find("factorial.s:9: _start: LI      $sp, STACK"), std::string::npos);
    // A command with a typing mistake mended, then the history brings it back with Up. Each key
    // is typed once the editor waits: its prompt follows what the command before showed.
    t.type("prnt\x1b[D\x1b[Di\x1b[F $sp\r");
    const std::string shown = t.read_until("(0x01000000)\r\n\r(velm) ");
    ASSERT_NE(shown.find("$sp = 16777216"), std::string::npos) << shown;
    EXPECT_LT(shown.find("\r(velm) print $sp\x1b[K\r"), shown.find("$sp = 16777216")) << shown;
    t.type("s\r");
    t.read_until("factorial.s:10:         LI      $a0, 6\r\n\r(velm) ");
    t.type("\x1b[A\x1b[A\r");
    const std::string again = t.read_until("\r\n\r(velm) ");
    ASSERT_NE(again.find("$sp = 28672 (0x00007000)"), std::string::npos) << again;
    EXPECT_LT(again.find("\r(velm) print $sp\x1b[K\r"), again.find("$sp = 28672 (0x00007000)")) << again;
    t.type("continue\r");
    // The program's output and the dialogue share the screen: the dialogue's line starts anew.
    const std::string end = t.read_until("status 0\r\n\r(velm) ");
    EXPECT_NE(end.find("\r\n720\r\nthe program exited with status 0"), std::string::npos) << end;
    t.type("\x04");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
