// Unit tests: both passes in parts on many threads give what one thread gives, byte for byte:
// the image, every message with its place, their order, and the result.
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "assembler.h"
#include "harness.h"
#include "plain-lines.h"
#include "threads.h"
#include "unit.h"

namespace {

std::mt19937 rng;

unsigned pick(unsigned n) { return static_cast<unsigned>(rng() % n); }

const char* const Regs[] = {"$t0", "$sp", "R17", "$zero", "$ra", "$a1", "$15"};
const char* reg() { return Regs[pick(std::size(Regs))]; }

// What a source of random lines keeps from line to line.
struct shape {
    bool pass1_errors = false;  // now and then a line that pass 1 rejects
    bool pass2_errors = false;  // now and then a symbol that nobody defines
    int  org = 0;               // the last ORG, in pages of 4 KB, so that ORG moves forward only
};

// One line of many shapes: what most programs hold, EQU on names and on values that labels
// hold, gaps, long lines, forward references that change a line's size, and with the shape's
// leave, symbols nobody defines and lines that pass 1 rejects.
std::string random_line(shape* sh)
{
    const std::string label = "L" + std::to_string(pick(40));
    switch (pick(24)) {
    case 0:  return pick(8) ? label + ":" : ":";      // an empty label too
    case 1:  return label + ": ADD " + reg() + ", " + reg() + ", " + reg();
    case 2:  return "  ADDIU " + std::string(reg()) + ", " + reg() + ", " + std::to_string(static_cast<int>(pick(70000)) - 35000);
    case 3:  return "  BEQ " + std::string(reg()) + ", " + reg() + ", " + label;
    case 4:  return "  J " + label;
    case 5:  return sh->pass2_errors && !pick(8) ? "  JAL nowhere" : "  JAL " + label;     // unknown in pass 2
    case 6:  return "  LW " + std::string(reg()) + ", " + std::to_string(4 * pick(9)) + "(" + reg() + ")";
    case 7:  return sh->pass2_errors && !pick(8) ? "  SW $t0, missing($sp)" : "  SW $t0, 8($sp)";  // two messages
    case 8:  return "  LI $t0, " + (sh->pass2_errors && !pick(4) ? "Big" : label);  // Big: its size changes
    case 9:  return "  LA $a0, 0x12345678";
    case 10: return label + ": EQU " + std::to_string(pick(3) ? pick(100) : 0x10000 + pick(100000));
    case 11: return label + ": EQU Base";
    case 12: return "  DS " + std::to_string(pick(4));
    case 13: return "  DS Base";
    case 14: return "  DB \"x" + std::string(pick(6), 'y') + "\\n\"";
    case 15: return "  DC " + std::to_string(rng());
    case 16: return pick(4) ? "  DC L1" : "  ORG " + std::to_string(4096 * ++sh->org);
    case 17: return sh->pass1_errors && !pick(10) ? "  ORG 0x7FFFFFF0" : "  NOP";
    case 18: return pick(3) ? "  ; comment" : "  ADD $t0, $t1, $t2" + std::string(492, ' ') + "  NOP";  // read in two pieces
    case 19: return "  J " + std::string(sh->pass1_errors && !pick(4) ? 530 : 5, 'z');
    case 20: return "";
    case 21: return "  BLT " + std::string(reg()) + ", " + reg() + ", " + label + "  # compare";
    case 22: return sh->pass1_errors && !pick(10) ? "  FROB $t0" : "  NOR $t0, $t1, $t2";
    default: return sh->pass1_errors && !pick(10) ? "  ADD $t0, $99, $t1" : "  SLL $t0, $t1, 3";
    }
}

std::string random_source(shape sh)
{
    std::string text = "Base: EQU 3\n";
    const int lines = 20 + static_cast<int>(pick(300));
    for (int n = 0; n < lines; ++n)
        text += random_line(&sh) + "\n";
    text += "zzzzz: NOP\n";
    for (int k = 0; k < 40; ++k)
        text += "L" + std::to_string(k) + ":\n";
    if (pick(2))
        text += "Big: EQU 0x7654321\n";
    if (pick(2))
        text += "  JR $ra";        // no newline at the end
    return text;
}

struct outcome {
    assembly_result result;
    std::string     image, messages;
};

void keep(void* context, const message& m)
{
    auto* o = static_cast<outcome*>(context);
    Sink to;
    put_message(&to, m);
    o->messages += std::string(to.kept()) + " @" + std::to_string(m.file_line) + ":" + std::to_string(m.column) + "/" +
                   std::to_string(m.width) + ";";
}

outcome run(Source* in, const assembly_options& sharing)
{
    outcome o;
    Sink out;
    out.memory_limit = 1 << 20;
    o.result = assemble_program(in, &out, {.context = &o, .report = keep}, nullptr, nullptr, sharing);
    o.image = out.kept();
    o.image += "/" + std::to_string(out.written);
    return o;
}

outcome run_text(const std::string& text, const assembly_options& sharing)
{
    Source in;
    memory_source(&in, text);
    return run(&in, sharing);
}

// The same run on a file, as a source opens it.
outcome run_file(const std::string& path, const assembly_options& sharing)
{
    Source in;
    const int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    EXPECT_TRUE(fd >= 0 && open_source(&in, fd, "f.s")) << path;
    outcome o = run(&in, sharing);
    if (fd >= 0)
        close(fd);
    return o;
}

// The same run on text that comes through a pipe (which pass 2 cannot read again).
outcome run_piped(const std::string& text, const assembly_options& sharing)
{
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
    EXPECT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(ends[1]);
    Source in;
    EXPECT_TRUE(open_source(&in, ends[0], "-"));
    outcome o = run(&in, sharing);
    close(ends[0]);
    return o;
}

void expect_same(const outcome& one, const outcome& many, const std::string& text)
{
    EXPECT_EQ(one.result.status, many.result.status) << text;
    EXPECT_EQ(one.result.failed_pass, many.result.failed_pass) << text;
    EXPECT_EQ(one.result.errors, many.result.errors) << text;
    EXPECT_EQ(one.result.image_end, many.result.image_end) << text;
    EXPECT_EQ(one.result.out_of_memory, many.result.out_of_memory) << text;
    EXPECT_EQ(one.messages, many.messages) << text;
    EXPECT_EQ(one.image, many.image) << text;
}

TEST(Parts, ManyThreadsGiveWhatOneGivesForRandomSources)
{
    rng.seed(25);
    int second_pass_errors = 0, clean = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string text = random_source({.pass1_errors = i % 5 == 0, .pass2_errors = i % 3 == 0});
        const outcome one = run_text(text, {});
        const assembly_options many = {.threads = 1 + pick(8), .helpers = &SystemThreads, .part_lines = 1 + static_cast<long>(pick(30)),
                                       .part_bytes = 1 + pick(400)};
        expect_same(one, run_text(text, many), text);
        second_pass_errors += one.result.failed_pass == 2;
        clean += one.result.status == 0;
    }
    // The sources reach pass 2 both with and without errors there.
    EXPECT_GT(second_pass_errors, 30);
    EXPECT_GT(clean, 10);
}

