// Turning image words back into assembly statements that velm-ass assembles into the same words.
#ifndef VELM_DIS_H
#define VELM_DIS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct dis_options {
    bool addresses = false;     // a comment with the address and the word on every statement
    bool labels    = true;      // targets inside the image become labels
};

// One bit per word of the image: the words that a branch or a jump inside the image lands on.
struct target_map {
    uint64_t  words = 0;
    uint64_t* bits = nullptr;
    target_map() = default;
    target_map(const target_map&) = delete;
    target_map& operator=(const target_map&) = delete;
    ~target_map();
    // Room for an image of that size, all bits clear; false when memory runs out.
    bool reset(uint64_t image_bytes);
    bool has(uint64_t address) const { return address % 4 == 0 && has_word(address / 4); }
    bool has_word(uint64_t w) const { return w < words && (bits[w / 64] >> (w % 64) & 1); }
};

// The longest text that one word can turn into, its label line included.
constexpr size_t MaxStatement = 192;

// Marks the targets of the whole words of bytes[0, n), which stand at address.
void mark_targets(const unsigned char* bytes, size_t n, uint64_t address, target_map* targets);

// Writes the statements of the whole words of bytes[0, n) at address into text, which holds
// n / 4 * MaxStatement characters; returns how many it wrote.
size_t write_statements(const unsigned char* bytes, size_t n, uint64_t address, const target_map& targets,
                        const dis_options& options, char* text);

// The header comment: the image's name (control characters escaped) and its size.
size_t write_header(std::string_view name, uint64_t size, char* text);
constexpr size_t header_size(std::string_view name) { return 4 * name.size() + 96; }

// The comment that lists the 1 to 3 bytes after the last whole word.
size_t write_trailing(const unsigned char* bytes, size_t n, char* text);

// The whole disassembly of an image in memory.
std::string disassemble(std::string_view name, const unsigned char* image, size_t n, const dis_options& options);

// The largest image the assembler can make: its location counter stops at 2^31 - 1.
constexpr uint64_t MaxImage = 0x7FFFFFFC;

#endif
