/*
 * Turns a stopped machine and the result of assembling its source into message text and an exit
 * status; nothing here prints or changes the machine. end_message branches on m.stop: limits and
 * interrupts get one line, while a fault gets fault_text followed by registers_text. fault_text
 * finds source lines through place_of, which maps an address to its word's entry in line_of_word,
 * and disassembles the word with statement. The only shared state is the register name table,
 * filled at start-up and read from then on.
 */
#include "state_text.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "codec.h"
#include "dis.h"
#include "listing.h"
#include "registers.h"

namespace {

// The first name the table has for each register, in lower case.
struct register_names {
    // Eight bytes hold '$', up to six letters and a NUL.
    char name[32][8];
    register_names()
    {
        memset(name, 0, sizeof name);
        for (const regname& r : RegisterNames) {
            char* n = name[r.num];
            // A filled slot starts with '$', so a later row for the same number is skipped and the
            // first name stays.
            if (n[0])
                continue;
            n[0] = '$';
            for (size_t i = 0; r.Name[i] && i < 6; ++i)
                n[i + 1] = static_cast<char>(r.Name[i] >= 'A' && r.Name[i] <= 'Z' ? r.Name[i] - 'A' + 'a' : r.Name[i]);
        }
    }
};
const register_names Names;

// Adds one formatted piece of at most 255 bytes; fault_text adds file names with std::string's own
// append, which has no such limit.
[[gnu::format(printf, 2, 3)]] void append(std::string* out, const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // vsnprintf returns the length the full text needs, not what it stored: for 300 the buffer
    // holds 255 characters, and min keeps the copy inside it. A negative result, an error, adds
    // nothing.
    if (n > 0)
        out->append(text, std::min(static_cast<size_t>(n), sizeof text - 1));
}

}  // namespace

std::string source_errors_text(const assembled_source& a, std::string_view program)
{
    std::string out = a.diagnostics;
    for (const source_error& e : a.errors)
        if (!e.line)
            out.append("velm-run: ").append(program).append(": ").append(e.text).append("\n");
    return out;
}

// The mask keeps the index inside the table, so 33 gives the name of register 1.
const char* register_name(unsigned i) { return Names.name[i & 31]; }

