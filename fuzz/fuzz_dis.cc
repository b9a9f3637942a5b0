// The disassembler's promise over arbitrary bytes: its text, assembled in memory, gives back the
// very bytes it read (the length rounded down to whole words).
#include <cstdlib>
#include <string>

#include "dis.h"
#include "in_memory.h"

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
    return 0;
}
