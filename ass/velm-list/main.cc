// velm-list: assembles a source as velm-ass does and shows what came out: a listing of every
// line with its address and words, the symbol map, and warnings an editor can jump to.
#include <algorithm>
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
#include "options.h"
#include "threads.h"
#include "tool.h"
#include "warning-options.h"

// Turns the command line into a settings value, opens the source and the outputs, and hands them
// to list_program, whose result becomes messages and an exit status. Control passes from main
// through tool_main to run, which calls parse_command_line first. The order in run protects files:
// the source is compared with the outputs before they are opened, and the outputs with each other
// before they are emptied. The listing and the image travel through two sinks that outlive run,
// while the settings hold plain pointers into argv.
const char* const ToolName = "velm-list";

namespace {

enum option_id { OUTPUT = 1, IMAGE, NO_LISTING, JOBS, NO_SYMBOLS, NO_CARET, DIAGNOSTICS_FORMAT };

constexpr option OwnOptions[] = {
    {.id = OUTPUT,             .short_name = 'o', .name = "--output", .takes = VALUE, .value = "FILE", .help = "write the listing to FILE instead of standard output"},
    {.id = IMAGE,              .name = "--image",              .takes = VALUE,          .value = "FILE",    .help = "also write the image, as velm-ass SOURCE FILE does"},
    {.id = NO_LISTING,         .name = "--no-listing",                                                      .help = "write no listing (with --image: the image and the diagnostics alone)"},
    {.id = JOBS,               .short_name = 'j', .name = "--jobs", .takes = VALUE, .value = "N",       .help = "without a listing, share the passes among N threads (default: the CPUs\nvelm-list may run on)"},
    {.id = NO_SYMBOLS,         .name = "--no-symbols",                                                      .help = "leave the symbol map out"},
    {.id = NO_CARET,           .name = "--no-caret",                                                        .help = "leave out the source line and the caret under each message"},
    {.id = DIAGNOSTICS_FORMAT, .name = "--diagnostics-format", .takes = JOINED_VALUE,   .value = "=FORMAT", .help = "\ntext, json (an array of objects) or sarif (SARIF 2.1.0)"},
};
// The warning options are velm-run's too.
constexpr auto Options = join_options(OwnOptions, WarningOptions, HelpAndVersion);

}  // namespace

void print_usage(FILE* to)
{
    fputs("Usage: velm-list [-o LISTING | --no-listing] [--image FILE] [-j N] [--no-symbols] [-Werror[=KIND]]\n"
          "                 [-Wno-KIND ...] [--no-caret] [--color=WHEN] [--diagnostics-format=FORMAT] SOURCE\n"
          "Assembles SOURCE as velm-ass does and lists every line with its address and words, then the\n"
          "symbols; errors and warnings go to standard error as SOURCE:LINE:COLUMN: error|warning: TEXT,\n"
          "with the line and a caret under the token. SOURCE '-' is standard input; '-' as LISTING or\n"
          "FILE is standard output.\n"
          "\n",
          to);
    // The kinds of warning follow -Wno-KIND.
    const std::span<const option> rows = Options;
    const size_t kinds_after = static_cast<size_t>(std::find_if(rows.begin(), rows.end(), [](const option& o) { return o.id == OPT_WNO_KIND; }) - rows.begin()) + 1;
    print_options(to, rows.first(kinds_after), 21);
    print_warning_kinds(to);
    print_options(to, rows.subspan(kinds_after), 21);
}

namespace {

struct settings {
    const char*  source = nullptr;
    const char*  output = nullptr;      // null: standard output
    const char*  image = nullptr;       // null: no image
    bool         no_listing = false;
    unsigned     jobs = 0;              // 0: the CPUs the process may run on
    list_options options;
    warning_choices warnings;
};

// The source that the command line names, for --help and --version.
const char* named_source(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--")
            return i + 1 < argc ? argv[i + 1] : nullptr;
        if (a == "-o" || a == "--output" || a == "--image" || a == "-j" || a == "--jobs")
            ++i;
        else if (a == "-" || a[0] != '-')
            return argv[i];
    }
    return nullptr;
}

