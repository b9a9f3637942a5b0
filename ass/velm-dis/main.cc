// velm-dis: turns a program image back into assembly source. The image is read twice, once to
// find the words that branches and jumps land on and once to write the statements; a source that
// cannot be read twice (a pipe) is kept in memory. All memory is had before the output is
// opened, and nothing here throws: where memory runs out, the output is as it was.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "dis.h"
#include "options.h"
#include "tool.h"
#include "files.h"
#include "streams.h"
#include "threads.h"

const char* const ToolName = "velm-dis";

namespace {

enum option_id { OUTPUT = 1, ADDRESSES, NO_LABELS };

constexpr option Options[] = {
    {.id = OUTPUT,    .short_name = 'o', .name = "--output", .takes = VALUE, .value = "FILE", .help = "write the source to FILE"},
    {.id = ADDRESSES, .name = "--addresses", .help = "add each statement's address and word as a comment"},
    {.id = NO_LABELS, .name = "--no-labels", .help = "write branch and jump targets as numbers, not labels"},
    HelpOption,
    VersionOption,
};

}  // namespace

void print_usage(FILE* to)
{
    fputs("Usage: velm-dis [-o OUTPUT] [--addresses] [--no-labels] IMAGE\n"
          "Turns a Velm program image into assembly source that velm-ass assembles into the same bytes.\n"
          "IMAGE - reads standard input; the source goes to standard output unless -o names a file\n"
          "other than -.\n"
          "\n",
          to);
    print_options(to, Options, 21);
}

