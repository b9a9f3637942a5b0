// velm-ass: the command line and the files; the passes live in assemble.cc.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "velm-ass.h"

namespace {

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
Sink standard_error = {.fd = 2};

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
    if (in >= 0)
        open_source(&source, in, infile);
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
    int status = assemble_program(&source, to_stdout ? messages : &image, outfile);
    flush_sink(messages);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    // Past a file-size limit a write fails, and is reported, instead of ending the process.
    signal(SIGXFSZ, SIG_IGN);
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        say("Out of memory\n");
        stop();
    }
}