// --help and --version print on standard output, which must not be the source: a named one is
// refused by answer_help_or_version, standard input (SOURCE '-') here.
void answer(int argc, char** argv, const char* arg)
{
    struct stat in_stat;
    const char* source = named_source(argc, argv);
    // Catches a case such as "velm-list --help - <a.s >>a.s", where the help text would be
    // appended to the source. Standard input has no path to compare, so the open descriptors are
    // compared.
    if (source && strcmp(source, "-") == 0 && fstat(0, &in_stat) == 0 && is_file(1, in_stat))
        fail("'%s' is the source being read; nothing was written", "standard output");
    answer_help_or_version(arg);
}

settings parse_command_line(int argc, char** argv)
{
    settings s;
    option_reader in(argc, argv, Options);
    in.missing_value = "option '%s' needs a file name";
    in.answer = answer;
    for (option_found f; in.next(&f);) {
        if (read_warning_option(f, &s.warnings))
            continue;
        auto value_is = [&](const char* v) { return f.value && strcmp(f.value, v) == 0; };
        switch (f.id) {
        case OPERAND:
            if (s.source)
                usage_error("more than one source: '%s'", f.value);
            s.source = f.value;
            break;
        case OUTPUT:     s.output = f.value; break;
        case IMAGE:      s.image = f.value; break;
        case NO_LISTING: s.no_listing = true; break;
        case JOBS: {
            char* end;
            errno = 0;
            const long n = strtol(f.value, &end, 10);
            if (end == f.value || *end || errno || n < 1 || n > 256)
                usage_error("'%s' is no number of jobs from 1 to 256", f.value);
            s.jobs = static_cast<unsigned>(n);
            break;
        }
        case NO_SYMBOLS: s.options.symbols = false; break;
        case NO_CARET:   s.options.caret = false; break;
        case DIAGNOSTICS_FORMAT:
            if (value_is("text"))
                s.options.format = FORMAT_TEXT;
            else if (value_is("json"))
                s.options.format = FORMAT_JSON;
            else if (value_is("sarif"))
                s.options.format = FORMAT_SARIF;
            else
                usage_error("unknown value in '%s'", f.arg);
            break;
        }
    }
    apply_warning_choices(s.warnings, &s.options);
    if (!s.source)
        usage_error("no source given");
    if (s.no_listing && s.output)
        usage_error("--no-listing and '-o %s' cannot both be given", s.output);
    auto is_stdout = [](const char* path) { return path && strcmp(path, "-") == 0; };
    if (is_stdout(s.output))
        s.output = nullptr;
    if (s.image && (is_stdout(s.image) ? !s.output && !s.no_listing : s.output && strcmp(s.output, s.image) == 0))
        usage_error("the listing and the image cannot both go to '%s'", is_stdout(s.image) ? "standard output" : s.image);
    return s;
}

Sink listing_out, image_out, first_image_out;

// JSON and SARIF are one document on standard error: the run's own failures go inside it.
bool in_document(const settings& s) { return s.options.format != FORMAT_TEXT; }

// A failure of the run, with the system's reason when error is not 0: said after the program's
// name, or kept for the document.
void say_failure(const settings& s, listing* l, const char* format, const char* path, int error = 0)
{
    if (!in_document(s)) {
        report_failure(format, path, error);
        return;
    }
    char text[1200];
    snprintf(text, sizeof text, format, path);
    std::string failure = text;
    if (error)
        failure.append(": ").append(strerror(error));
    l->failures.push_back(std::move(failure));
}

// A failure before the run: as fail() says it, or as a document that holds only it.
[[noreturn]] void stop(const settings& s, const char* name, const char* format, const char* path, int error = 0)
{
    if (!in_document(s))
        fail(format, path, error);
    listing l;
    l.source_name = name;
    l.options = s.options;
    say_failure(s, &l, format, path, error);
    finish_diagnostics(&l);
    exit(FailureStatus);
}

// An output opened without emptying it yet: the outputs are compared first.
int open_output(const settings& s, const char* name, const char* path)
{
    int fd = above_standard(open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
    if (fd < 0)
        stop(s, name, "cannot create '%s'", path, errno);
    return fd;
}

void empty_output(const settings& s, const char* name, int fd, const char* path)
{
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0)
        stop(s, name, "cannot create '%s'", path, errno);
}

// Whether fd is /dev/null: a listing written there goes nowhere.
bool is_null_device(int fd)
{
    struct stat st, null;
    return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) &&
           st.st_rdev == null.st_rdev;
}

// Whether what was written to fd can be taken back: a regular file (emptied again), or /dev/null.
bool can_start_over(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || is_null_device(fd));
}

bool start_over(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || (ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0));
}

