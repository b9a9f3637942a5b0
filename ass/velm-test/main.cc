// velm-test: grades submissions against a course's test file. Every case of every submission
// runs on the reference machine in this process, on a pool of threads; the results are written
// in the order of the submissions given, so the output is the same whatever the number of threads.
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "course.h"
#include "files.h"
#include "formats.h"
#include "grade.h"
#include "options.h"
#include "streams.h"
#include "threads.h"
#include "tool.h"

const char* const ToolName = "velm-test";

namespace {

enum option_id { FORMAT = 1, JOBS, SHARD, TIMEOUT, COLOR, PROGRESS };

// Both the option reader and the help text work from this table, so an entry added here also needs
// an id above and a case in parse_command_line.
constexpr option Options[] = {
    {.id = FORMAT,   .name = "--format",   .takes = VALUE, .value = "=FORMAT",  .help = "text (default), json (JSON Lines), gradescope or junit"},
    {.id = JOBS,     .short_name = 'j', .name = "--jobs", .takes = VALUE, .value = "N", .help = "grade on N threads (default: the CPUs it may use)"},
    {.id = SHARD,    .name = "--shard",    .takes = VALUE, .value = "=I/N",     .help = "grade only the I-th of N equal slices of the submissions"},
    {.id = TIMEOUT,  .name = "--timeout",  .takes = VALUE, .value = "=SECONDS", .help = "stop a case after SECONDS of wall clock (verdict timeout)"},
    {.id = COLOR,    .name = "--color",    .takes = VALUE, .value = "=WHEN",    .help = "colour the text: auto (on a terminal), always or never"},
    {.id = PROGRESS, .name = "--progress", .takes = VALUE, .value = "=WHEN",    .help = "a progress bar on standard error: auto, always or never"},
    HelpOption,
    VersionOption,
};

}  // namespace

void print_usage(FILE* to)
{
    fputs("Usage: velm-test [OPTIONS] TESTFILE SUBMISSION...\n"
          "Grades each SUBMISSION, a Velm source, against the cases of TESTFILE (TOML), on the\n"
          "reference machine.\n"
          "\n",
          to);
    print_options(to, Options, 28);
    fputs("\n"
          "Exit status: 0 when every case of every submission passes, 1 when any does not, 2 for a\n"
          "wrong command line or test file, 3 when velm-test itself fails.\n",
          to);
}

namespace {

constexpr int OwnFailure = 3;

enum when : uint8_t { WHEN_AUTO, WHEN_ALWAYS, WHEN_NEVER };

struct settings {
    // Points at the operand itself, without a copy, so the command line's strings must outlive the
    // settings.
    const char*              test_file = nullptr;
    std::vector<std::string> submissions;
    output_format            format = FORMAT_TEXT;
    unsigned                 jobs = 0;      // 0: the usable CPUs
    // The default, slice 1 of 1, is the whole list.
    unsigned long            shard = 1, shards = 1;
    // 0 means that no --timeout was given; the option itself accepts only values above 0.
    double                   timeout = 0;
    when                     colour = WHEN_AUTO, progress = WHEN_AUTO;
};

// Takes decimal digits only: no sign, space or empty text. On false, *v may hold a part of the
// number and must not be used.
bool whole_number(std::string_view text, unsigned long* v)
{
    // Nine digits at most, 999999999, fit an unsigned long of 32 bits, so the sum below needs no
    // overflow check.
    if (text.empty() || text.size() > 9)
        return false;
    *v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        *v = *v * 10 + static_cast<unsigned long>(c - '0');
    }
    return true;
}

when when_named(const char* v, const char* option)
{
    const std::string_view s = v;
    if (s == "auto")
        return WHEN_AUTO;
    if (s == "always")
        return WHEN_ALWAYS;
    if (s == "never")
        return WHEN_NEVER;
    // The option's name becomes part of the format string, so it must not contain a '%'; the
    // user's word goes in as an argument. The function has no value to return here, so it depends
    // on usage_error not coming back.
    usage_error((std::string(option) + " takes auto, always or never, not '%s'").c_str(), v);
}

