// The lister's conversion over arbitrary bytes: the listing must read back as those bytes.
#include <cstdlib>
#include <string>

#include "dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The filler is neither a digit nor a newline, so a position that list_bytes leaves unwritten
    // aborts in the loop below.
    std::string text(listing_size(size), '?');
    if (list_bytes(data, size, text.data()) != text.size())
        abort();
    std::string back;
    unsigned byte = 0, bits = 0;
    size_t line = 0;
    for (char c : text) {
        if (c == '\n') {
            // A row holds one to four whole bytes: 8, 16, 24 or 32 digits.
            if (line == 0 || line > 32 || line % 8 != 0)
                abort();
            line = 0;
            continue;
        }
        if (c != '0' && c != '1')
            abort();
        // The highest bit comes first: 01000001 gives 65.
        byte = byte << 1 | static_cast<unsigned>(c - '0');
        ++line;
        if (++bits == 8) {
            back += static_cast<char>(byte);
            byte = bits = 0;
        }
    }
    if (back != std::string(reinterpret_cast<const char*>(data), size))
        abort();
    return 0;
}