namespace {

constexpr size_t Block = 1 << 19;       // image bytes read at once; a multiple of 4
constexpr size_t Part = 1 << 15;        // image bytes turned into text at once; a multiple of 4
constexpr size_t PartText = Part / 4 * MaxStatement;

struct settings {
    const char* image = nullptr;
    const char* output = nullptr;       // null: standard output
    dis_options options;
};

settings parse_command_line(int argc, char** argv)
{
    settings s;
    option_reader in(argc, argv, Options);
    in.missing_value = "option '%s' needs a file name";
    for (option_found f; in.next(&f);) {
        switch (f.id) {
        case OPERAND:
            if (s.image)
                usage_error("more than one image: '%s'", f.value);
            s.image = f.value;
            break;
        case ADDRESSES: s.options.addresses = true; break;
        case NO_LABELS: s.options.labels = false; break;
        case OUTPUT:    s.output = f.value; break;
        }
    }
    if (!s.image)
        usage_error("no image given");
    if (s.output && strcmp(s.output, "-") == 0)
        s.output = nullptr;
    return s;
}

// Fills bytes as far as the input allows; returns how many, or -1 on a read error.
ssize_t read_block(int fd, unsigned char* bytes, size_t size)
{
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, bytes + got, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

struct image_file {
    const char* path = nullptr;
    int         fd = -1;
    bool        in_memory = false;      // a pipe or a terminal: read once, kept
    unsigned char* kept = nullptr;
    size_t      kept_size = 0, kept_room = 0;
    image_file() = default;
    image_file(const image_file&) = delete;
    image_file& operator=(const image_file&) = delete;
    ~image_file() { free(kept); }
};

struct output_file {
    const char* name;
    int         fd;
    void write(const char* text, size_t n) const
    {
        if (!write_all(fd, text, n))
            fail("cannot write '%s' (the output is incomplete)", name, errno ? errno : EIO);
    }
};

unsigned char bytes[Block];
char* text;                             // PartText characters
char  run_text[MaxZeroRun];             // the run of zero words before a part's text

// Turning words into text is the work of the run, and each part of the image can be turned on
// its own: the parts of a round go to one thread each, and their texts are written in order.
// Threads that cannot be started, or whose memory cannot be had, leave the work to the others.
class text_workers {
public:
    text_workers(const target_map& targets, const dis_options& options) : targets_(targets), options_(options)
    {
        const unsigned wanted = std::min(usable_cpus(), Most);
        texts_[0] = text;
        unsigned texts = 1;
        for (; texts < wanted; ++texts)
            if (!(texts_[texts] = static_cast<char*>(malloc(PartText))))
                break;
        // Each thread takes the next number, from 1, as its own.
        unsigned started = 0;
        helpers_ = SystemThreads.start(texts - 1, &start, this, &started);
        count_ = 1 + started;
        for (unsigned t = count_; t < texts; ++t) {
            free(texts_[t]);
            texts_[t] = nullptr;
        }
    }
    ~text_workers()
    {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stop_ = true;
        }
        begun_.notify_all();
        SystemThreads.join(helpers_, count_ - 1, nullptr);
        for (unsigned t = 1; t < count_; ++t)
            free(texts_[t]);
    }
    text_workers(const text_workers&) = delete;
    text_workers& operator=(const text_workers&) = delete;

    // The text of image[0, n) at address, handed to write in order.
    template <class Write>
    void turn(const unsigned char* image, size_t n, uint64_t address, Write write)
    {
        for (size_t done = 0; done < n;) {
            parts_ = 0;
            for (; parts_ < count_ && done < n; ++parts_, done += std::min(n - done, Part))
                part_[parts_] = {image + done, std::min(n - done, Part), address + done};
            if (count_ > 1) {
                std::lock_guard<std::mutex> hold(lock_);
                busy_ = count_ - 1;
                ++round_;
            }
            begun_.notify_all();
            format(0);
            if (count_ > 1) {
                std::unique_lock<std::mutex> hold(lock_);
                ended_.wait(hold, [this] { return busy_ == 0; });
            }
            for (unsigned t = 0; t < parts_; ++t) {
                write(run_text, runs_.before(made_[t], part_[t].address, options_, run_text));
                write(texts_[t], made_[t].length);
            }
        }
    }
    // The run of zero words that the last part left open.
    template <class Write>
    void finish(Write write)
    {
        write(run_text, runs_.finish(options_, run_text));
    }

private:
    struct part {
        const unsigned char* bytes = nullptr;
        size_t               n = 0;
        uint64_t             address = 0;
    };
    static void* start(void* arg)
    {
        auto* workers = static_cast<text_workers*>(arg);
        workers->work(workers->next_thread_.fetch_add(1));
        return nullptr;
    }
    void format(unsigned t)
    {
        made_[t] = t < parts_ ? write_statements(part_[t].bytes, part_[t].n, part_[t].address, targets_, options_,
                                                 texts_[t])
                              : statements{};
    }
    void work(unsigned t)
    {
        uint64_t seen = 0;
        for (;;) {
            std::unique_lock<std::mutex> hold(lock_);
            begun_.wait(hold, [&] { return stop_ || round_ != seen; });
            if (stop_)
                return;
            seen = round_;
            hold.unlock();
            format(t);
            hold.lock();
            if (--busy_ == 0)
                ended_.notify_one();
        }
    }

    static constexpr unsigned Most = 8;
    const target_map&       targets_;
    const dis_options&      options_;
    unsigned                count_ = 1;             // threads, this one included
    void*                   helpers_ = nullptr;         // SystemThreads' handle
    std::atomic<unsigned>   next_thread_{1};
    char*                   texts_[Most] = {};
    statements              made_[Most];
    part                    part_[Most];
    unsigned                parts_ = 0;
    run_joiner              runs_;
    std::mutex              lock_;
    std::condition_variable begun_, ended_;
    uint64_t                round_ = 0;             // rounds begun
    unsigned                busy_ = 0;              // threads of this round not yet done
    bool                    stop_ = false;
};

// Memory, or the end of the run with a message.
void* allocate(void* old, size_t size)
{
    void* p = realloc(old, size);
    if (!p)
        fail("out of memory", "");
    return p;
}

// Reads the image once, calling visit(bytes, n, address) for each block; returns its size and,
// in seen, what it read.
template <class Visit>
uint64_t each_block(image_file* in, byte_hash* seen, Visit visit)
{
    if (in->in_memory) {
        visit(in->kept, in->kept_size, uint64_t{0});
        return in->kept_size;
    }
    if (lseek(in->fd, 0, SEEK_SET) != 0)
        fail("cannot read '%s'", in->path, errno);
    uint64_t address = 0;
    for (;;) {
        ssize_t n = read_block(in->fd, bytes, Block);
        if (n < 0)
            fail("cannot read '%s'", in->path, errno);
        hash_bytes(seen, reinterpret_cast<const char*>(bytes), static_cast<size_t>(n));
        visit(bytes, static_cast<size_t>(n), address);
        address += static_cast<uint64_t>(n);
        if (static_cast<size_t>(n) < Block)
            return address;
    }
}

bool same_bytes(const byte_hash& a, const byte_hash& b) { return a.total == b.total && hash_value(a) == hash_value(b); }

int run(int argc, char** argv)
{
    const settings s = parse_command_line(argc, argv);
    const bool from_stdin = strcmp(s.image, "-") == 0;
    const char* named = from_stdin ? "standard input" : s.image;
    image_file in;
    in.path = named;
    in.fd = from_stdin ? 0 : above_standard(open(s.image, O_RDONLY | O_CLOEXEC));
    struct stat in_stat;
    if (in.fd < 0 || fstat(in.fd, &in_stat) != 0)
        fail("cannot open '%s'", named, errno);
    if (S_ISDIR(in_stat.st_mode))
        fail("cannot read '%s'", named, EISDIR);
    keep_messages_out_of(in_stat, !s.output, "cannot write messages into '%s', the image being read", named);

    // Refuse an output that is the image itself before anything is opened for writing.
    const char* out_name = s.output ? s.output : "standard output";
    if (s.output ? names_file(s.output, in_stat) : is_file(1, in_stat))
        fail("'%s' is the image being read; nothing was written", out_name);

    text = static_cast<char*>(allocate(nullptr, std::max(PartText, MaxHeader)));
    uint64_t size = static_cast<uint64_t>(in_stat.st_size);
    if (!S_ISREG(in_stat.st_mode) || lseek(in.fd, 0, SEEK_SET) != 0) {
        in.in_memory = true;
        for (ssize_t n; (n = read_block(in.fd, bytes, Block)) != 0;) {
            if (n < 0)
                fail("cannot read '%s'", named, errno);
            if (in.kept_room - in.kept_size < static_cast<size_t>(n)) {
                in.kept_room = std::max(2 * in.kept_room, Block);
                in.kept = static_cast<unsigned char*>(allocate(in.kept, in.kept_room));
            }
            memcpy(in.kept + in.kept_size, bytes, static_cast<size_t>(n));
            in.kept_size += static_cast<size_t>(n);
        }
        size = in.kept_size;
    }

    target_map targets;
    if (!targets.reset(size))
        fail("out of memory", "");
    byte_hash first_read, second_read;
    const uint64_t first = each_block(&in, &first_read, [&](const unsigned char* b, size_t n, uint64_t address) {
        mark_targets(b, n, address, &targets);
    });
    if (first != size)
        fail("'%s' changed while it was read", named);
    text_workers workers(targets, s.options);

    output_file out = {out_name, 1};
    if (s.output) {
        out.fd = above_standard(open(s.output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (out.fd < 0)
            fail("cannot create '%s'", s.output, errno);
    }
    out.write(text, write_header(named, size, text));
    unsigned char tail[4];
    auto put = [&](const char* t, size_t length) { out.write(t, length); };
    const uint64_t second = each_block(&in, &second_read, [&](const unsigned char* b, size_t n, uint64_t address) {
        workers.turn(b, n, address, put);
        if (n % 4)
            memcpy(tail, b + n - n % 4, n % 4);
    });
    workers.finish(put);
    if (second != size || !same_bytes(first_read, second_read))
        fail("'%s' changed while it was read", named);
    if (size % 4) {
        out.write(text, write_trailing(tail, size % 4, text));
        const auto left = static_cast<unsigned long long>(size % 4);
        report("%s: %llu %s, not a whole number of words: the last %s cannot be assembled", named,
               static_cast<unsigned long long>(size), size == 1 ? "byte" : "bytes",
               left == 1 ? "byte" : left == 2 ? "2 bytes" : "3 bytes");
        return 1;
    }
    if (size > MaxImage) {
        report("%s: %llu bytes, more than the assembler can place (at most %llu)", named,
               static_cast<unsigned long long>(size), static_cast<unsigned long long>(MaxImage));
        return 1;
    }
    if (s.output && close(out.fd) != 0)
        fail("cannot write '%s' (the output is incomplete)", s.output, errno);
    return 0;
}

}  // namespace

int main(int argc, char** argv) { return tool_main(run, argc, argv); }
