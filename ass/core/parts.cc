// Pass 2 in parts. Pass 1 leaves checkpoints behind: where a line starts in the source and what
// the pass counted there. Pass 2 reads the symbols as pass 1 left them (EQU changes nothing in
// pass 2) and the sizes pass 1 recorded, so a part that starts at a checkpoint encodes its
// lines as one pass over the whole text would, as long as it starts from the same state. Each
// thread encodes parts into an image and a list of messages of its own; the calling thread then
// writes them in source order, and a part whose start state turns out different (a line before
// it took another size than in pass 1) or that could not finish is encoded again, there and
// then, by the calling thread itself.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <pthread.h>

#include "passes.h"
#include "symbols.h"

namespace {

// A message a part reported, its words kept in the thread's texts, and where the thread's
// image stood when it came.
struct said {
    message  m;
    size_t   text_at, subject_at;
    uint64_t image_at;
};

// What one thread keeps of the parts it encodes.
struct worker {
    Sink          image;
    growing<char> texts;
    growing<said> messages;
    bool          failed = false;   // a message could not be kept
    reporter      report = {};
};

void keep_message(void* context, const message& m)
{
    auto* w = static_cast<worker*>(context);
    said s = {m, w->texts.count, 0, w->image.written};
    const size_t length = strlen(m.text) + 1;
    s.subject_at = s.text_at + length;
    if (!w->texts.append(m.text, length) || !w->texts.append(m.subject.data(), m.subject.size()) ||
        !w->messages.append(&s, 1))
        w->failed = true;
}

struct part {
    size_t  begin = 0, end = 0;         // its text
    worker* by = nullptr;
    size_t  image_begin = 0, image_end = 0;
    size_t  said_begin = 0, said_end = 0;
    bool    good = false;               // encoded whole, from the start state of its checkpoint
    pass_state after = {};              // the state at its end, errors counted from 0
};

struct shared_work {
    std::string_view            text;
    const checkpoint*           starts;     // of each part
    part*                       parts;
    size_t                      count;
    const pass_state*           model;      // symbols and sizes
    std::atomic<size_t>         next{0};
    uint64_t                    image_limit;
};

pass_state state_at(const pass_state& model, const checkpoint& c)
{
    pass_state ps = model;
    ps.location = c.location;
    ps.linecount = c.linecount;
    ps.errorcount = 0;
    ps.file_line = c.file_line;
    ps.line_offset = 0;
    ps.next_size = c.next_size;
    ps.marks = nullptr;
    return ps;
}

void encode(shared_work* work, size_t k, worker* w)
{
    part& p = work->parts[k];
    Source in;
    memory_source(&in, work->text.substr(p.begin, p.end - p.begin));
    pass_state ps = state_at(*work->model, work->starts[k]);
    ps.out = &w->image;
    ps.report = &w->report;
    p.by = w;
    p.image_begin = w->image.memory.count;
    p.said_begin = w->messages.count;
    w->failed = false;
    assemble(&in, &ps);
    p.image_end = w->image.memory.count;
    p.said_end = w->messages.count;
    p.good = !ps.out_of_memory && !ps.internal && !w->failed && !w->image.failed &&
             w->image.written == w->image.memory.count;
    p.after = ps;
}

void* take_parts(void* context)
{
    auto* work = static_cast<shared_work*>(context);
    auto* w = new (std::nothrow) worker;
    if (w) {
        w->report = {.context = w, .report = keep_message};
        w->image.memory_limit = work->image_limit;
    }
    for (size_t k; w && (k = work->next.fetch_add(1)) < work->count;)
        encode(work, k, w);
    return w;
}

bool same_start(const pass_state& ps, const checkpoint& c)
{
    return ps.location == c.location && ps.linecount == c.linecount && ps.file_line == c.file_line &&
           ps.line_offset == 0 && ps.next_size == c.next_size;
}

// Writes a part that was encoded on its own: its bytes, with its messages where they came.
void put_part(const part& p, pass_state* ps)
{
    const worker& w = *p.by;
    uint64_t at = p.image_begin;
    for (size_t i = p.said_begin; i < p.said_end; ++i) {
        const said& s = w.messages.items[i];
        put_bytes(ps->out, w.image.memory.items + at, s.image_at - at);
        at = s.image_at;
        message m = s.m;
        m.text = w.texts.items + s.text_at;
        m.subject = {w.texts.items + s.subject_at, m.subject.size()};
        ps->report->report(ps->report->context, m);
    }
    put_bytes(ps->out, w.image.memory.items + at, p.image_end - at);
}

}  // namespace

