// Reading the source in large blocks, one line at a time, and writing bytes in large blocks.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "streams.h"

namespace {

// Feeds source text to a reader through a window, data[pos, end), and gathers output bytes in a
// buffer before writing them. For text in memory the window is the text itself; for a descriptor
// it is a heap block that refill slides and tops up when a read finds too little. open_source,
// memory_source or open_range sets the window up before any read. Between passes rewind_source
// returns to the start, and the hashes gathered while reading let source_changed compare the two
// passes. On the output side, bytes still in the buffer reach the descriptor only when it fills or
// flush_sink is called, so that call must come last.
constexpr size_t BlockSize = 1 << 16;

// Reads until the block holds a whole line or LineMax characters, or the source ends; a failure
// ends it too, and is marked.
void refill(Source* in)
{
    if (in->fd < 0) {
        in->at_eof = true;
        return;
    }
    char* block = in->block;
    size_t left = in->end - in->pos;
    // The unread tail moves to the front to make room behind it. Adding the old pos to offset
    // keeps offset + pos at the same place in the source: with pos 65000 and end 65536, 536 bytes
    // move and offset grows by 65000.
    memmove(block, block + in->pos, left);
    in->offset += in->pos;
    in->pos = 0;
    in->end = left;
    while (in->end < BlockSize) {
        size_t want = BlockSize - in->end;
        // When range_next reaches range_end, want becomes 0, which gives got = 0 below and so ends
        // a range just as the end of a file does.
        if (in->ranged && want > in->range_end - in->range_next)
            want = static_cast<size_t>(in->range_end - in->range_next);
        // pread leaves the descriptor's own offset alone, so several ranges can share one
        // descriptor without disturbing each other.
        ssize_t got = want == 0 ? 0
                      : in->ranged ? pread(in->fd, block + in->end, want, static_cast<off_t>(in->range_next))
                                   : read(in->fd, block + in->end, want);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            in->read_failed = true;
            in->error = errno;
            in->at_eof = true;
            break;
        }
        if (got == 0) {
            in->at_eof = true;
            break;
        }
        in->range_next += static_cast<uint64_t>(got);
        if (in->keep) {
            // Bytes that cannot be kept are not added to end either, so the first pass never sees
            // text that the second could not replay.
            if (!in->kept.append(block + in->end, static_cast<size_t>(got))) {
                in->out_of_memory = true;
                in->at_eof = true;
                break;
            }
        } else {
            hash_bytes(&in->seen, block + in->end, static_cast<size_t>(got));
        }
        in->end += static_cast<size_t>(got);
        // A pipe may give a few bytes at a time; stopping at a newline hands the line over without
        // waiting for a full block. Only bytes from this call are searched, as left marks where
        // they begin.
        if (in->end - in->pos > LineMax || memchr(block + left, '\n', in->end - left))
            break;
    }
}

}  // namespace

bool open_source(Source* in, int fd, const char* path)
{
    struct stat st;
    in->fd = fd;
    in->path = path;
    // Whatever is not known to be a regular file is kept, including a descriptor that fstat fails
    // on.
    in->keep = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    if (!in->block)
        in->block = static_cast<char*>(malloc(BlockSize));
    if (!in->block)
        return false;
    in->data = in->block;
    in->pos = in->end = 0;
    in->offset = 0;
    in->at_eof = false;
    return true;
}

void memory_source(Source* in, std::string_view text)
{
    in->fd = -1;
    in->memory = text.data();
    in->memory_size = text.size();
    in->data = text.data();
    in->pos = 0;
    in->offset = 0;
    in->end = text.size();
    // Here at_eof means that nothing more can be loaded, not that the text is used up; readers
    // also check that the window is empty. Marks such as read_failed are left as they were, which
    // read_whole relies on.
    in->at_eof = true;
}

