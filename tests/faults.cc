// End-to-end faults and hostile input: every program must end with the right message and status,
// never crash or hang, and never change their input.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

const std::string Ass = VELM_ASS_PATH;
const std::string Dump = VELM_DUMP_PATH;

size_t count_lines(const std::string& text, const std::string& starting)
{
    size_t n = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        n += text.compare(at, starting.size(), starting) == 0;
        at = end + 1;
    }
    return n;
}

// A source with a bit of everything, and an error that only pass 2 can see.
const std::string Mixed =
    "start:  LI $t0, 0x12345678\n"
    "        DB \"abc\"\n"
    "loop:   ADDIU $t0, $t0, -1\n"
    "        BNE $t0, $zero, loop\n"
    "        J nowhere\n"
    "        DS 2\n"
    "        DC start\n";

TEST(Faults, PipeFifoAndFileGiveTheSameImageAndMessages)
{
    scratch_dir dir;
    dir.write("prog.s", Mixed);
    run_result file = run_program(Ass, "velm-ass", {"prog.s", "file.img"}, dir.path);
    EXPECT_EQ(file.exit_status, 1);
    EXPECT_EQ(file.out, "Unknown symbol: 'nowhere' Line 5: operand #1 unsuitable!\nAssembly error in Pass #2\n");
    const std::string image = dir.read("file.img");
    EXPECT_EQ(image.size(), 36u);

    run_result piped = run_program(Ass, "velm-ass", {"/dev/stdin", "pipe.img"}, dir.path, &Mixed);
    EXPECT_EQ(piped.exit_status, file.exit_status);
    EXPECT_EQ(piped.out, file.out);
    EXPECT_EQ(dir.read("pipe.img"), image);

    ASSERT_EQ(mkfifo(dir.at("fifo.s").c_str(), 0600), 0);
    std::thread writer([&] { write_file(dir.at("fifo.s"), Mixed); });
    run_result fifo = run_program(Ass, "velm-ass", {"fifo.s", "fifo.img"}, dir.path);
    writer.join();
    EXPECT_EQ(fifo.out, file.out);
    EXPECT_EQ(dir.read("fifo.img"), image);

    // With "-" the image bytes and the messages share standard output, in the order produced.
    run_result dash = run_program(Ass, "velm-ass", {"prog.s", "-"}, dir.path);
    EXPECT_EQ(dash.exit_status, 1);
    const std::string message = "Unknown symbol: 'nowhere' Line 5: operand #1 unsuitable!\n";
    EXPECT_EQ(dash.out, image.substr(0, 20) + message + image.substr(20) + "Assembly error in Pass #2\n");
    EXPECT_EQ(dir.read("prog.s"), Mixed);
}

// An image or a listing for standard output that cannot be written there fails as a write.
TEST(Faults, StandardOutputThatCannotBeWritten)
{
    scratch_dir dir;
    dir.write("prog.s", "        DC 1\n");
    dir.write("in.img", std::string(4, '\0'));
    for (const char* stdout_is : {"/dev/full", "closed"}) {
        run_result r = run_program(Ass, "velm-ass", {"prog.s", "-"}, dir.path, nullptr, stdout_is);
        EXPECT_EQ(r.exit_status, 1) << stdout_is;
        r = run_program(Dump, "velm-dump", {"in.img", "-"}, dir.path, nullptr, stdout_is);
        EXPECT_EQ(r.exit_status, 1) << stdout_is;
        EXPECT_EQ(r.err, "Cannot write file '-'\n") << stdout_is;
    }
}

// With standard input and output closed, a named output must not take their place, or messages
// would land in it.
TEST(Faults, NamedOutputWithStandardStreamsClosed)
{
    scratch_dir dir;
    dir.write("prog.s", "        DC 0x01020304\n        J nowhere\n");
    run_result r = run_program(Ass, "velm-ass", {"prog.s", "out.img"}, dir.path, nullptr, "closed");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(to_hex(dir.read("out.img")), "01 02 03 04 08 00 00 00");

    dir.write("in.img", std::string(4, '\x80'));
    r = run_program(Dump, "velm-dump", {"in.img", "out.dump"}, dir.path, nullptr, "closed");
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(dir.read("out.dump"), "10000000100000001000000010000000\n");
}

