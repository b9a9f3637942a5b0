// The whole assembler, both passes, over arbitrary bytes as the source; image and messages go
// to memory. A run that succeeds must leave exactly the bytes its last location counter names,
// and both passes in parts of 64 bytes on one to four threads must give what one pass over the
// whole text gives.
#include <cstdlib>
#include <string>

#include "assembler.h"
#include "threads.h"

namespace {

void print(void* context, const message& m) { put_message(static_cast<Sink*>(context), m); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Sink said, out;
    out.memory_limit = 1 << 16;         // a 2 GB gap is counted, not stored
    Source in;
    memory_source(&in, std::string_view(reinterpret_cast<const char*>(data), size));
    const assembly_result r = assemble_program(&in, &out, {.context = &said, .report = print});
    put_summary(&said, r, "fuzz.s", "fuzz.img");
    if (r.status == 0 && (out.written != static_cast<uint64_t>(r.image_end) || r.image_end % 4 != 0 || said.memory.count))
        abort();
    if (r.status != 0 && !said.memory.count)
        abort();

    Sink said_in_parts, out_in_parts;
    out_in_parts.memory_limit = out.memory_limit;
    memory_source(&in, std::string_view(reinterpret_cast<const char*>(data), size));
    const assembly_result p = assemble_program(&in, &out_in_parts, {.context = &said_in_parts, .report = print}, nullptr,
                                               nullptr,
                                               {.threads = 1 + static_cast<unsigned>(size % 4), .helpers = &SystemThreads, .part_lines = 2, .part_bytes = 64});
    put_summary(&said_in_parts, p, "fuzz.s", "fuzz.img");
    if (p.status != r.status || p.errors != r.errors || p.image_end != r.image_end || said_in_parts.kept() != said.kept() ||
        out_in_parts.kept() != out.kept() || out_in_parts.written != out.written)
        abort();
    return 0;
}
