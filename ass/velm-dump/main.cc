// velm-dump: lists a file as rows of 32 bits, one row per big-endian word.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dump.h"

namespace {

constexpr size_t Block = 1 << 16;       // bytes read at once; a multiple of 4

// Where the messages go: standard error, unless that is the input file (see main); null: nowhere.
FILE* message_stream = stderr;

[[noreturn]] void fail(const char* format, const char* path)
{
    if (message_stream)
        fprintf(message_stream, format, path);
    exit(1);
}

// True when descriptor fd is the regular file described by in.
bool is_file(int fd, const struct stat& in)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == in.st_dev && st.st_ino == in.st_ino;
}

bool same_file(const struct stat& in, const char* path, bool to_stdout)
{
    struct stat out;
    if (to_stdout)
        return is_file(1, in);
    return stat(path, &out) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
}

// With standard output closed, a file opened now could get its descriptor, and messages would
// land in it: files keep descriptors above 2.
int above_standard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

bool write_all(int fd, const char* text, size_t n)
{
    while (n > 0) {
        ssize_t done = write(fd, text, n);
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
        text += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

// Fills bytes as far as the input allows; returns how many, or -1 on a read error.
ssize_t read_block(int fd, unsigned char* bytes, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

unsigned char bytes[Block];
char text[listing_size(Block)];

}  // namespace

int main(int argc, char** argv)
{
    // Past a file-size limit a write fails, and is reported, instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    if (argc < 2) {
        fprintf(stderr, "Usage: %s <input file> [<output file>]\n", argc > 0 ? argv[0] : "velm-dump");
        return 0;
    }
    const char* infile = argv[1];
    const char* outfile = argc == 3 ? argv[2] : "out.dump";
    const bool to_stdout = strcmp(outfile, "-") == 0;

    int in = above_standard(open(infile, O_RDONLY | O_CLOEXEC));
    struct stat in_stat;
    if (in >= 0 && fstat(in, &in_stat) == 0) {
        // Messages never go into the input: when standard error is the input file, they go to
        // standard output, or nowhere when that is the input too or carries the listing.
        const bool messages_into_input = is_file(2, in_stat);
        if (messages_into_input)
            message_stream = is_file(1, in_stat) || to_stdout ? nullptr : stdout;
        if (same_file(in_stat, outfile, to_stdout))
            fail("Cannot create file '%s' (it is the input file)\n", outfile);
        if (messages_into_input)
            fail("Cannot write messages into '%s' (it is the input file)\n", infile);
    }
    // The output is opened before the input's failure is looked at, so it is emptied even then.
    int out = to_stdout ? 1 : above_standard(open(outfile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (in < 0)
        fail("Cannot open file '%s'\n", infile);
    if (out < 0)
        fail("Cannot create file '%s'\n", outfile);

    for (;;) {
        ssize_t n = read_block(in, bytes, Block);
        if (n < 0)
            fail("Cannot read file '%s'\n", infile);
        size_t got = static_cast<size_t>(n);
        if (!write_all(out, text, list_bytes(bytes, got, text)))
            fail("Cannot write file '%s'\n", outfile);
        if (got < Block)
            break;
    }
    return 0;
}
