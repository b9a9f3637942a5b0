// velm-list: its command line, each warning (one source that makes it and one that must not), the
// diagnostics in the form editors read, and listing words that are the image's bytes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "assembler.h"
#include "lister.h"
#include "listing.h"
#include "threads.h"

namespace {

// A path built into the tests. The tests pass it to run_program as it stands, while shell commands
// put it between single quotes, so that blanks in the path do not split it into words.
const std::string List = VELM_LIST_PATH;
// The assembler serves as the reference: several tests below take the images, exit statuses and
// reported lines of velm-ass as the expected values for velm-list, instead of spelling them out.
const std::string Ass = VELM_ASS_PATH;

// For what run_program cannot set up by itself: pipes, appending redirections and a standard error
// that goes to a device. The exit status is the shell's, which for a plain command or a pipe is
// that of the last program in it.
run_result shell(const std::string& command, const std::string& dir)
{
    return run_program("/bin/sh", "sh", {"-c", command}, dir);
}

// One source with what velm-list must say about it. Two tables share this shape, the warnings and
// the errors, and a later test goes through the warnings again without a listing.
struct WarningCase {
    // Written to p.s in a fresh folder, which is why the expected texts begin with that name.
    const char* source;
    const char* diagnostics;    // standard error, whole
};

// The numbers follow from the field widths. 70000 - 65536 = 4464, hence 0x1170. BLT's branch
// stands at address 4, so 0x20000 is 131072 - 4 = 131068 bytes away; its low 16 bits are -4, which
// leads back to 0. Jump target 0x10000004 is word 0x04000001, of which 26 bits keep 1, hence
// address 4. Pairs on both sides of a limit pin it: -32764 seen from address 4 is exactly -32768
// and draws nothing. An empty expectation means silence.
const WarningCase warning_cases[] = {
    {"        BEQ $t0, $zero, 0x10000\n",
     "p.s:1:25: warning: branch to 0x00010000 is 65536 bytes away, outside -32768..32767: it lands at 0x00000000 [-Wbranch]\n"},
    {"        BEQ $t0, $zero, 6\n",
     "p.s:1:25: warning: branch to 0x00000006 is 6 bytes away, not a multiple of 4: it lands at 0x00000006 [-Wbranch]\n"},
    {"        NOP\n        BEQ $t0, $zero, -32764\n        B 0\n", ""},
    {"        BLT $t0, $t1, 0x20000\n",
     "p.s:1:23: warning: branch to 0x00020000 is 131068 bytes away, outside -32768..32767: it lands at 0x00000000 [-Wbranch]\n"},
    {"        J 0x10000004\n",
     "p.s:1:11: warning: jump target 0x10000004 does not fit the 26-bit field: it jumps to 0x00000004 [-Wjump]\n"},
    {"        JAL 0x0ffffffc\n", ""},
    {"        ADDI $t0, $t0, 70000\n",
     "p.s:1:24: warning: immediate 70000 does not fit in 16 bits (-32768..65535): kept as 0x1170 [-Wimmediate]\n"},
    {"        ADDI $t0, $t0, 65536\n",
     "p.s:1:24: warning: immediate 65536 does not fit in 16 bits (-32768..65535): kept as 0x0000 [-Wimmediate]\n"},
    {"        ORI $t1, $t1, 65536\n",
     "p.s:1:23: warning: immediate 65536 does not fit in 16 bits (-32768..65535): kept as 0x0000 [-Wimmediate]\n"},
    {"        ORI $t1, $t1, -32769\n",
     "p.s:1:23: warning: immediate -32769 does not fit in 16 bits (-32768..65535): kept as 0x7fff [-Wimmediate]\n"},
    {"        ADDI $t0, $t0, -32768\n        ORI $t0, $t0, 65535\n        LW $t0, -4($sp)\n        LI $t0, 70000\n"
     "        LI $t0, -32768\n        LI $t0, 32767\n", ""},
    // A value that the field holds, but that the processor extends to another one.
    {"        ADDI $t0, $t0, 65535\n        ORI $t0, $t0, -32768\n        LW $t0, 40000($sp)\n        LI $t0, 40000\n",
     "p.s:1:24: warning: immediate 65535 is kept as 0xffff, which ADDI sign-extends to -1 [-Wextension]\n"
     "p.s:2:23: warning: immediate -32768 is kept as 0x8000, which ORI zero-extends to 32768 [-Wextension]\n"
     "p.s:3:17: warning: immediate 40000 is kept as 0x9c40, which LW sign-extends to -25536 [-Wextension]\n"
     "p.s:4:17: warning: immediate 40000 is kept as 0x9c40, which ADDIU sign-extends to -25536 [-Wextension]\n"},
    {"        NOP\n        ORG 0x9000\nx:      LA $t0, x\n",
     "p.s:3:17: warning: immediate 36864 is kept as 0x9000, which ADDIU sign-extends to -28672 [-Wextension]\n"},
    {"        SLL $t0, $t1, 32\n", "p.s:1:23: warning: shift amount 32 outside 0..31: kept as 0 [-Wshift]\n"},
    {"        SRA $t0, $t1, 31\n", ""},
    {"        BREAK 0x100000\n", "p.s:1:15: warning: code 0x100000 wider than 20 bits: kept as 0x00000 [-Wcode]\n"},
    {"        SYSCALL 0xfffff\n", ""},
    {"        DC 4294967296\n", "p.s:1:12: warning: '4294967296' does not fit in 32 bits: read as 0xffffffff [-Wnumber]\n"},
    {"        DC 4294967295\n        DC -1\n", ""},
    {"a:      NOP\na:      NOP\n",
     "p.s:2:1: warning: 'a' defined again; the newest definition wins [-Wredefined]\np.s:1:1: note: 'a' first defined here\n"},
    {"a:\n        EQU 5\n",
     "p.s:2:9: warning: EQU gives 'a' a new value (defined on line 1) [-Wredefined]\np.s:1:1: note: 'a' defined here\n"},
    {"a:      EQU 5\nb:      NOP\n", ""},
    {"        ADD $t0, $t1, $t2 $t3\n", "p.s:1:27: warning: text after the last operand is ignored: '$t3' [-Wtrailing]\n"},
    {"        LW $t0, 4($sp) x\n", "p.s:1:24: warning: text after the last operand is ignored: 'x' [-Wtrailing]\n"},
    {"        ADD $t0, $t1, $t2   ; a comment\n", ""},
    {"        DB \"abc\" x ; note\n        DB \"a\\\"b\"  \n        DB \"\"\n",
     "p.s:1:18: warning: text after the string is ignored: 'x' [-Wtrailing]\n"},
    {"        DC 12abc\n", "p.s:1:12: warning: '12abc' read as 12: the characters after it are ignored [-Wsuffix]\n"},
    {"        DC 08\n", "p.s:1:12: warning: '08' read as 0: the characters after it are ignored [-Wsuffix]\n"},
    {"        DC 4+x\n",
     "p.s:1:12: warning: '4+x' read as 4: the characters after it are ignored (expressions are not part of the language) "
     "[-Wsuffix]\n"},
    {"        ADD $3x, $t1, $t2\n",
     "p.s:1:13: warning: '$3x' read as a register: the characters after it are ignored [-Wsuffix]\n"},
    {"        LW $t0, 0x10($sp)\n        DC 0x1F\n", ""},
    {"        LW $t0, 4($t0\n        LW $t0, 4($t0)\n", "p.s:1:19: warning: ')' missing after the base register '$t0' [-Wparen]\n"},
    {"        DS -1\n        DS 0\n", "p.s:1:12: warning: DS with the negative count -1 reserves nothing [-Wcount]\n"},
    {":\n        ADDI $t0, $t0,\n",
     "p.s:2:23: warning: 'ADDI' needs a value as operand 3: it takes the value of the empty label on line 1 [-Wmissing]\n"},
    {"        ORG 16\n        NOP\n",
     "p.s:1:13: warning: ORG before the first byte places nothing: what follows starts at address 0 [-Worg]\n"},
    // No warning where an error explains the line: the branch would be cut, but its target is unknown.
    {"        NOP\n        ORG 0x10000\n        BEQ $t0, $t1, nowhere\n", "p.s:3:23: error: unknown symbol 'nowhere'\n"},
    {"        NOP\n        ORG 16\n        ORG 0\n",
     "p.s:3:13: error: ORG to 0x00000000 goes back from 0x00000010: ORG cannot go backwards\n"},
};

// The whole of standard error is compared, so a warning too many fails a case just as a missing
// one does. --no-caret leaves the messages alone, without the source lines under them.
TEST(ListWarnings, EachKindFiresWhereItShouldAndNowhereElse)
{
    for (const WarningCase& c : warning_cases) {
        scratch_dir dir;
        dir.write("p.s", c.source);
        run_result r = run_program(List, "velm-list", {"--no-caret", "-o", "p.lst", "p.s"}, dir.path);
        EXPECT_EQ(r.err, c.diagnostics) << c.source;
        // Warnings alone leave the status at 0. The expected status is read from the expected
        // text: 1 for the cases whose diagnostics hold "error:", which stand at the end of the
        // table.
        EXPECT_EQ(r.exit_status, strstr(c.diagnostics, "error:") ? 1 : 0) << c.source;
    }
}

// One error for each wrong line, naming the token and what was expected, where velm-ass may say
// the same thing several times or in words that point elsewhere.
const WarningCase error_cases[] = {
    {"        ADD $t10, $t1, $t2\n", "p.s:1:13: error: '$t10' is not a register; did you mean '$t1'?\n"},
    {"        ADD $t0, $16, $foo\n",
     "p.s:1:18: error: '$16' is not a register: the numbered ones go from $0 to $15 (registers 16 to 31 have names only, "
     "such as $s0)\n"},
    {"        ADD $t0, $t1, $xyzzy\n",
     "p.s:1:23: error: '$xyzzy' is not a register: write $0 to $15, or a name such as $t0 or $sp\n"},
    {"        ADD $t0, $t1\n", "p.s:1:21: error: 'ADD' needs a register as operand 3\n"},
    {"        ADDD $t0, $t1, $t2\n        nopp\n",
     "p.s:1:9: error: unknown instruction 'ADDD'; did you mean 'ADD'?\np.s:2:9: error: unknown instruction 'nopp'; did you "
     "mean 'nop'?\n"},
    // Of names as near, one that begins the word or that it begins, then one that it abbreviates.
    {"        adi $t0, $t0, 1\n        lww $t0, 0($t0)\n        sysc 10\n",
     "p.s:1:9: error: unknown instruction 'adi'; did you mean 'addi'?\np.s:2:9: error: unknown instruction 'lww'; did you "
     "mean 'lw'?\np.s:3:9: error: unknown instruction 'sysc'; did you mean 'syscall'?\n"},
    {"        FROB\n", "p.s:1:9: error: unknown instruction 'FROB'\n"},
    {"        ADD, $t0, $t1, $t2\n", "p.s:1:12: error: 'ADD' must be followed by white space, not ','\n"},
    {"        ADD.X $t0\n", "p.s:1:12: error: 'ADD' must be followed by white space, not '.'\n"},
    {"loop : NOP\n", "p.s:1:1: error: 'loop' is not an instruction: a label's colon follows its name without white space\n"},
    {"a: b: NOP\n", "p.s:1:4: error: 'b:' is not an instruction: a line holds one label at most\n"},
    {"loop:   NOP\n        J lop\n", "p.s:2:11: error: unknown symbol 'lop'; did you mean 'loop'?\n"},
    {"        J\n", "p.s:1:10: error: 'J' needs a target\n"},
    {"        NOP\n        ORG\n", "p.s:2:12: error: 'ORG' needs an address\n"},
    {"        ORG\n", "p.s:1:12: error: 'ORG' needs an address\n"},
    {"        SW $t0, ($sp)\n", "p.s:1:17: error: an offset is needed before '(' (0 for none)\n"},
    {"        LW $t0, 4\n", "p.s:1:18: error: 'LW' needs a base register in parentheses after the offset, as in 4($sp)\n"},
    {"        NOP foo\n", "p.s:1:13: error: unexpected operand 'foo': 'NOP' takes none\n"},
    {"        JR $ra, $t0\n", "p.s:1:17: error: unexpected operand '$t0': 'JR' takes 1\n"},
    {"vec:    DC 1\n        LI $t0, vec+4\n",
     "p.s:2:17: error: 'vec+4' is not a symbol: expressions are not part of the language (define the value with EQU)\n"},
    {"        DS n\nn:      EQU 4\n",
     "p.s:1:12: error: 'n' is defined only further down (line 2): DS needs its value where it stands\n"
     "p.s:2:1: note: 'n' is defined here\n"},
    {"        DB abc\n", "p.s:1:12: error: 'DB' needs a string in double quotes\n"},
    {"        DB \"a;b\"\n", "p.s:1:12: error: the string holds ';', which starts a comment: write it with another character\n"},
    {"        DB \"abc\n", "p.s:1:12: error: the string is not closed: its closing quote is missing\n"},
    {"        DB \"a#b\"\n", "p.s:1:12: error: the string holds '#', which starts a comment: write it with another character\n"},
    {"        DB \"abc\\\n", "p.s:1:12: error: the string ends in a backslash\n"},
    {"        DB \"a\\;b\"\n", "p.s:1:12: error: the string holds ';', which starts a comment: write it with another character\n"},
    {"        DB ; \"abc\"\n", "p.s:1:12: error: 'DB' needs a string in double quotes\n"},
    {"        ORG 6\n", "p.s:1:13: error: ORG to 0x00000006, which is not a multiple of 4\n"},
    {"        NOP\n        EQU 5\n", "p.s:2:9: error: EQU needs a label: no symbol stands at address 0x00000004\n"},
    {"        LI $t0, big\nbig:    EQU 0x12345\n",
     "p.s:1:9: error: 'big' has another value in pass 2 than in pass 1, which changes the size of this line: define it "
     "above the line, once\n"},
    // A carriage return: said as one, and the DOS line ends noted once.
    {"        NOP\r\n        JR $ra\r\n        DC 5\r\n",
     "p.s:1:9: error: carriage return after 'NOP'\n"
     "p.s:1:9: note: the file has DOS line ends: the assembler reads each carriage return as part of the line; convert "
     "the file to plain newlines\n"
     "p.s:2:12: error: carriage return after the register '$ra'\n"},
    {"        FR\rOB\n", "p.s:1:9: error: unknown instruction 'FR\\rOB'\n"},
};

// Each case is compared whole, notes included, so a second error that follows from the first one
// on the same line would fail it. Unlike in the warnings test the status is 1 throughout, because
// each case holds at least one error.
TEST(ListDiagnostics, OneErrorForEachWrongLineNamingTheToken)
{
    for (const WarningCase& c : error_cases) {
        scratch_dir dir;
        dir.write("p.s", c.source);
        run_result r = run_program(List, "velm-list", {"--no-caret", "-o", "p.lst", "p.s"}, dir.path);
        EXPECT_EQ(r.err, c.diagnostics) << c.source;
        EXPECT_EQ(r.exit_status, 1) << c.source;
    }
}

// Columns count characters of the source, a tab as one: in the first line the tab is column 1, ADD
// takes 2 to 4, the second tab 5, and $t10 starts at 6.
TEST(ListDiagnostics, TheSourceLineAndACaretUnderTheToken)
{
    scratch_dir dir;
    // A tab stays a tab in the caret line, so that the caret lines up; a control character is
    // shown escaped, and the caret line makes room for it.
    dir.write("p.s", "\tADD\t$t10, $t1, $t2\n  DC 1\x01x\n");
    run_result r = run_program(List, "velm-list", {"-o", "p.lst", "p.s"}, dir.path);
    // The mark is as wide as the token is shown, not as it is stored. '$t10' gets four characters;
    // the three bytes '1', 0x01 and 'x' are shown as 1\x01x and get six. The first caret line
    // repeats both tabs and puts blanks for ADD, so it lines up at any tab width.
    EXPECT_EQ(r.err,
              "p.s:1:6: error: '$t10' is not a register; did you mean '$t1'?\n"
              "\tADD\t$t10, $t1, $t2\n"
              "\t   \t^~~~\n"
              "p.s:2:6: warning: '1\\x01x' read as 1: the characters after it are ignored [-Wsuffix]\n"
              "  DC 1\\x01x\n"
              "     ^~~~~~\n");
    // The same source without carets: the messages, their order and their columns stay, and just
    // the source lines and the marks go.
    run_result plain = run_program(List, "velm-list", {"--no-caret", "-o", "p.lst", "p.s"}, dir.path);
    EXPECT_EQ(plain.err,
              "p.s:1:6: error: '$t10' is not a register; did you mean '$t1'?\n"
              "p.s:2:6: warning: '1\\x01x' read as 1: the characters after it are ignored [-Wsuffix]\n");
}

TEST(ListDiagnostics, LinesAreTheFilesAfterALongLine)
{
    scratch_dir dir;
    // In the third line JX follows 600 blanks, so it lies in the second piece, 90 characters in.
    // The expected column is 601, counted from the start of the file's line and not from the start
    // of the piece.
    dir.write("p.s", std::string(1200, ' ') + "NOP\n        FROB\n" + std::string(600, ' ') + "JX\n");
    run_result r = run_program(List, "velm-list", {"--no-caret", "-o", "p.lst", "p.s"}, dir.path);
    EXPECT_EQ(r.err,
              "p.s:1:1: warning: line longer than 511 characters: read in pieces, each a line of its own [-Wlong-line]\n"
              "p.s:2:9: error: unknown instruction 'FROB'\n"
              "p.s:3:1: warning: line longer than 511 characters: read in pieces, each a line of its own [-Wlong-line]\n"
              "p.s:3:601: error: unknown instruction 'JX'; did you mean 'J'?\n");
}

// The 1,203 characters of the first line are read as 511, 511 and 181, and still there is a single
// warning for the line.
TEST(ListWarnings, LongLinesAreNamedOnce)
{
    scratch_dir dir;
    dir.write("p.s", std::string(1200, ' ') + "NOP\n        NOP\n");
    run_result r = run_program(List, "velm-list", {"--no-caret", "-o", "p.lst", "p.s"}, dir.path);
    EXPECT_EQ(r.err, "p.s:1:1: warning: line longer than 511 characters: read in pieces, each a line of its own [-Wlong-line]\n");
}

// The source draws exactly two warnings of different kinds, so each set of options can be seen to
// act on one, on both or on neither.
TEST(ListWarnings, WerrorAndWnoChangeWhatTheyCount)
{
    scratch_dir dir;
    dir.write("p.s", "        DC 12abc\n        J 0x10000000\n");
    // The first %s takes the severity and the second the prefix inside the brackets: a warning
    // made an error ends in [-Werror=suffix], a plain one in [-Wsuffix].
    const char* const suffix = "p.s:1:12: %s: '12abc' read as 12: the characters after it are ignored [-W%ssuffix]\n";
    const char* const jump = "p.s:2:11: %s: jump target 0x10000000 does not fit the 26-bit field: it jumps to 0x00000000 [-W%sjump]\n";
    auto said = [&](bool suffix_error, bool jump_error, bool suffix_shown = true, bool jump_shown = true) {
        char a[300], b[300];
        snprintf(a, sizeof a, suffix, suffix_error ? "error" : "warning", suffix_error ? "error=" : "");
        snprintf(b, sizeof b, jump, jump_error ? "error" : "warning", jump_error ? "error=" : "");
        return std::string(suffix_shown ? a : "") + (jump_shown ? b : "");
    };
    // The rules these rows fix: a choice for one kind beats the general one in either order, so
    // -Wno-error=suffix before -Werror still leaves suffix a warning. A later -Wno-error takes
    // back -Werror. A kind switched off stays silent under -Werror and does not touch the status.
    // -Werror=jump after -Wno-jump switches the kind on again, as an error.
    const struct {
        std::vector<std::string> options;
        std::string              err;
        int                      status;
    } cases[] = {
        {{}, said(false, false), 0},
        {{"-Werror"}, said(true, true), 1},
        {{"-Werror=jump"}, said(false, true), 1},
        {{"-Werror", "-Wno-error=jump"}, said(true, false), 1},
        {{"-Wno-error=suffix", "-Werror", "-Wno-error=jump"}, said(false, false), 0},
        {{"-Werror", "-Wno-error"}, said(false, false), 0},
        {{"-Werror", "-Wno-suffix", "-Wno-jump"}, "", 0},
        {{"-Wno-jump", "-Werror=jump"}, said(false, true), 1},
        {{"-Wno-suffix", "-Wsuffix"}, said(false, false), 0},
    };
    // The options go before the fixed arguments, in the order of the row, because the order among
    // them is part of what is tested.
    for (const auto& c : cases) {
        std::vector<std::string> args = c.options;
        for (const char* a : {"--no-caret", "-o", "p.lst", "p.s"})
            args.push_back(a);
        run_result r = run_program(List, "velm-list", args, dir.path);
        // A failure is labelled with the last option of its row. The row without options needs a
        // text of its own, since back() on an empty vector is undefined.
        const std::string shown = c.options.empty() ? "(none)" : c.options.back();
        EXPECT_EQ(r.err, c.err) << shown;
        EXPECT_EQ(r.exit_status, c.status) << shown;
    }
}

// Checks the form of the lines rather than their words, over a source that mixes errors, warnings
// and a note, so that a new kind of message cannot drift from what editors parse.
TEST(ListDiagnostics, EveryLineReadsAsEditorsExpectIt)
{
    scratch_dir dir;
    dir.write("p.s", "start:  ADD $t0, $t1\n        FROB\na:      NOP\na:      J nowhere\n        DC 12abc\n");
    run_result r = run_program(List, "velm-list", {"--no-caret", "-o", "p.lst", "p.s"}, dir.path);
    EXPECT_EQ(r.exit_status, 1);
    // FILE:LINE:COLUMN: error|warning|note: TEXT, with [-WKIND] after a warning.
    size_t lines = 0;
    // Cuts standard error at its newlines. The count rises in the loop header, so it covers each
    // line taken, and it is compared at the end.
    for (size_t at = 0; at < r.err.size(); ++lines) {
        const size_t end = r.err.find('\n', at);
        const std::string line = r.err.substr(at, end - at);
        at = end + 1;
        size_t p = line.find(':');
        ASSERT_EQ(line.substr(0, p), "p.s") << line;
        // The two fields are the line and the column. Each must be there, be longer than nothing
        // and hold digits alone. p moves from colon to colon, and after the loop stands on the one
        // that follows the column.
        for (int field = 0; field < 2; ++field) {
            const size_t q = line.find(':', p + 1);
            ASSERT_NE(q, std::string::npos) << line;
            EXPECT_GT(q, p + 1) << line;
            EXPECT_EQ(line.substr(p + 1, q - p - 1).find_first_not_of("0123456789"), std::string::npos) << line;
            p = q;
        }
        // The rest still begins with the colon after the column, which is why the expected
        // beginnings start with ": ".
        const std::string rest = line.substr(p);
        EXPECT_TRUE(rest.starts_with(": error: ") || rest.starts_with(": note: ") ||
                    (rest.starts_with(": warning: ") && rest.ends_with("]")))
            << line;
    }
    // Six lines: the missing operand of ADD, FROB, the second 'a' with its note, the unknown
    // 'nowhere', and the suffix of 12abc. Without this count an empty or shortened output would
    // pass the checks in the loop.
    EXPECT_EQ(lines, 6u) << r.err;
}

// A failed pass 1 still lists every line with its address and the words its text alone decides;
// pass 2's errors come too, in line order, and the image stays velm-ass's: empty.
TEST(ListDiagnostics, AFailedFirstPassStillListsEveryLine)
{
    // The source has an error of each pass: FROB is found in pass 1, the undefined 'nowhere' in
    // pass 2. In the expected text 'nowhere' still comes first, because it stands on the earlier
    // line.
    scratch_dir dir;
    dir.write("p.s", "start:  LI $t0, 5\n        J nowhere\n        FROB\n        DC 7\n        J start\n");
    run_result r = run_program(List, "velm-list", {"--no-caret", "--no-symbols", "--image", "p.img", "-o", "p.lst", "p.s"}, dir.path);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "p.s:2:11: error: unknown symbol 'nowhere'\np.s:3:9: error: unknown instruction 'FROB'\n");
    EXPECT_EQ(dir.read("p.lst"),
              "     1 00000000 24080005           start:  LI $t0, 5\n"
              "     2 00000004                            J nowhere\n"
              "     3 00000008                            FROB\n"
              "     4 00000008 00000007                   DC 7\n"
              "     5 0000000c                            J start\n");
    // The image must be there and be empty: the two checks together tell an image without bytes
    // from one that was not made.
    EXPECT_TRUE(dir.exists("p.img"));
    EXPECT_EQ(dir.read("p.img"), "");
}

