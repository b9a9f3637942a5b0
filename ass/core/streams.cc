// Reading the source in large blocks, one line at a time, and writing bytes in large blocks.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "streams.h"

namespace {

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
    memmove(block, block + in->pos, left);
    in->offset += in->pos;
    in->pos = 0;
    in->end = left;
    while (in->end < BlockSize) {
        ssize_t got = read(in->fd, block + in->end, BlockSize - in->end);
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
        if (in->keep) {
            if (!in->kept.append(block + in->end, static_cast<size_t>(got))) {
                in->out_of_memory = true;
                in->at_eof = true;
                break;
            }
        } else {
            hash_bytes(&in->seen, block + in->end, static_cast<size_t>(got));
        }
        in->end += static_cast<size_t>(got);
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
    in->at_eof = true;
}

size_t read_line(Source* in, char line[LineBufferSize])
{
    for (;;) {
        size_t avail = in->end - in->pos;
        if (avail == 0) {
            if (in->at_eof)
                return 0;
            refill(in);
            continue;
        }
        size_t n = avail < LineMax ? avail : LineMax;
        const char* start = in->data + in->pos;
        if (const void* nl = memchr(start, '\n', n)) {
            n = static_cast<size_t>(static_cast<const char*>(nl) - start) + 1;
        } else if (avail < LineMax && !in->at_eof) {
            refill(in);
            continue;
        }
        memcpy(line, start, n);
        line[n] = '\0';
        in->pos += n;
        return n;
    }
}

bool rewind_source(Source* in)
{
    if (in->fd >= 0 && in->keep) {
        // A pipe cannot go back: pass 2 reads what pass 1 kept.
        in->fd = -1;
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
    in->first_pass = in->seen;
    in->seen = byte_hash{};
    in->rewound = true;
    return true;
}

namespace {

// Reads a file from where it stands to its end into text, hashed into *h. False when there is
// no memory for it (text keeps what it had); a read that fails ends the text, marked.
bool read_rest(Source* in, growing<char>* text, byte_hash* h)
{
    struct stat st;
    size_t want = fstat(in->fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : BlockSize;
    for (;;) {
        char* room = text->room_for(want);
        if (!room)
            return false;
        const ssize_t got = read(in->fd, room, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            in->read_failed = true;
            in->error = errno;
            return true;
        }
        if (got == 0)
            return true;
        hash_bytes(h, room, static_cast<size_t>(got));
        text->count += static_cast<size_t>(got);
        want = text->room > text->count ? text->room - text->count : BlockSize;
    }
}

}  // namespace

namespace {

// A whole file read by threads, a chunk of it each at a time, straight into place; each chunk
// hashed on its own, so that reading and hashing run on every thread.
constexpr size_t HashChunk = size_t{1} << 20;

struct chunk {
    size_t   got = 0;
    int      error = 0;
    uint64_t hash = 0;
};

struct chunk_reads {
    int                 fd;
    char*               to;
    size_t              size;
    chunk*              chunks;
    size_t              count;
    std::atomic<size_t> next{0};
};

void read_chunk(int fd, char* to, size_t at, size_t want, chunk* c)
{
    while (c->got < want) {
        const ssize_t got = pread(fd, to + c->got, want - c->got, static_cast<off_t>(at + c->got));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            c->error = errno;
        if (got <= 0)
            break;
        c->got += static_cast<size_t>(got);
    }
    byte_hash h;
    hash_bytes(&h, to, c->got);
    c->hash = hash_value(h);
}

void* read_chunks(void* context)
{
    auto* r = static_cast<chunk_reads*>(context);
    for (size_t k; (k = r->next.fetch_add(1)) < r->count;) {
        const size_t at = k * HashChunk;
        read_chunk(r->fd, r->to + at, at, std::min(HashChunk, r->size - at), &r->chunks[k]);
    }
    return nullptr;
}

// The file from its first byte, as far as it goes, into text; *seen takes the hashes of its
// chunks, in order. A read that fails ends the text there, marked. False when there is no
// memory for it.
bool read_chunked(Source* in, growing<char>* text, unsigned threads, byte_hash* seen)
{
    struct stat st;
    const size_t size = fstat(in->fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    const size_t count = (size + HashChunk - 1) / HashChunk;
    chunk_reads reads = {.fd = in->fd, .to = text->room_for(size + 1), .size = size,
                         .chunks = new (std::nothrow) chunk[count + 1], .count = count};
    auto* ids = new (std::nothrow) pthread_t[threads];
    if (!reads.to || !reads.chunks || !ids) {
        delete[] reads.chunks;
        delete[] ids;
        return false;
    }
    unsigned started = 0;
    for (unsigned t = 1; t < threads && t < count; ++t)
        if (pthread_create(&ids[started], nullptr, read_chunks, &reads) == 0)
            ++started;
    read_chunks(&reads);
    for (unsigned t = 0; t < started; ++t)
        pthread_join(ids[t], nullptr);
    delete[] ids;

    *seen = byte_hash{};
    size_t k = 0;
    for (bool going = true; going; ++k) {
        chunk c = k < count ? reads.chunks[k] : chunk{};
        const size_t want = k < count ? std::min(HashChunk, size - k * HashChunk) : HashChunk;
        if (k >= count) {
            // Past the size the file had: it may have grown since.
            char* room = text->room_for(HashChunk);
            if (!room) {
                delete[] reads.chunks;
                return false;
            }
            read_chunk(in->fd, room, text->count, HashChunk, &c);
        }
        text->count += c.got;
        hash_bytes(seen, reinterpret_cast<const char*>(&c.hash), sizeof c.hash);
        if (c.error) {
            in->read_failed = true;
            in->error = c.error;
        }
        going = c.got == want && !c.error;
    }
    delete[] reads.chunks;
    return true;
}

}  // namespace

bool read_first(Source* in, growing<char>* text, std::string_view* all, unsigned threads)
{
    if (in->fd < 0) {
        *all = std::string_view(in->memory, in->memory_size);
    } else if (in->keep) {
        return false;
    } else {
        byte_hash seen;
        if (!read_chunked(in, text, threads, &seen)) {
            text->count = 0;
            return false;
        }
        in->seen = seen;
        in->chunked = true;
        *all = std::string_view(text->items, text->count);
    }
    in->pos = in->end = 0;
    in->at_eof = true;
    return true;
}

bool read_whole(Source* in, growing<char>* text, unsigned threads)
{
    if (in->fd < 0) {
        memory_source(in, std::string_view(in->memory, in->memory_size));
        return true;
    }
    if (!(in->chunked ? read_chunked(in, text, threads, &in->seen) : read_rest(in, text, &in->seen))) {
        // Back to where rewind_source left the file.
        in->seen = byte_hash{};
        if (lseek(in->fd, 0, SEEK_SET) != 0) {
            in->read_failed = true;
            in->error = errno;
        }
        text->count = 0;
        return false;
    }
    const bool rewound = in->rewound;
    memory_source(in, std::string_view(text->items, text->count));
    in->rewound = rewound;
    return true;
}

std::string_view source_ahead(const Source* in, uint64_t* offset)
{
    *offset = in->offset + in->pos;
    return {in->data + in->pos, in->end - in->pos};
}

bool source_changed(const Source* in)
{
    return in->rewound && (in->seen.total != in->first_pass.total || hash_value(in->seen) != hash_value(in->first_pass));
}

// ---- The hash: four lanes of 8 bytes each, multiplied and rotated; a last mix takes the lanes,
// the bytes left over and the length.

namespace {

constexpr uint64_t Odd = 0x9E3779B97F4A7C15u;

uint64_t mix(uint64_t lane, uint64_t v) { return std::rotl((lane ^ v) * Odd, 29); }

void hash_block(byte_hash* h, const unsigned char* b)
{
    for (int i = 0; i < 4; ++i) {
        uint64_t v;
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
    out->used = 0;
}

}  // namespace

void put_bytes(Sink* out, const void* bytes, size_t n)
{
    out->written += n;
    if (out->fd < 0) {
        keep(out, static_cast<const char*>(bytes), n);
        return;
    }
    if (out->used + n > sizeof out->buffer) {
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
        for (int64_t left = n; left > 0 && !out->failed && out->memory.count < out->memory_limit; left -= 256)
            keep(out, Zeros, static_cast<size_t>(std::min<int64_t>(left, 256)));
        return;
    }
    while (n > 0 && !out->failed) {
        if (out->used == sizeof out->buffer)
            drain(out);
        size_t room = sizeof out->buffer - out->used;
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
