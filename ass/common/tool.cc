// Messages and refusals of velm-dis and velm-list.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "tool.h"
#include "files.h"
#include "streams.h"

int message_fd = 2;
int FailureStatus = 1, UsageStatus = 2;

namespace {

// The command line, for answer_help_or_version to know which files it names.
int    Argc = 0;
char** Argv = nullptr;

char Last[512];

}  // namespace

const char* last_message() { return Last; }

void report(const char* format, ...)
{
    // Most messages fit on the stack; a longer one is cut where memory for it cannot be had.
    char small[1024];
    const size_t prefix = strlen(ToolName) + 2;
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    int n = prefix < sizeof small ? vsnprintf(small + prefix, sizeof small - prefix, format, args) : 0;
    va_end(args);
    char* text = small;
    size_t room = sizeof small;
    if (n > 0 && prefix + static_cast<size_t>(n) + 1 >= sizeof small) {
        room = prefix + static_cast<size_t>(n) + 2;
        if (char* big = static_cast<char*>(malloc(room))) {
            text = big;
            vsnprintf(text + prefix, room - prefix, format, again);
        } else {
            room = sizeof small;
        }
    }
    va_end(again);
    if (n < 0)
        n = 0;
    const size_t length = std::min(prefix + static_cast<size_t>(n), room - 2);
    memcpy(text, ToolName, prefix - 2);
    memcpy(text + prefix - 2, ": ", 2);
    snprintf(Last, sizeof Last, "%.*s", static_cast<int>(length - prefix), text + prefix);
    text[length] = '\n';
    if (message_fd >= 0)
        write_all(message_fd, text, length + 1);
    if (text != small)
        free(text);
}

void report_failure(const char* format, const char* path, int error)
{
    char text[256];
    snprintf(text, sizeof text, "%s%s", format, error ? ": %s" : "");
    report(text, path, error ? strerror(error) : "");
}

void fail(const char* format, const char* path, int error)
{
    report_failure(format, path, error);
    exit(FailureStatus);
}

namespace {

// Writes the usage to fd; false, with errno set, when it cannot be written or made.
bool write_usage(int fd)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* made = open_memstream(&text, &size);
    if (!made) {
        errno = ENOMEM;
        return false;
    }
    print_usage(made);
    bool ok = fclose(made) == 0;
    if (!ok)
        errno = ENOMEM;
    ok = ok && write_all(fd, text, size);
    free(text);
    return ok;
}

// The argument that names the file standard output is, when standard output is a file.
const char* argument_naming_stdout()
{
    struct stat out;
    if (fstat(1, &out) != 0 || !S_ISREG(out.st_mode))
        return nullptr;
    for (int i = 1; i < Argc; ++i)
        if (names_file(Argv[i], out))
            return Argv[i];
    return nullptr;
}

}  // namespace

void answer_help_or_version(const char* arg)
{
    const bool help = strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0;
    if (!help && strcmp(arg, "--version") != 0)
        return;
    if (const char* named = argument_naming_stdout()) {
        struct stat out;
        if (fstat(1, &out) == 0 && is_file(2, out))
            message_fd = -1;
        fail("standard output is '%s', which the command line names; nothing was written", named);
    }
    bool written;
    if (help) {
        written = write_usage(1);
    } else {
        char text[64];
        const int n = snprintf(text, sizeof text, "%s 1.0.0\n", ToolName);
        written = write_all(1, text, static_cast<size_t>(n));
    }
    if (!written)
        fail("cannot write '%s'", "standard output", errno);
    exit(0);
}

void usage_error(const char* format, const char* what)
{
    report(format, what);
    if (message_fd >= 0 && !write_usage(message_fd) && errno == ENOMEM)
        report("out of memory");
    exit(UsageStatus);
}

bool same_file(int a, int b)
{
    struct stat sa, sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISREG(sa.st_mode) && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void keep_messages_out_of(const struct stat& input, bool stdout_carries_output, const char* refusal, const char* path)
{
    if (!is_file(2, input))
        return;
    message_fd = is_file(1, input) || stdout_carries_output ? -1 : 1;
    fail(refusal, path);
}

void end_out_of_memory()
{
    static std::atomic_flag told = ATOMIC_FLAG_INIT;
    if (told.test_and_set())
        for (;;)
            pause();
    report("out of memory");
    _exit(FailureStatus);
}

int tool_main(int (*run)(int argc, char** argv), int argc, char** argv)
{
    Argc = argc;
    Argv = argv;
    // Past a file-size limit a write fails, and is reported, instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    // An allocation that fails ends the run at once: with too little memory, even the exception
    // that would say so may not be had.
    std::set_new_handler(end_out_of_memory);
    return run(argc, argv);
}