// Threads that do not all start: none (the calling thread takes every part of both passes, and
// pass 2's window of workers is its alone) or one of those asked for.
void* start_none(unsigned, void* (*)(void*), void*, unsigned* started)
{
    *started = 0;
    return nullptr;
}
void* start_one(unsigned n, void* (*work)(void*), void* context, unsigned* started)
{
    return SystemThreads.start(n > 0 ? 1 : 0, work, context, started);
}
const pass_threads NoThreads = {.start = start_none, .join = SystemThreads.join};
const pass_threads OneThread = {.start = start_one, .join = SystemThreads.join};

TEST(Parts, FewerThreadsThanAskedForGiveWhatOneGives)
{
    rng.seed(31);
    for (int i = 0; i < 60; ++i) {
        const std::string text = random_source({.pass1_errors = i % 5 == 0, .pass2_errors = i % 3 == 0});
        const outcome one = run_text(text, {});
        for (const pass_threads* helpers : {&NoThreads, &OneThread}) {
            const assembly_options fewer = {.threads = 2 + pick(7), .helpers = helpers, .part_bytes = 1 + pick(200)};
            expect_same(one, run_text(text, fewer), text);
        }
    }
}

// Lines at the edge of plain, each alone on its line.
const std::string EdgeLines[] = {
    // separators and white space
    "  ADD $t0,$t1,$t2", "\tADD\t$t0,\t$t1,\t$t2\t# tab", "  ADD R1 , R2, R3", "  ADD R1 R2 R3", "  JR $ra,",
    "  ADD $t0, $t1, $t2,", "  ADD $t0, $t1, $t2 extra", "  JR $ra\r", "JR $ra", "  JR\t$ra;", std::string("  NOP\0x", 7),
    "  NOP x", "  NOP;c", "  NOP#c", "  NOP ,", "        ", "\t", "  ;", "#",
    // registers
    "  JR $16", "  JR $15", "  JR $07", "  JR $0000015", "  JR $1x", "  JR $ 5", "  JR $-0", "  JR $+3", "  JR $",
    "  JR $\n12", "  JR $\r\n\v7",     // a number after "$" starts on that line
    "  JR R32", "  JR R05", "  JR r31", "  JR $R17", "  JR $zero", "  JR ZERO)", "  JR zero", "  JR $S8", "  JR RA1",
    "  JR $t0x", "  JR T", "  JR 5",
    // offsets and bases
    "  LW $t0, 4($sp)", "  LW $t0, 4 ($sp)", "  LW $t0, 4,($sp)", "  LW $t0, 4( $sp)", "  LW $t0, -8($sp )",
    "  LW $t0, 8($sp)x", "  LW $t0, ($sp)", "  LW $t0, 8($sp", "  LW $t0, 8(R31)", "  LW $t0, L1($zero)",
    "  SW $t0, 0x10($15)",
    // numbers
    "  ADDI $t0, $t1, 09", "  ADDI $t0, $t1, 0x", "  ADDI $t0, $t1, 0x1F", "  ADDI $t0, $t1, 0X1f", "  ADDI $t0, $t1, -0x10",
    "  ADDI $t0, $t1, 0x123456789", "  ADDI $t0, $t1, 0xFFFFFFFF", "  ADDI $t0, $t1, 0x000000001", "  ADDI $t0, $t1, 0xg",
    "  ADDI $t0, $t1, 0x7fffh", "  LI $t0, 0xDEADBEEF", "  LI $t0, -0x1",
    "  ADDI $t0, $t1, +5", "  ADDI $t0, $t1, - 5", "  ADDI $t0, $t1, 12abc", "  ADDI $t0, $t1, 4294967296",
    "  ADDI $t0, $t1, 99999999999", "  ADDI $t0, $t1, 123456789", "  ADDI $t0, $t1, 1234567890", "  ADDI $t0, $t1, -2147483648",
    "  ADDI $t0, $t1, 017", "  ADDI $t0, $t1, 0", "  ADDI $t0, $t1, 0;x", "  SLL $t0, $t1, 33", "  ADDI $t0, $t1,",
    // symbols
    "  J L1", "  J l1", "  J L1.x", "  J _a$b", "  J L1:", "  J -x", "  J L1#c", "  BEQ $t0, $t1, L1 ; c", "  J nowhere",
    "  BNE $t0, $zero, Base", "  ADDI $t0, $t1, Base", "  ADDI $t0, $t1, Big", "  J L1 L2",
    // mnemonics
    "  add $t0,$t1,$t2", "  ADDX R1", "  ADD1 R1", "  A_DD R1", "  ADDIUXXXX R1", "  NOPE", "  nop",
    "  ADDIUXXX R1", "  aDdU $t0, $t1, $t2", "  ADDU\v$t0, $t1, $t2", "  ADDU\x01$t0, $t1, $t2", "  ADD\xC4 R1, R2, R3",
    "  `DD R1, R2, R3", "  ADD", "ADD R1, R2, R3", "        ADDIU   $t0, $t1, 5", "       NOP", "        NOP      ",
    "        SLTU    $s7, $s0, $s2   ; 32 to 63 bytes", "        SLTU    $s7, $s0, $s2   ; sixty-three bytes xxxxxxxxxxx",
    "        SLTU    $s7, $s0, $s2      ; longer than sixty-four bytes: its newline is found the long way",
    // labels
    "L1:", "L1:NOP", "L1: :", "L1 : NOP", ":", "L1::", "L.1: NOP", "$x: NOP", "1a: NOP", "L1: L2: NOP", "L2:\tJ L2",
    // data and the synthetic rows
    "  DC 5", "  DC L1", "  DC 5, 6", "  DC", "  DC -1", "  LI $t0, Big", "  LI $t0, 70000", "  LI $t0, -1", "  LA $a0, L1",
    "  LI $t0, Base", "  LA $a0, 0x12345678", "  MOVE $t0, $t1", "  BLT $t0, $t1, L1", "  B L1", "  DB \"x\"",
    // longer than one read, and as long as one
    "  ADD $t0, $t1, $t2" + std::string(500, ' ') + "; x", "  J L1 ;" + std::string(510 - 9, 'c'),
    "  J L1 ;" + std::string(511 - 9, 'c'), "  NOP ;" + std::string(510, 'c') + " NOP",   // the second piece reports
};