int run(int argc, char** argv)
{
    settings s = parse_command_line(argc, argv);
    const bool from_stdin = strcmp(s.source, "-") == 0;
    const char* name = from_stdin ? "<stdin>" : s.source;
    int in = from_stdin ? 0 : above_standard(open(s.source, O_RDONLY | O_CLOEXEC));
    struct stat in_stat;
    if (in < 0 || fstat(in, &in_stat) != 0)
        stop(s, name, "cannot open '%s'", name, errno);
    if (S_ISDIR(in_stat.st_mode))
        stop(s, name, "cannot read '%s'", name, EISDIR);
    const bool image_to_stdout = s.image && strcmp(s.image, "-") == 0;
    // Nothing is ever written into the source: not the listing, the image or a message.
    keep_messages_out_of(in_stat, !s.output || image_to_stdout, "cannot write messages into '%s', the source being read",
                         name);
    if (s.output ? names_file(s.output, in_stat) : is_file(1, in_stat))
        stop(s, name, "'%s' is the source being read; nothing was written", s.output ? s.output : "standard output");
    if (image_to_stdout ? is_file(1, in_stat) : names_file(s.image, in_stat))
        stop(s, name, "'%s' is the source being read; nothing was written", image_to_stdout ? "standard output" : s.image);

    Source source;
    if (!open_source(&source, in, name))
        fail("out of memory", "");
    listing l;
    l.source_name = name;
    l.options = s.options;
    l.text = &listing_out;
    l.hold_diagnostics = in_document(s);
    if (s.no_listing)
        listing_out.memory_limit = 0;   // counted, not kept
    else
        listing_out.fd = s.output ? open_output(s, name, s.output) : 1;
    if (s.image) {
        image_out.fd = image_to_stdout ? 1 : open_output(s, name, s.image);
        // Two names of one file, or a file and standard output: the listing and the image would
        // write over each other.
        if (listing_out.fd >= 0 && same_file(listing_out.fd, image_out.fd))
            usage_error("the listing and the image cannot both go to '%s'", image_to_stdout ? s.output : s.image);
        if (!image_to_stdout)
            empty_output(s, name, image_out.fd, s.image);
    } else {
        image_out.memory_limit = 0;     // counted, not kept
    }
    if (s.output)
        empty_output(s, name, listing_out.fd, s.output);
    int status = 1;
    assembly_result r;
    bool done = false;
    // No listing (none asked for, or one to /dev/null), a source that is a file and an image that
    // can be emptied again: first the passes without an observer, on threads, whose result
    // stands where it shows that there is nothing to say; otherwise the file is read again with
    // the listing's observer.
    const bool fast = s.image && !image_to_stdout && S_ISREG(in_stat.st_mode) && can_start_over(image_out.fd) &&
                      (s.no_listing || is_null_device(listing_out.fd));
    if (fast) {
        first_image_out.fd = image_out.fd;
        done = list_without_listing(&l, &source, &first_image_out, s.jobs ? s.jobs : usable_cpus(), &SystemThreads, &r,
                                    &status);
        if (!done && (lseek(in, 0, SEEK_SET) != 0 || !start_over(image_out.fd)))
            stop(s, name, "cannot read '%s' again", name, errno);
    }
    if (!done) {
        Source again;
        if (fast && !open_source(&again, in, name))
            stop(s, name, "%s", "out of memory");
        r = list_program(&l, fast ? &again : &source, &image_out, &status);
        if (fast)
            source.error = again.error;
    }
    // The run's own failures; the errors of the source were listed already.
    if (r.read_failed)
        say_failure(s, &l, "cannot read '%s'", name, source.error);
    else if (r.out_of_memory)
        say_failure(s, &l, "%s", "out of memory");
    else if (r.internal_error)
        say_failure(s, &l, "%s", "internal error");
    if (r.source_changed)
        say_failure(s, &l, "File '%s' changed during assembly", name);
    if (r.write_failed)
        say_failure(s, &l, "Cannot write file '%s'", image_to_stdout ? "-" : s.image);
    if (!flush_sink(&listing_out)) {
        say_failure(s, &l, "cannot write '%s' (the listing is incomplete)", s.output ? s.output : "standard output");
        status = 1;
    }
    if (l.hold_diagnostics && !finish_diagnostics(&l))
        status = 1;
    if (!l.failures.empty())
        status = 1;
    return status;
}

}  // namespace

int main(int argc, char** argv) { return tool_main(run, argc, argv); }