// The colours are terminal escapes: 1 is bold for the place, 1;31 bold red for "error:", 1;32 bold
// green for the mark, and 0 ends each of them. The message text and the source line stay
// uncoloured.
TEST(ListDiagnostics, ColourOnlyWhereAsked)
{
    scratch_dir dir;
    dir.write("p.s", "        FROB\n");
    run_result always = run_program(List, "velm-list", {"--color=always", "-o", "p.lst", "p.s"}, dir.path);
    EXPECT_EQ(always.err,
              "\033[1mp.s:1:9:\033[0m \033[1;31merror:\033[0m unknown instruction 'FROB'\n"
              "        FROB\n"
              "        \033[1;32m^~~~\033[0m\n");
    // Here standard error is captured and not a terminal, so auto must give the same plain text as
    // never. The search for FROB makes sure that the missing colour is not just a missing message.
    for (const char* choice : {"--color=never", "--color=auto"}) {
        run_result r = run_program(List, "velm-list", {choice, "-o", "p.lst", "p.s"}, dir.path);
        EXPECT_EQ(r.err.find('\033'), std::string::npos) << choice;
        EXPECT_NE(r.err.find("FROB"), std::string::npos) << choice;
    }
    // An unknown choice is a mistake in the command line, which has status 2, apart from the 1 of
    // a source with errors.
    EXPECT_EQ(run_program(List, "velm-list", {"--color=sometimes", "p.s"}, dir.path).exit_status, 2);
}

