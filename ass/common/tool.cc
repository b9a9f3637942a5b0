// Messages and refusals of velm-dis and velm-list.
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

#include "tool.h"
#include "files.h"

FILE* message_stream = stderr;

void report(const char* format, ...)
{
    if (!message_stream)
        return;
    va_list args;
    va_start(args, format);
    fputs(ToolName, message_stream);
    fputs(": ", message_stream);
    vfprintf(message_stream, format, args);
    fputs("\n", message_stream);
    va_end(args);
}

void report_failure(const char* format, const char* path, int error)
{
    char text[128];
    snprintf(text, sizeof text, "%s%s", format, error ? ": %s" : "");
    report(text, path, error ? strerror(error) : "");
}

void fail(const char* format, const char* path, int error)
{
    report_failure(format, path, error);
    exit(1);
}

void answer_help_or_version(const char* arg)
{
    if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0)
        print_usage(stdout);
    else if (strcmp(arg, "--version") == 0)
        printf("%s 1.0.0\n", ToolName);
    else
        return;
    exit(fflush(stdout) == 0 ? 0 : 1);
}

void usage_error(const char* format, const char* what)
{
    report(format, what);
    print_usage(stderr);
    exit(2);
}

void keep_messages_out_of(const struct stat& input, bool stdout_carries_output, const char* refusal, const char* path)
{
    if (!is_file(2, input))
        return;
    message_stream = is_file(1, input) || stdout_carries_output ? nullptr : stdout;
    fail(refusal, path);
}

namespace {

// An allocation that fails ends the run at once: with too little memory, even the exception
// that would say so may not be had.
void no_memory()
{
    report("out of memory");
    _exit(1);
}

}  // namespace

int tool_main(int (*run)(int argc, char** argv), int argc, char** argv)
{
    // Past a file-size limit a write fails, and is reported, instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    std::set_new_handler(no_memory);
    return run(argc, argv);
}