long assemble_in_parts(std::string_view text, const growing<checkpoint>& marks, pass_state* ps, unsigned threads,
                       int32_t image_size)
{
    const size_t count = marks.count + 1;
    auto* parts = new (std::nothrow) part[count];
    auto* starts = new (std::nothrow) checkpoint[count];
    auto* ids = new (std::nothrow) pthread_t[threads];
    if (!parts || !starts || !ids) {
        delete[] parts;
        delete[] starts;
        delete[] ids;
        Source in;
        memory_source(&in, text);
        return assemble(&in, ps);
    }
    starts[0] = {0, 0, 1, 0, 0};
    for (size_t k = 1; k < count; ++k)
        starts[k] = marks.items[k - 1];
    for (size_t k = 0; k < count; ++k) {
        parts[k].begin = static_cast<size_t>(starts[k].offset);
        parts[k].end = k + 1 < count ? static_cast<size_t>(starts[k + 1].offset) : text.size();
    }

    shared_work work = {.text = text, .starts = starts, .parts = parts, .count = count, .model = ps,
                        .image_limit = static_cast<uint64_t>(image_size) + (1u << 20)};
    // Threads that cannot start leave their parts to the others; the calling thread takes
    // parts too.
    unsigned started = 0;
    for (unsigned t = 1; t < threads && t < count; ++t)
        if (pthread_create(&ids[started], nullptr, take_parts, &work) == 0)
            ++started;
    worker* mine = static_cast<worker*>(take_parts(&work));
    worker** workers = new (std::nothrow) worker*[started + 1];
    for (unsigned t = 0; t < started; ++t) {
        void* w = nullptr;
        pthread_join(ids[t], &w);
        if (workers)
            workers[t] = static_cast<worker*>(w);
        else
            delete static_cast<worker*>(w);
    }
    if (workers)
        workers[started] = mine;

    // In source order: a part encoded from the state the lines before it end in is written as
    // it is; any other is encoded again here.
    for (size_t k = 0; k < count && !ps->out_of_memory && !ps->internal; ++k) {
        const part& p = parts[k];
        if (workers && p.good && same_start(*ps, starts[k])) {
            put_part(p, ps);
            ps->location = p.after.location;
            ps->linecount = p.after.linecount;
            ps->errorcount += p.after.errorcount;
            ps->file_line = p.after.file_line;
            ps->line_offset = p.after.line_offset;
            ps->next_size = p.after.next_size;
            continue;
        }
        Source in;
        memory_source(&in, text.substr(p.begin, p.end - p.begin));
        assemble(&in, ps);
    }
    for (unsigned t = 0; workers && t <= started; ++t)
        delete workers[t];
    if (!workers)
        delete mine;
    delete[] workers;
    delete[] parts;
    delete[] starts;
    delete[] ids;
    return ps->errorcount;
}

// ---- Pass 1 in parts. Threads read parts of the text on their own: a part knows neither the
// symbols nor where it starts, but most of its lines need neither, and for those it notes only
// how many bytes they take, and the labels between them. The calling thread then goes through
// the parts in order: it moves the location counter past each run of such lines, enters each
// label, and reads again, with the real state, the lines that need more (ORG, EQU, a symbol's
// value, any line with an error), so the messages come from one thread, in order.