// Parts read plain lines where they stand (plain-lines.h) and every other line as one pass
// does. Lines at the edge of plain, each in a program that reaches pass 2 when the line lets it:
// both ways must agree on the image, every message and its place, and the result.
TEST(Parts, LinesAtTheEdgeOfPlainReadAsOnePassReadsThem)
{
    // The same text from a file too, which the parts read in blocks of their own.
    scratch_dir dir;
    for (const std::string& edge : EdgeLines) {
        std::string text = "Base: EQU 3\nL1: NOP\n";
        for (int i = 0; i < 6; ++i)
            text += "  ADDI $t0, $t1, " + std::to_string(i) + "\n" + edge + "\n  J L1\n";
        text += "Big: EQU 0x7654321\nL2: NOP\n";
        const outcome one = run_text(text, {});
        dir.write("e.s", text);
        for (const unsigned threads : {1u, 3u}) {
            const assembly_options parts = {.threads = threads, .helpers = &SystemThreads, .part_lines = 4, .part_bytes = 40};
            expect_same(one, run_text(text, parts), edge);
            expect_same(one, run_file(dir.at("e.s"), parts), edge);
        }
    }
}

// What a pass makes of one line read in full (read_full_line, apply_line), seen by an observer: pass 1 over the
// line alone for its label, then pass 2 for its row, its operands and its messages, with every
// name the line may use defined.
struct full_record {
    std::string        label;
    bool               labelled = false;
    const instruction* instr = nullptr;
    int32_t            values[3] = {0, 0, 0};
    bool               is_symbol = false;
    std::string        symbol;
    int32_t            symbol_value = 0;   // as pass 2 looks it up
    long               errors = 0;
};

full_record read_fully(const std::string& line, const std::string& symbol)
{
    full_record f;
    symbol_table* table = make_symbol_table();
    EXPECT_TRUE(table && putsym(table, "_start", 0));
    if (!symbol.empty())
        putsym(table, symbol, 0x1234);
    growing<int32_t> sizes;
    Sink said, image;
    const reporter report = {.context = &said, .report = [](void* context, const message& m) { put_message(static_cast<Sink*>(context), m); }};
    observer watch = {.context = &f};
    watch.label = [](void* context, const pass_state*, std::string_view name) {
        auto* r = static_cast<full_record*>(context);
        r->label = name;
        r->labelled = true;
    };
    watch.line = [](void* context, const pass_state* ps, const line_report& r) {
        auto* rec = static_cast<full_record*>(context);
        if (ps->pass != 2 || !r.instr)
            return;
        rec->instr = r.instr;
        for (int i = 0; i < 3; ++i)
            rec->values[i] = r.ops->value[i];
        rec->is_symbol = r.ops->symbol.is_symbol;
        rec->symbol = r.ops->symbol.name;
        if (const symrec* sym = rec->is_symbol ? getsym(ps->symbols, r.ops->symbol.name) : nullptr)
            rec->symbol_value = sym->value;
    };
    for (const int pass : {1, 2}) {
        Source in;
        memory_source(&in, line);
        pass_state ps = {.pass = pass, .out = &image, .symbols = table, .report = &report, .watch = &watch, .sizes = &sizes};
        f.errors += assemble(&in, &ps);
    }
    free_symbol_table(table);
    return f;
}

// The two forms of the reader of a line, record for record: where the plain form takes the line
// at text, the full form makes the same record of it, field for field (places as offsets from
// the start of each one's text).
void expect_same_record(const std::string& text, const parsed_line& plain, const parsed_line& full)
{
    const auto at = [](const char* p, const char* base) { return p ? p - base : -1; };
    const char* const copy = full.copy;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(plain.copy, nullptr);
    EXPECT_EQ(full.nfaults, 0) << '"' << text << "\" fault " << (full.nfaults ? full.faults[0].kind : 0);
    EXPECT_FALSE(full.unhandled);
    EXPECT_EQ(full.length, plain.length) << '"' << text << '"';
    EXPECT_EQ(full.label, plain.label) << '"' << text << '"';
    EXPECT_EQ(at(full.label.data(), copy), at(plain.label.data(), text.data())) << '"' << text << '"';
    ASSERT_EQ(full.instr, plain.instr) << '"' << text << '"';
    if (!plain.instr)
        return;
    EXPECT_EQ(at(full.rest, copy), at(plain.rest, text.data())) << '"' << text << '"';
    EXPECT_EQ(full.symbol_slot, plain.symbol_slot) << '"' << text << '"';
    EXPECT_EQ(full.ops.symbol.is_symbol, plain.ops.symbol.is_symbol) << '"' << text << '"';
    EXPECT_EQ(full.ops.symbol.defined, plain.ops.symbol.defined) << '"' << text << '"';
    EXPECT_EQ(full.ops.symbol.name, plain.ops.symbol.name) << '"' << text << '"';
    EXPECT_EQ(at(full.ops.symbol.name.data(), copy), at(plain.ops.symbol.name.data(), text.data())) << '"' << text << '"';
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(full.ops.value[i], plain.ops.value[i]) << '"' << text << "\" operand " << i;
    EXPECT_EQ(full.ops.stringlen, plain.ops.stringlen) << '"' << text << '"';
}