settings parse_command_line(int argc, char** argv)
{
    settings s;
    std::vector<const char*> operands;
    option_reader in(argc, argv, Options);
    // Options and operands may be mixed, and an option given twice keeps its last value.
    for (option_found f; in.next(&f);) {
        const char* v = f.value;
        unsigned long n;
        switch (f.id) {
        case OPERAND:
            operands.push_back(v);
            break;
        case FORMAT: {
            const std::string_view name = v;
            if (name == "text")
                s.format = FORMAT_TEXT;
            else if (name == "json")
                s.format = FORMAT_JSON;
            else if (name == "gradescope")
                s.format = FORMAT_GRADESCOPE;
            else if (name == "junit")
                s.format = FORMAT_JUNIT;
            else
                usage_error("the format '%s' is none of text, json, gradescope and junit", v);
            break;
        }
        case JOBS:
            // The order of the tests matters: n has no value until whole_number has succeeded.
            if (!whole_number(v, &n) || n == 0 || n > 1024)
                usage_error("the number of jobs '%s' is not a number from 1 to 1024", v);
            s.jobs = static_cast<unsigned>(n);
            break;
        case SHARD: {
            const char* slash = strchr(v, '/');
            unsigned long i_th, of;
            // The slash is tested first, as the other tests compute from it. "2/4" gives 2 and 4;
            // "0/4", "5/4" and "1/2/3" are refused, the last because "2/3" is not all digits.
            if (!slash || !whole_number(std::string_view(v, static_cast<size_t>(slash - v)), &i_th) ||
                !whole_number(slash + 1, &of) || of == 0 || i_th == 0 || i_th > of)
                usage_error("the shard '%s' is not I/N with I from 1 to N", v);
            s.shard = i_th;
            s.shards = of;
            break;
        }
        case TIMEOUT: {
            char* end;
            // strtod sets errno on a range error but does not clear it on success, so an older
            // error would look like a bad timeout.
            errno = 0;
            const double t = strtod(v, &end);
            // Refuses text with no number, text after the number and values out of range. Writing
            // !(t > 0) catches NaN as well as zero and negatives, and isfinite catches "inf",
            // which strtod accepts without an error.
            if (end == v || *end || errno || !(t > 0) || !std::isfinite(t))
                usage_error("the timeout '%s' is not a number of seconds above 0", v);
            s.timeout = t;
            break;
        }
        case COLOR:
            s.colour = when_named(v, "--color");
            break;
        case PROGRESS:
            s.progress = when_named(v, "--progress");
            break;
        }
    }
    if (operands.empty())
        usage_error("no test file given");
    if (operands.size() == 1)
        usage_error("no submission given");
    s.test_file = operands[0];
    for (size_t k = 1; k < operands.size(); ++k)
        s.submissions.emplace_back(operands[k]);
    return s;
}

// Nothing goes into a file that velm-test reads: results or messages appended to a submission
// or to the test file (velm-test t.toml a.s >> a.s) would change it for the next run, and for
// a later submission of this one. Refused before anything is read or written.
void keep_results_out_of_inputs(const settings& s)
{
    // A refusal in here is a wrong command line, status 2 in the usage text; the status is put
    // back at the end for the failures that come later.
    FailureStatus = 2;
    auto check = [](const char* path) {
        struct stat st;
        if (stat(path, &st) != 0)
            return;                     // graded as unreadable, or refused, later
        keep_messages_out_of(st, true, "cannot write messages into '%s', which velm-test reads", path);
        if (is_file(1, st))
            fail("standard output is '%s', which velm-test reads; nothing was written", path);
    };
    check(s.test_file);
    for (const std::string& submission : s.submissions)
        check(submission.c_str());
    FailureStatus = OwnFailure;
}

