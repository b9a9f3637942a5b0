// Words as the image holds them: most significant byte first. Every reader of an image's words
// (the disassembler, the machine, the lister, the page) reads them here; put_word (streams.h)
// writes them.
#ifndef VELM_WORDS_H
#define VELM_WORDS_H

#include <cstdint>

// The word whose four bytes start at bytes, in host order.
constexpr uint32_t big_endian_word(const unsigned char* bytes)
{
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

#endif
