// velm-list: assembles a source as velm-ass does and shows what came out: a listing of every
// line with its address and words, the symbol map, and warnings an editor can jump to.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "listing.h"
#include "tool.h"

const char* const ToolName = "velm-list";

void print_usage(FILE* to)
{
    fputs("Usage: velm-list [-o LISTING] [--image FILE] [--no-symbols] [-Werror] [-Wno-KIND ...] SOURCE\n"
          "Assembles SOURCE as velm-ass does and lists every line with its address and words, then the\n"
          "symbols; errors and warnings go to standard error as SOURCE:LINE: error|warning: TEXT.\n"
          "\n"
          "  -o, --output FILE  write the listing to FILE instead of standard output\n"
          "      --image FILE   also write the image, as velm-ass SOURCE FILE does\n"
          "      --no-symbols   leave the symbol map out\n"
          "      -Werror        make every warning an error (status 1)\n"
          "      -Wno-KIND      leave out the warnings of one kind:\n",
          to);
    for (const warning_name& w : WarningNames)
        fprintf(to, "        %-12s %s\n", w.name, w.meaning);
    fputs("  -h, --help         show this help and exit\n"
          "      --version      show the version and exit\n",
          to);
}

namespace {

struct settings {
    const char*  source = nullptr;
    const char*  output = nullptr;      // null: standard output
    const char*  image = nullptr;       // null: no image
    list_options options;
};

settings parse_command_line(int argc, char** argv)
{
    settings s;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!options_end)
            answer_help_or_version(argv[i]);
        auto value = [&](const char* option) {
            if (i + 1 == argc)
                usage_error("option '%s' needs a file name", option);
            return argv[++i];
        };
        if (options_end || a == "-" || a[0] != '-') {
            if (s.source)
                usage_error("more than one source: '%s'", argv[i]);
            s.source = argv[i];
        } else if (a == "--") {
            options_end = true;
        } else if (a == "-o" || a == "--output") {
            s.output = value(argv[i]);
        } else if (a.starts_with("--output=")) {
            s.output = argv[i] + strlen("--output=");
        } else if (a.starts_with("-o")) {
            s.output = argv[i] + 2;
        } else if (a == "--image") {
            s.image = value(argv[i]);
        } else if (a.starts_with("--image=")) {
            s.image = argv[i] + strlen("--image=");
        } else if (a == "--no-symbols") {
            s.options.symbols = false;
        } else if (a == "-Werror") {
            s.options.warnings_are_errors = true;
        } else if (a.starts_with("-Wno-")) {
            bool known = false;
            for (int k = 0; k < NUM_WARNINGS; ++k)
                if (a.substr(5) == WarningNames[k].name) {
                    s.options.enabled[k] = false;
                    known = true;
                }
            if (!known)
                usage_error("unknown warning '%s'", argv[i]);
        } else {
            usage_error("unknown option '%s'", argv[i]);
        }
    }
    if (!s.source)
        usage_error("no source given");
    if (s.output && s.image && strcmp(s.output, s.image) == 0)
        usage_error("the listing and the image cannot both go to '%s'", s.output);
    return s;
}

int create(const char* path)
{
    int fd = above_standard(open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd < 0)
        fail("cannot create '%s'", path, errno);
    return fd;
}

Sink listing_out, image_out;

int run(int argc, char** argv)
{
    settings s = parse_command_line(argc, argv);
    int in = above_standard(open(s.source, O_RDONLY | O_CLOEXEC));
    struct stat in_stat;
    if (in < 0 || fstat(in, &in_stat) != 0)
        fail("cannot open '%s'", s.source, errno);
    if (S_ISDIR(in_stat.st_mode))
        fail("cannot read '%s'", s.source, EISDIR);
    // Nothing is ever written into the source: not the listing, the image or a message.
    keep_messages_out_of(in_stat, !s.output, "cannot write messages into '%s', the source being read", s.source);
    if (s.output ? names_file(s.output, in_stat) : is_file(1, in_stat))
        fail("'%s' is the source being read; nothing was written", s.output ? s.output : "standard output");
    if (names_file(s.image, in_stat))
        fail("'%s' is the source being read; nothing was written", s.image);

    Source source;
    if (!open_source(&source, in, s.source))
        fail("out of memory", "");
    listing l;
    l.source_name = s.source;
    l.options = s.options;
    l.text = &listing_out;
    listing_out.fd = s.output ? create(s.output) : 1;
    if (s.image) {
        image_out.fd = create(s.image);
    } else {
        image_out.memory_limit = 0;     // counted, not kept
    }
    int status = 1;
    const assembly_result r = list_program(&l, &source, &image_out, &status);
    // The run's own failures; the errors of the source were listed already.
    if (r.read_failed)
        report_failure("cannot read '%s'", s.source, source.error);
    else if (r.out_of_memory)
        report("out of memory");
    else if (r.internal_error)
        report("internal error");
    if (r.source_changed)
        report("File '%s' changed during assembly", s.source);
    if (r.write_failed)
        report("Cannot write file '%s'", s.image);
    if (!flush_sink(&listing_out)) {
        report("cannot write '%s' (the listing is incomplete)", s.output ? s.output : "standard output");
        status = 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) { return tool_main(run, argc, argv); }
