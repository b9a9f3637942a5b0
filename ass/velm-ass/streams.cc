// Reading the source in large blocks, one line at a time, and writing bytes in large blocks.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "velm-ass.h"

namespace {

// Feeds the passes with source lines and collects their output bytes. read_line hands out lines
// from a block that refill tops up from the descriptor, or straight from text in memory when fd is
// negative; rewind_source starts the source again for the next pass. On the other side put_bytes
// and put_zeros fill a buffer that is written out when it runs full, so flush_sink has to come
// last or the tail is lost.
constexpr size_t BlockSize = 1 << 16;

// Reads until the block holds a whole line or LineMax characters, or the source ends.
void refill(Source* in)
{
    if (in->fd < 0) {
        in->at_eof = true;
        return;
    }
    char* block = in->block.data();
    size_t left = in->end - in->pos;
    // The unread tail moves to the front to make room. It holds no newline, so only the new bytes
    // are searched below.
    memmove(block, block + in->pos, left);
    in->pos = 0;
    in->end = left;
    while (in->end < BlockSize) {
        ssize_t got = read(in->fd, block + in->end, BlockSize - in->end);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            fatal("Cannot read file '%s'\n", in->path);
        }
        if (got == 0) {
            in->at_eof = true;
            break;
        }
        if (in->keep) {
            try {
                in->kept.append(block + in->end, static_cast<size_t>(got));
            } catch (const std::bad_alloc&) {
                fatal("Out of memory\n");
            }
        }
        in->end += static_cast<size_t>(got);
        if (in->end - in->pos > LineMax || memchr(block + left, '\n', in->end - left))
            break;
    }
}

}  // namespace

void open_source(Source* in, int fd, const char* path)
{
    struct stat st;
    in->fd = fd;
    in->path = path;
    // Only a regular file is relied on to go back with lseek; for the rest, or if fstat fails, the
    // bytes are kept.
    in->keep = fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
    in->block.resize(BlockSize);
    in->data = in->block.data();
    in->pos = in->end = 0;
    in->at_eof = false;
}

// The text is not copied, so its owner must keep it alive and unchanged while the source is in
// use.
void memory_source(Source* in, std::string_view text)
{
    in->fd = -1;
    in->memory = text.data();
    in->memory_size = text.size();
    in->data = text.data();
    in->pos = 0;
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
        // A line longer than LineMax comes back in pieces of at most that many characters.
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

// A kept source must have been read to its end first, as kept holds only what was read.
void rewind_source(Source* in)
{
    if (in->fd >= 0 && in->keep) {
        // A pipe cannot go back: pass 2 reads what pass 1 kept.
        in->fd = -1;
        memory_source(in, in->kept);
        return;
    }
    if (in->fd < 0) {
        memory_source(in, std::string_view(in->memory, in->memory_size));
        return;
    }
    if (lseek(in->fd, 0, SEEK_SET) != 0)
        fatal("Cannot read file '%s'\n", in->path);
    in->pos = in->end = 0;
    in->at_eof = false;
}

// ---- Output

namespace {

void write_out(Sink* out, const char* bytes, size_t n)
{
    while (n > 0 && !out->failed) {
        ssize_t done = write(out->fd, bytes, n);
        if (done < 0 && errno == EINTR)
            continue;
        // A result of 0 counts as a failure too, or the loop might never end; failed then blocks
        // later writes.
        if (done <= 0) {
            out->failed = true;
            break;
        }
        bytes += done;
        n -= static_cast<size_t>(done);
    }
}

void drain(Sink* out)
{
    if (out->fd >= 0)
        write_out(out, out->buffer, out->used);
    // Emptied even after a failure, so that later bytes still fit.
    out->used = 0;
}

}  // namespace

void put_bytes(Sink* out, const void* bytes, size_t n)
{
    out->written += n;
    if (out->fd < 0) {
        // With a limit of 100 and 90 bytes held, 30 more add only 10, yet written grows by 30; min
        // keeps the subtraction from wrapping.
        size_t room = out->memory_limit - std::min(out->memory_limit, out->memory->size());
        out->memory->append(static_cast<const char*>(bytes), std::min(n, room));
        return;
    }
    if (out->used + n > sizeof out->buffer) {
        // What is buffered goes first, to keep the order when a large piece bypasses the buffer.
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
        size_t room = out->memory_limit - std::min(out->memory_limit, out->memory->size());
        out->memory->append(std::min(static_cast<size_t>(n), room), '\0');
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
    // Also false if an earlier write failed, since failed is not reset here.
    return !out->failed;
}
