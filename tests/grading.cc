// velm-test as a course uses it: each verdict from a submission that earns it, each format read
// back by a parser, the rules, `call` with preserved registers, the test file's errors with their
// places, hostile test files and submissions, the exit statuses, and the same bytes whatever -j.
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "harness.h"

namespace {

using nlohmann::json;

// Runs the velm-test binary with dir as its working directory. args leaves out the program's name,
// which run_program takes separately. Since the tests pass relative names, messages come back with
// those same short names, such as "t.toml:2:1", and can be compared whole.
run_result velm_test(const std::vector<std::string>& args, const std::string& dir)
{
    return run_program(VELM_TEST_PATH, "velm-test", args, dir);
}

// One case of a test file around a submission; the JSON line of its one submission.
json grade_one(const std::string& test_file, const std::string& source, int* status = nullptr)
{
    // Each call makes a directory of its own, so the fixed names t.toml and s.s can be used again
    // for every case. The tables of expected messages rely on the second name: they look for
    // places such as "s.s:2:".
    scratch_dir work;
    work.write("t.toml", test_file);
    work.write("s.s", source);
    const run_result r = velm_test({"--format=json", "t.toml", "s.s"}, work.path);
    // Handed to the caller rather than checked here, because the right status depends on the
    // verdict: 0 when the case passes, 1 when it does not.
    if (status)
        *status = r.exit_status;
    // Holds for failing submissions too, even one that does not assemble: its diagnostics belong
    // inside the JSON object, not on standard error.
    EXPECT_EQ(r.err, "");
    // The parser accepts white space after the value but throws on a second value, so this also
    // checks that one submission gives one object. A throw fails the running test.
    return json::parse(r.out);
}

// A row of the verdict table. The test file's text comes in two parts because [limits], [rules]
// and [program] are tables of their own before the case. the_case starts with the keys of [[case]]
// itself, and [case.expect] comes last, since every key after that header belongs to it.
struct verdict_case {
    const char* what;
    // Takes a [program] table as well, as the rows on entries, memory size and delay slots do. An
    // empty string leaves velm-test's defaults in force.
    const char* limits_and_rules;   // before the case
    const char* the_case;           // after [[case]]
    const char* source;
    // Also decides what else the test expects: "pass" goes with exit status 0 and 1 point, any
    // other word with status 1 and 0 points.
    const char* verdict;
    // Matched as a substring, so a row can leave out values it does not want to fix, as "$sp was"
    // does. An empty string demands that the case has no message at all; the assembly-error row
    // uses it too, because its diagnostics stand in the submission's "error" instead.
    const char* message;            // a part of the case's message; "" for a pass
};

// Some rows traced. Two NOPs and SYSCALL 10 make 3 steps, one over the case's bound of 2. That is
// a "fail" of a finished run, while the [limits] bound stops the loop as "step-limit". 0x7fff0000
// added to itself leaves the signed 32-bit range, hence the overflow at the second instruction.
// Memory from 0x10 covers the words at 16 and 20, and the program stores 7 at 20, so it reads 0,
// 7. In the call that returns, $s1 becomes 20 + 1 = 21, is copied to $v0, and gets its 9 back from
// the stack.
const verdict_case Verdicts[] = {
    {"an exit that prints what is expected", "", "name = \"c\"\nstdin = \"3\\n4\\n\"\n[case.expect]\nstatus = 0\nstdout = \"7\"\n",
     "  SYSCALL 5\n  MOVE $t0, $v0\n  SYSCALL 5\n  ADDU $a0, $t0, $v0\n  SYSCALL 1\n  SYSCALL 10\n", "pass", ""},
    {"the wrong output", "", "name = \"c\"\n[case.expect]\nstdout = \"7\\n\"\n",
     "  LI $a0, 8\n  SYSCALL 1\n  SYSCALL 10\n", "fail", "stdout: line 1: expected \"7\", got \"8\""},
    {"the wrong status", "", "name = \"c\"\n[case.expect]\nstatus = 3\n",
     "  LI $a0, 4\n  SYSCALL 17\n", "fail", "status: expected 3, got exit with status 4"},
    {"a loop", "[limits]\nmax_steps = 50\n", "name = \"c\"\n", "l: J l\n", "step-limit", "the step limit of 50 was reached"},
    {"endless output", "[limits]\nmax_output = 100\n", "name = \"c\"\n", "l: LI $a0, 65\n  SYSCALL 11\n  J l\n",
     "output-limit", "wrote more than 100 bytes"},
    {"a fault in velm-run's words", "", "name = \"c\"\n", "  LUI $t0, 0x7fff\n  ADD $t1, $t0, $t0\n", "fault",
     "s.s:2: overflow at 0x00000004: 01084820  ADD     $t1, $t0, $t0"},
    {"a fault that the case expects", "", "name = \"c\"\n[case.expect]\nfault = \"misaligned\"\n", "  LI $t0, 2\n  LW $t1, 0($t0)\n",
     "pass", ""},
    {"another fault than the one expected", "", "name = \"c\"\n[case.expect]\nfault = \"break\"\n", "  DIV $t0, $zero\n",
     "fail", "fault: expected break, got division-by-zero"},
    {"an exit where a fault is expected", "", "name = \"c\"\n[case.expect]\nfault = \"overflow\"\n", "  SYSCALL 10\n", "fail",
     "fault: expected overflow, got exit with status 0"},
    {"a source that does not assemble", "", "name = \"c\"\n", "  FROB $t0\n", "assembly-error", ""},
    {"a forbidden mnemonic", "[rules]\nforbid = [\"mult\"]\n", "name = \"c\"\n", "  NOP\n  MULT $t0, $t1\n  SYSCALL 10\n", "rule",
     "s.s:2: MULT is not allowed"},
    {"a forbidden synthetic instruction", "[rules]\nforbid = [\"LI\"]\n", "name = \"c\"\n", "  LI $t0, 1\n  SYSCALL 10\n", "rule",
     "s.s:1: LI is not allowed"},
    {"registers and memory that hold", "",
     "name = \"c\"\nregisters = { \"$a0\" = -2 }\nmemory = { x = [5, 6] }\n[case.expect]\nregisters = { \"$v0\" = 9, \"R4\" = 0xfffffffe }\n"
     "memory = { x = [5, 6], y = 9 }\n",
     "  LA $t0, x\n  LW $t1, 4($t0)\n  ADDIU $v0, $t1, 3\n  SW $v0, 8($t0)\n  SYSCALL 10\nx: DS 2\ny: DS 1\n", "pass", ""},
    {"a word of memory that does not hold", "", "name = \"c\"\n[case.expect]\nmemory = { \"0x10\" = [1, 2] }\n",
     "  LI $t0, 7\n  SW $t0, 20($zero)\n  SYSCALL 10\n", "fail", "memory 0x10: expected 1, 2, got 0, 7"},
    {"memory at a label the submission lacks", "", "name = \"c\"\nmemory = { numbers = [1] }\n", "  SYSCALL 10\n", "fail",
     "the submission defines no label 'numbers'"},
    {"too many steps for the case's bound", "", "name = \"c\"\n[case.expect]\nmax_steps = 2\n", "  NOP\n  NOP\n  SYSCALL 10\n",
     "fail", "max_steps: expected at most 2, got 3"},
    {"a call that returns", "[rules]\npreserve = [\"$s0-$s7\", \"$sp\"]\n",
     "name = \"c\"\ncall = \"f\"\nregisters = { \"$a0\" = 20, \"$s1\" = 9 }\n[case.expect]\nregisters = { \"$v0\" = 21 }\n",
     "  SYSCALL 10\nf: ADDIU $sp, $sp, -4\n  SW $s1, 0($sp)\n  ADDIU $s1, $a0, 1\n  MOVE $v0, $s1\n  LW $s1, 0($sp)\n  ADDIU $sp, $sp, 4\n  JR $ra\n",
     "pass", ""},
    {"a call that keeps no register it must", "[rules]\npreserve = [\"$s0-$s7\", \"$sp\"]\n",
     "name = \"c\"\ncall = \"f\"\nregisters = { \"$s3\" = 9 }\n[case.expect]\nregisters = { \"$v0\" = 1 }\n",
     "f: LI $v0, 1\n  MOVE $s3, $zero\n  JR $ra\n", "preserve", "$s3 was 9 before the call and 0 after it"},
    {"a call that loses its stack", "[rules]\npreserve = [\"$sp\"]\n", "name = \"c\"\ncall = \"f\"\n",
     "f: ADDIU $sp, $sp, -8\n  JR $ra\n", "preserve", "$sp was"},
    {"a call of a label the submission lacks", "", "name = \"c\"\ncall = \"g\"\n", "f: JR $ra\n", "fail",
     "the submission defines no label 'g' to call"},
    {"output compared with its blanks trimmed", "", "name = \"c\"\n[case.expect]\nstdout = \"a\\nb\"\ncompare = \"trim\"\n",
     "  LA $a0, s\n  SYSCALL 4\n  SYSCALL 10\ns: DB \"a  \\nb\\t\\n\\n\", 0\n", "pass", ""},
    {"output compared word by word", "", "name = \"c\"\n[case.expect]\nstdout = \"1 2  3\"\ncompare = \"words\"\n",
     "  LA $a0, s\n  SYSCALL 4\n  SYSCALL 10\ns: DB \"1\\n2 4\", 0\n", "fail", "word 3: expected \"3\", got \"4\""},
    {"output that matches a pattern", "", "name = \"c\"\n[case.expect]\nstdout = \"^sum: [0-9]+$\"\ncompare = \"regex\"\n",
     "  LA $a0, s\n  SYSCALL 4\n  SYSCALL 10\ns: DB \"hello\\nsum: 42\\n\", 0\n", "pass", ""},
    // A recursive matcher ran out of stack on this: 30,000 bytes against a group repeated.
    {"a long output against a pattern", "", "name = \"c\"\n[case.expect]\nstdout = \"^(a|b)*c$\"\ncompare = \"regex\"\n",
     "l: LI $a0, 97\n  SYSCALL 11\n  ADDIU $t0, $t0, 1\n  LI $t1, 30000\n  BNE $t0, $t1, l\n  SYSCALL 10\n", "fail",
     "the output does not match \"^(a|b)*c$\""},
    {"a pattern matched on the bytes after a NUL", "", "name = \"c\"\n[case.expect]\nstdout = \"^b$\"\ncompare = \"regex\"\n",
     "  LI $a0, 97\n  SYSCALL 11\n  LI $a0, 0\n  SYSCALL 11\n  LI $a0, 10\n  SYSCALL 11\n  LI $a0, 98\n  SYSCALL 11\n  SYSCALL 10\n",
     "pass", ""},
    {"output that contains a text", "", "name = \"c\"\n[case.expect]\nstdout = \"42\"\ncompare = \"contains\"\n",
     "  LA $a0, s\n  SYSCALL 4\n  SYSCALL 10\ns: DB \"the answer is 41\", 0\n", "fail", "the output does not contain \"42\""},
    {"an entry at a label", "[program]\nentry = \"main\"\n", "name = \"c\"\n[case.expect]\nstatus = 5\n",
     "  SYSCALL 10\nmain: LI $a0, 5\n  SYSCALL 17\n", "pass", ""},
    {"an entry at an address", "[program]\nentry = \"0x8\"\n", "name = \"c\"\n[case.expect]\nstatus = 5\n",
     "  SYSCALL 10\n  NOP\n  LI $a0, 5\n  SYSCALL 17\n", "pass", ""},
    {"an entry the submission lacks", "[program]\nentry = \"main\"\n", "name = \"c\"\n", "  SYSCALL 10\n", "fail",
     "the submission defines no label 'main' to start at"},
    {"a call where the entry is missing", "[program]\nentry = \"main\"\n", "name = \"c\"\ncall = \"f\"\n", "f: JR $ra\n", "pass", ""},
    {"a memory size in hexadecimal, as velm-run's --memory takes it", "[program]\nmemory = \"0x400\"\n",
     "name = \"c\"\n[case.expect]\nregisters = { \"$sp\" = 1024 }\n", "  SYSCALL 10\n", "pass", ""},
    {"delay slots", "[program]\ndelay_slots = true\n", "name = \"c\"\n[case.expect]\nregisters = { \"$t0\" = 1 }\n",
     "  J e\n  LI $t0, 1\ne: SYSCALL 10\n", "pass", ""},
    {"a return from _start ends the run", "", "name = \"c\"\ncall = \"_start\"\n[case.expect]\nstatus = 0\n", "  JR $ra\n", "pass", ""},
};

// Grades every row on its own and checks that the verdict, the exit status, the points and the
// message agree with one another, so that a change to one of them alone shows up here.
TEST(Grading, EachVerdictFromASubmissionThatEarnsIt)
{
    for (const verdict_case& v : Verdicts) {
        // The case header is supplied here, not in the rows. The loop row becomes "[limits]",
        // "max_steps = 50", a blank line, "[[case]]" and then its name. With an empty first part
        // the text simply starts with a blank line.
        const std::string test_file = std::string(v.limits_and_rules) + "\n[[case]]\n" + v.the_case;
        // A value that matches neither 0 nor 1, the two statuses compared below.
        int status = -1;
        const json r = grade_one(test_file, v.source, &status);
        // An assertion, not an expectation, because indexing a const array past its end is
        // undefined. A failure here leaves the test, so the later rows do not run.
        ASSERT_EQ(r["cases"].size(), 1u) << v.what;
        const json& c = r["cases"][0];
        EXPECT_EQ(c["verdict"], v.verdict) << v.what << "\n" << r.dump();
        // The conversion to std::string matters: verdict is a char pointer, and comparing it with
        // the literal directly would compare addresses, not text.
        EXPECT_EQ(status, std::string(v.verdict) == "pass" ? 0 : 1) << v.what;
        // No row sets 'points', so a passing case earns the default of 1.
        EXPECT_EQ(c["points"], std::string(v.verdict) == "pass" ? 1 : 0) << v.what;
        // Tests the first character, so it is false for an empty string. In the first branch
        // value() turns an absent message into "", which fails the search with a readable report
        // instead of throwing.
        if (*v.message)
            EXPECT_NE(c.value("message", "").find(v.message), std::string::npos) << v.what << "\n" << r.dump();
        else
            EXPECT_FALSE(c.contains("message")) << v.what << "\n" << r.dump();
    }
}

// One bad source fails every case, since there is nothing to run. The cases are still listed one
// by one, and the diagnostics are given once, on the submission.
TEST(Grading, AnAssemblyErrorGivesVelmListsDiagnosticsAndNoPoints)
{
    const json r = grade_one("[[case]]\nname = \"a\"\npoints = 3\n[[case]]\nname = \"b\"\n", "  NOP\n  FROB $t0\n");
    EXPECT_EQ(r["score"], 0);
    // The first case is worth 3 and the second, which names no points, counts 1. The maximum stays
    // 4 although nothing ran, so a broken submission is scored out of the same total as the
    // others.
    EXPECT_EQ(r["max_score"], 4);
    for (const json& c : r["cases"])
        EXPECT_EQ(c["verdict"], "assembly-error");
    // FROB stands on the second line, after the NOP. Both the place and the offending word must be
    // in the text.
    EXPECT_NE(r["error"].get<std::string>().find("s.s:2:"), std::string::npos) << r.dump();
    EXPECT_NE(r["error"].get<std::string>().find("FROB"), std::string::npos) << r.dump();
}

// Both expectations of the hidden case fail, so each of them has a chance to give its value away:
// the text "secret" and the number 1234.
TEST(Grading, HiddenCasesShowTheVerdictButNotTheExpectedValues)
{
    const json r = grade_one("[[case]]\nname = \"h\"\nhidden = true\n[case.expect]\nstdout = \"secret\"\nregisters = { \"$v0\" = 1234 }\n",
                             "  LA $a0, s\n  SYSCALL 4\n  SYSCALL 10\ns: DB \"guess\", 0\n");
    // The search covers the whole object, not just the message, so an expected value left in the
    // case's list of checks would be found as well.
    const std::string line = r.dump();
    EXPECT_EQ(r["cases"][0]["verdict"], "fail");
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("1234"), std::string::npos) << line;
    // The names of the checks that failed may be shown, here the output and the register, without
    // what was expected of them.
    EXPECT_NE(line.find("stdout, $v0 did not hold"), std::string::npos) << line;
}