TEST(Faults, StandardOutputThatIsTheInputFile)
{
    scratch_dir dir;
    dir.write("prog.s", "        DC 1\n");
    run_result r = run_program(Ass, "velm-ass", {"prog.s", "-"}, dir.path, nullptr, dir.at("prog.s"));
    EXPECT_EQ(r.exit_status, 1);
    // The shell emptied the file before the run; it gets neither an image nor the message, which
    // goes to standard error instead.
    EXPECT_EQ(dir.read("prog.s"), "");
    EXPECT_EQ(r.err, "Cannot create file '-' (it is the input file)\n");
}

TEST(Faults, MessagesWithALongPathAreWhole)
{
    scratch_dir dir;
    // Messages of 1023, 1024 and 1025 characters sit on the edge of the formatting buffer.
    for (size_t length : {1003, 1004, 1005, 3000}) {
        const std::string path = std::string(length - 2, 'd') + ".s";
        run_result r = run_program(Ass, "velm-ass", {path, "out.img"}, dir.path);
        EXPECT_EQ(r.exit_status, 1);
        EXPECT_EQ(r.out, "Cannot open file '" + path + "'\n") << length;
    }
}

TEST(Faults, HugeLineWithoutNewlineIsReadIn511CharacterPieces)
{
    scratch_dir dir;
    const size_t size = 10 << 20;
    dir.write("prog.s", std::string(size, 'x'));
    run_result r = run_program(Ass, "velm-ass", {"prog.s", "out.img"}, dir.path);
    EXPECT_EQ(r.exit_status, 1);
    const size_t pieces = (size + 510) / 511;
    EXPECT_EQ(count_lines(r.out, "Line "), pieces);
    EXPECT_NE(r.out.find("Line " + std::to_string(pieces) + ": Unknown assembly instruction!\n"), std::string::npos);
    EXPECT_TRUE(r.out.ends_with("\nError during assmbly\n"));
}

TEST(Faults, SourceOfNulBytesOnly)
{
    scratch_dir dir;
    dir.write("prog.s", std::string(100000, '\0'));
    run_result r = run_program(Ass, "velm-ass", {"prog.s", "out.img"}, dir.path);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.read("out.img"), "");
}

TEST(Faults, HundredThousandErrorsAreAllReported)
{
    scratch_dir dir;
    std::string source;
    for (int i = 0; i < 100000; ++i)
        source += i % 2 ? "  FROB $t0\n" : "  ADD $t0, $99, $t1\n";
    dir.write("prog.s", source);
    run_result r = run_program(Ass, "velm-ass", {"prog.s", "out.img"}, dir.path);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(count_lines(r.out, "Line "), 150000u);
    EXPECT_TRUE(r.out.ends_with("Line 100000: Unknown assembly instruction!\nError during assmbly\n"));
}

// Enough names that pass 2 looks the symbols of later lines up ahead of time, and lines of every
// shape for its guesses: comments, memory operands, a line longer than a read, a symbol with a
// carriage return, source blocks cut anywhere, and a last line without its newline.
TEST(Faults, LookingAheadAmongManySymbolsChangesNothing)
{
    const int names = 450000;
    // Every 1000th label line is followed by an LW line, which moves the later labels on.
    auto address = [](int label) { return 4u * static_cast<uint32_t>(label + (label == 0 ? 0 : (label - 1) / 1000 + 1)); };
    std::string source, image;
    for (int i = 0; i < names; ++i) {
        const int target = static_cast<int>(int64_t{i} * 7919 % names);
        source += "s" + std::to_string(i) + ": DC s" + std::to_string(target);
        source += i % 5 == 0 ? "   ; s1(2), DC s3\n" : i % 5 == 1 ? "\n" : i % 5 == 2 ? " #\n" : "\t\n";
        const uint32_t word = address(target);
        image += {static_cast<char>(word >> 24), static_cast<char>(word >> 16), static_cast<char>(word >> 8),
                  static_cast<char>(word)};
        if (i % 1000 == 0)
            source += "        LW $t0, s9($t1)\n" + std::string(600, ' ') + "; s2,(\n";
    }
    source += "        DC s7\r\n        DC s4";
    scratch_dir dir;
    dir.write("prog.s", source);
    for (const bool piped : {false, true}) {
        run_result r = run_program(Ass, "velm-ass", {piped ? "/dev/stdin" : "prog.s", "out.img"}, dir.path,
                                   piped ? &source : nullptr);
        EXPECT_EQ(r.exit_status, 1) << piped;
        const std::string last = std::to_string(names + names / 1000 * 3 + 1);
        EXPECT_EQ(r.out, "Unknown symbol: 's7\r' Line " + last + ": operand #1 unsuitable!\nAssembly error in Pass #2\n")
            << piped;
        const std::string out = dir.read("out.img");
        ASSERT_EQ(out.size(), image.size() + 4 * (names / 1000) + 8) << piped;
        std::string words;
        for (size_t at = 0, i = 0; i < static_cast<size_t>(names); ++i) {
            words += out.substr(at, 4);
            at += 4 + (i % 1000 == 0 ? 4 : 0);      // the LW after it
        }
        EXPECT_TRUE(words == image) << piped;
        EXPECT_EQ(out.substr(out.size() - 4), std::string("\0\0\0\x14", 4)) << piped;     // s4
    }
}