// auto: on a terminal, unless NO_COLOR is set.
std::string stderr_on_a_terminal(const std::string& dir, bool no_color)
{
    // Makes a pseudo-terminal, since the capture of run_program would never count as one. O_NOCTTY
    // keeps it from becoming the controlling terminal of the test process. grantpt and unlockpt
    // have to come before the other side can be opened. The text returned when any of this fails
    // is a mark that the caller looks for to skip the test.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        return "no terminal";
    // ptsname returns a buffer that a later call may overwrite, so the name is copied, and it is
    // copied before the fork so that the child has it ready.
    const std::string slave_name = ptsname(master);
    pid_t pid = fork();
    if (pid == 0) {
        // In the child: only this process opens the terminal's side. That matters for the parent's
        // read loop, which ends when the last holder of that side has gone.
        int slave = open(slave_name.c_str(), O_RDWR);
        if (slave < 0 || chdir(dir.c_str()) != 0)
            _exit(127);
        // Only standard error moves to the terminal. The listing goes to p.lst, so what the parent
        // reads is diagnostics and nothing else.
        dup2(slave, 2);
        // The variable is set or removed in either case, so a NO_COLOR in the environment of
        // whoever runs the tests cannot decide the outcome. TERM gets a fixed value below for the
        // same reason.
        if (no_color)
            setenv("NO_COLOR", "1", 1);
        else
            unsetenv("NO_COLOR");
        setenv("TERM", "xterm", 1);
        // The list of arguments ends in a null pointer, cast because execl is variadic and a bare
        // nullptr would not be passed as the char* it reads.
        execl(List.c_str(), "velm-list", "-o", "p.lst", "p.s", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves without running the exit handlers or
        // flushing the stdio buffers that the child copied from the test process, which would
        // print them a second time.
        _exit(127);
    }
    std::string said;
    char buffer[4096];
    // Reads until the child's side is closed, which shows as 0 or, on Linux, as an error; both end
    // the loop. The read comes before waitpid: a child that fills the terminal's buffer would
    // block, and a parent already waiting for it would never empty it.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    waitpid(pid, nullptr, 0);
    close(master);
    return said;
}

// The same source is run twice, with NO_COLOR as the only difference. The checks search for parts
// instead of comparing the whole, because a terminal by default turns each newline into a carriage
// return and a newline.
TEST(ListDiagnostics, AutoColourOnATerminalUnlessNoColor)
{
    scratch_dir dir;
    dir.write("p.s", "        FROB\n");
    const std::string coloured = stderr_on_a_terminal(dir.path, false);
    // Some build environments offer no pseudo-terminals; there the test is skipped and does not
    // fail.
    if (coloured == "no terminal")
        GTEST_SKIP() << "no pseudo-terminal here";
    EXPECT_NE(coloured.find("\033[1;31merror:"), std::string::npos) << coloured;
    const std::string plain = stderr_on_a_terminal(dir.path, true);
    EXPECT_EQ(plain.find('\033'), std::string::npos) << plain;
    EXPECT_NE(plain.find("error: unknown instruction 'FROB'"), std::string::npos) << plain;
}

// Columns run from start up to but not including end: '$t10' takes 13 to 16, hence 13 and 17.
// Notes are nested in the message they belong to, and a message without any has an empty array, so
// each object has the same members.
TEST(ListDiagnostics, JsonHasOneObjectForEachMessage)
{
    scratch_dir dir;
    // The third operand holds a backslash and then the byte 0x01, five bytes with its quotes,
    // hence columns 12 to 17. The message shows that byte as \x01, and JSON then doubles each
    // backslash: the source's own and that of the escape make the four in the expected text.
    dir.write("p.s", "a:      NOP\na:      ADD $t10, $t1, $t2\n        DC \"x\\\x01\"\n");
    run_result r = run_program(List, "velm-list", {"--diagnostics-format=json", "-o", "p.lst", "p.s"}, dir.path);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err,
              "[\n"
              "  {\"file\": \"p.s\", \"line\": 2, \"column\": {\"start\": 1, \"end\": 2}, \"severity\": \"warning\", \"kind\": "
              "\"redefined\", \"text\": \"'a' defined again; the newest definition wins\", \"notes\": [{\"file\": \"p.s\", "
              "\"line\": 1, \"column\": {\"start\": 1, \"end\": 2}, \"text\": \"'a' first defined here\"}]},\n"
              "  {\"file\": \"p.s\", \"line\": 2, \"column\": {\"start\": 13, \"end\": 17}, \"severity\": \"error\", "
              "\"kind\": \"bad-register\", \"text\": \"'$t10' is not a register; did you mean '$t1'?\", \"notes\": []},\n"
              "  {\"file\": \"p.s\", \"line\": 3, \"column\": {\"start\": 12, \"end\": 17}, \"severity\": \"error\", "
              "\"kind\": \"unknown-symbol\", \"text\": \"unknown symbol '\\\"x\\\\\\\\x01\\\"'\", \"notes\": []}\n"
              "]\n");
    dir.write("q.s", "        NOP\n");
    // A source with nothing to report still gives a JSON document, the empty array, so a reader
    // can parse the output without a special case.
    EXPECT_EQ(run_program(List, "velm-list", {"--diagnostics-format=json", "-o", "q.lst", "q.s"}, dir.path).err, "[]\n");
}

// The records of the assembler's messages: what the place of detection knew (the kind, the
// operand, the reason, the subject), and velm-ass's words for the record, made from the table.
struct RecordCase {
    const char*    source;
    message_kind   kind;
    // Operands count from 1, and 0 marks a message tied to no operand number. The base register of
    // LW counts as operand 3, after the register and the offset.
    int            operand;
    message_reason reason;
    // The piece of source the message is about, exactly as it was read: with the comma in "ADD,",
    // with a carriage return where there is one. It is empty where nothing stands, as for the
    // third register that ADD lacks, and for messages on the line as a whole.
    const char*    subject;
    const char*    said;            // put_message, as velm-ass prints it
};

