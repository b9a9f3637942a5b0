#include "in_memory.h"

#include "velm-ass.h"

assembly assemble_in_memory(std::string_view text)
{
    assembly a;
    Sink said, out;
    said.memory = &a.messages;
    out.memory = &a.image;
    out.memory_limit = 1 << 24;         // a 2 GB gap is counted, not stored
    Sink* saved = messages;
    messages = &said;
    reset_table();
    Source in;
    memory_source(&in, text);
    a.status = assemble_program(&in, &out, "image");
    reset_table();
    messages = saved;
    return a;
}