// The one contract between the two forms of the reader of a line: where the plain form takes a
// line, the full form makes the same record of it, line by line; and a pass applies it as it
// applies what the full form makes of it: the label, the row, every operand that names no
// symbol, the symbol and its slot, and no message. Random lines of every shape, the edge rows
// above, and lines made of random tokens.
TEST(Parts, ThePlainReaderMakesOfALineWhatTheFullReaderMakes)
{
    std::vector<std::string> lines;
    for (const std::string& edge : EdgeLines)
        lines.push_back(edge);
    rng.seed(41);
    shape sh = {.pass1_errors = true, .pass2_errors = true};
    for (int i = 0; i < 3000; ++i)
        lines.push_back(random_line(&sh));
    const char* const tokens[] = {"ADD", "addiu", "LW", "SW", "BEQ", "J", "LI", "LA", "DC", "SLL", "JR", "NOP", "$t0",
                                  "R31", "$15", "$16", "zero", "0x1F", "08", "-7", "12abc", "L1", "L1:", "x.y", "(", ")",
                                  "4($sp)", "(R8)", ",", " ", "\t", ";c", "#", "\r", "99999999999", "-2147483648", "0xFFFFFFFF"};
    for (int i = 0; i < 20000; ++i) {
        std::string line = pick(3) ? "  " : "";
        for (unsigned n = 1 + pick(7); n > 0; --n) {
            line += tokens[pick(std::size(tokens))];
            line += pick(3) ? " " : pick(2) ? ", " : "";
        }
        lines.push_back(line);
    }
    int plain_lines = 0;
    for (const std::string& l : lines) {
        const std::string text = l + "\n";
        parsed_line plain;
        const bool is_plain = read_plain_line(text.data(), text.size(), &plain);
        // The one reader takes the plain form where it can and the full form elsewhere.
        alignas(64) char copy[LineBufferSize + 8] = {};
        Source in;
        memory_source(&in, text);
        parsed_line one;
        const size_t n = read_next_line(&in, copy, &one);
        EXPECT_EQ(one.copy == nullptr, is_plain) << '"' << l << '"';
        EXPECT_EQ(n, std::min(text.find('\n') + 1, LineMax)) << '"' << l << '"';
        if (!is_plain)
            continue;
        ++plain_lines;
        EXPECT_EQ(one.instr, plain.instr) << '"' << l << '"';
        EXPECT_EQ(one.rest, plain.rest) << '"' << l << '"';
        parsed_line record;
        read_full_line(text.data(), plain.length, copy, &record);
        expect_same_record(text, plain, record);
        const std::string symbol = plain.symbol_slot >= 0 ? std::string(plain.ops.symbol.name) : "";
        const full_record full = read_fully(text, symbol);
        EXPECT_EQ(full.errors, 0) << '"' << l << '"';
        EXPECT_EQ(full.labelled, plain.label.data() != nullptr) << '"' << l << '"';
        EXPECT_EQ(full.label, std::string(plain.label)) << '"' << l << '"';
        ASSERT_EQ(full.instr, plain.instr) << '"' << l << '"';
        if (!plain.instr)
            continue;
        EXPECT_EQ(full.is_symbol, plain.symbol_slot >= 0) << '"' << l << '"';
        EXPECT_EQ(full.symbol, symbol) << '"' << l << '"';
        for (int i = 0; i < 3; ++i) {
            if (i == plain.symbol_slot) {
                EXPECT_EQ(full.values[i], full.symbol_value) << '"' << l << "\" operand " << i;
            } else {
                EXPECT_EQ(full.values[i], plain.ops.value[i]) << '"' << l << "\" operand " << i;
            }
        }
    }
    EXPECT_GT(plain_lines, 1500);     // the lines reach the plain reader's every way
}

// The common lines are plain, and read as assemble_line reads them.
TEST(Parts, CommonLinesArePlain)
{
    const struct { const char* text; const char* label; const char* mnemonic; int32_t values[3]; const char* symbol; } plain[] = {
        {"        ADDI    R8, $t7, 65\n", nullptr, "ADDI", {8, 15, 65}, nullptr},
        {"L0:\n", "L0", nullptr, {0, 0, 0}, nullptr},
        {"loop:   BNE     $gp, $zero, L5   ; again\n", "loop", "BNE", {28, 0, 0}, "L5"},
        {"        LW      $t2, -248($fp)\n", nullptr, "LW", {10, -248, 30}, nullptr},
        {"        LI      $at, 0xf8b9816d\n", nullptr, "LI", {1, static_cast<int32_t>(0xf8b9816du), 0}, nullptr},
        {"\tjr\t$RA\t# back\n", nullptr, "JR", {31, 0, 0}, nullptr},
        {"        DC      1234567890\n", nullptr, "DC", {1234567890, 0, 0}, nullptr},
        {"        SLL     R17, $s0, 3\n", nullptr, "SLL", {17, 16, 3}, nullptr},
        {"        ; a comment\n", nullptr, nullptr, {0, 0, 0}, nullptr},
        {"\n", nullptr, nullptr, {0, 0, 0}, nullptr},
    };
    for (const auto& c : plain) {
        parsed_line line;
        const std::string text = std::string(c.text) + "  NOP\n";     // the next line is no part of it
        ASSERT_TRUE(read_plain_line(text.data(), text.size(), &line)) << c.text;
        EXPECT_EQ(line.length, strlen(c.text)) << c.text;
        EXPECT_EQ(line.label, c.label ? std::string_view(c.label) : std::string_view()) << c.text;
        EXPECT_EQ(line.label.data() != nullptr, c.label != nullptr) << c.text;
        ASSERT_EQ(line.instr != nullptr, c.mnemonic != nullptr) << c.text;
        if (!c.mnemonic)
            continue;
        EXPECT_STREQ(line.instr->Name, c.mnemonic) << c.text;
        for (int i = 0; i < 3; ++i) {
            if (!c.symbol || i != line.symbol_slot) {
                EXPECT_EQ(line.ops.value[i], c.values[i]) << c.text << " operand " << i;
            }
        }
        EXPECT_EQ(line.ops.symbol.is_symbol, c.symbol != nullptr) << c.text;
        if (c.symbol) {
            EXPECT_EQ(line.ops.symbol.name, c.symbol) << c.text;
        }
    }
    // Not plain: left to assemble_line.
    for (const std::string text : {"  DB \"x\"\n", "  ORG 16\n", "X: EQU 3\n", "  NOP", "  ADD R1 R2 R3\n", ":\n",
                                   "  J L1:\n", "  NOPE\n", "  NOP ; no newline", "L1:"}) {
        parsed_line line;
        EXPECT_FALSE(read_plain_line(text.data(), text.size(), &line)) << text;
    }
    // A newline past the first LineMax bytes ends no plain line.
    for (const size_t blanks : {LineMax - 5, LineMax - 4, LineMax}) {
        const std::string text = std::string(blanks, ' ') + "NOP\n" + std::string(600, ' ');
        parsed_line line;
        EXPECT_EQ(read_plain_line(text.data(), text.size(), &line), blanks + 4 <= LineMax) << blanks;
    }
}