// The reasons part what velm-ass says in one phrase: six rows share "Unknown assembly
// instruction!" and differ in why the word was not taken as one. Every message kind needs at least
// one row, since the test counts the kinds it has met, so a new kind needs a new row here.
const RecordCase record_cases[] = {
    {"        FROB\n", E_UNKNOWN_INSTRUCTION, 0, REASON_NONE, "FROB", "Line 1: Unknown assembly instruction!\n"},
    {"        ADD, $t0, $t1, $t2\n", E_UNKNOWN_INSTRUCTION, 0, REASON_NOT_SEPARATED, "ADD,", "Line 1: Unknown assembly instruction!\n"},
    {"        ADD.X $t0\n", E_UNKNOWN_INSTRUCTION, 0, REASON_NOT_SEPARATED, "ADD.", "Line 1: Unknown assembly instruction!\n"},
    {"        NOP\r\n", E_UNKNOWN_INSTRUCTION, 0, REASON_CARRIAGE_RETURN, "NOP\r", "Line 1: Unknown assembly instruction!\n"},
    {"loop : NOP\n", E_UNKNOWN_INSTRUCTION, 0, REASON_COLON_AFTER_BLANK, "loop", "Line 1: Unknown assembly instruction!\n"},
    {"a: b: NOP\n", E_UNKNOWN_INSTRUCTION, 0, REASON_SECOND_LABEL, "b:", "Line 1: Unknown assembly instruction!\n"},
    {"        NOP x\n", E_UNEXPECTED_OPERAND, 0, REASON_NONE, "x", "Line 1: unexpected operand!\n"},
    {"        NOP \r\n", E_UNEXPECTED_OPERAND, 0, REASON_CARRIAGE_RETURN, "\r", "Line 1: unexpected operand!\n"},
    {"        ADD $t0, $t1, $x\n", E_BAD_REGISTER, 3, REASON_NONE, "$x", "Line 1: operand #3 unsuitable !\n"},
    {"        ADD $t0, $t1\n", E_BAD_REGISTER, 3, REASON_MISSING, "", "Line 1: operand #3 unsuitable !\n"},
    {"        LW $t0, 4\n", E_PAREN_EXPECTED, 3, REASON_MISSING, "", "Line 1: '(' expected !\n"},
    {"        J nowhere\n", E_UNKNOWN_SYMBOL, 1, REASON_NONE, "nowhere", "Unknown symbol: 'nowhere' Line 1: operand #1 unsuitable!\n"},
    {"        SW $t0, ($sp)\n", E_UNKNOWN_SYMBOL, 2, REASON_OFFSET_MISSING, "", "Unknown symbol: '' Line 1: operand #2 unsuitable!\n"},
    {"        DB abc\n", E_BAD_STRING, 1, REASON_NO_QUOTE, "abc", "Line 1: Bad string !\n"},
    {"        DB \"abc\n", E_BAD_STRING, 1, REASON_NOT_CLOSED, "\"abc", "Line 1: Bad string !\n"},
    {"        DB \"a;b\"\n", E_BAD_STRING, 1, REASON_CUT_BY_COMMENT, "\"a", "Line 1: Bad string !\n"},
    {"        DB \"a#b\"\n", E_BAD_STRING, 1, REASON_CUT_BY_COMMENT, "\"a", "Line 1: Bad string !\n"},
    {"        DB \"a\\\n", E_BAD_STRING, 1, REASON_ENDS_IN_BACKSLASH, "\"a\\", "Line 1: Bad string !\n"},
    {"        DB \"a\\\r\n", E_BAD_STRING, 1, REASON_ENDS_IN_BACKSLASH, "\"a\\\r", "Line 1: Bad string !\n"},
    {"        ORG 6\n", E_ORIGIN_ALIGNMENT, 1, REASON_NONE, "6", "Line 1: Origin must be aligned !\n"},
    {"        NOP\n        ORG 0\n", E_ORIGIN_BACKWARDS, 1, REASON_NONE, "0", "Line 2: Cant go backwards with ORG !\n"},
    {"        NOP\n        EQU 5\n", E_EQU_WITHOUT_LABEL, 0, REASON_NONE, "", "Line 2: EQU must be preceeded by a label !\n"},
    {"        DS n\nn:      EQU 4\n", E_DEFINED_AFTER_USE, 1, REASON_NONE, "n", "Line 1: Symbol 'n' must be defined before use !\n"},
    {"        LI $t0, big\nbig:    EQU 0x12345\n", E_SIZE_CHANGED, 0, REASON_NONE, "",
     "Line 1: Forward reference changes the size of this line !\n"},
    {"        DS 0x20000000\n", E_LOCATION_OVERFLOW, 0, REASON_NONE, "", "Line 1: Location counter overflow !\n"},
};

// Runs the assembler in the test process with a report function of its own. Each message is heard
// as a record, and its two wordings are made from that record inside the callback.
TEST(ListRecords, EachMessageSaysWhatItsPlaceOfDetectionKnew)
{
    // The kinds met over all rows, compared after the loop with the number of kinds there are.
    std::set<int> kinds;
    for (const RecordCase& c : record_cases) {
        // What the callback gathers from one run. The lambda captures nothing and gets this struct
        // through the context pointer, so it has to cast it back.
        struct heard {
            std::vector<message> messages;
            std::vector<std::string> subjects, said, words;
        } h;
        Source in;
        memory_source(&in, c.source);
        Sink image;
        assemble_program(&in, &image, {.context = &h, .report = [](void* context, const message& m) {
            auto* into = static_cast<heard*>(context);
            into->messages.push_back(m);
            // The subject is copied into a string at once, so that the checks after the run do not
            // depend on how long the text behind the record lives.
            into->subjects.emplace_back(m.subject);
            Sink to;
            put_message(&to, m);
            into->said.emplace_back(to.kept());
            into->words.push_back(message_words(m));
        }});
        // An assertion and not an expectation, because front() on an empty vector would be
        // undefined.
        ASSERT_FALSE(h.messages.empty()) << c.source;
        // Only the first message of a run is held against the row; a source may go on to cause
        // others.
        const message& m = h.messages.front();
        EXPECT_EQ(m.kind, c.kind) << c.source;
        EXPECT_EQ(m.operand, c.operand) << c.source;
        EXPECT_EQ(m.reason, c.reason) << c.source;
        EXPECT_EQ(h.subjects.front(), c.subject) << c.source;
        EXPECT_EQ(h.said.front(), c.said) << c.source;
        std::string words = c.said;
        const size_t line = words.find("Line ");
        words.erase(line, words.find(": ", line) + 2 - line);
        while (words.back() == '\n' || words.back() == ' ')
            words.pop_back();
        EXPECT_EQ(h.words.front(), words) << c.source;
        kinds.insert(m.kind);
    }
    EXPECT_EQ(kinds.size(), size_t{NUM_MESSAGE_KINDS}) << "a kind without a case";
    // The table's names are the diagnostics' kinds: one each, none empty.
    std::set<std::string> names;
    // The set drops repeated names, so a size equal to the number of kinds shows that no two kinds
    // share one.
    for (const message_kind_row& k : MessageKinds) {
        EXPECT_TRUE(*k.name && *k.meaning) << k.name;
        names.insert(k.name);
    }
    EXPECT_EQ(names.size(), size_t{NUM_MESSAGE_KINDS});
}

// Whether text is well-formed UTF-8: no stray continuation byte, no overlong form, no surrogate,
// nothing past U+10FFFF, no sequence cut short.
bool is_utf8(const std::string& text)
{
    // Goes from one lead byte to the next; i moves by the length of a sequence only after all of
    // it has been checked.
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The length that the lead byte announces, or 0 for a byte that cannot lead. 0xc0 and 0xc1
        // are left out because they could only begin overlong forms of ASCII, and the bytes above
        // 0xf4 because they would lead past U+10FFFF.
        size_t n = c < 0x80 ? 1 : c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
        // A sequence that runs over the end of the text fails here, before its bytes are read.
        if (n == 0 || i + n > text.size())
            return false;
        // Keeps the value bits of the lead byte: 0x7f >> n is 0x1f for two bytes, 0x0f for three
        // and 0x07 for four. Each further byte then adds six bits.
        uint32_t v = n == 1 ? c : c & (0x7f >> n);
        for (size_t k = 1; k < n; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if ((b & 0xc0) != 0x80)
                return false;
            v = v << 6 | (b & 0x3f);
        }
        // Overlong forms of two bytes are already ruled out by the lead byte, so only three and
        // four need a lower limit. ED A0 80 gives 0xd800, a surrogate; F4 90 80 80 gives 0x110000,
        // just past the last code point. Both pass the checks on single bytes and are stopped only
        // here.
        if ((n == 3 && (v < 0x800 || (v >= 0xd800 && v <= 0xdfff))) || (n == 4 && (v < 0x10000 || v > 0x10ffff)))
            return false;
        i += n;
    }
    return true;
}

// The test below rests on this helper, so the helper is tested first. The bad texts are, in order:
// no lead byte at all, a sequence cut short, an overlong form, a surrogate, a value past the end
// and a stray continuation byte. They are shown in hex, as they are no text to print.
TEST(ListDiagnostics, IsUtf8ChecksWhatItShould)
{
    EXPECT_TRUE(is_utf8("caf\xc3\xa9 \xf0\x9f\x98\x80"));
    for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\x80"})
        EXPECT_FALSE(is_utf8(bad)) << to_hex(bad);
}

// Names and text in any encoding: well-formed UTF-8 kept, every other byte U+FFFD, in JSON as in
// SARIF (whose uri escapes every byte outside the unreserved set, a tab as %09).
TEST(ListDiagnostics, JsonAndSarifAreUtf8WhateverTheBytes)
{
    scratch_dir dir;
    // The name joins the three cases: a well-formed two-byte character, a byte that is never
    // UTF-8, and a control character.
    const std::string name = "caf\xc3\xa9\xff\t.s";
    dir.write(name, "\xe9t\xc3\xa9:   NOP\n\xe9t\xc3\xa9:   NOP\n        J \xff\xc3\n");
    run_result json = run_program(List, "velm-list", {"--diagnostics-format=json", "-o", "p.lst", name}, dir.path);
    EXPECT_EQ(json.exit_status, 1);
    EXPECT_TRUE(is_utf8(json.err)) << json.err;
    EXPECT_EQ(json.err,
              "[\n"
              "  {\"file\": \"caf\xc3\xa9\xef\xbf\xbd\\u0009.s\", \"line\": 2, \"column\": {\"start\": 1, \"end\": 5}, "
              "\"severity\": \"warning\", \"kind\": \"redefined\", \"text\": \"'\xef\xbf\xbdt\xc3\xa9' defined again; the "
              "newest definition wins\", \"notes\": [{\"file\": \"caf\xc3\xa9\xef\xbf\xbd\\u0009.s\", \"line\": 1, "
              "\"column\": {\"start\": 1, \"end\": 5}, \"text\": \"'\xef\xbf\xbdt\xc3\xa9' first defined here\"}]},\n"
              "  {\"file\": \"caf\xc3\xa9\xef\xbf\xbd\\u0009.s\", \"line\": 3, \"column\": {\"start\": 11, \"end\": 13}, "
              "\"severity\": \"error\", \"kind\": \"unknown-symbol\", \"text\": \"unknown symbol '\xef\xbf\xbd\xef\xbf\xbd'\", "
              "\"notes\": []}\n"
              "]\n");
    run_result sarif = run_program(List, "velm-list", {"--diagnostics-format=sarif", "-o", "p.lst", name}, dir.path);
    EXPECT_TRUE(is_utf8(sarif.err)) << sarif.err;
    // The uri escapes the bytes of the name as they are, so FF stays readable as %FF, where the
    // texts, as the next check shows, hold U+FFFD in its place.
    EXPECT_NE(sarif.err.find("\"uri\": \"caf%C3%A9%FF%09.s\""), std::string::npos) << sarif.err;
    EXPECT_NE(sarif.err.find("\"text\": \"unknown symbol '\xef\xbf\xbd\xef\xbf\xbd'\""), std::string::npos) << sarif.err;
}

