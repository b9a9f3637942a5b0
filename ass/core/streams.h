// Byte streams: the source is read in large blocks, one line at a time, and the image written in
// large blocks. Neither ends the run: a failure is marked on the stream for its owner to see.
#ifndef VELM_STREAMS_H
#define VELM_STREAMS_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "memory.h"
#include "velm-opcodes.h"

// A 64-bit hash of a stream of bytes, the same however the stream is cut into pieces.
struct byte_hash {
    uint64_t      lane[4] = {0x243F6A8885A308D3u, 0x13198A2E03707344u, 0xA4093822299F31D0u, 0x082EFA98EC4E6C89u};
    unsigned char carry[32] = {};
    size_t        carried = 0;
    uint64_t      total = 0;        // bytes added
};
void     hash_bytes(byte_hash* h, const char* bytes, size_t n);
uint64_t hash_value(const byte_hash& h);

struct Source {
    int         fd = -1;            // -1: the text is `memory`
    const char* path = "";
    bool        keep = false;       // a pipe: keep what pass 1 reads, for pass 2
    growing<char> kept{};
    const char* memory = nullptr;
    size_t      memory_size = 0;
    // A part of a file read on its own, wherever the file's own offset stands: up to range_end.
    bool        ranged = false;
    uint64_t    range_next = 0, range_end = 0;
    const char* data = nullptr;     // the bytes not yet taken are data[pos, end)
    size_t      pos = 0, end = 0;
    uint64_t    offset = 0;         // where data[0] stands in the source
    bool        at_eof = false;
    bool        read_failed = false;    // a read failed: the source ends there
    int         error = 0;              // and why: its errno
    bool        out_of_memory = false;  // what a pipe gave could not be kept: the source ends there
    char*       block = nullptr;    // BlockSize bytes, for a file
    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() { free(block); }
    // A file is read once in each pass: what each pass read, to tell whether it changed between.
    byte_hash   seen, first_pass;
    bool        rewound = false;
};

// A source that is a file already open for reading; false when there is no memory for its block.
[[nodiscard]] bool open_source(Source* in, int fd, const char* path);
// A source that is text in memory, which must outlive it.
void memory_source(Source* in, std::string_view text);
// The longest read of the source; a longer line is read in pieces of this size.
constexpr size_t LineMax = 511;
constexpr size_t LineBufferSize = LineMax + 1;

// One read of at most LineMax characters, up to and with a newline; 0 at the end of the source
// or where it failed. The bytes read stay at in->data + in->pos - n until the next read.
size_t read_line(Source* in, char line[LineBufferSize]);
// The same read, for a line that is passed over: nothing is copied.
size_t skip_line(Source* in);
// The bytes ahead of the next read, for a reader that takes a line where it stands: a whole line
// at least, or LineMax bytes, or the rest of the source. Empty at the end of the source.
void fill_ahead(Source* in);       // reads on until a line, LineMax bytes or the end are at hand
inline std::string_view line_ahead(Source* in)
{
    if (in->end - in->pos <= LineMax && !in->at_eof)
        fill_ahead(in);
    return {in->data + in->pos, in->end - in->pos};
}
// Takes n bytes of what line_ahead gave, as a read of them would.
inline void take_bytes(Source* in, size_t n) { in->pos += n; }
// Passes over the next n bytes, reading blocks as it goes; returns how many there were.
size_t skip_bytes(Source* in, size_t n);
// Back to the first byte; false (read_failed set) when a file cannot go back.
bool   rewind_source(Source* in);
// After rewind_source: the whole of a file read at once into text (hashed as read_line would),
// and the source made that text in memory, which must outlive it. A read that fails ends the
// text there, and is marked. False, with the source as rewind_source left it, when there is no
// memory for the text.
bool read_whole(Source* in, growing<char>* text);
// What a run in parts reads its parts from: text in memory, or a file (not a pipe) of `size`
// bytes when the run began.
struct text_ranges {
    std::string_view memory;
    int              fd = -1;
    uint64_t         size = 0;
};
// The source `in` made text_ranges of, when it can be read by parts: a regular file, or text in
// memory; false for a pipe.
bool ranges_of(const Source* in, text_ranges* ranges);
// A source of the bytes [begin, end) of the ranges' text (end may be past its size: a file is
// then read to its end), its offsets counted from the text's start; a file's bytes are hashed
// into `seen` as read. A source opened before keeps its block. False when there is no memory
// for its block.
[[nodiscard]] bool open_range(Source* in, const text_ranges& ranges, uint64_t begin, uint64_t end);
// Where the line after the first newline at or after `at` starts (or the end of the text): never
// `at` itself, so that a part cut there holds at least one line.
uint64_t line_start(const text_ranges& ranges, uint64_t at);

// True when the file read in the second pass is not the one read in the first.
bool   source_changed(const Source* in);
// What the source holds already read, ahead of the next read_line: its bytes and where they stand.
std::string_view source_ahead(const Source* in, uint64_t* offset);

struct Sink {
    int          fd = -1;           // -1: the bytes go to `memory`
    growing<char> memory{};
    size_t       memory_limit = SIZE_MAX;   // memory keeps the first bytes only, up to this
    uint64_t     written = 0;       // bytes put, kept or not
    bool         failed = false;    // a write failed, or memory ran out: later bytes are dropped
    bool         out_of_memory = false;
    size_t       used = 0;
    char         buffer[1 << 16] = {};
    std::string_view kept() const { return {memory.items, memory.count}; }
};

void put_bytes(Sink* out, const void* bytes, size_t n);
// Writes everything, waiting while a non-blocking descriptor is full; false (errno set) when a
// write fails.
bool write_all(int fd, const char* bytes, size_t n);
void put_zeros(Sink* out, int64_t n);
// The one place where a word leaves host order: most significant byte first. A word that fits
// the buffer, or the memory that a sink in memory has room for, goes straight there.
inline void put_word(Sink* out, VelmInst_t host_word)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(host_word >> 24), static_cast<unsigned char>(host_word >> 16),
                                    static_cast<unsigned char>(host_word >> 8), static_cast<unsigned char>(host_word)};
    if (out->fd >= 0 && out->used + 4 <= sizeof out->buffer) {
        memcpy(out->buffer + out->used, bytes, 4);
        out->used += 4;
        out->written += 4;
        return;
    }
    if (out->fd < 0 && !out->failed && out->memory.room - out->memory.count >= 4 &&
        out->memory_limit - out->memory.count >= 4 && out->memory.count <= out->memory_limit) {
        memcpy(out->memory.items + out->memory.count, bytes, 4);
        out->memory.count += 4;
        out->written += 4;
        return;
    }
    put_bytes(out, bytes, 4);
}
bool flush_sink(Sink* out);                       // false when any write failed

#endif