TEST(Parts, AFileAndAPipeInPartsGiveWhatOneThreadGives)
{
    rng.seed(7);
    scratch_dir dir;
    for (int i = 0; i < 20; ++i) {
        const std::string text = random_source({.pass2_errors = i % 2 == 0});
        const outcome one = run_text(text, {});
        dir.write("p.s", text);
        expect_same(one, run_file(dir.at("p.s"), {.threads = 4, .helpers = &SystemThreads, .part_lines = 3, .part_bytes = 100}),
                    text);
        expect_same(one, run_piped(text, {.threads = 3, .helpers = &SystemThreads, .part_lines = 5, .part_bytes = 100}), text);
    }
}

// EQU of a number on a labelled line does not wait for the calling thread: its part notes the
// label and the number, and the calling thread enters the label and gives it the number in
// order. A name that EQU gives again is a new record, which LI before and after it find as one
// pass does (in pass 2 the newest, so a size that changes is told); EQU without a label gives the
// number to the newest record of the location's value, which EQU on a later label changed, or
// an EQU value that equals the location. From text, a file and a pipe, in parts of many sizes
// on one thread and on three, against the line-by-line pass.
TEST(Parts, EquInPartsGivesWhatOnePassGives)
{
    scratch_dir dir;
    for (bool big : {false, true}) {
        std::string text;
        for (int i = 0; i < 80; ++i) {
            const std::string k = "K" + std::to_string(i % 7), p = "P" + std::to_string(i);
            const int value = big && i % 5 == 0 ? 0x12345 + i : 4 * i;      // a location, now and then
            text += "  LI $t0, " + k + "\n";
            text += k + ": EQU " + std::to_string(value) + "\n";
            text += "  LI $t1, " + k + "\n" + p + ":\n";
            text += "Q" + std::to_string(i) + ":  EQU " + std::to_string(100 + i) + "  ; the newest record\n";
            text += i % 4 ? "  EQU 7\n" : "  ADD $t0, $t1, $t2\n";
            text += "  LI $t2, " + p + "\n  DC Q" + std::to_string(i) + "\n";
        }
        // Without big values, last a line with no label and no newline, where no record holds
        // the location (pass 1 then fails); with them, sizes that pass 2 finds changed.
        text += big ? "  NOP" : "  EQU 9";
        const outcome one = run_text(text, {.part_bytes = 0});
        EXPECT_EQ(one.messages.find("EQU must be preceeded by a label") != std::string::npos, !big) << one.messages;
        EXPECT_EQ(one.messages.find("Forward reference changes the size") != std::string::npos, big) << one.messages;
        dir.write("e.s", text);
        for (size_t part_bytes : {30u, 64u, 200u, 1000u}) {
            for (unsigned threads : {1u, 3u}) {
                const assembly_options parted = {.threads = threads, .helpers = threads > 1 ? &SystemThreads : nullptr,
                                                 .part_bytes = part_bytes};
                expect_same(one, run_text(text, parted), text);
                expect_same(one, run_file(dir.at("e.s"), parted), text);
                expect_same(one, run_piped(text, parted), text);
            }
        }
    }
}

// A line whose size changes in pass 2 moves everything after it: the parts behind it are
// encoded again from where the line before them really ended.
TEST(Parts, ASizeThatChangesInPassTwoMovesTheLinesAfterIt)
{
    std::string text = "  LI $t0, big\n";
    for (int i = 0; i < 40; ++i)
        text += "here" + std::to_string(i) + ": BEQ $t0, $t1, here" + std::to_string(i) + "\n  J here0\n";
    text += "big: EQU 0x123456\n";
    const outcome one = run_text(text, {});
    EXPECT_EQ(one.result.failed_pass, 2);
    EXPECT_NE(one.messages.find("Forward reference changes the size"), std::string::npos);
    expect_same(one, run_text(text, {.threads = 4, .helpers = &SystemThreads, .part_lines = 2, .part_bytes = 50}), text);
}

// A run of lines that would move the location counter past 2^31 - 1 is read again line by line;
// the label of its first line is entered once, so EQU finds it as one pass does.
TEST(Parts, ALabelOnALineThatOverflowsIsEnteredOnce)
{
    const std::string text = "  NOP\n  ORG 0x7ffffff8\n  DS 1\nhere: DC here\n  EQU 0xffff\n  EQU 0xffff\n  NOP\n";
    const outcome one = run_text(text, {});
    EXPECT_NE(one.messages.find("Line 6: EQU must be preceeded by a label"), std::string::npos) << one.messages;
    for (size_t part_bytes : {8u, 16u, 30u})
        for (unsigned threads : {1u, 2u})
            expect_same(one, run_text(text, {.threads = threads, .helpers = &SystemThreads, .part_bytes = part_bytes}), text);
}

// A forward reference that gives a line another size in pass 2 moves the lines after it past
// 2^31 - 1, where pass 1 had them below: pass 2 tells the line that overflows, though pass 1 knew
// its words.
TEST(Parts, ALineThatPassTwoMovesPastTheTopIsTold)
{
    std::string text = "  NOP\n  ORG 0x7FFFFFE0\n  LI $t0, Big\n";
    for (int i = 0; i < 6; ++i)
        text += "  ADDI $t0, $t1, " + std::to_string(i) + "\n";
    text += "Big: EQU 0x7654321\n";
    const outcome one = run_text(text, {});
    EXPECT_NE(one.messages.find("Location counter overflow"), std::string::npos) << one.messages;
    EXPECT_EQ(one.result.failed_pass, 2);
    for (size_t part_bytes : {20u, 40u})
        for (unsigned threads : {1u, 2u})
            expect_same(one, run_text(text, {.threads = threads, .helpers = &SystemThreads, .part_lines = 2, .part_bytes = part_bytes}), text);
}

