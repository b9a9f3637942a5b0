/*
 * Turns register numbers, instruction words and a stopped machine into text. Register lookups read
 * a table of names built once from RegisterNames. A word is disassembled into a buffer and trimmed
 * to the bare statement, and the fault message joins that statement to the source position, the
 * kind of stop and the address.
 */
#include "show.h"

#include <cstdio>
#include <cstring>

#include "dis.h"
#include "registers.h"

namespace {

struct register_names {
    // The dollar sign, at most six characters and the terminating zero fill the 8 bytes exactly.
    char name[32][8];
    register_names()
    {
        memset(name, 0, sizeof name);
        for (const regname& r : RegisterNames) {
            char* n = name[r.num];
            if (n[0])
                continue;
            n[0] = '$';
            for (size_t i = 0; r.Name[i] && i < 6; ++i)
                n[i + 1] = static_cast<char>(r.Name[i] >= 'A' && r.Name[i] <= 'Z' ? r.Name[i] - 'A' + 'a' : r.Name[i]);
        }
    }
};
const register_names Names;

}  // namespace

const char* register_name(int r) { return Names.name[r & 31]; }

std::string statement(uint32_t word, uint32_t address)
{
    // Most significant byte first: 0x12345678 becomes 12 34 56 78.
    const unsigned char bytes[4] = {static_cast<unsigned char>(word >> 24), static_cast<unsigned char>(word >> 16),
                                    static_cast<unsigned char>(word >> 8), static_cast<unsigned char>(word)};
    char text[MaxStatement];
    target_map none;
    dis_options o;
    o.labels = false;
    const size_t n = write_statements(bytes, 4, address, none, o, text).length;
    if (n < 2)
        return "NOP";                           // a zero word, which velm-dis keeps for its run of them
    return std::string(text + 1, n - 2);         // without the tab and the newline
}

std::string fault_text(const machine& m, const char* program, const std::vector<long>& line_of_word)
{
    std::string where;
    // One entry per 4-byte word: pc 0x10 reads entry 4. An entry of 0 or a pc past the end gives
    // no position.
    const size_t w = m.pc / 4;
    if (w < line_of_word.size() && line_of_word[w])
        where = std::string(program) + ":" + std::to_string(line_of_word[w]) + ": ";
    const stop_kind& k = StopKinds[m.stop];
    char text[96];
    // Returns before word_at, since the pc has no word in memory to show.
    if (m.stop == FETCH_OUTSIDE_MEMORY) {
        snprintf(text, sizeof text, "%s at 0x%08x", k.text, m.pc);
        return where + text;
    }
    const uint32_t word = word_at(m, m.pc);
    snprintf(text, sizeof text, "%s at 0x%08x: %08x  ", k.text, m.pc, word);
    std::string line = where + text + statement(word, m.pc);
    if (m.stop == MISALIGNED_ACCESS || m.stop == ACCESS_OUTSIDE_MEMORY)
        snprintf(text, sizeof text, "  (address 0x%08x)", m.fault_address);
    else if (m.stop == MISALIGNED_TARGET || m.stop == TARGET_OUTSIDE_MEMORY)
        snprintf(text, sizeof text, "  (target 0x%08x)", m.fault_address);
    else
        text[0] = '\0';
    return line + text;
}