// A source whose symbols do not fit in the memory the process may have.
TEST(Faults, SymbolsBeyondTheMemoryLimit)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
    scratch_dir dir;
    std::string source;
    for (int i = 0; i < 1500000; ++i)
        source += "label_number_" + std::to_string(i) + ":\n";
    dir.write("prog.s", source);
    run_result r = run_program("/bin/sh", "sh", {"-c", "ulimit -v 40000 && exec " + Ass + " prog.s out.img"}, dir.path);
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.out, "Out of memory\n");
    EXPECT_EQ(r.err, "");
#endif
}

// Random bytes, and random lines built from the language's own pieces: whatever the source, the
// run ends with 0 or 1, and a successful one leaves whole words.
TEST(Faults, RandomSourcesEndInAnOrderlyWay)
{
    scratch_dir dir;
    std::mt19937 random(2026);
    const char* pieces[] = {"ADD", "LI", "DB", "ORG", "EQU", "DS", "DC", "BLT", "LW", "x:", "$t0", "$99", "0x",
                            "-1", "\"", "\\", "(", ")", ",", " ", "\t", ";", "#", "\r", "\n", "\n", "label",
                            "0x7ffffffc", "4(", "$sp)", "_start", ":"};
    for (int round = 0; round < 40; ++round) {
        std::string source;
        if (round % 2) {
            for (int i = 0; i < 200000; ++i)
                source += static_cast<char>(random());
        } else {
            for (int i = 0; i < 20000; ++i)
                source += pieces[random() % std::size(pieces)];
        }
        dir.write("prog.s", source);
        run_result r = run_program(Ass, "velm-ass", {"prog.s", "out.img"}, dir.path);
        ASSERT_TRUE(r.exit_status == 0 || r.exit_status == 1) << round;
        if (r.exit_status == 0) {
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(dir.read("out.img").size() % 4, 0u);
        }
        EXPECT_EQ(dir.read("prog.s"), source);
    }
}

}  // namespace

