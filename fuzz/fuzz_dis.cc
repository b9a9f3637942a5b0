// The disassembler's promise over arbitrary bytes: its text, assembled in memory, gives back the
// very bytes it read (the length rounded down to whole words); and the image turned in pieces, as
// the program turns it, gives the same text as turned whole.
#include <cstdlib>
#include <string>
#include <vector>

#include "dis.h"
#include "in_memory.h"

namespace {

// The text of the image turned in pieces of `words` words each, joined as the program joins them.
std::string in_pieces(const uint8_t* data, size_t size, size_t words, const dis_options& options)
{
    target_map targets;
    if (!targets.reset(size))
        abort();
    mark_targets(data, size, 0, &targets);
    std::string text(MaxHeader, '\0');
    text.resize(write_header("fuzz.img", size, text.data()));
    std::vector<char> piece(words * MaxStatement), run(MaxZeroRun);
    run_joiner runs;
    for (size_t at = 0; at < size; at += 4 * words) {
        const size_t n = std::min(4 * words, size - at);
        const statements s = write_statements(data + at, n, at, targets, options, piece.data());
        text.append(run.data(), runs.before(s, at, options, run.data()));
        text.append(piece.data(), s.length);
    }
    text.append(run.data(), runs.finish(options, run.data()));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size -= size % 4;
    dis_options options;
    options.labels = size % 8 == 0;         // both ways, chosen by the input
    options.addresses = size % 16 == 0;
    const std::string text = disassemble("fuzz.img", data, size, options);

    const assembly again = assemble_in_memory(text);
    if (again.status != 0 || again.image != std::string(reinterpret_cast<const char*>(data), size))
        abort();
    if (size >= 4 && in_pieces(data, size, data[0] % 7 + 1u, options) != text)
        abort();
    return 0;
}
