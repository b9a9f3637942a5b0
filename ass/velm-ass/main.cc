// velm-ass: the command line and the files; the passes live in assemble.cc.
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velm-ass.h"

namespace {

// True when path (or, for "-", standard output) is the very file that fd reads.
bool is_input_file(int fd, const char* path, bool to_stdout)
{
    struct stat in, out;
    if (fstat(fd, &in) != 0)
        return false;
    if (to_stdout)
        return fstat(1, &out) == 0 && S_ISREG(out.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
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

[[noreturn]] void stop()
{
    flush_sink(messages);
    exit(1);
}

Sink image;

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        say("Usage: %s <input file> [<output file>]\n", argc > 0 ? argv[0] : "velm-ass");
        stop();
    }
    const char* infile = argv[1];
    const char* outfile = argc == 3 ? argv[2] : "out.exe";
    const bool to_stdout = strcmp(outfile, "-") == 0;

    int in = above_standard(open(infile, O_RDONLY | O_CLOEXEC));
    if (in >= 0 && is_input_file(in, outfile, to_stdout)) {
        say("Cannot create file '%s' (it is the input file)\n", outfile);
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

    Source source;
    open_source(&source, in, infile);
    image.fd = out;
    int status = assemble_program(&source, to_stdout ? messages : &image, outfile);
    flush_sink(messages);
    return status;
}