namespace {

const std::string Dis = VELM_DIS_PATH;
const std::string List = VELM_LIST_PATH;

// Runs a shell command in dir: the redirections and limits of the case stand in the command.
run_result shell(const std::string& command, const std::string& dir)
{
    return run_program("/bin/sh", "sh", {"-c", command}, dir);
}

struct StreamCase {
    const char* command;        // ASS, DUMP, DIS and LIST stand for the programs
    const char* out;            // what the shell's standard output and error receive
    const char* err;
};

const StreamCase stream_cases[] = {
    // The assembler's messages go to standard output.
    {"ASS prog.s prog.img >> prog.s", "", "Cannot write messages into 'prog.s' (it is the input file)\n"},
    {"ASS prog.s prog.img 1<> prog.s", "", "Cannot write messages into 'prog.s' (it is the input file)\n"},
    {"ASS prog.s - 1<> prog.s", "", "Cannot create file '-' (it is the input file)\n"},
    {"ASS prog.s - >> prog.s", "", "Cannot create file '-' (it is the input file)\n"},
    {"ASS prog.s prog.s >> prog.s", "", "Cannot create file 'prog.s' (it is the input file)\n"},
    {"ASS prog.s prog.img >> prog.s 2>> prog.s", "", ""},
    // The lister's go to standard error; its standard output may carry the listing.
    {"DUMP prog.s prog.s 2>> prog.s", "Cannot create file 'prog.s' (it is the input file)\n", ""},
    {"DUMP prog.s out.dump 2>> prog.s", "Cannot write messages into 'prog.s' (it is the input file)\n", ""},
    {"DUMP prog.s - 2>> prog.s", "", ""},
    {"DIS -o out.s prog.s 2>> prog.s", "velm-dis: cannot write messages into 'prog.s', the image being read\n", ""},
    {"DIS prog.s 2>> prog.s", "", ""},
    {"DIS prog.s >> prog.s", "", "velm-dis: 'standard output' is the image being read; nothing was written\n"},
    {"DIS - < prog.s >> prog.s", "", "velm-dis: 'standard output' is the image being read; nothing was written\n"},
    // --help and --version refuse a standard output that the command line names.
    {"DIS prog.s --help >> prog.s", "",
     "velm-dis: standard output is 'prog.s', which the command line names; nothing was written\n"},
    {"DIS --version prog.s 1<> prog.s", "",
     "velm-dis: standard output is 'prog.s', which the command line names; nothing was written\n"},
    {"DIS prog.s --help >> prog.s 2>> prog.s", "", ""},
    {"LIST prog.s --version >> prog.s", "",
     "velm-list: standard output is 'prog.s', which the command line names; nothing was written\n"},
};

std::string with_programs(std::string command)
{
    for (auto [name, path] : {std::pair{"ASS", Ass}, {"DUMP", Dump}, {"DIS", Dis}, {"LIST", List}})
        if (size_t at = command.find(name); at != std::string::npos)
            command.replace(at, strlen(name), path);
    return command;
}

}  // namespace

// With standard error closed alone, the first file a program opens would take descriptor 2, and
// its messages would land there: the output must hold the output alone.
TEST(Faults, StandardErrorClosedAloneKeepsMessagesOutOfTheOutput)
{
    scratch_dir dir;
    dir.write("bad.s", "        FROB\n        J 0x10000004\n");
    dir.write("ok.img", std::string("\x00\x00\x00\x0c", 4));
    const struct { const char* command; const char* output; const char* message; } cases[] = {
        {"LIST -o out.lst bad.s", "out.lst", "Unknown assembly instruction"},
        {"LIST --image out.img bad.s > /dev/null", "out.img", "Unknown assembly instruction"},
        {"DUMP missing.img out.dump", "out.dump", "Cannot open"},
        {"DIS -o out.s missing.img", "out.s", "cannot open"},
        {"ASS bad.s out.img > /dev/null", "out.img", "Unknown assembly instruction"},
    };
    for (const auto& c : cases) {
        dir.write(c.output, "");
        run_result r = shell("exec 2>&-; " + with_programs(c.command), dir.path);
        EXPECT_EQ(r.exit_status, 1) << c.command;
        EXPECT_EQ(dir.read(c.output).find(c.message), std::string::npos) << c.command << ": " << dir.read(c.output);
    }
}

// A character device is a source like any other: /dev/null is an empty one.
TEST(Faults, CharacterDevicesAsInput)
{
    scratch_dir dir;
    const struct { const char* command; const char* out; } cases[] = {
        {"ASS /dev/null -", ""},
        {"ASS /dev/null out.img", ""},
        {"LIST /dev/null", "\nSymbols:\n"},
        {"LIST --image out.img /dev/null", "\nSymbols:\n"},
        {"DUMP /dev/null -", ""},
    };
    for (const auto& c : cases) {
        run_result r = shell(with_programs(c.command), dir.path);
        EXPECT_EQ(r.exit_status, 0) << c.command << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.command;
        EXPECT_EQ(r.out, c.out) << c.command;
    }
}

