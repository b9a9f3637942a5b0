/*
 * Assembles text held in memory: the messages and the closing summary gather in one sink, the
 * image in another, and both come back as strings together with the status.
 */
#include "in_memory.h"

#include "assembler.h"

namespace {

void print(void* context, const message& m) { put_message(static_cast<Sink*>(context), m); }

}  // namespace

assembly assemble_in_memory(std::string_view text, symbol_table* symbols)
{
    assembly a;
    Sink said, out;
    out.memory_limit = 1 << 24;         // a 2 GB gap is counted, not stored
    Source in;
    memory_source(&in, text);
    const assembly_result r = assemble_program(&in, &out, {.context = &said, .report = print}, nullptr, symbols);
    put_summary(&said, r, "", "image");
    a.status = r.status;
    a.messages = said.kept();
    a.image = out.kept();
    return a;
}