std::string read_test_file(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        fail("cannot open the test file '%s'", path, errno);
    // A directory can be opened for reading, so it is recognised here, before the first read.
    if (S_ISDIR(st.st_mode))
        fail("cannot read the test file '%s'", path, EISDIR);
    std::string bytes;
    char block[1 << 16];
    for (;;) {
        // Reads until the end instead of trusting a size from fstat, so a pipe works as the test
        // file too. A read interrupted by a signal is tried again.
        const ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("cannot read the test file '%s'", path, errno);
        if (n == 0)
            break;
        bytes.append(block, static_cast<size_t>(n));
    }
    close(fd);
    return bytes;
}

// The results, each written by the thread that graded it and taken in order by the writer.
struct result_slot {
    std::string text;
    double      score = 0;
    bool        passed = false;
    // Set together with the other fields under the pool's lock; the writer must not look at text,
    // score or passed before it is true.
    bool        done = false;
};

// Shared by the grading threads and the writer. The pointers are borrowed from run_grading, so the
// threads have to be joined before its locals go.
struct pool {
    const course*            c;
    const settings*          s;
    const std::vector<std::string>* submissions;
    bool                     colour;
    // Sized before the first thread starts and not resized afterwards, so index i stays valid for
    // whoever holds it.
    std::vector<result_slot> slots;
    // The next submission to hand out. It needs no lock, and it may run past the end of the list.
    std::atomic<size_t>      next{0};
    std::mutex               lock;
    std::condition_variable  ready;
};

// Takes one index after another until the list is used up. Each index goes to exactly one thread,
// so with any number of threads no submission is graded twice or left out.
void grade_some(pool* p)
{
    const grade_options o = {.timeout = p->s->timeout};
    for (;;) {
        const size_t i = p->next.fetch_add(1);
        if (i >= p->submissions->size())
            return;
        // Grading and formatting are done outside the lock, which is held only to move the
        // finished slot in; otherwise the threads would wait for each other.
        const submission_result r = grade_submission(*p->c, (*p->submissions)[i], o);
        result_slot slot;
        switch (p->s->format) {
        case FORMAT_TEXT: slot.text = text_submission(*p->c, r, p->colour); break;
        case FORMAT_JSON: slot.text = json_submission(*p->c, r); break;
        case FORMAT_GRADESCOPE: slot.text = gradescope_submission(*p->c, r); break;
        case FORMAT_JUNIT: slot.text = junit_submission(*p->c, r); break;
        }
        slot.score = r.score;
        slot.passed = r.passed();
        slot.done = true;
        {
            const std::lock_guard<std::mutex> hold(p->lock);
            p->slots[i] = std::move(slot);
        }
        p->ready.notify_all();
    }
}

// Memory that runs out while a thread grades (a machine that cannot be had) ends the run with
// "out of memory", instead of an exception that leaves the thread and aborts the process, and
// said once where it runs out on two threads.
void* grade_on_thread(void* p)
{
    try {
        grade_some(static_cast<pool*>(p));
    } catch (const std::bad_alloc&) {
        end_out_of_memory();        // FailureStatus is OwnFailure by now
    }
    return nullptr;
}

struct progress_bar {
    bool   on = false;
    size_t total = 0;

    void draw(size_t done) const
    {
        if (!on)
            return;
        char line[96];
        // With 3 of 10 done, 3 * 40 / 10 = 12 marks are filled. An empty list gives a full bar and
        // avoids a division by zero.
        const size_t width = 40, filled = total ? done * width / total : width;
        int n = snprintf(line, sizeof line, "\r%s: [", ToolName);
        for (size_t k = 0; k < width; ++k)
            line[n++] = k < filled ? '#' : '.';
        n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "] %zu/%zu", done, total);
        write_all(2, line, static_cast<size_t>(n));
    }
    void clear() const
    {
        // Goes back to the start of the line and erases it, so that a result written to the same
        // terminal does not land behind the bar.
        if (on)
            write_all(2, "\r\033[K", 4);
    }
};

bool put(std::string_view text) { return write_all(1, text.data(), text.size()); }