// A label defined three times: each later definition is a warning whose note points at the first.
TEST(ListDiagnostics, EveryRedefinitionNotesTheFirstDefinition)
{
    // The three definitions stand in different columns, so a note that pointed at the previous
    // definition (3:3) instead of the first (2:1) would show.
    scratch_dir dir;
    dir.write("p.s", "        NOP\nx:      NOP\n  x:    NOP\n    x:  NOP\n");
    run_result r = run_program(List, "velm-list", {"--no-caret", "-o", "p.lst", "p.s"}, dir.path);
    EXPECT_EQ(r.err,
              "p.s:3:3: warning: 'x' defined again; the newest definition wins [-Wredefined]\n"
              "p.s:2:1: note: 'x' first defined here\n"
              "p.s:4:5: warning: 'x' defined again; the newest definition wins [-Wredefined]\n"
              "p.s:2:1: note: 'x' first defined here\n");
}

// JSON and SARIF stay one document when the run itself fails: the failure goes inside it, never
// as plain text after it; a failed write of the diagnostics is status 1.
TEST(ListDiagnostics, FailuresOfTheRunStayInsideTheDocument)
{
    scratch_dir dir;
    dir.write("p.s", "        NOP\n");
    dir.write("e.s", "        FROB\n");
    // Arguments for a run that must fail, with the text of the failure that has to appear inside
    // the document.
    struct failure_case {
        std::vector<std::string> args;
        const char* failure;
    };
    // /dev/full can be opened, but each write to it fails for lack of space, so it gives a failure
    // while writing; the missing folder gives one while creating, and the missing file one while
    // opening the source.
    const failure_case cases[] = {
        {{"--image", "/dev/full", "-o", "p.lst", "p.s"}, "Cannot write file '/dev/full'"},
        {{"-o", "/dev/full", "p.s"}, "cannot write '/dev/full' (the listing is incomplete)"},
        {{"--image", "no/such/dir/p.img", "-o", "p.lst", "p.s"}, "cannot create 'no/such/dir/p.img': No such file or directory"},
        {{"-o", "p.lst", "no-such.s"}, "cannot open 'no-such.s': No such file or directory"},
    };
    for (const failure_case& c : cases) {
        // The failure is filed under the name of the source even when that is the file that could
        // not be opened.
        const std::string source = c.args.back() == "no-such.s" ? "no-such.s" : "p.s";
        std::vector<std::string> json_args = {"--diagnostics-format=json"};
        json_args.insert(json_args.end(), c.args.begin(), c.args.end());
        run_result json = run_program(List, "velm-list", json_args, dir.path);
        EXPECT_EQ(json.exit_status, 1) << c.failure;
        // Equality over the whole text shows that nothing comes before or after the array. The
        // object has no line and no column, since the failure belongs to the run and not to a
        // place in the source.
        EXPECT_EQ(json.err, "[\n  {\"file\": \"" + source + "\", \"severity\": \"error\", \"kind\": \"failure\", \"text\": \"" +
                                std::string(c.failure) + "\"}\n]\n");
        std::vector<std::string> sarif_args = {"--diagnostics-format=sarif"};
        sarif_args.insert(sarif_args.end(), c.args.begin(), c.args.end());
        run_result sarif = run_program(List, "velm-list", sarif_args, dir.path);
        EXPECT_EQ(sarif.exit_status, 1) << c.failure;
        // In SARIF the failure is a notification of the invocation and no result. The text
        // searched for runs on to the closing brackets of the log, so it also shows that the
        // document was finished.
        EXPECT_NE(sarif.err.find("\"invocations\": [{\"executionSuccessful\": false, \"toolExecutionNotifications\": "
                                 "[{\"level\": \"error\", \"message\": {\"text\": \"" + std::string(c.failure) + "\"}}]}]\n  }]\n}\n"),
                  std::string::npos) << sarif.err;
        // Plain messages begin with the program's name; finding it here would mean that one was
        // printed beside the document.
        EXPECT_EQ(sarif.err.find("velm-list:"), std::string::npos) << sarif.err;
    }
    // The source's errors and a failure, in one array.
    run_result both = run_program(List, "velm-list", {"--diagnostics-format=json", "-o", "/dev/full", "e.s"}, dir.path);
    // The error found in the source comes first and keeps its place; the failure follows as the
    // last element of the same array.
    EXPECT_EQ(both.err,
              "[\n  {\"file\": \"e.s\", \"line\": 1, \"column\": {\"start\": 9, \"end\": 13}, \"severity\": \"error\", \"kind\": "
              "\"unknown-instruction\", \"text\": \"unknown instruction 'FROB'\", \"notes\": []},\n"
              "  {\"file\": \"e.s\", \"severity\": \"error\", \"kind\": \"failure\", \"text\": \"cannot write '/dev/full' (the "
              "listing is incomplete)\"}\n]\n");
    // A run that went through says so.
    run_result fine = run_program(List, "velm-list", {"--diagnostics-format=sarif", "-o", "p.lst", "p.s"}, dir.path);
    EXPECT_EQ(fine.exit_status, 0);
    EXPECT_NE(fine.err.find("\"invocations\": [{\"executionSuccessful\": true}]"), std::string::npos) << fine.err;
    // Diagnostics that cannot be written (a warning alone, which is status 0 when it is): status 1, in every form.
    dir.write("w.s", "        DC 12abc\n");
    // Each form is run twice on a source that only draws a warning. With standard error discarded
    // the status is 0, so the 1 on /dev/full can only come from the failed write.
    for (const char* form : {"--diagnostics-format=text", "--diagnostics-format=json", "--diagnostics-format=sarif"}) {
        EXPECT_EQ(shell("'" + List + "' " + form + " -o p.lst w.s 2>/dev/null", dir.path).exit_status, 0) << form;
        EXPECT_EQ(shell("'" + List + "' " + form + " -o p.lst w.s 2>/dev/full", dir.path).exit_status, 1) << form;
    }
}

// -o over an older, longer listing: nothing of its tail is left.
TEST(ListCommandLine, AnOutputIsEmptiedFirst)
{
    // The old file is far longer than the new listing, so writing over it without emptying it
    // would leave a run of x behind. A run to standard output gives the text to compare with.
    scratch_dir dir;
    dir.write("p.s", "        NOP\n");
    dir.write("p.lst", std::string(10000, 'x') + "\n");
    run_result to_stdout = run_program(List, "velm-list", {"p.s"}, dir.path);
    ASSERT_EQ(run_program(List, "velm-list", {"-o", "p.lst", "p.s"}, dir.path).exit_status, 0);
    EXPECT_EQ(dir.read("p.lst"), to_stdout.out);
}

// The SARIF log is checked against the schema vendored in tests/sarif, by Python's jsonschema.
TEST(ListDiagnostics, SarifMatchesItsSchema)
{
    // The python3 on the path, or the system's, where Debian's python3-jsonschema goes.
    std::string python;
    // Takes the first interpreter that can import the module; once python is set, the test for
    // empty() keeps the second from being tried. The shell's status is 0 only when the import
    // worked.
    for (const char* candidate : {"python3", "/usr/bin/python3"})
        if (python.empty() && shell(std::string(candidate) + " -c 'import jsonschema' 2>/dev/null", "/").exit_status == 0)
            python = candidate;
    if (python.empty())
        GTEST_SKIP() << "no python3 with jsonschema is installed";
    scratch_dir dir;
    // The blank in the name makes the uri need an escape. The four diagnostics, of which one has a
    // note on another line, give the script results of both levels and a related location to look
    // at.
    dir.write("my prog.s", "a:      NOP\na:      ADD $t10, $t1, $t2\n        J 0x10000000\n        DS n\nn:      EQU 1\n");
    run_result r = run_program(List, "velm-list", {"--diagnostics-format=sarif", "-o", "p.lst", "my prog.s"}, dir.path);
    EXPECT_EQ(r.exit_status, 1);
    dir.write("log.sarif", r.err);
    // Validation against the schema says only that the log has the right shape, so the script also
    // asserts the content: the order of the results, a rule for each of them, the levels and the
    // places. "valid" is printed last, after every assertion has held.
    dir.write("check.py",
              "import json, sys, jsonschema\n"
              "schema = json.load(open(sys.argv[1]))\n"
              "log = json.load(open('log.sarif'))\n"
              "jsonschema.Draft4Validator(schema).validate(log)\n"
              "results = log['runs'][0]['results']\n"
              "rules = [r['id'] for r in log['runs'][0]['tool']['driver']['rules']]\n"
              "assert [r['ruleId'] for r in results] == ['redefined', 'bad-register', 'jump', 'defined-after-use'], results\n"
              "assert all(r['ruleId'] in rules for r in results)\n"
              "assert results[1]['level'] == 'error' and results[2]['level'] == 'warning'\n"
              "where = results[1]['locations'][0]['physicalLocation']\n"
              "assert where['artifactLocation']['uri'] == 'my%20prog.s', where\n"
              "assert where['region'] == {'startLine': 2, 'startColumn': 13, 'endColumn': 17}, where\n"
              "assert results[3]['relatedLocations'][0]['physicalLocation']['region']['startLine'] == 5\n"
              "print('valid')\n");
    // Standard error is joined to the output, so a Python traceback shows up in the comparison as
    // the reason for the failure.
    run_result check = shell(python + " check.py " VELM_SOURCE_DIR "/tests/sarif/sarif-schema-2.1.0.json 2>&1", dir.path);
    EXPECT_EQ(check.out, "valid\n") << r.err;
    // The same check fails on a log that breaks the schema.
    std::string broken = r.err;
    // Guards against a check that accepts anything: "fatal" is no SARIF level, so the same script
    // must now fail. The 16 is the length of "level": "error" with its quotes.
    broken.replace(broken.find("\"level\": \"error\""), 16, "\"level\": \"fatal\"");
    dir.write("log.sarif", broken);
    EXPECT_NE(shell(python + " check.py " VELM_SOURCE_DIR "/tests/sarif/sarif-schema-2.1.0.json 2>&1", dir.path).out, "valid\n");
    // A run that failed: its log, with the failure among the invocation's notifications, is valid too.
    dir.write("ok.s", "        NOP\n");
    run_result failed = run_program(List, "velm-list", {"--diagnostics-format=sarif", "--image", "/dev/full", "-o", "p.lst", "ok.s"},
                                    dir.path);
    EXPECT_EQ(failed.exit_status, 1);
    dir.write("log.sarif", failed.err);
    // A script of its own, because the first one expects four results, and this source has nothing
    // wrong: only the invocation tells of the failure.
    dir.write("failed.py",
              "import json, sys, jsonschema\n"
              "log = json.load(open('log.sarif'))\n"
              "jsonschema.Draft4Validator(json.load(open(sys.argv[1]))).validate(log)\n"
              "run = log['runs'][0]['invocations'][0]\n"
              "assert run['executionSuccessful'] is False, run\n"
              "assert run['toolExecutionNotifications'][0]['message']['text'] == \"Cannot write file '/dev/full'\", run\n"
              "print('valid')\n");
    EXPECT_EQ(shell(python + " failed.py " VELM_SOURCE_DIR "/tests/sarif/sarif-schema-2.1.0.json 2>&1", dir.path).out, "valid\n")
        << failed.err;
}