// Pass 1 in parts reads a file by parts and hashes each part; pass 2 reads the parts again. A
// part that reads otherwise than in pass 1, or bytes past where pass 1 ended, are told, and the
// file is read on from there as it now is: the image and the messages are what one pass 2 over
// the new text gives.
TEST(Parts, PassTwoTellsAFileThatChangedSincePassOneAndReadsItAsItIs)
{
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "L" + std::to_string(i) + ": ADDI $t0, $t1, " + std::to_string(i % 100) + "\n  J L" +
                std::to_string(i / 2) + "\n";
    std::string edited = text;
    edited.replace(edited.find("L1500: ADDI $t0, $t1, 0"), 23, "L1500: ADDI $t0, $t1, 70000");
    const struct { const char* change; std::string second; bool changed; } cases[] = {
        {"left alone", text, false},
        {"a line in a middle part", edited, true},
        {"appended to", text + "  JAL nowhere\n", true},
        {"truncated", text.substr(0, text.find("L2000:")), true},
    };
    scratch_dir dir;
    for (const auto& c : cases) {
        // 0: no threads at all, as velm-ass runs: the calling thread reads each part again in turn.
        for (const unsigned threads : {0u, 1u, 2u, 4u}) {
            const pass_threads* helpers = threads > 0 ? &SystemThreads : nullptr;
            dir.write("f.s", text);
            const int fd = open(dir.at("f.s").c_str(), O_RDONLY);
            ASSERT_GE(fd, 0);
            Source in;
            ASSERT_TRUE(open_source(&in, fd, "f.s"));
            text_ranges ranges;
            ASSERT_TRUE(ranges_of(&in, &ranges));
            symbol_table* table = make_symbol_table();
            ASSERT_TRUE(putsym(table, "_start", 0));
            growing<int32_t> sizes;
            outcome first_said;
            const reporter keep_first = {.context = &first_said, .report = keep};
            pass_state first = {.pass = 1, .out = nullptr, .symbols = table, .report = &keep_first, .sizes = &sizes};
            growing<checkpoint> starts;
            growing<uint64_t> hashes;
            known_lines* known = nullptr;
            ASSERT_TRUE(first_pass_in_parts(&in, ranges, &first, helpers, threads, 4096, &starts, &hashes, &known)) << c.change;
            ASSERT_GT(starts.count, 10u);
            EXPECT_EQ(first.errorcount, 0) << first_said.messages;

            dir.write("f.s", c.second);     // the same file, rewritten
            ASSERT_TRUE(ready_for_readers(table));
            outcome in_parts, one;
            Sink image, one_image;
            const reporter keep_parts = {.context = &in_parts, .report = keep}, keep_one = {.context = &one, .report = keep};
            pass_state second = {.pass = 2, .out = &image, .symbols = table, .report = &keep_parts, .sizes = &sizes};
            bool changed = false;
            assemble_in_parts(&in, ranges, starts.items, starts.count, ranges.size, hashes.items, known, &second, helpers, threads,
                              first.location, &changed);
            delete[] known;
            EXPECT_EQ(changed, c.changed) << c.change << " on " << threads;

            Source now;
            memory_source(&now, c.second);
            pass_state whole = {.pass = 2, .out = &one_image, .symbols = table, .report = &keep_one, .sizes = &sizes};
            assemble(&now, &whole);
            EXPECT_EQ(second.errorcount, whole.errorcount) << c.change;
            EXPECT_EQ(second.location, whole.location) << c.change;
            EXPECT_EQ(in_parts.messages, one.messages) << c.change;
            EXPECT_TRUE(image.kept() == one_image.kept()) << c.change;
            free_symbol_table(table);
            close(fd);
        }
    }
}

// A pass 2 that notes noise stops at its first noisy line (a branch out of reach, in the 80th
// of some 250 parts) while the threads hold parts ahead of it, and some wait for the calling
// thread to write the parts before theirs: it stops where one thread stops, and returns (what
// else it says, the caller does not take: it reads the source again another way).
TEST(Parts, APassTwoThatStopsEarlyLeavesNoThreadWaiting)
{
    std::string text;
    for (int i = 0; i < 40000; ++i)
        text += i == 13000 ? "  BEQ $t0, $t1, End\n" : i % 4 ? "  NOP\n" : "  ADD $t0, $t1, $t2\n";
    text += "End: NOP\n";
    const outcome one = run_text(text, {.note_noise = true, .part_bytes = 1000});
    EXPECT_TRUE(one.result.noisy);
    EXPECT_EQ(one.result.image_end, 13001 * 4);
    for (const unsigned threads : {2u, 3u, 8u}) {
        const outcome many = run_text(text, {.threads = threads, .helpers = &SystemThreads, .note_noise = true, .part_bytes = 1000});
        EXPECT_TRUE(many.result.noisy) << threads;
        EXPECT_EQ(many.result.image_end, one.result.image_end) << threads;
    }
}

// A line of 511 characters whose newline is its 512th byte is two reads: the characters, then the
// newline. From a file of 512 KB or more (read in parts and blocks) and from a pipe (line by
// line), the lines after it are numbered alike, in pass 1 and in pass 2: such lines with their
// newline just before, on or just after the edges of the file's 64 KB blocks and between them,
// each followed by a line with an error.
TEST(Parts, LinesAfterA511CharacterLineAreNumberedAlikeFromAFileAndAPipe)
{
    for (const char* after : {"  NOPE\n", "  J nowhere\n"}) {
        const bool pass1 = after[3] == 'O';
        std::string text, expect;
        long reads = 0;
        const auto add = [&](const std::string& line, long line_reads) {
            text += line;
            reads += line_reads;
        };
        int kind = 0;
        for (uint64_t block = 1; block <= 10; ++block) {
            for (const int d : {static_cast<int>(block % 3) - 1, 700}) {
                const uint64_t newline_at = block * 65536 + static_cast<uint64_t>(d);
                while (text.size() + 19 + 2 + 511 <= newline_at)
                    add("  ADDI $t0, $t1, 5\n", 1);
                const size_t pad = static_cast<size_t>(newline_at - 511 - text.size());   // at least 2
                add(";" + std::string(pad - 2, 'p') + "\n", 1);
                // 511 characters: a statement with blanks to fill, or one ended by a comment.
                const std::string statement = kind++ % 2 ? "  ADDI $t0, $t1, 7" : "L" + std::to_string(kind) + ": NOP ;";
                add(statement + std::string(511 - statement.size(), kind % 2 ? ' ' : 'c') + "\n", 2);
                ASSERT_EQ(text.size(), newline_at + 1);
                add(after, 1);
                expect += pass1 ? "Line " + std::to_string(reads) + ": Unknown assembly instruction!\n"
                                : "Unknown symbol: 'nowhere' Line " + std::to_string(reads) + ": operand #1 unsuitable!\n";
            }
        }
        add("  NOP\n", 1);
        ASSERT_GE(text.size(), 512u * 1024);
        expect += pass1 ? "Error during assmbly\n" : "Assembly error in Pass #2\n";
        scratch_dir dir;
        dir.write("long.s", text);
        const run_result file = run_program(VELM_ASS_PATH, "velm-ass", {"long.s", "long.img"}, dir.path, nullptr);
        const run_result piped = run_program(VELM_ASS_PATH, "velm-ass", {"/dev/stdin", "long.img"}, dir.path, &text);
        EXPECT_EQ(file.out, expect) << after;
        EXPECT_EQ(piped.out, expect) << after;
        EXPECT_EQ(file.exit_status, 1);
        EXPECT_EQ(piped.exit_status, 1);
    }
}

