// End-to-end faults and hostile input: both programs must end with the right message and status,
// never crash or hang, and never change their input.
#include <sys/stat.h>
#include <unistd.h>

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
    // The shell emptied the file before the run; it gets no image appended either.
    EXPECT_EQ(dir.read("prog.s"), "Cannot create file '-' (it is the input file)\n");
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