TEST(Faults, MessagesNeverGoIntoTheInput)
{
    const std::string source = "start:  FROB\n        J start\n";
    for (const StreamCase& c : stream_cases) {
        scratch_dir dir;
        dir.write("prog.s", source);
        run_result r = shell(with_programs(c.command), dir.path);
        EXPECT_EQ(r.exit_status, 1) << c.command;
        EXPECT_EQ(r.out, c.out) << c.command;
        EXPECT_EQ(r.err, c.err) << c.command;
        EXPECT_EQ(dir.read("prog.s"), source) << c.command;
        EXPECT_FALSE(dir.exists("prog.img")) << c.command;
        EXPECT_FALSE(dir.exists("out.dump")) << c.command;
        EXPECT_FALSE(dir.exists("out.s")) << c.command;
    }
}

namespace {

const std::string RunPath = VELM_RUN_PATH;

struct RunRefusal {
    const char* command;        // RUN stands for velm-run
    const char* out;            // what the shell's standard output and error receive
    const char* err;
    int         status = 125;   // of the command as a whole
};

// Every way of naming the program being run as one of velm-run's outputs, and the trace and the
// report in one file.
const RunRefusal run_refusals[] = {
    {"RUN --report=prog.s prog.s", "", "velm-run: 'prog.s' is the program being run; nothing was written\n"},
    {"RUN --trace=prog.s prog.s", "", "velm-run: 'prog.s' is the program being run; nothing was written\n"},
    {"RUN --report ./prog.s prog.s", "", "velm-run: './prog.s' is the program being run; nothing was written\n"},
    {"RUN --report=\"$PWD/prog.s\" prog.s 2>&1 | sed \"s|$PWD|DIR|\"", "velm-run: 'DIR/prog.s' is the program being run; nothing was written\n", "", 0},
    {"ln prog.s hard.s && RUN --report=hard.s prog.s", "", "velm-run: 'hard.s' is the program being run; nothing was written\n"},
    {"ln -s prog.s soft.s && RUN --trace=soft.s prog.s", "", "velm-run: 'soft.s' is the program being run; nothing was written\n"},
    {"RUN --report=/proc/self/fd/3 prog.s 3< prog.s", "", "velm-run: '/proc/self/fd/3' is the program being run; nothing was written\n"},
    {"RUN --report=prog.img prog.img", "", "velm-run: 'prog.img' is the program being run; nothing was written\n"},
    {"RUN --debug-commands /dev/null --report=prog.img prog.img", "", "velm-run: 'prog.img' is the program being run; nothing was written\n"},
    {"RUN prog.s >> prog.s", "", "velm-run: 'standard output' is the program being run; nothing was written\n"},
    {"RUN prog.img 1<> prog.img", "", "velm-run: 'standard output' is the program being run; nothing was written\n"},
    {"RUN prog.s 2>> prog.s", "velm-run: cannot write messages into 'prog.s', the program being run\n", ""},
    {"RUN --debug prog.s 2>> prog.s < /dev/null", "velm-run: cannot write messages into 'prog.s', the program being run\n", ""},
    {"RUN prog.s >> prog.s 2>> prog.s", "", ""},
    {"RUN --trace=t.txt prog.s < t.txt", "", "velm-run: 't.txt' is the program's standard input; nothing was written\n"},
    {"RUN --trace=t.txt --report=t.txt prog.s", "", "velm-run: the trace and the report cannot both go to 't.txt'\n"},
    {"RUN --trace=t.txt --report=link.txt prog.s", "", "velm-run: the trace and the report cannot both go to 'link.txt'\n"},
    {"RUN --trace --report=t.txt prog.s 2> t.txt; cat t.txt", "velm-run: the trace and the report cannot both go to 't.txt'\n", "", 0},
};

}  // namespace

TEST(Faults, VelmRunNeverWritesIntoWhatItRuns)
{
    const std::string source = "        LA $a0, text\n        SYSCALL 4\n        SYSCALL 10\ntext:   DB \"Hello\", 0\n";
    for (const RunRefusal& c : run_refusals) {
        scratch_dir dir;
        dir.write("prog.s", source);
        ASSERT_EQ(run_program(Ass, "velm-ass", {"prog.s", "prog.img"}, dir.path).exit_status, 0);
        const std::string image = dir.read("prog.img");
        dir.write("t.txt", "an older trace\n");
        ASSERT_EQ(link(dir.at("t.txt").c_str(), dir.at("link.txt").c_str()), 0);
        std::string command = c.command;
        command.replace(command.find("RUN"), 3, RunPath);
        run_result r = shell(command, dir.path);
        EXPECT_EQ(r.exit_status, c.status) << c.command;
        EXPECT_EQ(r.out, c.out) << c.command;
        EXPECT_EQ(r.err, c.err) << c.command;
        EXPECT_EQ(dir.read("prog.s"), source) << c.command;
        EXPECT_EQ(dir.read("prog.img"), image) << c.command;
        if (c.status != 0) {
            EXPECT_EQ(dir.read("t.txt"), "an older trace\n") << c.command;
        }
    }
}