// One command line with its status and the beginning of what it prints on standard error.
struct CommandCase {
    std::vector<std::string> args;
    int                      exit;
    // Only this beginning is compared, because some messages are followed by the usage text. An
    // empty text therefore accepts any output, as in the --version row.
    const char*              err_starts;
};

// Status 2 means that the command line itself is wrong, 1 that the run failed or was refused
// because an output is the source. Outputs are compared as files and not as words: x and ./x
// clash. --image - clashes even without -o, since the listing goes to standard output by default.
const CommandCase command_cases[] = {
    {{}, 2, "velm-list: no source given\nUsage: velm-list"},
    {{"-Wno-everything", "p.s"}, 2, "velm-list: unknown warning '-Wno-everything'\n"},
    {{"--frob", "p.s"}, 2, "velm-list: unknown option '--frob'\n"},
    {{"p.s", "q.s"}, 2, "velm-list: more than one source: 'q.s'\n"},
    {{"-o", "x", "--image", "x", "p.s"}, 2, "velm-list: the listing and the image cannot both go to 'x'\n"},
    {{"-o", "p.s", "p.s"}, 1, "velm-list: 'p.s' is the source being read; nothing was written\n"},
    {{"--image=p.s", "p.s"}, 1, "velm-list: 'p.s' is the source being read; nothing was written\n"},
    {{"nothing.s"}, 1, "velm-list: cannot open 'nothing.s': No such file or directory\n"},
    {{"-o", "nodir/x", "p.s"}, 1, "velm-list: cannot create 'nodir/x': No such file or directory\n"},
    {{"-o", "/dev/full", "p.s"}, 1, "velm-list: cannot write '/dev/full' (the listing is incomplete)\n"},
    {{"--version"}, 0, ""},
    {{"-o", "x", "--image", "./x", "p.s"}, 2, "velm-list: the listing and the image cannot both go to './x'\n"},
    {{"--image", "-", "p.s"}, 2, "velm-list: the listing and the image cannot both go to 'standard output'\n"},
    {{"-o", "-", "--image=-", "p.s"}, 2, "velm-list: the listing and the image cannot both go to 'standard output'\n"},
    {{"-Werror=everything", "p.s"}, 2, "velm-list: unknown warning '-Werror=everything'\n"},
    {{"-Wno-error=everything", "p.s"}, 2, "velm-list: unknown warning '-Wno-error=everything'\n"},
    {{"--diagnostics-format=xml", "p.s"}, 2, "velm-list: unknown value in '--diagnostics-format=xml'\n"},
};

TEST(ListCommandLine, FollowsTheUsualConventions)
{
    for (const CommandCase& c : command_cases) {
        scratch_dir dir;
        // A new folder and a new source for each row, so a file left by one command cannot change
        // what the next one meets.
        dir.write("p.s", "        NOP\n");
        run_result r = run_program(List, "velm-list", c.args, dir.path);
        const std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.exit_status, c.exit) << shown;
        EXPECT_EQ(r.err.substr(0, strlen(c.err_starts)), c.err_starts) << shown;
        // The source must be unharmed after every command, above all after the rows that name it
        // as an output.
        EXPECT_EQ(dir.read("p.s"), "        NOP\n") << shown;
    }
    scratch_dir dir;
    run_result help = run_program(List, "velm-list", {"--help"}, dir.path);
    EXPECT_EQ(help.exit_status, 0);
    // Every kind of warning is in the help and in the bash completion.
    const std::string completion = read_file(VELM_SOURCE_DIR "/editors/bash/velm");
    for (const warning_name& w : WarningNames) {
        // The name is searched for with blanks on both sides, so one that is only part of a longer
        // name does not count. A warning added to the table without its line in the help or its
        // word in the completion fails here.
        EXPECT_NE(help.out.find(std::string("  ") + w.name + " "), std::string::npos) << w.name;
        EXPECT_NE(completion.find(std::string(" ") + w.name + " "), std::string::npos) << w.name;
    }
}

// Without a listing, standard output is free for the image: --no-listing --image - writes there
// what --image FILE writes, with the same diagnostics, on one thread and on several.
TEST(ListCommandLine, WithoutAListingTheImageGoesToStandardOutput)
{
    scratch_dir dir;
    dir.write("p.s", "        NOP\n  DC 0x41424344\n  ADDI $t0, $t1, 70000\n");
    // The reference run, with a listing and the image in a file. The assertions after it make sure
    // that it went through and did warn, for otherwise equal diagnostics could just be two empty
    // texts.
    const run_result listed = run_program(List, "velm-list", {"-o", "p.lst", "--image", "p.img", "p.s"}, dir.path);
    ASSERT_EQ(listed.exit_status, 0) << listed.err;
    ASSERT_NE(listed.err.find("[-Wimmediate]"), std::string::npos) << listed.err;
    for (const char* jobs : {"1", "3"}) {
        const run_result r = run_program(List, "velm-list", {"--no-listing", "-j", jobs, "--image", "-", "p.s"}, dir.path);
        EXPECT_EQ(r.exit_status, 0) << jobs << r.err;
        EXPECT_EQ(r.out, dir.read("p.img")) << jobs;
        EXPECT_EQ(r.err, listed.err) << jobs;
    }
}

// The image that a listing shows: its rows' words, and its gaps of zero words, at their addresses.
std::string image_of_listing(const std::string& listing)
{
    // Rebuilds the bytes from the text of the listing alone, so the comparison covers what a
    // reader sees and not what the program kept beside it.
    std::string image;
    for (size_t at = 0; at < listing.size();) {
        size_t end = listing.find('\n', at);
        if (end == std::string::npos)
            end = listing.size();
        const std::string row = listing.substr(at, end - at);
        at = end + 1;
        // The rows end at an empty line or at the symbol table. An empty source line does not stop
        // the loop, because its row still has a number and an address.
        if (row.empty() || row.starts_with("Symbols:"))
            break;
        // A row has its line number in the first six characters, the address in eight from
        // position 7, the words from 16 and the source text from 35.
        const uint32_t address = static_cast<uint32_t>(std::stoul(row.substr(7, 8), nullptr, 16));
        // Each row must begin where the bytes so far end. The text returned otherwise is no image,
        // so the caller's comparison fails and shows the row.
        if (address != image.size())
            return "rows out of order at " + row;
        // A gap is one row of the form "00000000 x N" and stands for N words, that is 4 * N zero
        // bytes. The eleven characters compared begin at 16, so the count begins at 27.
        if (row.compare(16, 11, "00000000 x ") == 0) {
            image.append(4 * std::stoul(row.substr(27)), '\0');
            continue;
        }
        // A row may end before the words begin; substr with a start past the end would throw.
        const std::string words = row.size() > 16 ? row.substr(16, 19) : "";
        // At most two words fit in the 19 characters, one every nine. With a single word, as in
        // "24080005" followed by blanks, the character at 9 is a blank and ends the loop, so no
        // source text is read as a word.
        for (size_t w = 0; w + 8 <= words.size() && words[w] != ' '; w += 9) {
            const uint32_t word = static_cast<uint32_t>(std::stoul(words.substr(w, 8), nullptr, 16));
            // The high byte comes first: the word 24080005 gives the bytes 24 08 00 05.
            for (int b = 0; b < 4; ++b)
                image += static_cast<char>(word >> (24 - 8 * b));
        }
    }
    return image;
}

// Lists and assembles a source; both images must be velm-ass's, and so must the listing's words.
void expect_listing_matches_the_assembler(const std::string& name, const std::string& source)
{
    // Both programs read the same file in the same folder, and each writes an image under its own
    // name.
    scratch_dir dir;
    dir.write("p.s", source);
    run_result assembled = run_program(Ass, "velm-ass", {"p.s", "ass.img"}, dir.path);
    run_result listed = run_program(List, "velm-list", {"--image", "list.img", "-o", "p.lst", "p.s"}, dir.path);
    // Compared as hex, so that a difference can be read in the report. This must hold for sources
    // with errors too.
    EXPECT_EQ(to_hex(dir.read("list.img")), to_hex(dir.read("ass.img"))) << name;
    // Pass 2 ran when pass 1 was clean, and then every row holds what the image holds.
    if (assembled.out.find("Error during assmbly") == std::string::npos) {
        // Only done when velm-ass does not report a failed first pass; the words searched for are
        // spelt as it prints them. After such a failure the listing still shows words, while the
        // image is empty, so the two could not agree.
        EXPECT_EQ(to_hex(image_of_listing(dir.read("p.lst"))), to_hex(dir.read("ass.img"))) << name;
    }
    EXPECT_EQ(listed.exit_status == 0, assembled.exit_status == 0) << name << "\n" << listed.err;
}

std::vector<std::string> files_in(const std::string& dir, const char* ending)
{
    // A folder that cannot be opened gives an empty list and no error, which is why the callers
    // check that they have seen enough files. The order is the one readdir gives.
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string f = e->d_name; f.ends_with(ending))
                names.push_back(dir + "/" + f);
        closedir(d);
    }
    return names;
}

