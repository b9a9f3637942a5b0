/*
 * Supplies the write and read callbacks behind a console_host, one pair over file descriptors and
 * one over memory. The callbacks get back the context pointer that descriptor_host or memory_host
 * stored, so that object must outlive the host. A read returns a byte count, 0 at the end of the
 * input, or a negated errno.
 */
#include "console.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "streams.h"

namespace {

bool write_descriptor(void* context, const char* bytes, size_t n)
{
    return write_all(static_cast<descriptors*>(context)->out, bytes, n);
}

long read_descriptor(void* context, char* to, size_t n)
{
    const descriptors* d = static_cast<descriptors*>(context);
    const int fd = d->in;
    for (;;) {
        if (d->interrupt_fd >= 0) {
            pollfd p[2] = {{.fd = fd, .events = POLLIN, .revents = 0}, {.fd = d->interrupt_fd, .events = POLLIN, .revents = 0}};
            if (poll(p, 2, -1) < 0 && errno == EINTR)
                continue;
            // Tested before the read, so the signal wins even when input is waiting too.
            if (p[1].revents & POLLIN)
                return -EINTR;
        }
        const ssize_t got = read(fd, to, n);
        if (got == 0 && d->interrupt_fd >= 0) {
            // The end of the input and the signal at once: the signal first.
            pollfd p = {.fd = d->interrupt_fd, .events = POLLIN, .revents = 0};
            if (poll(&p, 1, 0) == 1)
                return -EINTR;
        }
        if (got >= 0)
            return static_cast<long>(got);
        if (errno == EINTR)
            continue;               // looked at above
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -errno;
        // A non-blocking descriptor has nothing yet: sleep here instead of spinning on read.
        pollfd p = {.fd = fd, .events = POLLIN, .revents = 0};
        poll(&p, 1, -1);
    }
}

bool write_memory(void* context, const char* bytes, size_t n)
{
    static_cast<memory_console*>(context)->output.append(bytes, n);
    return true;
}

long read_memory(void* context, char* to, size_t n)
{
    auto* c = static_cast<memory_console*>(context);
    // With 10 bytes of input and 8 taken, a read of 4 gets 2 and the next gets 0; taken beyond the
    // input's size would wrap the subtraction.
    const size_t k = std::min(n, c->input.size() - c->taken);
    if (k)
        memcpy(to, c->input.data() + c->taken, k);
    c->taken += k;
    return static_cast<long>(k);
}

}  // namespace

console_host descriptor_host(descriptors* d) { return {d, write_descriptor, read_descriptor}; }

int console_input_fd(const console& io)
{
    // The callback's address tells what type context points to, so the cast is made only for
    // descriptors.
    return io.host.read == read_descriptor ? static_cast<const descriptors*>(io.host.context)->in : -1;
}

int console_output_fd(const console& io)
{
    return io.host.write == write_descriptor ? static_cast<const descriptors*>(io.host.context)->out : -1;
}

console_host memory_host(memory_console* c) { return {c, write_memory, read_memory}; }