namespace {

template <bool Copy>
size_t take_line(Source* in, char* line)
{
    for (;;) {
        size_t avail = in->end - in->pos;
        if (avail == 0) {
            if (in->at_eof)
                return 0;
            refill(in);
            continue;
        }
        // The newline is sought within the first LineMax bytes only, so a line of 1200 bytes,
        // newline included, comes out as 511, 511 and 178.
        size_t n = avail < LineMax ? avail : LineMax;
        const char* start = in->data + in->pos;
        if (const void* nl = memchr(start, '\n', n)) {
            // With no newline and fewer than LineMax bytes, more must be loaded before the line
            // can be judged complete. At the end of the source the remainder is returned as it is,
            // so a last line needs no newline.
            n = static_cast<size_t>(static_cast<const char*>(nl) - start) + 1;
        } else if (avail < LineMax && !in->at_eof) {
            refill(in);
            continue;
        }
        if constexpr (Copy) {
            memcpy(line, start, n);
            // n is at most 511, so the terminator still fits in LineBufferSize.
            line[n] = '\0';
        }
        in->pos += n;
        return n;
    }
}

}  // namespace

size_t read_line(Source* in, char line[LineBufferSize]) { return take_line<true>(in, line); }
size_t skip_line(Source* in) { return take_line<false>(in, nullptr); }

void fill_ahead(Source* in) { refill(in); }

size_t skip_bytes(Source* in, size_t n)
{
    size_t skipped = 0;
    while (skipped < n) {
        if (in->pos == in->end) {
            if (in->at_eof)
                break;
            refill(in);
            continue;
        }
        const size_t take = std::min(in->end - in->pos, n - skipped);
        in->pos += take;
        skipped += take;
    }
    return skipped;
}

bool rewind_source(Source* in)
{
    if (in->fd >= 0 && in->keep) {
        // A pipe cannot go back: pass 2 reads what pass 1 kept.
        in->fd = -1;
        // Only what the first pass actually read is in kept, so the second pass ends where the
        // first stopped reading.
        memory_source(in, std::string_view(in->kept.items, in->kept.count));
        return true;
    }
    if (in->fd < 0) {
        memory_source(in, std::string_view(in->memory, in->memory_size));
        return true;
    }
    if (lseek(in->fd, 0, SEEK_SET) != 0) {
        in->read_failed = true;
        in->error = errno;
        return false;
    }
    in->pos = in->end = 0;
    in->offset = 0;
    in->at_eof = false;
    // The first pass's hash is set aside before seen starts afresh; the other way round there
    // would be nothing to compare with.
    in->first_pass = in->seen;
    in->seen = byte_hash{};
    in->rewound = true;
    return true;
}