namespace {

struct first_part {
    size_t begin = 0, end = 0;
    growing<scan_event> events;
    growing<char>       names;      // of its labels
    bool   good = false;            // scanned whole
};

struct first_work {
    std::string_view    text;
    first_part*         parts;
    size_t              count;
    long                run_lines;
    std::atomic<size_t> next{0};
};

void* scan_parts(void* context)
{
    auto* work = static_cast<first_work*>(context);
    for (size_t k; (k = work->next.fetch_add(1)) < work->count;) {
        first_part& p = work->parts[k];
        p.good = scan_part(work->text, p.begin, p.end, work->run_lines, &p.events, &p.names);
    }
    return nullptr;
}

bool stopped(const pass_state* ps) { return ps->out_of_memory || ps->internal; }

// The events of a part, with the real state.
void replay(std::string_view text, const first_part& p, pass_state* ps)
{
    for (size_t i = 0; i < p.events.count && !stopped(ps); ++i) {
        const scan_event& e = p.events.items[i];
        switch (e.kind) {
        case scan_event::RUN:
            if (int64_t{ps->location} + e.bytes > INT32_MAX) {
                assemble_range(text, e.begin, e.end, ps);   // the counter overflows on the way
                break;
            }
            ps->location += e.bytes;
            ps->linecount += e.lines;
            if (e.newlines > 0) {
                ps->file_line += e.newlines;
                ps->line_offset = e.tail;
            } else {
                ps->line_offset += e.tail;
            }
            if (ps->line_offset == 0)
                leave_checkpoint(ps, e.end);
            break;
        case scan_event::LABEL:
            if (!putsym(ps->symbols, std::string_view(p.names.items + e.begin, e.end - e.begin), ps->location))
                ps->out_of_memory = true;
            break;
        case scan_event::LINE:
            assemble_range(text, e.begin, e.end, ps);
            break;
        }
    }
}

}  // namespace

long first_pass_in_parts(std::string_view text, pass_state* ps, unsigned threads, size_t part_bytes)
{
    if (ps->file_line == 0) {
        ps->file_line = 1;
        ps->line_offset = 0;
    }
    const size_t wanted = part_bytes > 0 ? text.size() / part_bytes : 0;
    first_part* parts = wanted >= 2 ? new (std::nothrow) first_part[wanted] : nullptr;
    auto* ids = new (std::nothrow) pthread_t[threads];
    if (!parts || !ids) {
        delete[] parts;
        delete[] ids;
        return assemble_range(text, 0, text.size(), ps);
    }
    // Each part starts a line: after the first newline at or past its share of the text.
    size_t count = 0;
    for (size_t at = 0; at < text.size() && count < wanted;) {
        size_t end = text.size();
        if (count + 1 < wanted) {
            const size_t share = std::max(at, (count + 1) * (text.size() / wanted));
            const void* nl = share < text.size() ? memchr(text.data() + share, '\n', text.size() - share) : nullptr;
            end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) + 1 : text.size();
        }
        parts[count].begin = at;
        parts[count].end = end;
        ++count;
        at = end;
    }

    first_work work = {.text = text, .parts = parts, .count = count,
                       .run_lines = ps->mark_every > 0 ? ps->mark_every : 1 << 14};
    unsigned started = 0;
    for (unsigned t = 1; t < threads && t < count; ++t)
        if (pthread_create(&ids[started], nullptr, scan_parts, &work) == 0)
            ++started;
    scan_parts(&work);
    for (unsigned t = 0; t < started; ++t)
        pthread_join(ids[t], nullptr);

    for (size_t k = 0; k < count && !stopped(ps); ++k) {
        if (parts[k].good)
            replay(text, parts[k], ps);
        else
            assemble_range(text, parts[k].begin, parts[k].end, ps);
    }
    delete[] parts;
    delete[] ids;
    return ps->errorcount;
}
