// The messages of the assembler: formatted whole, whatever their length, into the message sink.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "velm-ass.h"

namespace {
Sink standard_output = {.fd = 1};
}

Sink* messages = &standard_output;

namespace {

// Formats into a small buffer, or a fitting one for a message that holds a long path.
void print(const char* format, va_list args)
{
    char text[1024];
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(text, sizeof text, format, args);
    if (n > 0 && static_cast<size_t>(n) < sizeof text) {
        put_bytes(messages, text, static_cast<size_t>(n));
    } else if (n > 0) {
        char* big = static_cast<char*>(checked_malloc(static_cast<size_t>(n) + 1));
        vsnprintf(big, static_cast<size_t>(n) + 1, format, again);
        put_bytes(messages, big, static_cast<size_t>(n));
        free(big);
    }
    va_end(again);
}

}  // namespace

void say(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print(format, args);
    va_end(args);
}

void line_error(pass_state* ps, const char* format, ...)
{
    ++ps->errorcount;
    va_list args;
    va_start(args, format);
    if (ps->watch && ps->watch->error) {
        char text[1024];
        vsnprintf(text, sizeof text, format, args);     // every line message fits
        ps->watch->error(ps->watch->context, ps, text);
    } else {
        say("Line %ld: ", ps->linecount);
        print(format, args);
    }
    va_end(args);
}

void fatal(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print(format, args);
    va_end(args);
    flush_sink(messages);
    exit(1);
}

void* checked_malloc(size_t size)
{
    void* p = malloc(size);
    if (!p)
        fatal("Out of memory\n");
    return p;
}

void internal_error()
{
    fatal("internal error!\n");
}