int run_grading(int argc, char** argv)
{
    FailureStatus = OwnFailure;
    const settings s = parse_command_line(argc, argv);
    keep_results_out_of_inputs(s);
    // An unreadable test file ends with status 2, like one that does not parse, while failures
    // after it count as the tool's own.
    const std::string text = [&] {
        FailureStatus = 2;
        std::string t = read_test_file(s.test_file);
        FailureStatus = OwnFailure;
        return t;
    }();
    course c;
    std::string error;
    if (!read_course(text, s.test_file, &c, &error)) {
        error += "\n";
        write_all(2, error.data(), error.size());
        return 2;
    }

    // The shard's slice: submissions [(I-1)*S/N, I*S/N).
    const size_t all = s.submissions.size();
    // Multiplying before dividing makes the slices meet without gap or overlap. 10 submissions in
    // 3 shards give [0,3), [3,6) and [6,10). With more shards than submissions some slices are
    // empty.
    const size_t from = (s.shard - 1) * all / s.shards, to = s.shard * all / s.shards;
    const std::vector<std::string> mine(s.submissions.begin() + static_cast<long>(from), s.submissions.begin() + static_cast<long>(to));

    const bool terminal = isatty(1);
    pool p;
    p.c = &c;
    p.s = &s;
    p.submissions = &mine;
    // Colour is settled once, here, and stays off for the other formats even with --color=always.
    p.colour = s.format == FORMAT_TEXT && (s.colour == WHEN_ALWAYS || (s.colour == WHEN_AUTO && terminal));
    p.slots.resize(mine.size());
    progress_bar bar;
    bar.on = s.progress == WHEN_ALWAYS || (s.progress == WHEN_AUTO && isatty(2) && mine.size() >= 10);
    bar.total = mine.size();

    // No more threads than submissions, but at least 1 even for an empty slice.
    const auto jobs = static_cast<unsigned>(std::min<size_t>(s.jobs ? s.jobs : usable_cpus(), std::max<size_t>(mine.size(), 1)));
    unsigned started = 0;
    // The helpers only grade, and this thread writes. Fewer may start than were asked for; as they
    // share one counter, those that did start still cover the whole list.
    void* const helpers = jobs > 1 ? SystemThreads.start(jobs, grade_on_thread, &p, &started) : nullptr;

    bool written = true, all_passed = true;
    double score = 0;
    size_t passing = 0;
    if (s.format == FORMAT_JUNIT)
        written = put(junit_start());
    // On one thread (or where no other would start) the calling thread grades; otherwise it
    // writes each result as soon as the ones before it are in.
    if (started == 0)
        grade_on_thread(&p);
    size_t shown = 0;
    bar.draw(0);
    for (size_t i = 0; i < mine.size(); ++i) {
        result_slot slot;
        {
            std::unique_lock<std::mutex> hold(p.lock);
            // Waits for slot i alone. Later submissions may be finished already and stay in their
            // slots until their turn, which keeps the output in the order given.
            p.ready.wait(hold, [&] { return p.slots[i].done; });
            // Moving the text out lets its memory go at the end of this round instead of keeping
            // all results until the run ends.
            slot = std::move(p.slots[i]);
        }
        bar.clear();
        // put stands on the left so that it runs even after an earlier write failed; the failure
        // is remembered in written.
        written = put(slot.text) && written;
        score += slot.score;
        passing += slot.passed;
        all_passed = all_passed && slot.passed;
        shown = i + 1;
        bar.draw(shown);
    }
    // Must come before p, mine and c go out of scope, since the threads reach them through
    // pointers until they return.
    SystemThreads.join(helpers, started, nullptr);
    bar.clear();
    if (s.format == FORMAT_TEXT)
        written = put(text_total(c, mine.size(), score, passing, p.colour)) && written;
    if (s.format == FORMAT_JUNIT)
        written = put(junit_end()) && written;
    if (!written) {
        report("cannot write the results: %s", strerror(errno));
        return OwnFailure;
    }
    // An empty slice counts as passed, because all_passed starts as true and nothing clears it.
    return all_passed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return tool_main(run_grading, argc, argv); }
