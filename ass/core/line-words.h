// The words a line puts into the image, one by one, each with the row that made it: for the
// programs that keep the image as words beside the source (the language server, the page).
#ifndef VELM_LINE_WORDS_H
#define VELM_LINE_WORDS_H

#include <cstdint>

#include "codec.h"
#include "passes.h"

// Calls put(word, row) for each word of the line's output, in host order, in the image's order:
// its machine words (row: the place in TheInstructionSet of the row, or of the expansion's step,
// that made it), then its string's bytes as words, the last one padded with the zeros that
// follow it, or, where it has no bytes, its zeros as words (row -1). A line that leaves only a
// gap of zeros gives them all one by one: the caller that counts such a gap instead takes it
// before.
template <class Put>
void for_each_line_word(const line_report& r, Put&& put)
{
    const line_output& o = r.out;
    const instruction* row = r.instr;
    const expansion* e = row && row->Opcode == SYNTH ? choose_expansion(row, r.ops->value) : nullptr;
    for (int i = 0; i < o.nwords; ++i)
        put(o.words[i], e ? int{e->steps[i].row} : row && is_machine_row(*row) ? static_cast<int>(row - TheInstructionSet) : -1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(o.bytes);
    const int64_t total = o.nbytes + (o.nbytes > 0 ? o.zeros : 0);
    for (int64_t w = 0; w + 4 <= total; w += 4) {
        uint32_t word = 0;
        for (int64_t b = w; b < w + 4; ++b)
            word = word << 8 | (b < o.nbytes ? bytes[b] : 0u);
        put(word, -1);
    }
    if (o.nbytes == 0)
        for (int64_t z = 0; z + 4 <= o.zeros; z += 4)
            put(uint32_t{0}, -1);
}

#endif