bool read_whole(Source* in, growing<char>* text)
{
    if (in->fd < 0) {
        memory_source(in, std::string_view(in->memory, in->memory_size));
        return true;
    }
    struct stat st;
    // The extra byte leaves room for the read that finds the end: for a file of 1000 bytes, one
    // read takes 1000 and the next returns 0 without growing the text.
    size_t want = fstat(in->fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : BlockSize;
    for (;;) {
        char* room = text->room_for(want);
        if (!room) {
            // Back to where rewind_source left the file.
            in->seen = byte_hash{};
            if (lseek(in->fd, 0, SEEK_SET) != 0) {
                in->read_failed = true;
                in->error = errno;
            }
            return false;
        }
        const ssize_t got = read(in->fd, room, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            in->read_failed = true;
            in->error = errno;
            break;
        }
        if (got == 0)
            break;
        hash_bytes(&in->seen, room, static_cast<size_t>(got));
        text->count += static_cast<size_t>(got);
        want = text->room > text->count ? text->room - text->count : BlockSize;
    }
    const bool rewound = in->rewound;
    // After a failed read this still hands over the bytes that did arrive, and the function
    // returns true, so the caller must look at read_failed.
    memory_source(in, std::string_view(text->items, text->count));
    in->rewound = rewound;
    return true;
}

bool ranges_of(const Source* in, text_ranges* ranges)
{
    struct stat st;
    if (in->fd < 0) {
        *ranges = {.memory = std::string_view(in->memory, in->memory_size), .fd = -1, .size = in->memory_size};
        return true;
    }
    if (in->keep || fstat(in->fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *ranges = {.memory = {}, .fd = in->fd, .size = static_cast<uint64_t>(st.st_size)};
    return true;
}

bool open_range(Source* in, const text_ranges& ranges, uint64_t begin, uint64_t end)
{
    if (ranges.fd < 0) {
        // Both ends are clamped to the text: for 100 bytes, the range [80, 250) becomes the 20
        // bytes from 80.
        const size_t from = static_cast<size_t>(std::min<uint64_t>(begin, ranges.memory.size()));
        const size_t to = static_cast<size_t>(std::min<uint64_t>(end, ranges.memory.size()));
        memory_source(in, ranges.memory.substr(from, to - from));
        // Must follow memory_source, which sets offset to 0.
        in->offset = from;
        return true;
    }
    if (!in->block)
        in->block = static_cast<char*>(malloc(BlockSize));
    if (!in->block)
        return false;
    in->fd = ranges.fd;
    in->data = in->block;
    in->pos = in->end = 0;
    in->offset = begin;
    in->at_eof = false;
    in->read_failed = false;
    in->error = 0;
    in->seen = byte_hash{};
    in->ranged = true;
    in->range_next = begin;
    // An end before begin becomes an empty range; otherwise the unsigned subtraction in refill
    // would wrap to a huge length.
    in->range_end = std::max(begin, end);
    return true;
}

uint64_t line_start(const text_ranges& ranges, uint64_t at)
{
    // The start and the end of the text are already valid cuts. Elsewhere a position that begins a
    // line still moves on: in "ab\ncd\n", 1 and 2 give 3, while 3 gives 6.
    if (at == 0 || at >= ranges.size)
        return std::min(at, ranges.size);
    if (ranges.fd < 0) {
        const void* nl = memchr(ranges.memory.data() + at, '\n', static_cast<size_t>(ranges.size - at));
        return nl ? static_cast<uint64_t>(static_cast<const char*>(nl) - ranges.memory.data()) + 1 : ranges.size;
    }
    char look[4096];
    for (;;) {
        const ssize_t got = pread(ranges.fd, look, sizeof look, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR)
            continue;
        // A failed read or a file that has become shorter gives the recorded size, so the part
        // simply runs to the end.
        if (got <= 0)
            return ranges.size;
        if (const void* nl = memchr(look, '\n', static_cast<size_t>(got)))
            return at + static_cast<uint64_t>(static_cast<const char*>(nl) - look) + 1;
        at += static_cast<uint64_t>(got);
    }
}

std::string_view source_ahead(const Source* in, uint64_t* offset)
{
    *offset = in->offset + in->pos;
    return {in->data + in->pos, in->end - in->pos};
}

bool source_changed(const Source* in)
{
    // Meaningful only once the second pass has read everything, since a partial read differs in
    // total. Sources replayed from memory do not set rewound in rewind_source.
    return in->rewound && (in->seen.total != in->first_pass.total || hash_value(in->seen) != hash_value(in->first_pass));
}

// ---- The hash: four lanes of 8 bytes each, multiplied and rotated; a last mix takes the lanes,
// the bytes left over and the length.

namespace {

constexpr uint64_t Odd = 0x9E3779B97F4A7C15u;

// Multiplying by an odd number loses nothing modulo 2^64, but it carries changes only upwards; the
// rotation brings the high bits down for the next round.
uint64_t mix(uint64_t lane, uint64_t v) { return std::rotl((lane ^ v) * Odd, 29); }

void hash_block(byte_hash* h, const unsigned char* b)
{
    for (int i = 0; i < 4; ++i) {
        uint64_t v;
        // memcpy allows any alignment. The words are in host byte order, so the hash can differ
        // between machines.
        memcpy(&v, b + 8 * i, 8);
        h->lane[i] = mix(h->lane[i], v);
    }
}

uint64_t finish(uint64_t x)
{
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9u;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBu;
    return x ^ (x >> 31);
}

}  // namespace

void hash_bytes(byte_hash* h, const char* bytes, size_t n)
{
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    h->total += n;
    // Fewer than 32 bytes stay carried between calls, which makes the cuts invisible. Adding 40
    // bytes hashes one block and carries 8; adding 30 more takes 24 to complete a second block and
    // carries 6, just as 70 bytes at once would.
    if (h->carried) {
        const size_t part = std::min(n, sizeof h->carry - h->carried);
        memcpy(h->carry + h->carried, b, part);
        h->carried += part;
        b += part;
        n -= part;
        if (h->carried < sizeof h->carry)
            return;
        hash_block(h, h->carry);
        h->carried = 0;
    }
    for (; n >= sizeof h->carry; b += sizeof h->carry, n -= sizeof h->carry)
        hash_block(h, b);
    memcpy(h->carry, b, n);
    h->carried = n;
}

uint64_t hash_value(const byte_hash& h)
{
    unsigned char last[32] = {};
    memcpy(last, h.carry, h.carried);
    // Works on a copy, so more bytes can be added to h afterwards. The zero padding makes "ab" and
    // "ab\0" the same last block; starting x from total tells them apart.
    byte_hash end = h;
    hash_block(&end, last);
    uint64_t x = h.total;
    for (uint64_t lane : end.lane)
        x = finish(x ^ lane);
    return x;
}

// ---- Output

bool write_all(int fd, const char* bytes, size_t n)
{
    while (n > 0) {
        ssize_t done = write(fd, bytes, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking descriptor that is full: wait until it takes more.
            pollfd ready = {fd, POLLOUT, 0};
            // The result is not needed: the write is tried again and reports any error itself.
            poll(&ready, 1, -1);
            continue;
        }
        if (done <= 0)
            return false;
        bytes += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

namespace {

// After a failed write, later bytes are dropped.
void write_out(Sink* out, const char* bytes, size_t n)
{
    if (!out->failed && !write_all(out->fd, bytes, n))
        out->failed = true;
}

// A sink in memory keeps bytes up to its limit; when there is no memory for them, it fails.
void keep(Sink* out, const char* bytes, size_t n)
{
    // The min keeps the subtraction from wrapping if count is past the limit. With limit 100,
    // count 90 and n 20, 10 bytes are kept and the rest dropped without marking a failure.
    const size_t room = out->memory_limit - std::min(out->memory_limit, out->memory.count);
    const size_t taken = std::min(n, room);
    if (out->failed || (taken > 0 && !out->memory.append(bytes, taken))) {
        out->failed = true;
        out->out_of_memory = true;
    }
}

void drain(Sink* out)
{
    if (out->fd >= 0)
        write_out(out, out->buffer, out->used);
    // Emptied even after a failure, so the put functions always find room and need no error path
    // of their own.
    out->used = 0;
}

}  // namespace

void put_bytes(Sink* out, const void* bytes, size_t n)
{
    if (n == 0)
        return;         // nothing to copy, and bytes may be null (a part that made no bytes)
    out->written += n;
    if (out->fd < 0) {
        keep(out, static_cast<const char*>(bytes), n);
        return;
    }
    if (out->used + n > sizeof out->buffer) {
        // Earlier bytes must go out before a large piece is written directly, or the order would
        // change.
        drain(out);
        if (n > sizeof out->buffer) {
            write_out(out, static_cast<const char*>(bytes), n);
            return;
        }
    }
    memcpy(out->buffer + out->used, bytes, n);
    out->used += n;
}

void put_zeros(Sink* out, int64_t n)
{
    if (n <= 0)
        return;
    out->written += static_cast<uint64_t>(n);
    if (out->fd < 0) {
        static constexpr char Zeros[256] = {};
        // Stops at the memory limit, so a huge n costs no more than the bytes kept; 600 zeros go
        // in as 256, 256 and 88.
        for (int64_t left = n; left > 0 && !out->failed && out->memory.count < out->memory_limit; left -= 256)
            keep(out, Zeros, static_cast<size_t>(std::min<int64_t>(left, 256)));
        return;
    }
    while (n > 0 && !out->failed) {
        if (out->used == sizeof out->buffer)
            drain(out);
        size_t room = sizeof out->buffer - out->used;
        // Compared at 64 bits before narrowing, so a count wider than size_t is not cut short.
        // With 65000 bytes used, 70000 zeros go in as 536, 65536 and 3928.
        size_t part = static_cast<uint64_t>(n) < room ? static_cast<size_t>(n) : room;
        memset(out->buffer + out->used, 0, part);
        out->used += part;
        n -= static_cast<int64_t>(part);
    }
}

bool flush_sink(Sink* out)
{
    drain(out);
    return !out->failed;
}