TEST(Faults, AFileSizeLimitGivesAWriteFailure)
{
    scratch_dir dir;
    dir.write("big.s", "        DS 20000\n");
    dir.write("big.img", std::string(80000, '\x11'));
    // ulimit -f counts blocks of 512 bytes: 16 KB.
    const struct { std::string command, out, err; } cases[] = {
        {"ulimit -f 32; exec " + Ass + " big.s out.img", "Cannot write file 'out.img'\n", ""},
        {"ulimit -f 32; exec " + Dump + " big.img out.dump", "", "Cannot write file 'out.dump'\n"},
        {"ulimit -f 32; exec " + Dis + " -o out.s big.img", "",
         "velm-dis: cannot write 'out.s' (the output is incomplete): File too large\n"},
    };
    for (const auto& c : cases) {
        run_result r = shell(c.command, dir.path);
        EXPECT_EQ(r.exit_status, 1) << c.command;
        EXPECT_EQ(r.out, c.out) << c.command;
        EXPECT_EQ(r.err, c.err) << c.command;
    }
}

TEST(Faults, EveryAllocationFailureIsOutOfMemory)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limits leave";
#else
    scratch_dir dir;
    dir.write("ok.s", "start:  LI $t0, 0x12345678\n        J start\n        DS 10\n");
    dir.write("in.img", std::string(100000, '\x5a'));
    ASSERT_EQ(shell(Ass + " ok.s ok.img && " + Dump + " in.img ok.dump && " + Dis + " -o ok.dis in.img && " + List +
                        " -o ok.lst ok.s", dir.path).exit_status, 0);
    // piped: the input comes through a pipe, which the program keeps in memory.
    const struct { std::string program, run, output, reference, out_of_memory; bool on_stdout; const char* piped; } programs[] = {
        {Ass, " ok.s v.img", "v.img", "ok.img", "Out of memory\n", true, nullptr},
        {Ass, " /dev/stdin v.img", "v.img", "ok.img", "Out of memory\n", true, "ok.s"},
        {Dump, " in.img v.dump", "v.dump", "ok.dump", "", false, nullptr},
        {Dump, " /dev/stdin v.dump", "v.dump", "ok.dump", "", false, "in.img"},
        {Dis, " -o v.dis in.img", "v.dis", "ok.dis", "velm-dis: out of memory\n", false, nullptr},
        {List, " -o v.lst ok.s", "v.lst", "ok.lst", "velm-list: out of memory\n", false, nullptr},
        // The listing on standard output, where no message may land.
        {List, " ok.s > v.lst", "v.lst", "ok.lst", "velm-list: out of memory\n", false, nullptr},
        {List, " -o v.lst /dev/stdin", "v.lst", "ok.lst", "velm-list: out of memory\n", false, "ok.s"},
    };
    // Each limit, 8 KB apart, fails some allocation; where the program cannot even start (the
    // loader's own failure), it is not the program's turn yet.
    for (const auto& p : programs) {
        int correct = 0, refused = 0;
        for (int kb = 2000; kb <= 6000; kb += 8) {
            const std::string limit = "ulimit -v " + std::to_string(kb) + "; ";
            if (shell(limit + p.program + " --version >/dev/null 2>&1; test $? -le 1", dir.path).exit_status != 0)
                continue;
            dir.write(p.output, "old");
            const std::string feed = p.piped ? std::string("cat ") + p.piped + " | " : "";
            run_result r = shell(feed + "(" + limit + "exec " + p.program + p.run + ")", dir.path);
            const std::string said = p.on_stdout ? r.out : r.err;
            if (r.exit_status == 0 && said.empty() && dir.read(p.output) == dir.read(p.reference)) {
                ++correct;
            } else {
                EXPECT_EQ(r.exit_status, 1) << p.program << " at " << kb << " KB: " << r.out << r.err;
                EXPECT_EQ(said, p.out_of_memory) << p.program << " at " << kb << " KB";
                ++refused;
            }
        }
        EXPECT_GT(correct, 0) << p.program;
        if (!p.out_of_memory.empty()) {
            EXPECT_GT(refused, 0) << p.program << ": no limit was tight enough to fail an allocation";
        }
    }