// The listing makes its texts without vsnprintf for the conversions it uses, and with it for
// any other: either way as snprintf into 1,400 bytes makes them, cut short there.
TEST(ListDiagnostics, TextsAreMadeAsPrintfMakesThem)
{
    // A fixed seed, so that a failure comes back in the next run.
    std::mt19937 random(5);
    // Does with snprintf what lister::format should have done and compares. The buffer of 1,400
    // bytes holds 1,399 characters and the closing null, which sets the length at which a long
    // text is cut.
    const auto expect_as_printf = [](const std::string& made, const char* f, auto... args) {
        char text[1400];
        snprintf(text, sizeof text, f, args...);
        EXPECT_EQ(made, std::string(text)) << f;
    };
    const std::string long_text(1500, 'y');
    for (int n = 0; n < 2000; ++n) {
        const auto i = static_cast<int>(random());
        // The shift by 0 to 31 spreads the values over all widths, so that %04x and %08x meet
        // numbers shorter than their width as well as longer ones.
        const auto u = static_cast<unsigned>(random()) >> (random() % 32);
        const long l = static_cast<long>(random()) * (n % 2 ? -1 : 1) * 7919;
        // Each factor is below 2^30, so the product stays below 2^60 and cannot overflow. The
        // changing sign brings in negative distances.
        const long long ll = static_cast<long long>(random() >> 2) * static_cast<long long>(random() >> 2) * (n % 3 ? 1 : -1);
        expect_as_printf(lister::format("immediate %d is kept as 0x%04x, which %s %s-extends to %d", i, u, "ADDI", "sign", -i),
                         "immediate %d is kept as 0x%04x, which %s %s-extends to %d", i, u, "ADDI", "sign", -i);
        expect_as_printf(lister::format("branch to 0x%08x is %lld bytes away%s: it lands at 0x%08x", u, ll, "", u / 3),
                         "branch to 0x%08x is %lld bytes away%s: it lands at 0x%08x", u, ll, "", u / 3);
        // %%, upper-case hex and a padding of five are mixed here. u & 255 keeps the first number
        // at two digits, as the escapes of a uri have them.
        expect_as_printf(lister::format("%%%02X, 0x%x, 0x%05x, %ld%%", u & 255, u, u, l), "%%%02X, 0x%x, 0x%05x, %ld%%",
                         u & 255, u, u, l);
        expect_as_printf(lister::format("%3d|%-4s|%.2s|%lu", i % 1000, "ab", "xyz", static_cast<unsigned long>(u)),
                         "%3d|%-4s|%.2s|%lu", i % 1000, "ab", "xyz", static_cast<unsigned long>(u));
    }
    // The limit from three sides. Here the 1,500 characters are cut at 1,399 and nothing after
    // them is left. In the next case "12 " and 1,396 characters make exactly 1,399, so nothing is
    // lost. In the last one four characters are left for a number of eight digits, which is cut to
    // "abcd".
    expect_as_printf(lister::format("%s and %d", long_text.c_str(), 7), "%s and %d", long_text.c_str(), 7);
    expect_as_printf(lister::format("%d %s", 12, long_text.substr(0, 1396).c_str()), "%d %s", 12, long_text.substr(0, 1396).c_str());
    expect_as_printf(lister::format("%s%08x", long_text.substr(0, 1395).c_str(), 0xabcdefu), "%s%08x",
                     long_text.substr(0, 1395).c_str(), 0xabcdefu);
}

// What a listing of the file at path says: with `without`, through list_without_listing on up
// to `threads` threads (fast: whether its run stood), otherwise through list_program.
struct listed {
    // The first values are what a caller sees when the file could not be opened: not fast, status
    // -1 and empty texts, which equal no proper run.
    bool        fast = false;
    int         status = -1;
    std::string diagnostics, image;
};

// Calls the lister in the test process, as the test has to choose the way it runs and learn
// whether the fast one stood, which a run of the program would not show.
listed list_file(const std::string& path, bool without, unsigned threads, diagnostics_format format = FORMAT_TEXT,
                 bool werror = false)
{
    listed out;
    listing l;
    // A fixed name, so the messages do not contain the scratch folder's path.
    l.source_name = "p.s";
    l.options.format = format;
    // Marks every kind of warning as an error, the effect that -Werror has on the command line.
    if (werror)
        std::fill(std::begin(l.options.as_error), std::end(l.options.as_error), true);
    l.diagnostics_text = &out.diagnostics;
    Sink rows, image;
    rows.memory_limit = 0;
    l.text = &rows;
    const int fd = open(path.c_str(), O_RDONLY);
    Source in;
    if (fd < 0 || !open_source(&in, fd, path.c_str()))
        return out;
    assembly_result r;
    // Only this way sets fast. When it returns false, its diagnostics and image are not the result
    // of a finished run, and the caller does not compare them.
    if (without)
        out.fast = list_without_listing(&l, &in, &image, threads, &SystemThreads, &r, &out.status);
    else
        r = list_program(&l, &in, &image, &out.status);
    out.image = image.kept();
    close(fd);
    return out;
}

// Without a listing, the passes run in parts with no observer and note the lines the listing
// might say more of; the listing then reads just those lines again with its observer, each in
// the state where it stood, so its diagnostics (their text, places, carets and order), status
// and image are what a watched run gives. The run gives way to a watched one only where pass 1
// has something to say that only a watched run hears (an error, a line read in pieces, a name
// defined twice, EQU giving a name a new value) or a symbol of no name is used. Each case of
// warnings alone, and a large source (parts on threads) with warnings in every part, lines of
// every directive without one, and each reason to give way.
TEST(ListWithoutListing, ReadsTheNotedLinesAgainAndGivesWayOnlyWhereItMust)
{
    scratch_dir dir;
    // Compares the two ways over one text. fast is what the caller expects the quick way to
    // report, so giving way without need is a failure too, and not only a wrong answer.
    const auto same = [&](const std::string& text, const std::string& what, bool fast) {
        dir.write("p.s", text);
        for (const diagnostics_format format : {FORMAT_TEXT, FORMAT_JSON, FORMAT_SARIF})
            for (const bool werror : {false, true}) {
                // Warnings as errors are tried in the text form alone, which leaves four
                // combinations: text twice, JSON and SARIF.
                if (werror && format != FORMAT_TEXT)
                    continue;
                // The watched run is made once for each combination and on one thread; the quick
                // runs on one and on three threads are both held against it.
                const listed watched = list_file(dir.at("p.s"), false, 1, format, werror);
                for (const unsigned threads : {1u, 3u}) {
                    const listed quick = list_file(dir.at("p.s"), true, threads, format, werror);
                    EXPECT_EQ(quick.fast, fast) << what << " on " << threads;
                    // A run that gave way has nothing to compare: the first check has already said
                    // whether it was allowed to.
                    if (!quick.fast)
                        continue;
                    EXPECT_EQ(quick.diagnostics, watched.diagnostics) << what << " on " << threads;
                    EXPECT_EQ(quick.status, watched.status) << what << " on " << threads;
                    // Compared inside EXPECT_TRUE, so a failure does not print two images that may
                    // be megabytes long.
                    EXPECT_TRUE(quick.image == watched.image) << what << " on " << threads;
                }
            }
    };
    for (const WarningCase& c : warning_cases) {
        const std::string d = c.diagnostics;
        // Whether a case makes the quick way give up is read from its expected diagnostics,
        // through three texts: an error, a redefinition, or the mention of the empty label.
        // Rewording one of these messages in the table has to be followed here.
        const bool gives_way = d.find("error:") != std::string::npos || d.find("[-Wredefined]") != std::string::npos ||
                               d.find("empty label") != std::string::npos;
        same(c.source, c.source, !gives_way);
    }
    // Some 1 MB (four parts): a body of plain lines, with lines that draw warnings or are read
    // the long way put in every 20 KB or so ('@' in them: the place's number).
    std::string body;
    for (int n = 0; n < 60000; ++n) {
        switch (n % 6) {
        case 0:  body += "Q" + std::to_string(n) + ":\n"; break;
        case 1:  body += "  ADDIU $t3, $sp, " + std::to_string(n % 30000) + "\n"; break;
        case 2:  body += "  BEQ $t0, $zero, Q" + std::to_string(n - 2) + "\n"; break;
        case 3:  body += "  LI $t1, Q" + std::to_string(n - 3) + "\n"; break;
        case 4:  body += "  LW $a0, 8($sp)   ; load\n"; break;
        default: body += "  JAL Q" + std::to_string(n / 2 / 6 * 6) + "\n"; break;
        }
    }
    // Puts the given lines into the body again and again, after an optional head, so that every
    // part a thread takes has some of them.
    const auto with_every = [&](const std::string& head, const std::string& lines) {
        std::string text = head;
        int place = 0;
        for (size_t at = 0, next; at < body.size(); at = next, ++place) {
            // The cut is moved to the next newline, so that the inserted lines never split one of
            // the body. min keeps the start of the search inside the text for the last, shorter
            // stretch, which runs to the end.
            const size_t end = body.find('\n', std::min(at + 20000, body.size() - 1));
            next = end == std::string::npos ? body.size() : end + 1;
            text += body.substr(at, next - at);
            // The number in place of '@' makes the names differ from place to place: E@ becomes
            // E0, E1 and so on. Without it the second place would define a name twice, which is a
            // reason to give way.
            for (const char c : lines)
                text += c == '@' ? std::to_string(place) : std::string(1, c);
        }
        return text;
    };
    // The rows with true draw warnings or use directives, but pass 1 has nothing to say about
    // them. "Q6: NOP" gives way because the body already defines Q6; the comment of 600 characters
    // because its line is read in pieces.
    const struct { std::string head, lines; bool fast; } big[] = {
        {"", "", true},
        {"", "  ORI $t0, $t1, -5\n  ADDI $t0, $t1, 70000\n  SLL $t0, $t1, 40\n  LI $t0, 0x12345678\n", true},
        {"", "  DB \"x\"\n  DS 3\n  DC 0x7fffffff\nE@: EQU 0x7000\n  LI $t0, E@\n  DS E@\nF@: EQU 0x123456789\n", true},
        {"", "  DB \"x\" junk\n  DS -1\n  DC 08\n  ADD $t0, $t1, $t2 extra\n  LW $t0, 4($sp\n", true},
        {"", "  BEQ $t0, $t1, Q6\n  LA $a1, Q6\n  J 0x10000002\n  BNE $t0, $t1, 0x3\n", true},
        {"  ORG 16\n", "", true},
        {"  NOP\n  ORG 0x400000\n", "  ORI $t0, $t1, -5\n", true},
        // Where pass 1 has something to say, or the empty label.
        {"", "  FROB\n", false},
        {"", "  J nowhere\n", false},
        {"", "  NOP ;" + std::string(600, 'c') + "\n", false},
        {"", "Q6: NOP\n", false},
        {"", "  EQU 5\n", false},
        {"", "  LI $t0,\n", false},
    };
    for (const auto& c : big)
        same(with_every(c.head, c.lines), c.head + "|" + c.lines, c.fast);
}

// Three sources of input for one rule: the examples, the cases made for velm-ass, and random texts
// that nobody would think of writing.
TEST(ListImage, IsTheAssemblersForTheExamplesTheCasesAndRandomSources)
{
    size_t sources = 0;
    for (const char* dir : {VELM_EXAMPLES_DIR, VELM_CASES_DIR "/velm-ass"})
        for (const std::string& path : files_in(dir, ".s")) {
            expect_listing_matches_the_assembler(path, read_file(path));
            ++sources;
        }
    // files_in returns nothing for a wrong path, and then the loop above would pass without having
    // compared anything.
    EXPECT_GT(sources, 50u);
    std::mt19937 random(17);
    // Pieces that mean something alone or joined: labels, directives that move or fill, uses of
    // the two labels, and a loose comma that breaks a line.
    const char* const pieces[] = {"a:", "b: ", "NOP", "DS 3", "DB \"abc\"", "ORG 64", "LI $t0, 70000", "J a",
                                  "BEQ $t0, $t1, b", "DC 7", "EQU 5", "ADDI $t0, $t1, -3", ",", " ", "\n"};
    for (int n = 0; n < 40; ++n) {
        std::string source;
        // A piece is followed by a newline two times out of three and by a blank otherwise, so
        // some lines hold several pieces, such as two labels or an instruction with text after it.
        for (int i = 0; i < 60; ++i)
            source += pieces[random() % std::size(pieces)] + std::string(random() % 3 ? "\n" : " ");
        expect_listing_matches_the_assembler("random " + std::to_string(n), source);
    }
}

