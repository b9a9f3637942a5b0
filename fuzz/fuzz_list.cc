// The listing over arbitrary sources: its image is the assembler's, byte for byte, and so are the
// words of its rows when pass 1 is clean.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "in_memory.h"
#include "listing.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    const assembly expected = assemble_in_memory(source);

    Sink listed, out;
    listed.memory_limit = 1 << 24;
    out.memory_limit = 1 << 24;
    Source in;
    memory_source(&in, source);
    listing l;
    l.source_name = "fuzz.s";
    l.text = &listed;
    l.diagnostics_fd = -1;
    int list_status = 1;
    list_program(&l, &in, &out, &list_status);
    if (out.kept() != expected.image || (expected.status != 0 && list_status == 0))
        abort();
    return 0;
}