// The missing file comes first on the command line, so the second one is graded only if the run
// carries on after the failure. The status is 1, as for any submission that does not pass.
TEST(Grading, AnUnreadableSubmissionFailsAndTheOthersAreGraded)
{
    scratch_dir work;
    work.write("t.toml", "[[case]]\nname = \"c\"\n");
    work.write("ok.s", "  SYSCALL 10\n");
    const run_result r = velm_test({"--format=json", "t.toml", "missing.s", "ok.s"}, work.path);
    EXPECT_EQ(r.exit_status, 1);
    const size_t newline = r.out.find('\n');
    // Cutting at the first newline works because a JSON line has none inside it; newlines in
    // strings are escaped. The second parse would throw if a third object followed.
    const json missing = json::parse(r.out.substr(0, newline)), ok = json::parse(r.out.substr(newline + 1));
    EXPECT_EQ(missing["cases"][0]["verdict"], "unreadable");
    // The part after the colon is the system's own text for ENOENT.
    EXPECT_EQ(missing["error"], "cannot read 'missing.s': No such file or directory");
    EXPECT_EQ(ok["cases"][0]["verdict"], "pass");
}

// ---- The formats.

std::string example(const std::string& name) { return VELM_EXAMPLES_DIR "/assignment/" + name; }

// velm-test's JSON lines, one object a line.
std::vector<json> json_lines(const std::string& out)
{
    // Each line is parsed separately, so an object spread over several lines, or a blank line
    // between two, makes the parser throw. The size of the result is therefore the number of
    // submissions reported.
    std::vector<json> lines;
    for (size_t at = 0; at < out.size();) {
        const size_t end = out.find('\n', at);
        lines.push_back(json::parse(out.substr(at, end - at)));
        at = end + 1;
    }
    return lines;
}