// velm-list with no listing (--no-listing, or -o /dev/null) and an image runs the passes in parts
// on threads first, and keeps that run only where it shows there is nothing to say; otherwise it
// reads the file again with the listing's observer. Either way its diagnostics, status and image
// are those of a run with a listing. Sources large enough for parts: a body of lines that give no
// diagnostic, alone, with one line that gives one (each kind of warning, errors of both passes,
// a name defined twice, a far branch), and with random lines of every shape among them.
TEST(Parts, VelmListWithoutAListingSaysWhatItsListingRunSays)
{
    std::string body = "Twice:\n";
    for (int n = 0; n < 36000; ++n) {
        const std::string label = "Q" + std::to_string(n);
        switch (n % 12) {
        case 0:  body += label + ":\n"; break;
        case 1:  body += "  ADD $t0, $t1, $t2\n"; break;
        case 2:  body += "  ADDIU $t3, $sp, " + std::to_string(n % 30000 - 15000) + "\n"; break;
        case 3:  body += "  BEQ $t0, $zero, Q" + std::to_string(n - 3) + "\n"; break;
        case 4:  body += "  LW $a0, 8($sp)   ; load\n"; break;
        case 5:  body += "  J Q" + std::to_string(n / 24 * 12) + "\n"; break;
        case 6:  body += "  LI $t1, " + std::to_string(n % 30000) + "\n"; break;
        case 7:  body += "  SLL $t2, $t3, " + std::to_string(n % 32) + "\n"; break;
        case 8:  body += "  ORI $t4, $t5, " + std::to_string(n % 65536) + "\n"; break;
        case 9:  body += "  DC " + std::to_string(n) + "\n"; break;
        case 10: body += "\n"; break;
        default: body += (n < 8000 ? "  LA $a1, Q" : "  JAL Q") + std::to_string(n - 11) + "\n"; break;
        }
    }
    const std::string far = "  BEQ $t0, $t1, Q35988\n";     // some 100 KB away from the start
    const std::string noises[] = {
        "", "  DB \"x\"\n", "  ORI $t0, $t1, -5\n", "  SLL $t0, $t1, 40\n", "Twice: NOP\n", "_start: NOP\n",
        "  ADDI $t0, $t1, 70000\n", "  ADDI $t0, $t1, 08\n", "  LW $t0, 4($sp\n", "  ADD $t0, $t1, $t2 extra\n",
        "  FROB\n", "  J nowhere\n", "X: EQU 5\n", "  DC\n", "  JR $ra\r\n", "  NOP ;" + std::string(600, 'c') + "\n",
        "  SYSCALL 0x200000\n", "  J 0x10000002\n", "  BNE $t0, $t1, 0x3\n", "  LI $t0, \n",
        "  DS -1\n", "  DB \"x\" junk\n", "  ADDI $t0, $t1, 65535\n", "Y: EQU 0x123456789\n", "  ORG 0x100000\n",
        "  DS 2\n  DC 0x12345\n", "Q12: EQU 0x80\n", "  EQU 9\n",
    };
    scratch_dir dir;
    const auto same_either_way = [&](const std::string& text, const std::string& what) {
        dir.write("big.s", text);
        const run_result listed = run_program(VELM_LIST_PATH, "velm-list", {"-o", "big.list", "--image", "a.img", "big.s"}, dir.path, nullptr);
        const run_result quiet = run_program(VELM_LIST_PATH, "velm-list", {"--no-listing", "-j", "3", "--image", "b.img", "big.s"}, dir.path, nullptr);
        const run_result nowhere = run_program(VELM_LIST_PATH, "velm-list", {"-j1", "-o", "/dev/null", "--image", "c.img", "big.s"}, dir.path, nullptr);
        EXPECT_EQ(quiet.err, listed.err) << what;
        EXPECT_EQ(nowhere.err, listed.err) << what;
        EXPECT_EQ(quiet.exit_status, listed.exit_status) << what;
        EXPECT_EQ(nowhere.exit_status, listed.exit_status) << what;
        EXPECT_TRUE(dir.read("b.img") == dir.read("a.img")) << what;
        EXPECT_TRUE(dir.read("c.img") == dir.read("a.img")) << what;
        return listed;
    };
    const size_t middle = body.find('\n', body.size() / 2) + 1;
    for (const std::string& noise : noises) {
        const run_result r = same_either_way(body.substr(0, middle) + noise + body.substr(middle), noise);
        // DB, EQU and _start are read the long way, but have nothing to say.
        const bool silent = noise.empty() || noise == "  DB \"x\"\n" || noise == "X: EQU 5\n" || noise == "_start: NOP\n" ||
                            noise == "  ORG 0x100000\n" || noise == "  DS 2\n  DC 0x12345\n";
        EXPECT_EQ(r.err.empty(), silent) << noise << "|" << r.err.substr(0, 300);
    }
    EXPECT_NE(same_either_way(far + body, far).err.find("-Wbranch"), std::string::npos);
    // Warnings in every part, and lines read the long way, for the threads' parts to note.
    std::string spread;
    for (size_t at = 0, next; at < body.size(); at = next) {
        next = std::min(body.find('\n', std::min(at + 30000, body.size() - 1)) + 1, body.size());
        if (next == 0)
            next = body.size();
        spread += body.substr(at, next - at) + "  ORI $t0, $t1, -5\n  DB \"x\" junk\n  DS 1\n";
    }
    EXPECT_NE(same_either_way(spread, "spread").err.find("-Wtrailing"), std::string::npos);
    rng.seed(11);
    for (int i = 0; i < 6; ++i) {
        shape sh = {.pass1_errors = i == 0, .pass2_errors = i == 1};
        std::string text = body;
        for (int k = 0; k < 5 * i; ++k) {
            size_t at = text.find('\n', pick(static_cast<unsigned>(text.size()))) + 1;
            text.insert(at, random_line(&sh) + "\n");
        }
        same_either_way(text + "L1: NOP\n", "random lines " + std::to_string(i));
    }
    // Every warning left out: a source with warnings and lines read by the full reader, without
    // and with an error.
    for (const std::string& noise : {std::string("  DB \"x\"\n  ORI $t0, $t1, -5\n"), std::string("  J nowhere\n")}) {
        dir.write("big.s", body.substr(0, middle) + noise + body.substr(middle));
        const run_result listed = run_program(VELM_LIST_PATH, "velm-list", {"--no-warnings", "-o", "big.list", "--image", "a.img", "big.s"}, dir.path, nullptr);
        const run_result quiet = run_program(VELM_LIST_PATH, "velm-list", {"--no-warnings", "--no-listing", "--image", "b.img", "big.s"}, dir.path, nullptr);
        EXPECT_EQ(quiet.err, listed.err) << noise;
        EXPECT_EQ(quiet.exit_status, listed.exit_status) << noise;
        EXPECT_TRUE(dir.read("b.img") == dir.read("a.img")) << noise;
    }
    // One document on standard error, with nothing in it and with a warning.
    for (const std::string& text : {body, body.substr(0, middle) + "  ORI $t0, $t1, -5\n" + body.substr(middle)})
        for (const char* format : {"--diagnostics-format=json", "--diagnostics-format=sarif"}) {
            dir.write("big.s", text);
            const run_result listed = run_program(VELM_LIST_PATH, "velm-list", {format, "-o", "big.list", "--image", "a.img", "big.s"}, dir.path, nullptr);
            const run_result quiet = run_program(VELM_LIST_PATH, "velm-list", {format, "--no-listing", "--image", "b.img", "big.s"}, dir.path, nullptr);
            EXPECT_FALSE(listed.err.empty()) << format;
            EXPECT_EQ(quiet.err, listed.err) << format;
            EXPECT_EQ(quiet.exit_status, listed.exit_status) << format;
            EXPECT_TRUE(dir.read("b.img") == dir.read("a.img")) << format;
        }
    // The examples and the golden cases of the assembler, small files read line by line.
    for (const char* folder : {VELM_EXAMPLES_DIR, VELM_CASES_DIR "/velm-ass"})
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".s")
                same_either_way(read_file(entry.path().string()), entry.path().filename().string());
}

