// Turning image bytes into rows of bits.
#ifndef VELM_DUMP_H
#define VELM_DUMP_H

#include <cstddef>
#include <cstdint>

// The 32 bits of word, most significant first, as '0' and '1', then a NUL: 33 characters.
void convBin(char* str, uint32_t word);

// Characters of the listing of n bytes: 33 for each whole word, 9 for each byte of a shorter
// last group, and its newline.
constexpr size_t listing_size(size_t n) { return n / 4 * 33 + (n % 4 ? n % 4 * 8 + 1 : 0); }

// Lists n bytes, taken as big-endian words, one line each; a last group of 1 to 3 bytes gives a
// shorter line of just their bits. Writes listing_size(n) characters to text and returns that.
size_t list_bytes(const unsigned char* bytes, size_t n, char* text);

#endif
