#include "interrupt.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t Interrupted = 0;
int Pipe[2] = {-1, -1};

void on_interrupt(int)
{
    const int saved = errno;
    Interrupted = 1;
    if (Pipe[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = write(Pipe[1], &byte, 1);   // full already: readable anyway
    }
    errno = saved;
}

// A descriptor above the standard three (which may be closed, and then the pipe's would be
// taken for them).
int above_standard(int fd)
{
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

}  // namespace

void catch_interrupts()
{
    if (Pipe[0] < 0 && pipe2(Pipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        Pipe[0] = above_standard(Pipe[0]);
        Pipe[1] = above_standard(Pipe[1]);
        if (Pipe[1] >= 0)
            fcntl(Pipe[1], F_SETFL, O_NONBLOCK);
        if (Pipe[0] >= 0)
            fcntl(Pipe[0], F_SETFL, O_NONBLOCK);
        if (Pipe[0] < 0 || Pipe[1] < 0)
            Pipe[0] = Pipe[1] = -1;
    }
    struct sigaction a = {};
    a.sa_handler = on_interrupt;
    sigemptyset(&a.sa_mask);
    a.sa_flags = 0;                 // no SA_RESTART: a read that waits is broken off
    sigaction(SIGINT, &a, nullptr);
}

bool interrupted() { return Interrupted != 0; }

void clear_interrupt()
{
    Interrupted = 0;
    char bytes[64];
    while (Pipe[0] >= 0 && read(Pipe[0], bytes, sizeof bytes) > 0) {
    }
}

int interrupt_fd() { return Pipe[0]; }