// '-' is standard input as the source, standard output as the listing or the image; outputs
// that are one file, by any name, are refused; --help and --version never write into the source.
TEST(ListCommandLine, StandardStreamsAndOutputsThatAreOneFile)
{
    scratch_dir dir;
    dir.write("p.s", "        NOP\n        FROB\n");
    dir.write("q.s", "start:  NOP\n        J start\n");
    // The paths are quoted here once, for all the commands put together below.
    const std::string list = "'" + List + "'", ass = "'" + Ass + "'";
    // The pipe ends in velm-list, so the status is its own and not that of cat. A source from
    // standard input is named <stdin> in the messages.
    run_result piped = shell("cat p.s | " + list + " --no-caret --no-symbols -", dir.path);
    EXPECT_EQ(piped.exit_status, 1);
    EXPECT_EQ(piped.err, "<stdin>:2:9: error: unknown instruction 'FROB'\n");
    EXPECT_NE(piped.out.find("     2 00000004                            FROB\n"), std::string::npos) << piped.out;
    run_result dash = shell(list + " -o - --no-symbols q.s", dir.path);
    EXPECT_EQ(dash.exit_status, 0);
    EXPECT_EQ(dash.out, "     1 00000000 00000000           start:  NOP\n     2 00000004 08000000                   J start\n");
    // '-' must be understood as a stream; a file of that name would show that it was taken for a
    // path.
    EXPECT_FALSE(dir.exists("-"));
    ASSERT_EQ(shell(ass + " q.s q.img", dir.path).exit_status, 0);
    // With the listing sent to a file, standard output carries the image alone, byte for byte what
    // velm-ass wrote to q.img.
    run_result image = shell(list + " -o q.lst --image - q.s", dir.path);
    EXPECT_EQ(image.exit_status, 0);
    EXPECT_EQ(to_hex(image.out), to_hex(dir.read("q.img")));
    EXPECT_FALSE(dir.exists("-"));

    // One file by two names, a hard link or a symbolic link: refused before anything is written.
    for (const char* command : {"ln -f x.lst y.img && LIST -o x.lst --image y.img q.s",
                                "ln -sf x.lst y.img && LIST -o x.lst --image y.img q.s",
                                "LIST --image x.lst q.s >> x.lst", "LIST -o x.lst --image - q.s >> x.lst"}) {
        // Written anew for each command, with a text that no listing contains. The redirections
        // use >>, which does not empty the file when the shell opens it, so any change to the text
        // comes from velm-list.
        dir.write("x.lst", "kept\n");
        std::string c = command;
        // LIST stands for the quoted path, which is known only at run time; the 4 is its length.
        c.replace(c.find("LIST"), 4, list);
        run_result r = shell(c, dir.path);
        EXPECT_EQ(r.exit_status, 2) << command;
        EXPECT_NE(r.err.find("the listing and the image cannot both go to"), std::string::npos) << command << r.err;
        EXPECT_EQ(dir.read("x.lst"), "kept\n") << command;
    }

    // In each row the shell has joined standard output to the source before velm-list starts. The
    // help and the version are therefore refused as well, even where the option comes last. The
    // last row names no file: source and output are the same file only through the redirections.
    const struct { const char* command; const char* err; } refusals[] = {
        {"LIST q.s --version >> q.s", "velm-list: standard output is 'q.s', which the command line names; nothing was written\n"},
        {"LIST --help q.s >> q.s", "velm-list: standard output is 'q.s', which the command line names; nothing was written\n"},
        {"LIST -o x.lst q.s -h >> q.s", "velm-list: standard output is 'q.s', which the command line names; nothing was written\n"},
        {"LIST - --version < q.s >> q.s", "velm-list: 'standard output' is the source being read; nothing was written\n"},
    };
    for (const auto& refusal : refusals) {
        std::string c = refusal.command;
        c.replace(c.find("LIST"), 4, list);
        run_result r = shell(c, dir.path);
        EXPECT_EQ(r.exit_status, 1) << refusal.command;
        EXPECT_EQ(r.err, refusal.err) << refusal.command;
        // The source is read back after each refusal, since a text appended to it would be the
        // harm that the refusal is there to prevent.
        EXPECT_EQ(dir.read("q.s"), "start:  NOP\n        J start\n") << refusal.command;
    }
}

// Which lines of a source velm-ass reports: the "Line N" of its messages, as file lines.
std::set<long> assembler_lines(const std::string& source, const std::string& said)
{
    // velm-ass counts reads of at most 511 characters; an editor counts newlines.
    std::vector<long> file_line_of_read = {0};
    // The table starts with an entry for read 0, which is never used, because velm-ass counts from
    // 1; the entry at N is then the file line of its line N.
    long file_line = 1;
    for (size_t at = 0, piece = 0; at < source.size(); ++at) {
        if (piece == 0)
            file_line_of_read.push_back(file_line);
        ++piece;
        if (source[at] == '\n') {
            ++file_line;
            piece = 0;
        } else if (piece == LineMax) {
            piece = 0;
        }
    }
    std::set<long> lines;
    // The number follows the five characters of "Line ", and the search goes on from there.
    for (size_t at = 0; (at = said.find("Line ", at)) != std::string::npos; at += 5) {
        const long read = std::stol(said.substr(at + 5));
        // A number beyond the last read becomes -1, which is no line of a file, so it makes the
        // comparison fail instead of reading past the table.
        lines.insert(read < static_cast<long>(file_line_of_read.size()) ? file_line_of_read[static_cast<size_t>(read)] : -1);
    }
    return lines;
}

// The lines with messages, by the number of the pass that found them; the comparisons use entries
// 1 and 2.
struct pass_lines {
    std::set<long> pass[3];
};

// The lines each pass of the core reports, pass 2 also after a failed pass 1.
pass_lines core_lines(const std::string& source)
{
    // Asks the assembler itself and not one of the programs. With second_pass_after_errors it also
    // tells what pass 2 would report after a failed pass 1, which velm-ass never prints.
    pass_lines c;
    Source in;
    memory_source(&in, source);
    Sink out;
    out.memory_limit = 0;
    // The records already carry the line of the file, so no conversion from reads is needed,
    // unlike for the printed messages of velm-ass.
    auto collect = [](void* context, const message& m) { static_cast<pass_lines*>(context)->pass[m.pass].insert(m.file_line); };
    assemble_program(&in, &out, {.context = &c, .report = collect}, nullptr, nullptr, {.second_pass_after_errors = true});
    return c;
}

// The lines of velm-list's errors, from its JSON output.
std::set<long> listing_error_lines(const std::string& json)
{
    std::set<long> lines;
    // Relies on the JSON form with one object to a line, beginning with its file. Notes lie inside
    // the object of their message and so do not count as messages.
    for (size_t at = 0; (at = json.find("\n  {\"file\": ", at)) != std::string::npos; ++at) {
        const size_t end = json.find('\n', at + 1);
        const std::string object = json.substr(at, end - at);
        // The first "line" in the object is its own, because the notes come last. The 8 skips the
        // member's name with its quotes, the colon and the blank.
        if (object.find("\"severity\": \"error\"") != std::string::npos)
            lines.insert(std::stol(object.substr(object.find("\"line\": ") + 8)));
    }
    return lines;
}

// Every line velm-ass reports is an error in velm-list, and velm-list reports an error only on a
// line that velm-ass reports in one of its passes, had that pass run.
void expect_the_same_error_lines(const std::string& name, const std::string& source)
{
    // Three views of one source: what velm-ass prints, what velm-list reports as errors, and what
    // the assembler finds in each pass.
    scratch_dir dir;
    dir.write("p.s", source);
    const run_result assembled = run_program(Ass, "velm-ass", {"p.s", "p.img"}, dir.path);
    const run_result listed = run_program(List, "velm-list", {"--diagnostics-format=json", "-o", "p.lst", "p.s"}, dir.path);
    const std::set<long> ass = assembler_lines(source, assembled.out);
    const std::set<long> list = listing_error_lines(listed.err);
    const pass_lines core = core_lines(source);
    EXPECT_EQ(listed.exit_status, assembled.exit_status) << name;
    // Pass 1 failed, so velm-ass has stopped after it, while velm-list goes on to report pass 2.
    // Its errors may then be more than those of velm-ass, but each additional line must be one
    // that pass 2 finds. std::includes needs sorted ranges, which sets give.
    if (assembled.out.find("Error during assmbly") != std::string::npos) {
        EXPECT_EQ(ass, core.pass[1]) << name;
        EXPECT_TRUE(std::includes(list.begin(), list.end(), ass.begin(), ass.end())) << name << "\n" << listed.err;
        for (long line : list)
            EXPECT_TRUE(ass.count(line) || core.pass[2].count(line)) << name << ": line " << line << "\n" << listed.err;
    } else {
        // Pass 1 was clean, so both programs ran pass 2 and their lines must be equal, with none
        // to spare on either side.
        EXPECT_TRUE(core.pass[1].empty()) << name;
        EXPECT_EQ(ass, core.pass[2]) << name;
        EXPECT_EQ(list, ass) << name << "\n" << listed.err << assembled.out;
    }
}

// The counterpart of the image test: here it is the lines with errors that must agree, so the
// random pieces lean towards mistakes.
TEST(ListDiagnostics, ErrorLinesAreTheAssemblersForTheCasesAndRandomSources)
{
    size_t sources = 0;
    for (const std::string& path : files_in(VELM_CASES_DIR "/velm-ass", ".s")) {
        expect_the_same_error_lines(path, read_file(path));
        ++sources;
    }
    // As above, this keeps an unreadable folder from passing as a success.
    EXPECT_GT(sources, 50u);
    std::mt19937 random(23);
    // One piece of 300 blanks fits in a read; two on the same line pass 511 characters and split
    // it, so the numbering of reads and of file lines comes apart. The string must outlive the
    // table, which holds only a pointer to its characters.
    const std::string blanks(300, ' ');     // two make a long line
    const char* const pieces[] = {"a:", "b: ", ":", "NOP", "NOP foo", "FROB", "ADD $t10, $t1, $t2", "ADD $t0, $t1",
                                  "J nowhere", "J a", "J", "SW $t0, ($sp)", "LW $t0, 4", "DS n", "n: EQU 4", "ORG", "ORG 6",
                                  "ORG 64", "EQU 5", "LI $t0, vec+4", "LI $t0, n", "DB \"abc", "DB \"a;b\"", "DC b",
                                  "BEQ $t0, $t1, b", "\r", "ADDI $t0, $t0,", blanks.c_str(), ",", " ", "\n"};
    // Each text is named by its number. With the fixed seed, the number in a failure leads back to
    // the same source in the next run.
    for (int n = 0; n < 60; ++n) {
        std::string source;
        for (int i = 0; i < 40; ++i)
            source += pieces[random() % std::size(pieces)] + std::string(random() % 3 ? "\n" : " ");
        expect_the_same_error_lines("random " + std::to_string(n), source);
    }
}

}  // namespace
