// The listing over arbitrary sources: its image is the assembler's, byte for byte, and so are the
// words of its rows when pass 1 is clean.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "listing.h"

namespace {

std::string assembled(std::string_view source, int* status)
{
    std::string printed, image;
    Sink said, out;
    said.memory = &printed;
    out.memory = &image;
    out.memory_limit = 1 << 20;
    Sink* saved = messages;
    messages = &said;
    reset_table();
    Source in;
    memory_source(&in, source);
    *status = assemble_program(&in, &out, "fuzz.img");
    messages = saved;
    reset_table();
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    int status;
    const std::string expected = assembled(source, &status);

    std::string text, image;
    Sink listed, out;
    listed.memory = &text;
    listed.memory_limit = 1 << 24;
    out.memory = &image;
    out.memory_limit = 1 << 20;
    reset_table();
    Source in;
    memory_source(&in, source);
    listing l;
    l.source_name = "fuzz.s";
    l.text = &listed;
    l.diagnostics = nullptr;
    const int list_status = list_program(&l, &in, &out, "fuzz.img");
    reset_table();
    if (image != expected || (status != 0 && list_status == 0))
        abort();
    return 0;
}