// velm-ass itself, with the image on standard output between the messages of pass 2: a file (in
// parts) gives what a pipe gives (line by line), and an environment that once asked for threads
// changes nothing.
TEST(Parts, VelmAssGivesTheSameBytesFromAFileAsFromAPipe)
{
    rng.seed(3);
    shape sh = {.pass2_errors = true};
    std::string text = "Base: EQU 3\n";
    for (int n = 0; n < 70000; ++n)
        text += random_line(&sh) + "\n";
    text += "zzzzz: NOP\n";
    for (int k = 0; k < 40; ++k)
        text += "L" + std::to_string(k) + ":\n";
    scratch_dir dir;
    dir.write("big.s", text);
    const std::string ass = VELM_ASS_PATH;
    const auto both_outputs = [&](const std::string& source, const std::string* input) {
        const run_result to_file = run_program(ass, "velm-ass", {source, "big.img"}, dir.path, input);
        const run_result to_stdout = run_program(ass, "velm-ass", {source, "-"}, dir.path, input);
        return std::to_string(to_file.exit_status) + to_file.out + dir.read("big.img") +
               std::to_string(to_stdout.exit_status) + to_stdout.out;
    };
    setenv("VELM_THREADS", "1", 1);
    const std::string line_by_line = both_outputs("/dev/stdin", &text);
    EXPECT_NE(line_by_line.find("Unknown symbol"), std::string::npos) << line_by_line.substr(0, 300);
    EXPECT_TRUE(both_outputs("big.s", nullptr) == line_by_line) << "velm-ass on a file differs from a pipe";
    setenv("VELM_THREADS", "8", 1);
    EXPECT_TRUE(both_outputs("big.s", nullptr) == line_by_line) << "velm-ass with VELM_THREADS=8 differs from a pipe";
    unsetenv("VELM_THREADS");
}

// Parts whose lines make no bytes (comments, blank lines, labels, EQU) are written as well as
// the others: velm-ass on a file, in parts, gives what it gives from a pipe, line by line.
TEST(Parts, PartsThatMakeNoBytesAreWrittenAsTheOthers)
{
    const struct { const char* shape; std::string text; } cases[] = {
        {"comments first", [] { std::string t; for (int i = 0; i < 300000; ++i) t += ";\n"; return t + "  NOP\n"; }()},
        {"blank lines and a label first", [] { return std::string(600000, '\n') + "start:\n  J start\n"; }()},
        {"labels and EQU only", [] { std::string t; for (int i = 0; i < 60000; ++i) t += "N" + std::to_string(i) + ": EQU " + std::to_string(i) + "\n"; return t + "  DC N5\n"; }()},
    };
    scratch_dir dir;
    for (const auto& c : cases) {
        dir.write("empty.s", c.text);
        const run_result file = run_program(VELM_ASS_PATH, "velm-ass", {"empty.s", "file.img"}, dir.path, nullptr);
        const run_result piped = run_program(VELM_ASS_PATH, "velm-ass", {"/dev/stdin", "pipe.img"}, dir.path, &c.text);
        EXPECT_EQ(file.exit_status, 0) << c.shape << ": " << file.out << file.err;
        EXPECT_EQ(file.exit_status, piped.exit_status) << c.shape;
        EXPECT_EQ(file.out + file.err, piped.out + piped.err) << c.shape;
        EXPECT_EQ(dir.read("file.img"), dir.read("pipe.img")) << c.shape;
        EXPECT_FALSE(dir.read("file.img").empty()) << c.shape;
    }
}

}  // namespace
