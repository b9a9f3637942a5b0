// velm-ass: the command line, the files and the words it prints; the passes live in the core
// library.
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assembler.h"
#include "files.h"

namespace {

Sink standard_output = {.fd = 1};
Sink standard_error = {.fd = 2};
// Every message goes to standard output, unless that is the source itself.
Sink* messages = &standard_output;

// Formats whole, whatever the length of the path in it.
[[gnu::format(printf, 1, 2)]] void say(const char* format, ...)
{
    char text[1024];
    va_list args, again;
    va_start(args, format);
    va_copy(again, args);
    const int n = vsnprintf(text, sizeof text, format, args);
    if (n > 0 && static_cast<size_t>(n) < sizeof text) {
        put_bytes(messages, text, static_cast<size_t>(n));
    } else if (n > 0) {
        char* big = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
        if (big) {
            vsnprintf(big, static_cast<size_t>(n) + 1, format, again);
            put_bytes(messages, big, static_cast<size_t>(n));
            free(big);
        } else {
            put_bytes(messages, "Out of memory\n", 14);
        }
    }
    va_end(again);
    va_end(args);
}

void print_message(void*, const message& m) { put_message(messages, m); }

// True when path (or, for "-", standard output) is the very file described by in.
bool is_input_file(const struct stat& in, const char* path, bool to_stdout)
{
    return to_stdout ? is_file(1, in) : names_file(path, in);
}

[[noreturn]] void stop()
{
    flush_sink(messages);
    exit(1);
}

Sink image;

// A refusal before anything is written. When standard output, which carries the messages, is the
// input file itself, the message goes to standard error instead, or nowhere when that is the
// input too: nothing is ever written into the source.
[[noreturn]] void refuse(const struct stat& in, const char* format, const char* path)
{
    if (is_file(1, in)) {
        if (is_file(2, in))
            exit(1);
        messages = &standard_error;
    }
    say(format, path);
    stop();
}

int run(int argc, char** argv)
{
    if (argc < 2) {
        say("Usage: %s <input file> [<output file>]\n", argc > 0 ? argv[0] : "velm-ass");
        stop();
    }
    const char* infile = argv[1];
    const char* outfile = argc == 3 ? argv[2] : "out.exe";
    const bool to_stdout = strcmp(outfile, "-") == 0;

    int in = above_standard(open(infile, O_RDONLY | O_CLOEXEC));
    struct stat in_stat;
    if (in >= 0 && fstat(in, &in_stat) == 0) {
        if (is_input_file(in_stat, outfile, to_stdout))
            refuse(in_stat, "Cannot create file '%s' (it is the input file)\n", outfile);
        if (is_file(1, in_stat))
            refuse(in_stat, "Cannot write messages into '%s' (it is the input file)\n", infile);
    }
    // What the run needs is allocated before the output is opened, so that running out of
    // memory leaves the output alone.
    Source source;
    if (in >= 0 && !open_source(&source, in, infile)) {
        say("Out of memory\n");
        stop();
    }
    // The output is opened before the input's failure is looked at, so it is emptied even then.
    int out = to_stdout ? 1 : above_standard(open(outfile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (in < 0) {
        say("Cannot open file '%s'\n", infile);
        stop();
    }
    if (out < 0) {
        say("Cannot create file '%s'\n", outfile);
        stop();
    }

    image.fd = out;
    // Both passes on this thread, whatever the environment says.
    const assembly_result r = assemble_program(&source, to_stdout ? messages : &image, {.report = print_message});
    put_summary(messages, r, infile, outfile);
    flush_sink(messages);
    return r.status;
}

}  // namespace

int main(int argc, char** argv)
{
    // Past a file-size limit a write fails, and is reported, instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    return run(argc, argv);
}