std::string statement(uint32_t word, uint32_t address)
{
    // Most significant byte first, whatever the host's byte order: 0x8FA20004 becomes 8F A2 00 04.
    const unsigned char bytes[4] = {static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
                                    static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
    char text[MaxStatement];
    target_map none;
    dis_options o;
    o.labels = false;
    const size_t n = write_statements(bytes, 4, address, none, o, text).length;
    // This test must come before the subtraction below, where n - 2 would wrap round to a huge
    // size_t.
    if (n < 2)
        return "NOP";                           // a zero word, which velm-dis keeps for its run of them
    return std::string(text + 1, n - 2);         // without the tab and the newline
}

std::string registers_text(const machine& m)
{
    std::string out;
    for (unsigned i = 0; i < 32; ++i)
        append(&out, "  %-5s %08x%s", Names.name[i], m.r[i], i % 8 == 7 ? "\n" : "");
    append(&out, "  hi    %08x  lo    %08x  pc    %08x\n", m.hi, m.lo, m.pc);
    return out;
}

int exit_status(const machine& m)
{
    // The program's own status and the two fixed ones are picked out first; the remaining kinds
    // take theirs from the StopKinds row that m.stop indexes.
    return m.stop == EXITED || m.stop == RETURNED                ? m.status
           : m.stop == STEPS_DONE || m.stop == OUTPUT_LIMIT ? StepLimitStatus
           : m.stop == INTERRUPTED                          ? InterruptStatus
                                                            : StopKinds[m.stop].status;
}

namespace {

// "FILE:LINE" of the word at address, or empty where no line of the source made it.
std::string place_of(uint32_t address, std::string_view program, const std::vector<long>& line_of_word)
{
    const size_t w = address / 4;
    // An entry of 0 means that no line made the word. Addresses past the table, as on the stack,
    // also give an empty string, which callers test before printing a separator.
    if (w >= line_of_word.size() || !line_of_word[w])
        return {};
    return std::string(program).append(":").append(std::to_string(line_of_word[w]));
}

bool is_data(const fault_hints& h, uint32_t address)
{
    // The order matters: the pointer and then the bound are tested before the element is read, so
    // hints without data_word answer false.
    return h.data_word && address / 4 < h.data_word->size() && (*h.data_word)[address / 4];
}

// A load or store whose base register is $sp.
bool based_on_sp(uint32_t word)
{
    const int row = decode_row(word);
    if (row < 0)
        return false;
    const opcode op = TheInstructionSet[row].Opcode;
    // Relies on the opcodes from LB to SWR forming one range. Bits 25 to 21 hold the base
    // register: 0x8FA20004 shifted right by 21 and masked with 31 gives 29, which is $sp.
    return op >= LB && op <= SWR && (word >> 21 & 31) == 29;
}

}  // namespace

std::string fault_text(const machine& m, std::string_view program, const std::vector<long>& line_of_word,
                       const fault_hints& hints)
{
    std::string out;
    const stop_kind& k = StopKinds[m.stop];
    // Handled apart and first, because pc then lies outside memory and there is no word to read or
    // disassemble.
    if (m.stop == FETCH_OUTSIDE_MEMORY) {
        // Past the end of memory after nothing but zero words (NOPs) that follow the image:
        // the program ran off its last word.
        const uint32_t end = std::min(hints.image_end, m.size) / 4 * 4;
        // Only a pc exactly at the end of memory counts as running off. The end > 0 test rules out
        // default hints, where the image's end is unknown, and a single nonzero byte after the
        // image makes the answer false.
        const bool ran_off = m.pc == m.size && end > 0 &&
                             std::all_of(m.memory + end, m.memory + m.size, [](uint8_t b) { return b == 0; });
        // The last word a line made (a DS at the end makes words of no line).
        uint32_t w = std::min(end / 4, static_cast<uint32_t>(line_of_word.size()));
        while (w > 0 && !line_of_word[w - 1])
            --w;
        const std::string last = ran_off && w > 0 ? place_of(4 * (w - 1), program, line_of_word) : std::string();
        if (!last.empty())
            out.append(last).append(": ");
        append(&out, "%s at 0x%08x", k.text, m.pc);
        if (ran_off)
            out += ", past the program's last word: does the program end with SYSCALL 10 (or JR $ra from _start)?";
        return out;
    }
    const std::string place = place_of(m.pc, program, line_of_word);
    if (!place.empty())
        out.append(place).append(": ");
    const uint32_t word = word_at(m, m.pc);
    append(&out, "%s at 0x%08x: %08x  ", k.text, m.pc, word);
    out += statement(word, m.pc);
    // fault_address has two meanings: the data address for an access fault, the destination for a
    // jump or branch fault.
    if (m.stop == MISALIGNED_ACCESS || m.stop == ACCESS_OUTSIDE_MEMORY)
        append(&out, "  (address 0x%08x)", m.fault_address);
    else if (m.stop == MISALIGNED_TARGET || m.stop == TARGET_OUTSIDE_MEMORY)
        append(&out, "  (target 0x%08x)", m.fault_address);

    uint32_t store = 0;
    // The search for a store is made only for an illegal instruction, and store is meaningful only
    // when stored is true.
    const bool stored = m.stop == ILLEGAL_INSTRUCTION && written_by_store(m, m.pc, &store);
    if (stored) {
        const std::string at = place_of(store, program, line_of_word);
        append(&out, "; the word at 0x%08x was written by the store at ", m.pc);
        if (at.empty())
            append(&out, "0x%08x", store);
        else
            out += at;
    }
    const uint32_t sp = m.r[29];
    // A low $sp alone proves little, so it is mentioned only when a store overwrote the word or
    // the faulting instruction used $sp. Default hints have image_end 0, which no unsigned sp is
    // below.
    if (sp < hints.image_end && (stored || based_on_sp(word)))
        append(&out, "; the stack has grown into the program ($sp = 0x%08x, below its end at 0x%08x)", sp, hints.image_end);
    // A word that a store replaced is no longer what the data directive made, so this explanation
    // is left out for it.
    if (!stored && is_data(hints, m.pc)) {
        uint32_t first = m.pc;
        // With data in words 5 to 7 and pc at 0x1C, first goes back to 0x14. Adjacent data
        // directives count as one block, so the line named is that of the first. The test against
        // 4 keeps the subtraction from wrapping at address 0.
        while (first >= 4 && is_data(hints, first - 4))
            first -= 4;                 // where the data starts, which the program ran into
        const std::string at = place_of(first, program, line_of_word);
        if (!at.empty())
            out.append("; the program ran into data defined at ").append(at);
    }
    return out;
}

std::string end_message(const machine& m, uint64_t max_steps, std::string_view program,
                        const std::vector<long>& line_of_word, const fault_hints& hints)
{
    std::string out;
    if (m.stop == EXITED || m.stop == RETURNED)
        return out;
    if (m.stop == STEPS_DONE) {
        // The cast makes the argument match %llu on platforms where uint64_t is unsigned long.
        append(&out, "velm-run: the step limit of %llu was reached at 0x%08x\n", static_cast<unsigned long long>(max_steps), m.pc);
        return out;
    }
    if (m.stop == INTERRUPTED) {
        const std::string place = place_of(m.pc, program, line_of_word);
        // Reports the steps actually run, m.steps, not the limit; the parentheses vanish together
        // with an unknown place.
        append(&out, "velm-run: interrupted at 0x%08x%s%s%s after %llu steps\n", m.pc, place.empty() ? "" : " (",
               place.c_str(), place.empty() ? "" : ")", static_cast<unsigned long long>(m.steps));
        return out;
    }
    if (m.stop == OUTPUT_LIMIT) {
        append(&out, "velm-run: the output limit of %llu bytes was reached at 0x%08x\n",
               static_cast<unsigned long long>(m.io ? m.io->out_limit : 0), m.pc);
        return out;
    }
    // fault_text has neither prefix nor newline, so both are added here before the register lines.
    out = "velm-run: " + fault_text(m, program, line_of_word, hints) + "\n";
    out += registers_text(m);
    return out;
}