#endif
}

// Symbols that outgrow the address space: the listing tool says so, on its message stream.
TEST(Faults, ListingBeyondTheMemoryLimitSaysSo)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#else
    scratch_dir dir;
    std::string source;
    for (int i = 0; i < 400000; ++i)
        source += "label_with_a_long_name_" + std::to_string(i) + ": NOP\n";
    dir.write("many.s", source);
    for (const std::string& run : {List + " -o v.lst many.s", List + " -o v.lst /dev/stdin < many.s",
                                   "cat many.s | (ulimit -v 80000; exec " + List + " -o v.lst /dev/stdin)"}) {
        run_result r = shell(run.starts_with("cat") ? run : "ulimit -v 80000; exec " + run, dir.path);
        EXPECT_EQ(r.exit_status, 1) << run;
        EXPECT_EQ(r.err, "velm-list: out of memory\n") << run;
        EXPECT_EQ(r.out, "") << run;
    }
#endif
}

// Runs program with a non-blocking pipe as standard output (or as standard error, fd 2, with
// standard output going nowhere) whose reader starts late; returns the exit status and how many
// bytes came through.
std::pair<int, size_t> run_with_late_reader(const std::vector<std::string>& args, const std::string& dir, int fd = 1)
{
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {-1, 0};
    fcntl(pipe_fds[1], F_SETFL, fcntl(pipe_fds[1], F_GETFL) | O_NONBLOCK);
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (chdir(dir.c_str()) != 0)
            _exit(127);
        dup2(pipe_fds[1], fd);
        if (fd != 1)
            dup2(open("/dev/null", O_WRONLY), 1);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipe_fds[1]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    size_t bytes = 0;
    char buffer[1 << 16];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        bytes += static_cast<size_t>(n);
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, bytes};
}

TEST(Faults, NonBlockingStandardOutputWaitsForTheReader)
{
    scratch_dir dir;
    dir.write("big.s", "        DS 100000\n");
    dir.write("big.img", std::string(400000, '\x11'));
    ASSERT_EQ(shell(Dis + " -o big.dis big.img", dir.path).exit_status, 0);
    const struct { std::vector<std::string> args; size_t bytes; } cases[] = {
        {{Ass, "big.s", "-"}, 400000},
        {{Dump, "big.img", "-"}, 100000 * 33},
        {{Dis, "big.img"}, dir.read("big.dis").size()},
    };
    for (const auto& c : cases) {
        auto [status, bytes] = run_with_late_reader(c.args, dir.path);
        EXPECT_EQ(status, 0) << c.args[0];
        EXPECT_EQ(bytes, c.bytes) << c.args[0];
    }
}

TEST(Faults, NonBlockingStandardErrorGetsEveryDiagnostic)
{
    scratch_dir dir;
    std::string source;
    for (int i = 0; i < 20000; ++i)
        source += "        DC 12abc\n";
    dir.write("w.s", source);
    for (const std::vector<std::string>& args : {std::vector<std::string>{List, "w.s"},
                                                 std::vector<std::string>{List, "--diagnostics-format=sarif", "w.s"},
                                                 std::vector<std::string>{List, "--frob"}}) {
        const run_result whole = run_program(List, "velm-list", {args.begin() + 1, args.end()}, dir.path);
        ASSERT_GT(whole.err.size(), args[1] == "--frob" ? size_t{1000} : size_t{1} << 20);
        auto [status, bytes] = run_with_late_reader(args, dir.path, 2);
        EXPECT_EQ(status, whole.exit_status) << args[1];
        EXPECT_EQ(bytes, whole.err.size()) << args[1];
    }
}
