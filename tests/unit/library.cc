// Unit tests: the assembler as a library. Runs in one process leave nothing behind for the next,
// a text in memory, a file and a pipe give one result, and the tables that grow keep answering.
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "assembler.h"
#include "harness.h"
#include "in_memory.h"
#include "unit.h"

namespace {

const std::string Ass = VELM_ASS_PATH;

// Two sources that share label names with other values, so that a symbol left over from the
// first would change the second's words or messages.
const char* const FirstSource =
    "start:  LI $t0, table\n"
    "loop:   BNE $t0, $zero, loop\n"
    "table:  DC 0x11223344\n"
    "size:   EQU 12\n"
    "        DS size\n";
const char* const SecondSource =
    "        NOP\n"
    "table:  DB \"ab\"\n"
    "loop:   J loop\n"
    "        LA $a0, size\n"        // size is not defined here
    "        LI $t1, start\n";      // nor is start

TEST(Library, SourcesAssembledOneAfterTheOtherGiveWhatSeparateRunsGive)
{
    scratch_dir dir;
    std::vector<std::pair<std::string, assembly>> runs;
    for (const char* source : {FirstSource, SecondSource, FirstSource})
        runs.emplace_back(source, assemble_in_memory(source));
    for (const auto& [source, in_process] : runs) {
        dir.write("p.s", source);
        const run_result separate = run_program(Ass, "velm-ass", {"p.s", "p.img"}, dir.path);
        EXPECT_EQ(in_process.status, separate.exit_status) << source;
        EXPECT_EQ(in_process.messages, separate.out) << source;
        EXPECT_EQ(in_process.image, dir.read("p.img")) << source;
    }
    EXPECT_EQ(runs[1].first, SecondSource);
    EXPECT_NE(runs[1].second.messages, "") << "the second source must fail on its own";
}

// What one run gives, whatever the source: the reporter's records as velm-ass prints them.
struct collected {
    assembly_result result;
    std::string     messages, image;
    std::vector<long> file_lines;
};

void collect(void* context, const message& m)
{
    auto* c = static_cast<collected*>(context);
    Sink to;
    put_message(&to, m);
    c->messages += to.kept();
    c->file_lines.push_back(m.file_line);
}

collected run(Source* in)
{
    collected c;
    Sink out;
    c.result = assemble_program(in, &out, {.context = &c, .report = collect});
    c.image = out.kept();
    return c;
}

TEST(Library, TextInMemoryAFileAndAPipeGiveOneResult)
{
    // A long line read in pieces, a label used before it is defined, and an error in pass 1.
    const std::string texts[] = {
        std::string(FirstSource) + "        J " + std::string(600, 'x') + "\n        DC start\n",
        std::string(SecondSource) + "start:  FROB\n" + std::string(700, ' ') + "NOP 1\n",
    };
    for (const std::string& text : texts) {
        Source memory;
        memory_source(&memory, text);
        const collected from_memory = run(&memory);

        scratch_dir dir;
        dir.write("p.s", text);
        const int fd = open(dir.at("p.s").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        Source file;
        ASSERT_TRUE(open_source(&file, fd, "p.s"));
        const collected from_file = run(&file);
        close(fd);

        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        ASSERT_EQ(write(pipe_fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(pipe_fds[1]);
        Source piped;
        ASSERT_TRUE(open_source(&piped, pipe_fds[0], "-"));
        const collected from_pipe = run(&piped);
        close(pipe_fds[0]);

        for (const collected* other : {&from_file, &from_pipe}) {
            EXPECT_EQ(other->result.status, from_memory.result.status);
            EXPECT_EQ(other->result.failed_pass, from_memory.result.failed_pass);
            EXPECT_EQ(other->messages, from_memory.messages);
            EXPECT_EQ(other->file_lines, from_memory.file_lines);
            EXPECT_EQ(other->image, from_memory.image);
        }
    }
}

// The line an editor would show: a line of 600 characters is read in two pieces, so velm-ass
// numbers the lines after it one higher than the file has them.
TEST(Library, MessagesCarryTheFileLineAndTheToken)
{
    const std::string text = "        NOP\n        J " + std::string(600, 'x') + "\n  ADD $t0, $t10, $t1\n";
    Source in;
    memory_source(&in, text);
    struct seen {
        std::vector<message> messages;     // their text and subject live only during the call
        std::vector<std::string> subjects, texts;
    } s;
    Sink out;
    const assembly_result r = assemble_program(&in, &out, {.context = &s, .report = [](void* context, const message& m) {
        auto* into = static_cast<seen*>(context);
        into->messages.push_back(m);
        into->subjects.emplace_back(m.subject);
        into->texts.emplace_back(message_words(m));
    }});
    EXPECT_EQ(r.failed_pass, 1);
    ASSERT_EQ(s.messages.size(), 3u);
    // The second piece of the long line is an unknown instruction of its own, on file line 2.
    EXPECT_EQ(s.messages[0].kind, E_UNKNOWN_INSTRUCTION);
    EXPECT_EQ(s.messages[0].line, 3);
    EXPECT_EQ(s.messages[0].file_line, 2);
    EXPECT_EQ(s.messages[0].column, 511);
    // The bad register and the one after it, which the discarded rest leaves missing.
    EXPECT_EQ(s.messages[1].kind, E_BAD_REGISTER);
    EXPECT_EQ(s.messages[1].line, 4);
    EXPECT_EQ(s.messages[1].file_line, 3);
    EXPECT_EQ(s.messages[1].column, 11);
    EXPECT_EQ(s.subjects[1], "$t10");
    EXPECT_EQ(s.texts[1], "operand #2 unsuitable !");
    EXPECT_EQ(s.messages[1].operand, 2);
    EXPECT_EQ(s.messages[1].reason, REASON_NONE);
    EXPECT_EQ(s.messages[2].kind, E_BAD_REGISTER);
    EXPECT_EQ(s.messages[2].operand, 3);
    EXPECT_EQ(s.messages[2].reason, REASON_MISSING);
}

// The symbol tables grow by doubling and are kept at most three quarters full: labels on both
// sides of each growth, with a forward LI (a look-up in pass 1 that finds nothing) and an EQU
// (the value index), must assemble as they do with few labels.
TEST(Library, SymbolTablesAcrossTheirGrowth)
{
    for (int labels : {767, 768, 769, 1023, 1024, 1025, 1535, 1536, 1537, 2047, 2048, 2100, 3073, 6145}) {
        std::string text = "        LI $t0, last\n        LI $t1, answer\n";
        for (int i = 0; i < labels; ++i)
            text += "l" + std::to_string(i) + ": NOP\n";
        text += "answer: EQU 42\nlast:   DC last\n";
        const assembly a = assemble_in_memory(text);
        ASSERT_EQ(a.status, 0) << labels << ": " << a.messages;
        const uint32_t last = static_cast<uint32_t>(8 + 4 * labels);
        const std::string expect = to_hex(a.image.substr(a.image.size() - 4));
        const char word[4] = {static_cast<char>(last >> 24), static_cast<char>(last >> 16), static_cast<char>(last >> 8),
                              static_cast<char>(last)};
        EXPECT_EQ(expect, to_hex(std::string(word, 4))) << labels;
        EXPECT_EQ(to_hex(a.image.substr(4, 4)), "24 09 00 2a") << labels;     // ADDIU $t1, $zero, 42
    }
}

// Each line looks up the label of the next, not yet entered: in pass 1 every look-up misses
// while the name index fills, so an index let fuller than three quarters would probe an empty
// slot forever. 3,000 such lines take the index through two doublings; each LI is one word.
TEST(Library, LookUpsThatMissWhileTheNameIndexGrows)
{
    for (int labels : {767, 768, 769, 1024, 1536, 3000}) {
        std::string text;
        for (int k = 0; k < labels; ++k)
            text += "L" + std::to_string(k) + ": LI $t0, L" + std::to_string(k + 1) + "\n";
        text += "L" + std::to_string(labels) + ": NOP\n";
        const assembly a = assemble_in_memory(text);
        ASSERT_EQ(a.status, 0) << labels << ": " << a.messages;
        ASSERT_EQ(a.image.size(), 4u * static_cast<size_t>(labels + 1)) << labels;
        for (int k = 0; k < labels; k += 97) {
            const uint32_t word = 0x24080000u | static_cast<uint32_t>(4 * (k + 1));     // ADDIU $t0, $zero, L(k+1)
            const char bytes[4] = {static_cast<char>(word >> 24), static_cast<char>(word >> 16),
                                   static_cast<char>(word >> 8), static_cast<char>(word)};
            EXPECT_EQ(to_hex(a.image.substr(4 * static_cast<size_t>(k), 4)), to_hex(std::string(bytes, 4))) << labels << " " << k;
        }
    }
}

}  // namespace