TEST(Formats, JsonLinesHoldOneObjectPerSubmissionInTheirOrder)
{
    scratch_dir work;
    // wrong.s is named before model.s, so an output sorted by name or by score would be told apart
    // from one in the order of the arguments.
    const run_result r = velm_test({"--format=json", example("sum.toml"), example("wrong.s"), example("model.s")}, work.path);
    EXPECT_EQ(r.exit_status, 1);
    const std::vector<json> lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0]["submission"], example("wrong.s"));
    EXPECT_EQ(lines[1]["submission"], example("model.s"));
    EXPECT_EQ(lines[1]["score"], 8);
    EXPECT_EQ(lines[1]["max_score"], 8);
    EXPECT_EQ(lines[0]["score"], 2);
    // The keys must be there for passing cases too, so a reader of the format can use them without
    // asking for the verdict first. The loop covers both submissions.
    for (const json& l : lines)
        for (const json& c : l["cases"])
            for (const char* key : {"name", "verdict", "points", "max_points", "checks", "steps"})
                EXPECT_TRUE(c.contains(key)) << key << " " << c.dump();
    const json& first = lines[0]["cases"][0];
    EXPECT_EQ(first["verdict"], "fail");
    // The second entry, so the list also holds a check made before this one. The two values differ
    // only in the final newline, which a plain comparison of the output counts.
    EXPECT_EQ(first["checks"][1]["check"], "stdout");
    EXPECT_EQ(first["checks"][1]["expected"], "42\n");
    EXPECT_EQ(first["checks"][1]["actual"], "42");
}

