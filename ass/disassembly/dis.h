// Turning image words back into assembly statements that velm-ass assembles into the same words.
#ifndef VELM_DIS_H
#define VELM_DIS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The longest label name that MaxStatement leaves room for.
constexpr size_t MaxLabelName = 32;

// Names for the labels, in place of L and the address: the debugger and the page give the
// source's own. An empty name, or one longer than `longest`, keeps L and the address; a namer
// that allows names longer than MaxLabelName gives write_statements 2 * longest more characters
// for each word.
struct label_namer {
    const void* context = nullptr;
    std::string_view (*name)(const void* context, uint64_t address) = nullptr;
    size_t longest = MaxLabelName;
};

struct dis_options {
    bool addresses = false;     // a comment with the address and the word on every statement
    bool labels    = true;      // targets inside the image become labels
    label_namer names;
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

// The longest text that one word can turn into, its label line included, with label names of up
// to MaxLabelName characters (the longest seen is about 150).
constexpr size_t MaxStatement = 192;

// Zero words in a run of at least this many are one DS statement; a shorter run is NOPs.
constexpr uint64_t ZeroRunForDS = 4;
// The longest text of one run of zero words.
constexpr size_t MaxZeroRun = (ZeroRunForDS - 1) * MaxStatement;

// Marks the targets of the whole words of bytes[0, n), which stand at address.
void mark_targets(const unsigned char* bytes, size_t n, uint64_t address, target_map* targets);

struct zero_run {
    uint64_t start = 0;         // the address of its first word
    uint64_t words = 0;
};

// The statements of a piece of the image. A run of zero words may go on into the pieces beside
// it, so the runs at either end are left to the caller, who joins them with its neighbours'.
struct statements {
    size_t   length = 0;        // the characters written
    uint64_t leading = 0;       // zero words at the start, before any other word or label
    zero_run trailing;          // the run of zero words after the text
};

// Writes the statements of the whole words of bytes[0, n) at address into text, which holds
// n / 4 * MaxStatement characters.
statements write_statements(const unsigned char* bytes, size_t n, uint64_t address, const target_map& targets,
                            const dis_options& options, char* text);

// Joins the pieces of an image, turned in order, so that each run of zero words is written once.
struct run_joiner {
    zero_run pending;
    // The text that goes before the piece's own (at most MaxZeroRun characters): the run it ends.
    size_t before(const statements& piece, uint64_t address, const dis_options& options, char* text);
    // The run still open after the last piece.
    size_t finish(const dis_options& options, char* text);
};

// The longest header line: the assembler reads a line of 510 characters and its newline whole.
constexpr size_t MaxHeader = 511;

// The header comment: the image's name (control characters escaped; a long one cut at the front
// so the line stays within MaxHeader) and its size.
size_t write_header(std::string_view name, uint64_t size, char* text);

// The comment that lists the 1 to 3 bytes after the last whole word.
size_t write_trailing(const unsigned char* bytes, size_t n, char* text);

// The whole disassembly of an image in memory.
std::string disassemble(std::string_view name, const unsigned char* image, size_t n, const dis_options& options);

// The largest image the assembler can make: its location counter stops at 2^31 - 1.
constexpr uint64_t MaxImage = 0x7FFFFFFC;

#endif
