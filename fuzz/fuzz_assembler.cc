// The whole assembler, both passes, over arbitrary bytes as the source; image and messages go
// to memory. A run that succeeds must leave exactly the bytes its last location counter names.
#include <cstdlib>
#include <string>

#include "velm-ass.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string printed, image;
    Sink said, out;
    said.memory = &printed;
    out.memory = &image;
    out.memory_limit = 1 << 16;         // a 2 GB gap is counted, not stored
    messages = &said;
    reset_table();

    Source in;
    memory_source(&in, std::string_view(reinterpret_cast<const char*>(data), size));
    int32_t end = -1;
    int status = assemble_program(&in, &out, "fuzz.img", &end);

    if (status == 0 && (out.written != static_cast<uint64_t>(end) || end % 4 != 0 || !printed.empty()))
        abort();
    if (status != 0 && printed.empty())
        abort();
    reset_table();
    return 0;
}