// This format is one object for one submission, so the whole output is parsed at once instead of
// line by line.
TEST(Formats, GradescopeGetsItsResultsFile)
{
    scratch_dir work;
    const run_result r = velm_test({"--format=gradescope", example("sum.toml"), example("wrong.s")}, work.path);
    const json g = json::parse(r.out);
    EXPECT_EQ(g["score"], 2);
    ASSERT_EQ(g["tests"].size(), 5u);
    for (const json& t : g["tests"]) {
        for (const char* key : {"name", "score", "max_score", "output", "visibility"})
            EXPECT_TRUE(t.contains(key)) << key;
        EXPECT_EQ(t["visibility"], "visible");
    }
    // The output of a test opens with its verdict on a line of its own. "preserve" has 8 letters,
    // and the newline makes the 9 characters compared.
    EXPECT_EQ(g["tests"][3]["output"].get<std::string>().substr(0, 9), "preserve\n");
}

TEST(Formats, JunitHasASuiteForEachSubmissionAndAFailureForEachCaseThatDoesNotPass)
{
    scratch_dir work;
    const run_result r = velm_test({"--format=junit", example("sum.toml"), example("model.s"), example("wrong.s")}, work.path);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // output begins with the text.
    EXPECT_EQ(r.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n", 0), 0u) << r.out;
    EXPECT_TRUE(r.out.ends_with("</testsuites>\n"));
    // Counts how often a text occurs in the output. The callers end an element's name with a
    // blank, so that "<testsuite " does not also match the enclosing "<testsuites>".
    auto count = [&](const std::string& what) {
        size_t n = 0;
        for (size_t at = r.out.find(what); at != std::string::npos; at = r.out.find(what, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("<testsuite "), 2u);
    // Two submissions with five cases each. model.s passes all of its five, so the three failures
    // counted below belong to wrong.s, two of them for registers it did not keep.
    EXPECT_EQ(count("<testcase "), 10u);
    EXPECT_EQ(count("<failure type=\"preserve\""), 2u);
    EXPECT_EQ(count("<failure "), 3u);
    // The message is inside XML, so its quotation marks must arrive as entities.
    EXPECT_NE(r.out.find("&quot;42&quot; ends the output without a newline"), std::string::npos) << r.out;
}

TEST(Formats, TextHasALinePerCaseASummaryPerSubmissionAndATotal)
{
    scratch_dir work;
    const run_result r = velm_test({example("sum.toml"), example("model.s"), example("wrong.s")}, work.path);
    EXPECT_EQ(r.exit_status, 1);
    // The verdict is padded to 16 columns: "pass" is followed by 12 blanks and "preserve" by 8, so
    // the names of the cases line up.
    EXPECT_NE(r.out.find("  pass            sum as a routine  3/3\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  preserve        sum as a routine  0/3\n      $s0 was 4660 (0x00001234) before the call and 40 (0x00000028) after it\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find(example("model.s") + ": 8/8 points, 5 of 5 cases pass\n"), std::string::npos) << r.out;
    // The sum over both submissions: 8 + 2 points out of 2 times 8.
    EXPECT_TRUE(r.out.ends_with("total: 2 submissions, 10/16 points, 1 of 2 pass every case\n")) << r.out;
    // Output that goes to no terminal has no colour by default. The run after this one asks for it
    // explicitly and must then show the green that marks a pass.
    EXPECT_EQ(r.out.find('\033'), std::string::npos);
    const run_result coloured = velm_test({"--color=always", example("sum.toml"), example("model.s")}, work.path);
    EXPECT_NE(coloured.out.find("\033[32mpass"), std::string::npos);
}

TEST(Formats, BytesThatAreNotUtf8BecomeReplacementCharacters)
{
    const json r = grade_one("[[case]]\nname = \"c\"\n[case.expect]\nstdout = \"x\"\n",
                             "  LA $a0, s\n  SYSCALL 4\n  SYSCALL 10\ns: DC 0xfffec0af\n  DC 0\n");
    // The word is stored high byte first, as ff fe c0 af, and the zero word after it ends the
    // string. None of the four bytes can stand in UTF-8 here, and each becomes one U+FFFD, which
    // is ef bf bd when encoded.
    EXPECT_EQ(r["cases"][0]["checks"][0]["actual"], "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

// Ties the documentation to the program: a change to the text format, to the example test file or
// to either submission fails here until docs/testing.md shows the new output.
TEST(Formats, TheExampleOfTheFormatReferenceIsWhatVelmTestPrints)
{
    const std::string doc = read_file(VELM_SOURCE_DIR "/docs/testing.md");
    const std::string command = "$ build/velm-test examples/assignment/sum.toml examples/assignment/model.s examples/assignment/wrong.s\n";
    // The expected output is what lies between the command and the next "$ echo $?" that prints 1.
    // That second search starts at the command, so an earlier example cannot supply the end.
    const size_t from = doc.find(command), to = doc.find("$ echo $?\n1\n", from);
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    // Run from the source directory with relative names, because the results repeat the names as
    // given and the document shows them in that form.
    const run_result r = velm_test({"examples/assignment/sum.toml", "examples/assignment/model.s", "examples/assignment/wrong.s"},
                                   VELM_SOURCE_DIR);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, doc.substr(from + command.size(), to - from - command.size()));
}

TEST(Formats, AProgressBarOnStandardErrorLeavesTheOutputAlone)
{
    scratch_dir work;
    std::vector<std::string> args = {example("sum.toml")};
    for (int i = 0; i < 12; ++i)
        args.push_back(example("model.s"));
    const run_result plain = velm_test(args, work.path);
    EXPECT_EQ(plain.err, "");              // standard error is no terminal here
    // Options go in front and the rest of the arguments stay the same, so the bar is the only
    // difference between the two runs.
    args.insert(args.begin(), "--progress=always");
    const run_result shown = velm_test(args, work.path);
    EXPECT_EQ(shown.out, plain.out);
    EXPECT_NE(shown.err.find("] 12/12"), std::string::npos) << shown.err;
    // The last thing written returns to the start of the line and erases it, so no part of the bar
    // stays on the screen.
    EXPECT_TRUE(shown.err.ends_with("\r\033[K")) << shown.err;
}

TEST(Formats, TextShowsNoControlCharacterThatASubmissionMade)
{
    scratch_dir work;
    work.write("t.toml", "[[case]]\nname = \"c\"\n[case.expect]\nstdout = \"x\"\n");
    // An escape sequence in the output, in a source line that the diagnostics show, and in the
    // name of a submission's file.
    work.write("out.s", "  LA $a0, s\n  SYSCALL 4\n  SYSCALL 10\ns: DB \"\033]2Jowned\007\", 0\n");
    work.write("source.s", "  FROB \033[2J\n");
    work.write("name\033[2J.s", "  SYSCALL 10\n");
    // With colour off, velm-test has no escape sequence of its own to write, so any escape
    // character in the output must have come from a submission.
    const run_result r = velm_test({"--color=never", "t.toml", "out.s", "source.s", "name\033[2J.s"}, work.path);
    EXPECT_EQ(r.out.find('\033'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\007'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("got \"\\x1b]2Jowned\\x07\""), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FROB \\x1b[2J"), std::string::npos) << r.out;
    // In a file's name the control character becomes a question mark, while in program output and
    // source lines it is spelled out as \x1b. The score is 0 because this program prints nothing
    // where "x" is expected.
    EXPECT_NE(r.out.find("name?[2J.s: 0/1 points"), std::string::npos) << r.out;
}

// ---- The same bytes whatever the threads, and shards that add up to the whole.

TEST(Grading, TheOutputIsTheSameWhateverTheNumberOfThreads)
{
    scratch_dir work;
    std::vector<std::string> args = {"t.toml"};
    work.write("t.toml", read_file(example("sum.toml")));
    for (int i = 0; i < 40; ++i) {
        const std::string name = "s" + std::to_string(i) + ".s";
        // Mixes the outcomes so that submissions take different paths and times: every third one
        // is wrong.s, the rest model.s, and every fifth one also gets a line that does not
        // assemble. If results were written as the threads finish, the order could then change
        // from run to run.
        work.write(name, read_file(example(i % 3 ? "model.s" : "wrong.s")) + (i % 5 == 0 ? "  FROB\n" : ""));
        args.push_back(name);
    }
    for (const char* format : {"--format=text", "--format=json", "--format=junit"}) {
        std::vector<std::string> one = args, many = args;
        // The two runs also cover both spellings of the option, the number attached to -j and the
        // number as an argument of its own.
        one.insert(one.begin(), {format, "-j1"});
        many.insert(many.begin(), {format, "-j", "8"});
        const run_result a = velm_test(one, work.path), b = velm_test(many, work.path);
        EXPECT_EQ(a.exit_status, 1);
        EXPECT_EQ(a.out, b.out) << format;
    }
}

TEST(Grading, ShardsJoinedInOrderAreTheWholeRun)
{
    scratch_dir work;
    std::vector<std::string> args = {"--format=json", example("sum.toml")};
    for (int i = 0; i < 7; ++i)
        args.push_back(example(i % 2 ? "model.s" : "wrong.s"));
    // Seven submissions do not divide evenly by three, and they alternate between wrong and right.
    // Joining the shards gives this order back only if each shard takes a run of neighbours:
    // dealing them out in turn would give wrong, right, wrong, right, wrong, wrong, right.
    const run_result whole = velm_test(args, work.path);
    std::string joined;
    // Shards are numbered from 1, so 1/3 to 3/3 make up the whole.
    for (int i = 1; i <= 3; ++i) {
        std::vector<std::string> shard = args;
        shard.insert(shard.begin(), "--shard=" + std::to_string(i) + "/3");
        joined += velm_test(shard, work.path).out;
    }
    EXPECT_EQ(joined, whole.out);
    // More shards than submissions: the empty ones write nothing and pass.
    std::vector<std::string> empty = {"--shard", "2/9", "--format=json", example("sum.toml"), example("model.s")};
    // One submission cannot fill nine shards, and the second is empty. Status 0 lets a script
    // start a fixed number of shards without counting submissions first.
    const run_result none = velm_test(empty, work.path);
    EXPECT_EQ(none.exit_status, 0);
    EXPECT_EQ(none.out, "");
}

TEST(Grading, ATimeoutStopsACaseThatTheStepLimitWouldNot)
{
    // The step limit of 10 to the 12th is far out of reach in 0.2 seconds, so only the clock can
    // end this loop.
    const json r = [] {
        scratch_dir work;
        work.write("t.toml", "[limits]\nmax_steps = 1_000_000_000_000\n[[case]]\nname = \"c\"\n");
        work.write("s.s", "l: J l\n");
        return json::parse(velm_test({"--format=json", "--timeout=0.2", "t.toml", "s.s"}, work.path).out);
    }();
    EXPECT_EQ(r["cases"][0]["verdict"], "timeout");
}

// Memory for a machine that cannot be had is velm-test's own failure (status 3), not a verdict
// against a submission, whether a grading thread or the main one runs the case. 512 MB of
// memory (and 1 GB of its predecoded words) under a limit of 200 MB of address space.
TEST(Grading, AMachineThatCannotBeHadEndsTheRunWithOutOfMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
    scratch_dir work;
    work.write("t.toml", "[program]\nmemory = \"512M\"\n[[case]]\nname = \"c\"\n");
    work.write("s.s", "  SYSCALL 10\n");
    // The submission is named twice, so that with -j2 there is work for more than one thread.
    for (const char* jobs : {"-j2", "-j1"}) {
        // The limit is set in a shell, and exec then puts velm-test in its place, so the limit
        // applies to velm-test and the status read below is its own.
        const run_result r = run_program("/bin/sh", "sh",
                                         {"-c", std::string("ulimit -v 200000 && exec ") + VELM_TEST_PATH + " --format=json " + jobs + " t.toml s.s s.s"},
                                         work.path);
        EXPECT_EQ(r.exit_status, 3) << jobs << "\n" << r.out;
        EXPECT_EQ(r.err, "velm-test: out of memory\n") << jobs;
    }
#endif
}

// ---- Test files that are wrong: each message at its place.

struct test_file_error {
    const char* text;
    // Compared as a prefix. Rows that give a place alone, such as "2:", leave the wording to the
    // TOML parser and fix just the line, or the line and column, that it must name.
    const char* message;        // after "t.toml:"
};

// Places count lines and columns from 1 and point at the part that is wrong. In the third line
// registers = { "$t0" = 0x100000000 } the key starts at column 15 and the value at 23: an unknown
// register is reported at 15, a number too large for it at 23. Something that is absent, such as a
// case's name, has no place of its own and is reported at 1:1 in these rows.
const test_file_error TestFileErrors[] = {
    {"[limits]\nmax_step = 5\n", "2:1: unknown key 'max_step' in [limits] (known: max_steps, max_output)"},
    {"[[case]]\nname = \"c\"\nexpected = 1\n", "3:1: unknown key 'expected' in [[case]]"},
    {"[[case]]\nname = \"c\"\n[case.expect]\nstdout = 7\n", "4:10: 'stdout' must be a string, not an integer"},
    {"[[case]]\nname = 5\n", "2:8: 'name' must be a string, not an integer"},
    {"[[case]]\npoints = 1\n", "1:1: a case has no 'name'"},
    {"[[case]]\nname = \"c\"\n[[case]]\nname = \"c\"\n", "4:8: two cases are named 'c'"},
    {"[[case]]\nname = \"c\"\nregisters = { \"$q9\" = 1 }\n", "3:15: '$q9' is not a register"},
    {"[[case]]\nname = \"c\"\nregisters = { \"$t0\" = 0x100000000 }\n", "3:23: '$t0' does not fit in 32 bits"},
    {"[[case]]\nname = \"c\"\nmemory = { \"0x102\" = 1 }\n", "3:12: '0x102' is not the address of a word"},
    {"[rules]\nforbid = [\"FROB\"]\n[[case]]\nname = \"c\"\n", "2:11: 'FROB' is not the mnemonic of an instruction"},
    {"[rules]\npreserve = [\"$s7-$s0\"]\n[[case]]\nname = \"c\"\n", "2:13: '$s7-$s0' is not a register or a range"},
    {"[program]\nmemory = \"3Q\"\n[[case]]\nname = \"c\"\n", "2:10: 'memory' has a suffix other than K or M"},
    {"[program]\nmemory = \"99999999999999\"\n[[case]]\nname = \"c\"\n", "2:10: 'memory' must be a multiple of 4 from 4 to 2048M"},
    {"[program]\nentry = \"0x6\"\n[[case]]\nname = \"c\"\n", "2:9: 'entry' is neither a label nor the address of a word"},
    {"[[case]]\nname = \"c\"\n[case.expect]\nfault = \"segv\"\n", "4:9: 'segv' is not a fault"},
    {"[[case]]\nname = \"c\"\n[case.expect]\nstatus = 0\nfault = \"break\"\n", "5:9: a case expects either a status or a fault"},
    {"[[case]]\nname = \"c\"\n[case.expect]\nstdout = \"((\"\ncompare = \"regex\"\n", "4:10: 'stdout' is not a regular expression"},
    // A back-reference's match can take exponential time on a long output: 3,000 bytes ran for minutes.
    {"[[case]]\nname = \"c\"\n[case.expect]\nstdout = '^(a*)\\1\\1b'\ncompare = \"regex\"\n", "4:10: 'stdout' uses a back-reference (\\1)"},
    // Counts that the C library's compiler writes out: this one took 213 MB, four levels of {1,100} 22 GB.
    {"[[case]]\nname = \"c\"\n[case.expect]\nstdout = \"(a{1000}){1000}\"\ncompare = \"regex\"\n", "4:10: 'stdout' repeats more than 100000 atoms"},
    {"[[case]]\nname = \"c\"\n[case.expect]\ncompare = \"exact\"\n", "4:11: 'compare' says how to compare 'stdout'"},
    {"[limits]\nmax_steps = 0\n[[case]]\nname = \"c\"\n", "2:13: 'max_steps' must be 1 or more"},
    {"[limits]\nmax_steps = 5\n", "1:1: the test file has no [[case]]"},
    {"case = 5\n", "1:8: 'case' must be an array of tables ([[case]]), not an integer"},
    {"[[case]]\nname = \"c\n", "2:"},
    {"x = [\n", "1:"},
    {"[[case]]\nname = \"c\"@\n", "2:11: a NUL byte"},      // @: a NUL
    // toml++ met a point it marks unreachable (undefined behaviour) on U+00A1 after a value.
    {"[[case]]\nname = \"c\"\npoints = 1\xc2\xa1\n", "3:11: "},
    {"[[case]]\nname = \"c\"\nu =-\"ine\xef\xbb\xb7\n", "3:"},
};

TEST(TestFile, EachErrorNamesItsPlaceAndEndsWithStatus2)
{
    for (const test_file_error& e : TestFileErrors) {
        scratch_dir work;
        std::string text = e.text;
        // The rows are C strings and would end at a real NUL, so @ stands for one and is replaced
        // after the copy. No row can therefore contain an @ that is meant as such.
        std::replace(text.begin(), text.end(), '@', '\0');
        work.write("t.toml", text);
        work.write("s.s", "  SYSCALL 10\n");
        const run_result r = velm_test({"t.toml", "s.s"}, work.path);
        EXPECT_EQ(r.exit_status, 2) << e.text;
        // s.s is a valid submission, so empty output shows that nothing is graded, or even
        // announced, before the whole test file has been accepted.
        EXPECT_EQ(r.out, "") << e.text;
        EXPECT_EQ(r.err.rfind(std::string("t.toml:") + e.message, 0), 0u) << e.text << "\n" << r.err;
        // The first newline is also the last character, so the error is exactly one line.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
}

TEST(TestFile, HostileFilesAreRefusedOrGradedWithoutHarm)
{
    scratch_dir work;
    work.write("s.s", "  SYSCALL 8\n  SYSCALL 10\n");
    // Nesting past toml++'s bound, and a table a hundred thousand levels deep (which toml++
    // would follow down its stack).
    work.write("deep.toml", "x = " + std::string(300, '[') + std::string(300, ']') + "\n");
    // Builds the header [a.a.a...] with 100,000 dots on one line. The inline table further down
    // repeats this with a key inside braces, so both ways of writing a long key are covered.
    std::string dotted = "[a";
    for (int i = 0; i < 100000; ++i)
        dotted += ".a";
    work.write("dotted.toml", dotted + "]\n");
    std::string inline_keys = "[[case]]\nname = \"c\"\nregisters = { a";
    for (int i = 0; i < 100000; ++i)
        inline_keys += ".a";
    work.write("inline.toml", inline_keys + " = 1 }\n");
    for (const char* name : {"deep.toml", "dotted.toml", "inline.toml"}) {
        const run_result r = velm_test({name, "s.s"}, work.path);
        EXPECT_EQ(r.exit_status, 2) << name;
        EXPECT_EQ(r.err.rfind(std::string(name) + ":", 0), 0u) << r.err.substr(0, 200);
    }
    // The column is that of the first dot over the bound. After "[a" the dots stand at columns 3,
    // 5, 7 and so on, number k at 2k + 1, which puts the 257th at 515.
    EXPECT_EQ(velm_test({"dotted.toml", "s.s"}, work.path).err,
              "dotted.toml:1:515: more than 256 dots on one line: a key of so many parts is refused\n");
    // Dots in strings and comments count for nothing, and so do characters outside ASCII.
    work.write("dots.toml", "# \xc2\xa1 " + std::string(1000, '.') + "\n[[case]]\nname = \"\xc2\xa1 " + std::string(1000, '.') +
                                "\"\nstdin = \'\'\'\n" + std::string(1000, '.') + "\n\'\'\'\n");
    // Here 1000 dots at a time, well over the bound of 256, stand in a comment, a quoted string
    // and a multi-line string. The file must be graded as usual, so the count has to know where
    // strings and comments begin and end.
    const run_result dots = velm_test({"dots.toml", "s.s"}, work.path);
    EXPECT_EQ(dots.exit_status, 0) << dots.err;
    // Standard input of 16 MB, which the program reads a line of.
    work.write("big.toml", "[[case]]\nname = \"c\"\nstdin = \"" + std::string(16 << 20, 'x') + "\"\n[case.expect]\nstatus = 0\n");
    const run_result big = velm_test({"big.toml", "s.s"}, work.path);
    EXPECT_EQ(big.exit_status, 0) << big.err.substr(0, 200);
}

TEST(Submissions, BinaryEmptyAndLargeSourcesAreGraded)
{
    scratch_dir work;
    work.write("t.toml", "[limits]\nmax_steps = 1000\n[[case]]\nname = \"c\"\n[case.expect]\nstatus = 0\n");
    std::string binary;
    // 37 is odd, so i * 37 % 256 runs through all 256 byte values before it repeats, 16 times in
    // all. The source thus has NULs, control characters and newlines in it.
    for (int i = 0; i < 4096; ++i)
        binary.push_back(static_cast<char>(i * 37 % 256));
    work.write("binary.s", binary);
    work.write("empty.s", "");
    // The jump leads over the whole body, so the program ends after a few steps. Running through
    // the many thousand additions would exceed the limit of 1000 and give "step-limit" instead of
    // the expected pass.
    std::string large = "  J end\n";
    for (int i = 0; large.size() < (1 << 20); ++i)
        large += "x" + std::to_string(i) + ": ADDIU $t0, $t0, 1 ; a line of a long source\n";
    work.write("large.s", large + "end: SYSCALL 10\n");
    const run_result r = velm_test({"--format=json", "t.toml", "binary.s", "empty.s", "large.s"}, work.path);
    EXPECT_EQ(r.exit_status, 1);
    const std::vector<json> lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0]["cases"][0]["verdict"], "assembly-error");
    EXPECT_EQ(lines[1]["cases"][0]["verdict"], "step-limit");     // all NOP, up to the limit
    EXPECT_EQ(lines[2]["cases"][0]["verdict"], "pass") << lines[2].dump().substr(0, 500);
}

// A submission that never ends (a link to /dev/zero), one larger than any source (64 MB) and a
// FIFO that no one writes (tar makes both kinds) are each refused or read as empty, and the
// others are graded: none of them holds up or exhausts the grader.
TEST(Submissions, EndlessHugeAndWaitingFilesDoNotHoldUpTheOthers)
{
    scratch_dir work;
    work.write("t.toml", "[limits]\nmax_steps = 1000\n[[case]]\nname = \"c\"\n[case.expect]\nstatus = 0\n");
    work.write("ok.s", "  SYSCALL 10\n");
    ASSERT_EQ(symlink("/dev/zero", work.at("zero.s").c_str()), 0);
    // Opening a FIFO for reading normally waits until someone opens it for writing, which no one
    // does here. A grader that waits would hang this test.
    ASSERT_EQ(mkfifo(work.at("fifo.s").c_str(), 0600), 0);
    work.write("huge.s", "");
    // One byte more than 64 MB, the smallest size that is refused. truncate needs an existing
    // file, hence the empty one written before, and it extends the file without writing the data
    // out.
    ASSERT_EQ(truncate(work.at("huge.s").c_str(), (64 << 20) + 1), 0);
    // The good submission comes last, so it is reached only if none of the three before it stops
    // the run.
    const run_result r = velm_test({"--format=json", "t.toml", "zero.s", "huge.s", "fifo.s", "ok.s"}, work.path);
    EXPECT_EQ(r.exit_status, 1);
    const std::vector<json> lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0]["cases"][0]["verdict"], "unreadable");
    EXPECT_EQ(lines[0]["error"], "cannot read 'zero.s': File too large");
    EXPECT_EQ(lines[1]["cases"][0]["verdict"], "unreadable");
    EXPECT_EQ(lines[1]["error"], "cannot read 'huge.s': File too large");
    EXPECT_EQ(lines[2]["cases"][0]["verdict"], "step-limit");     // an empty source: all NOP
    EXPECT_EQ(lines[3]["cases"][0]["verdict"], "pass");
}

// Results never go into a file that velm-test reads: standard output or error appended to a
// submission or to the test file is refused, status 2, and the file is left as it was.
TEST(CommandLine, ResultsAppendedToAnInputAreRefused)
{
    // TEST stands for the program's path. The redirections append because a plain > would have the
    // shell empty the file before velm-test starts, and there would be nothing left to compare.
    // The last command spells the name as ./b.s on one side and b.s on the other, so comparing
    // names as text is not enough.
    const char* const commands[] = {
        "TEST t.toml a.s b.s >> b.s",
        "TEST t.toml a.s >> t.toml",
        "TEST t.toml a.s 2>> a.s",
        "TEST --format=json t.toml ./a.s b.s > /dev/null 2>> ./b.s",
    };
    for (const char* command : commands) {
        scratch_dir work;
        work.write("t.toml", "[[case]]\nname = \"c\"\n");
        work.write("a.s", "  SYSCALL 10\n");
        work.write("b.s", "  SYSCALL 10\n");
        std::string line = command;
        line.replace(line.find("TEST"), 4, VELM_TEST_PATH);
        const run_result r = run_program("/bin/sh", "sh", {"-c", line}, work.path);
        // The message is not checked in this loop, since some of the commands redirect standard
        // error into the very file under test. The run after the loop leaves standard error free
        // and checks it there.
        EXPECT_EQ(r.exit_status, 2) << command;
        EXPECT_EQ(work.read("t.toml"), "[[case]]\nname = \"c\"\n") << command;
        EXPECT_EQ(work.read("a.s"), "  SYSCALL 10\n") << command;
        EXPECT_EQ(work.read("b.s"), "  SYSCALL 10\n") << command;
    }
    scratch_dir work;
    work.write("t.toml", "[[case]]\nname = \"c\"\n");
    work.write("a.s", "  SYSCALL 10\n");
    const run_result r = run_program("/bin/sh", "sh", {"-c", std::string(VELM_TEST_PATH) + " t.toml a.s >> a.s"}, work.path);
    EXPECT_EQ(r.err, "velm-test: standard output is 'a.s', which velm-test reads; nothing was written\n");
}

// ---- The command line.

struct usage_case {
    std::vector<std::string> args;
    // The start of standard error; the usage text follows it.
    const char* message;
};

TEST(CommandLine, AWrongOneEndsWithStatus2AndTheUsage)
{
    // None of the files named here exist in the scratch directory. The messages must still be
    // about the command line, so the options have to be checked before any file is opened. Where a
    // number has a range, the rows step just outside it: 0 jobs, and shards 0 and 4 of 3.
    const usage_case cases[] = {
        {{}, "velm-test: no test file given\n"},
        {{"t.toml"}, "velm-test: no submission given\n"},
        {{"--format=xml", "t.toml", "s.s"}, "velm-test: the format 'xml' is none of text, json, gradescope and junit\n"},
        {{"-j0", "t.toml", "s.s"}, "velm-test: the number of jobs '0' is not a number from 1 to 1024\n"},
        {{"--shard=0/3", "t.toml", "s.s"}, "velm-test: the shard '0/3' is not I/N with I from 1 to N\n"},
        {{"--shard=4/3", "t.toml", "s.s"}, "velm-test: the shard '4/3' is not I/N with I from 1 to N\n"},
        {{"--timeout=-1", "t.toml", "s.s"}, "velm-test: the timeout '-1' is not a number of seconds above 0\n"},
        {{"--frob", "t.toml", "s.s"}, "velm-test: unknown option '--frob'\n"},
    };
    for (const usage_case& u : cases) {
        scratch_dir work;
        const run_result r = velm_test(u.args, work.path);
        EXPECT_EQ(r.exit_status, 2) << u.message;
        EXPECT_EQ(r.err.rfind(u.message, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Usage: velm-test"), std::string::npos);
    }
    scratch_dir work;
    const run_result missing = velm_test({"nothing.toml", "s.s"}, work.path);
    EXPECT_EQ(missing.exit_status, 2);
    // The command line itself was right, so the message stands alone without the usage text,
    // though the status is 2 as well.
    EXPECT_EQ(missing.err, "velm-test: cannot open the test file 'nothing.toml': No such file or directory\n");
    // Its own failure: the results cannot be written.
    work.write("t.toml", "[[case]]\nname = \"c\"\n");
    work.write("s.s", "  SYSCALL 10\n");
    // /dev/full can be opened, but every write to it fails with ENOSPC. The submission would pass,
    // and status 3 keeps a run whose results were lost apart from both a pass and a failed
    // submission.
    const run_result full = run_program(VELM_TEST_PATH, "velm-test", {"t.toml", "s.s"}, work.path, nullptr, "/dev/full");
    EXPECT_EQ(full.exit_status, 3);
    EXPECT_EQ(full.err, "velm-test: cannot write the results: No space left on device\n");
    // Help that was asked for goes to standard output with status 0, while the same usage after a
    // mistake goes to standard error with status 2.
    const run_result help = velm_test({"--help"}, work.path);
    EXPECT_EQ(help.exit_status, 0);
    EXPECT_EQ(help.out.rfind("Usage: velm-test [OPTIONS] TESTFILE SUBMISSION...\n", 0), 0u);
}

}  // namespace
