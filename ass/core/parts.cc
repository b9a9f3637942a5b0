// Both passes in parts, on threads, and pass 1 over one part (scan_part). The line readers and
// one pass over a source are assemble.cc's; assemble_program (program.cc) calls both files.
//
// Pass 1: threads read parts of the text on their own. A part knows neither the symbols nor
// where it starts, but most of its lines need neither: for those it notes only how many bytes
// they take, and the labels between them. The calling thread then goes through the parts in
// order (reading the next part nobody has taken while the one it is at is still being read): it
// moves the location counter past each run of such lines, enters each label, and
// reads again, with the real state, the lines that need more (ORG, EQU, a symbol's value, any
// line with an error), so the messages come from one thread, in order. At the start of each part
// it leaves a checkpoint: where the part starts and what the pass counted there.
//
// Pass 2 reads the symbols as pass 1 left them (EQU changes nothing in pass 2) and the sizes
// pass 1 recorded, so a part that starts at a checkpoint encodes its lines as one pass over the
// whole text would, as long as it starts from the same state. The threads encode parts into the
// image and list of messages of a worker each (of a window of workers that serve again once their
// part is written); the calling thread writes each part in source order as soon as it is
// encoded, and a part whose start state turns out different (a line before it took another size
// than in pass 1) or that could not finish is encoded again, there and then, by the calling
// thread.
//
// A file is read by parts, a block at a time, by the thread that needs it, and never whole; each
// part's bytes are hashed in both passes, so a file that changed between them is told.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "apply.h"
#include "codec.h"
#include "look-ahead.h"
#include "passes.h"
#include "plain-lines.h"
#include "symbols.h"
#include "threads.h"

namespace {

// Marks a read that failed on the run's source.
void read_failed(Source* whole, const Source& part)
{
    whole->read_failed = true;
    whole->error = part.error;
}

// ---- Pass 1

// On cache lines of its own, as known_lines (passes.h).
struct alignas(64) first_part {
    uint64_t          begin = 0, end = 0;
    scanned_part      scanned;
    bool              good = false;         // read as cut: else the calling thread reads it again whole
    std::atomic<bool> done{false};
};

struct first_work {
    const text_ranges*  text;
    first_part*         parts;
    size_t              count;
    long                run_lines;
    std::atomic<size_t> next{0};
};

// Reads the next part nobody has taken; false when there is none.
bool scan_next(first_work* work, Source* in)
{
    const size_t k = work->next.fetch_add(1);
    if (k >= work->count)
        return false;
    first_part& p = work->parts[k];
    // The part's memory is had at once, for as much as an ordinary text needs, so that it seldom
    // asks for more (threads that do make each other wait); what is missing is had as needed.
    // It is had only now, by the thread that reads the part, so that parts not yet read take none.
    const auto bytes = static_cast<size_t>(p.end - p.begin);
    scanned_part& s = p.scanned;
    (void)(s.known->kinds.reserve(bytes / 16 + 64) && s.known->words.reserve(bytes / 20 + 64) &&
           s.known->runs.reserve(bytes / 256 + 16) && s.events.reserve(bytes / 4096 + 16) &&
           s.labels.reserve(bytes / 200 + 16) && s.texts.reserve(bytes / 32 + 64));
    p.good = scan_part(*work->text, p.begin, p.end, work->run_lines, &p.scanned, in);
    p.done.store(true, std::memory_order_release);
    p.done.notify_all();
    return true;
}

void* scan_parts(void* context)
{
    Source in;
    while (scan_next(static_cast<first_work*>(context), &in)) {
    }
    return nullptr;
}

// A pass that notes noise stops at the first: its caller reads the source again another way.
bool stopped(const pass_state* ps, const Source* in)
{
    return ps->out_of_memory || ps->internal || in->read_failed || (ps->note_noise && ps->noisy);
}

// Lines of the text read again with the real state; returns the hash of what was read.
uint64_t read_again(Source* in, const text_ranges& text, uint64_t begin, uint64_t end, pass_state* ps)
{
    Source part;
    if (!open_range(&part, text, begin, end)) {
        ps->out_of_memory = true;
        return 0;
    }
    assemble(&part, ps);
    if (part.read_failed)
        read_failed(in, part);
    return hash_value(part.seen);
}

// A run that moves the location counter past 2^31 - 1 is read again, line by line.
bool overflows(const pass_state* ps, const scan_event& e)
{
    return e.kind == scan_event::RUN && int64_t{ps->location} + e.bytes > INT32_MAX;
}

// The events of a part, with the real state.
void replay(Source* in, const text_ranges& text, const first_part& p, pass_state* ps)
{
    const scanned_part& s = p.scanned;
    names_ahead soon(ps->symbols);      // of the SIZED notes, whose symbols the pass looks up
    const auto sized_name = [&s](size_t j) {
        const scan_event& e = s.events.items[j];
        return e.kind == scan_event::SIZED ? std::string_view(s.texts.items + e.kept, e.length) : std::string_view();
    };
    for (size_t i = 0; i < s.events.count && !stopped(ps, in); ++i) {
        soon.step(ps->symbols, i, s.events.count, sized_name);
        const scan_event& e = s.events.items[i];
        switch (e.kind) {
        case scan_event::RUN:
            if (overflows(ps, e)) {
                read_again(in, text, e.begin, e.end, ps);   // its labels too
                break;
            }
            for (size_t l = e.first_label; l < e.first_label + e.labels && !ps->out_of_memory; ++l) {
                const scan_label& label = s.labels.items[l];
                if (!putsym(ps->symbols, std::string_view(s.texts.items + label.kept, label.length), ps->location + label.offset))
                    ps->out_of_memory = true;
            }
            ps->location += e.bytes;
            ps->linecount += e.lines;
            if (e.newlines > 0) {
                ps->file_line += e.newlines;
                ps->line_offset = e.tail;
            } else {
                ps->line_offset += e.tail;
            }
            break;
        case scan_event::LABEL:
            if (!putsym(ps->symbols, std::string_view(s.texts.items + e.kept, e.length), ps->location))
                ps->out_of_memory = true;
            break;
        case scan_event::SIZED:
            sized_line(ps, e, std::string_view(s.texts.items + e.kept, e.length));
            break;
        case scan_event::VALUE:
            // As the line's own pass enters its label and gives it the value: setsym finds the
            // record just entered, so only a lack of memory fails.
            ++ps->linecount;
            if (!putsym(ps->symbols, std::string_view(s.texts.items + e.kept, e.length), ps->location) ||
                !setsym(ps->symbols, ps->location, e.value))
                ps->out_of_memory = true;
            count_read(ps, e.tail, e.newlines > 0);
            break;
        case scan_event::LINE: {
            Source lines;
            memory_source(&lines, std::string_view(s.texts.items + e.kept, static_cast<size_t>(e.end - e.begin)));
            lines.offset = e.begin;
            assemble(&lines, ps);
            break;
        }
        }
    }
}

}  // namespace

bool first_pass_in_parts(Source* in, const text_ranges& text, pass_state* ps, const pass_threads* helpers,
                         unsigned threads, size_t part_bytes, growing<checkpoint>* starts, growing<uint64_t>* hashes,
                         known_lines** known)
{
    const uint64_t wanted = part_bytes > 0 ? text.size / part_bytes : 0;
    if (wanted < 2 || wanted > SIZE_MAX / sizeof(first_part))
        return false;
    threads = std::max(threads, 1u);
    auto* parts = new (std::nothrow) first_part[static_cast<size_t>(wanted)];
    auto* kept = new (std::nothrow) known_lines[static_cast<size_t>(wanted)];
    if (!parts || !kept) {
        delete[] parts;
        delete[] kept;
        return false;
    }
    for (size_t k = 0; k < wanted; ++k) {
        parts[k].scanned.known = &kept[k];
        parts[k].scanned.note_noise = ps->note_noise;
    }
    // Each part starts a line: after the first newline at or past its share of the text.
    size_t count = 0;
    for (uint64_t at = 0; at < text.size && count < wanted; ++count) {
        const uint64_t end = count + 1 < wanted ? line_start(text, std::max(at, (count + 1) * (text.size / wanted)))
                                                : text.size;
        parts[count].begin = at;
        parts[count].end = end;
        at = end;
    }
    if (count < 2) {
        delete[] parts;
        delete[] kept;
        return false;
    }
    *known = kept;

    // The threads read the parts in order; the calling thread goes through them in order as they
    // are done (and reads them itself where no thread could start).
    first_work work = {.text = &text, .parts = parts, .count = count, .run_lines = 1 << 14};
    const unsigned others = helpers ? static_cast<unsigned>(std::min<size_t>(threads, count)) - 1 : 0;
    unsigned started = 0;
    void* handle = others > 0 ? helpers->start(others, scan_parts, &work, &started) : nullptr;
    Source own;
    // What pass 1 knew of the lines is kept for pass 2 up to 24 MB, or up to two thirds of what the
    // symbols' records take so far when that is more (a source of many symbols has their memory
    // anyway, and its parts read again cost it most); the parts past that are read whole again in
    // pass 2 (plain lines where they stand), so that the memory of a large source stays bounded.
    constexpr size_t KnownBudget = size_t{24} << 20;
    size_t known_bytes = 0;
    ps->file_line = 1;
    ps->line_offset = 0;
    ps->guess_ahead = false;
    for (size_t k = 0; k < count; ++k) {
        first_part& p = parts[k];
        if (stopped(ps, in)) {
            work.next.store(count);     // no thread takes another part; those taken are waited for below
            break;
        }
        // While the part is being read elsewhere, this thread reads the next part nobody has
        // taken, or waits when there is none.
        while (!p.done.load(std::memory_order_acquire))
            if (!scan_next(&work, &own))
                p.done.wait(false, std::memory_order_acquire);
        const checkpoint start = {p.begin, ps->linecount, ps->file_line, ps->location, ps->sizes->count};
        uint64_t hash = p.scanned.hash;
        if (!starts->append(&start, 1)) {
            ps->out_of_memory = true;
        } else if (p.good) {
            ps->noisy |= p.scanned.noisy;
            replay(in, text, p, ps);
        } else {
            // Mostly lines that wait, or a part that could not be read as cut: read whole, here.
            p.scanned.known->clear();
            hash = read_again(in, text, p.begin, p.end, ps);
        }
        if (!hashes->append(&hash, 1))
            ps->out_of_memory = true;
        const size_t part_known = p.scanned.known->bytes();
        if (known_bytes + part_known <= std::max(KnownBudget, symbol_record_bytes(ps->symbols) / 3 * 2)) {
            known_bytes += part_known;
            p.scanned.known->fit();
        } else {
            p.scanned.known->clear();
            p.scanned.known->release();
        }
        // What the part's events held is of no more use.
        p.scanned.events.release();
        p.scanned.labels.release();
        p.scanned.texts.release();
    }
    if (helpers)
        helpers->join(handle, started, nullptr);
    delete[] parts;
    return true;
}

// ---- Pass 2

namespace {

// A message a part reported, its words kept in the thread's texts, and where the thread's
// image stood when it came.
struct said {
    message  m;
    size_t   subject_at;
    uint64_t image_at;
};

// Where a part is encoded: its image and its messages, kept until the calling thread writes
// them.
struct worker {
    Source        in;               // with no threads, its block serves every part
    Sink          image;
    growing<char> texts;
    growing<said> messages;
    noted_lines   noted;            // for a listing: the parts' noted lines
    noted_lines*  notes_to = nullptr;   // or where they go at once (the calling thread's own worker)
    bool          failed = false;   // a message could not be kept
    reporter      report = {};
};

void keep_message(void* context, const message& m)
{
    auto* w = static_cast<worker*>(context);
    said s = {m, w->texts.count, w->image.written};
    if (!w->texts.append(m.subject.data(), m.subject.size()) ||
        !w->messages.append(&s, 1))
        w->failed = true;
}

// What w held before is dropped.
void empty(worker* w)
{
    w->image.memory.count = 0;
    w->image.written = 0;
    w->image.failed = false;
    w->texts.count = 0;
    w->messages.count = 0;
    w->noted.lines.count = w->noted.texts.count = 0;
}

struct part {
    uint64_t begin = 0, end = 0;        // its text
    worker*  by = nullptr;
    size_t   image_begin = 0, image_end = 0;
    size_t   said_begin = 0, said_end = 0;
    size_t   noted_begin = 0, noted_end = 0, noted_text = 0;
    bool     good = false;              // encoded whole, from the start state of its checkpoint
    uint64_t hash = 0;                  // of a file's bytes, as read
    pass_state after = {};              // the state at its end, errors counted from 0
    std::atomic<bool> done{false};      // encoded (or given up) by the thread that took it
};

// The threads take the parts in order, each encoding its part into the window's worker of that
// part; a worker serves the part `window` parts later once the calling thread has written its
// part (or stopped).
struct shared_work {
    const text_ranges*          text;
    const checkpoint*           starts;     // of each part
    const known_lines*          known;      // of each part, or null
    part*                       parts;
    size_t                      count;
    const pass_state*           model;      // symbols and sizes
    std::atomic<size_t>         next{0};    // the first part nobody has taken
    worker**                    window = nullptr;
    size_t                      window_size = 0;
    std::atomic<size_t>         written{0}; // the parts the calling thread is done with; Stopped: it stopped
    size_t                      part_image; // about what a part's image takes
    size_t                      image_limit;
};

constexpr size_t Stopped = SIZE_MAX;

pass_state state_at(const pass_state& model, const checkpoint& c)
{
    pass_state ps = model;
    ps.parts.known = nullptr;
    ps.location = c.location;
    ps.linecount = c.linecount;
    ps.errorcount = 0;
    ps.file_line = c.file_line;
    ps.line_offset = 0;
    ps.next_size = c.next_size;
    ps.parts.marks = nullptr;
    ps.noisy = false;
    ps.note = false;
    return ps;
}

// Part k, read through `in`, encoded into w from `start`.
void encode(shared_work* work, size_t k, Source* in, worker* w, const checkpoint& start)
{
    part& p = work->parts[k];
    if (!open_range(in, *work->text, p.begin, p.end))
        return;
    pass_state ps = state_at(*work->model, start);
    if (work->known) {
        ps.parts.known = &work->known[k];
        ps.parts.known_at = ps.parts.word_at = ps.parts.run_at = ps.parts.symbolic_at = 0;
    }
    ps.out = &w->image;
    ps.report = &w->report;
    p.by = w;
    p.image_begin = w->image.memory.count;
    p.said_begin = w->messages.count;
    noted_lines& notes = w->notes_to ? *w->notes_to : w->noted;
    if (ps.noted)
        ps.noted = &notes;
    p.noted_begin = notes.lines.count;
    p.noted_text = notes.texts.count;
    w->failed = false;
    assemble(in, &ps);
    p.image_end = w->image.memory.count;
    p.said_end = w->messages.count;
    p.noted_end = notes.lines.count;
    p.hash = hash_value(in->seen);
    p.good = !ps.out_of_memory && !ps.internal && !in->read_failed && !w->failed && !w->image.failed &&
             w->image.written == w->image.memory.count;
    p.after = ps;
}

// Part k, taken by this thread, encoded from its checkpoint once its worker is free; a part
// taken after the calling thread stopped is left as it is.
void encode_taken(shared_work* work, size_t k, Source* in)
{
    for (size_t written; (written = work->written.load(std::memory_order_acquire)) != Stopped;) {
        if (k - written < work->window_size) {
            // A worker is had by the thread that first needs it, so that the threads have them
            // at once.
            worker*& w = work->window[k % work->window_size];
            if (!w && (w = new (std::nothrow) worker)) {
                w->report = {.context = w, .report = keep_message};
                w->image.memory_limit = work->image_limit;
                (void)w->image.memory.reserve(work->part_image);     // more is had as it is needed
            }
            if (w) {
                empty(w);
                encode(work, k, in, w, work->starts[k]);
            }
            break;
        }
        work->written.wait(written, std::memory_order_acquire);
    }
    work->parts[k].done.store(true, std::memory_order_release);
    work->parts[k].done.notify_one();
}

void* take_parts(void* context)
{
    auto* work = static_cast<shared_work*>(context);
    auto* in = new (std::nothrow) Source;
    for (size_t k; in && (k = work->next.fetch_add(1)) < work->count;)
        encode_taken(work, k, in);
    return in;
}

// The calling thread, at part k: until its part is encoded, it encodes the next part nobody has
// taken, where that is one of the next `reach` parts. While it encodes, it writes nothing, and
// the threads can take parts only as far as the window goes: a part near the window's end would
// hold them all up.
void wait_for_part(shared_work* work, size_t k, size_t reach, Source* in)
{
    part& p = work->parts[k];
    while (!p.done.load(std::memory_order_acquire)) {
        size_t next = work->next.load(std::memory_order_relaxed);
        if (next < work->count && next - k < reach) {
            if (work->next.compare_exchange_weak(next, next + 1))
                encode_taken(work, next, in);
        } else {
            p.done.wait(false, std::memory_order_acquire);
        }
    }
}

// The calling thread is done with parts up to k (or stopped): their workers may serve again.
void written_up_to(shared_work* work, size_t k)
{
    work->written.store(k, std::memory_order_release);
    work->written.notify_all();
}

bool same_start(const pass_state& ps, const checkpoint& c)
{
    return ps.location == c.location && ps.linecount == c.linecount && ps.file_line == c.file_line &&
           ps.line_offset == 0 && ps.next_size == c.next_size;
}

// With no threads: part k encoded here, from the state the lines before it end in, into the
// memory of w (what it held before is dropped), so that it is written only once its bytes are
// known to read as in pass 1.
void encode_here(shared_work* work, size_t k, worker* w, const pass_state& now)
{
    empty(w);
    const checkpoint start = {work->parts[k].begin, now.linecount, now.file_line, now.location, now.next_size};
    encode(work, k, &w->in, w, start);
}

// Writes a part that was encoded on its own: its bytes, with its messages where they came.
void put_part(const part& p, pass_state* ps)
{
    const worker& w = *p.by;
    uint64_t at = p.image_begin;
    for (size_t i = p.said_begin; i < p.said_end; ++i) {
        const said& s = w.messages.items[i];
        put_bytes(ps->out, w.image.memory.items + at, static_cast<size_t>(s.image_at - at));
        at = s.image_at;
        message m = s.m;
        m.subject = {w.texts.items + s.subject_at, m.subject.size()};
        ps->report->report(ps->report->context, m);
    }
    put_bytes(ps->out, w.image.memory.items + at, static_cast<size_t>(p.image_end - at));
    // Its noted lines, after those of the parts before it (there already from the calling
    // thread's own worker).
    if (w.notes_to)
        return;
    const char* bytes = w.noted.texts.items + p.noted_text;
    for (size_t i = p.noted_begin; i < p.noted_end && !ps->noisy; ++i) {
        const noted_line& l = w.noted.lines.items[i];
        if (!ps->noted || !ps->noted->texts.append(bytes, l.length) || !ps->noted->lines.append(&l, 1))
            ps->noisy = true;
        bytes += l.length;
    }
}

// The file from `from` to its end, line by line; true when there was anything there.
bool read_on(Source* in, const text_ranges& text, uint64_t from, pass_state* ps)
{
    Source rest;
    if (!open_range(&rest, text, from, UINT64_MAX)) {
        ps->out_of_memory = true;
        return false;
    }
    assemble(&rest, ps);
    if (rest.read_failed)
        read_failed(in, rest);
    return rest.range_next > from;
}

}  // namespace

long assemble_in_parts(Source* in, const text_ranges& text, const checkpoint* starts, size_t count, uint64_t end,
                       const uint64_t* hashes, const known_lines* known, pass_state* ps, const pass_threads* helpers,
                       unsigned threads, int32_t image_size, bool* changed)
{
    ps->guess_ahead = false;
    threads = static_cast<unsigned>(std::min<size_t>(threads, count));
    // Each thread is a few parts ahead of the calling thread at most, which writes them.
    const size_t window_size = threads > 1 ? 4 * size_t{threads} : 0;
    auto* parts = new (std::nothrow) part[count];
    auto* window = window_size ? new (std::nothrow) worker* [window_size]() : nullptr;
    auto* own = window_size ? new (std::nothrow) Source : nullptr;
    void** results = threads > 1 ? new (std::nothrow) void*[threads - 1] : nullptr;
    if (!parts || (window_size && (!window || !own || !results))) {
        delete[] parts;
        delete[] window;
        delete own;
        delete[] results;
        parts = nullptr;
        window = nullptr;
        own = nullptr;
        results = nullptr;
        threads = 0;            // the calling thread encodes every part itself, in order
    }
    for (size_t k = 0; parts && k < count; ++k) {
        parts[k].begin = starts[k].offset;
        parts[k].end = k + 1 < count ? starts[k + 1].offset : end;
    }
    // On one thread, the guesses of the symbols of the lines read again go on from part to part,
    // so that their trials time whole turns (look-ahead.h); with threads nothing is guessed.
    look_ahead guesses;
    ps->parts.guesses = window ? nullptr : &guesses;
    // The threads start from the state of the pass as it is now, which this thread then moves on.
    const pass_state model = *ps;
    shared_work work = {.text = &text, .starts = starts, .known = known, .parts = parts, .count = count, .model = &model,
                        .window = window, .window_size = window ? window_size : 0,
                        .part_image = static_cast<size_t>(image_size) / count + static_cast<size_t>(image_size) / count / 8 + 4096,
                        .image_limit = static_cast<size_t>(image_size) + (1u << 20)};
    // With fewer threads than asked for, the calling thread takes more parts itself.
    unsigned started = 0;
    void* handle = window && helpers ? helpers->start(threads - 1, take_parts, &work, &started) : nullptr;

    // With no threads, each part is encoded here in turn, into memory first (up to a limit, past
    // which a part is encoded straight into the image below).
    worker* here = parts && !window ? new (std::nothrow) worker : nullptr;
    if (here) {
        here->report = {.context = here, .report = keep_message};
        here->image.memory_limit = size_t{4} << 20;
        here->notes_to = ps->noted;     // in order already: no copy
    }

    // In source order: a part encoded from the state the lines before it end in is written as
    // it is; any other is encoded again here. From a part of a file that does not read as in
    // pass 1, the file is read to its end here.
    bool read_to_end = false;
    for (size_t k = 0; k < count && !stopped(ps, in); ++k) {
        const uint64_t begin = starts[k].offset, part_end = k + 1 < count ? starts[k + 1].offset : end;
        if (here && ps->line_offset == 0)
            encode_here(&work, k, here, *ps);
        else if (window)
            wait_for_part(&work, k, threads, own);
        if (parts && parts[k].good && hashes && parts[k].hash != hashes[k]) {
            *changed = true;
            read_to_end = true;
            read_on(in, text, begin, ps);
            break;
        }
        if (parts && parts[k].good && parts[k].by &&
            (here ? parts[k].by == here : same_start(*ps, starts[k]))) {
            const part& p = parts[k];
            put_part(p, ps);
            ps->location = p.after.location;
            ps->linecount = p.after.linecount;
            ps->errorcount += p.after.errorcount;
            ps->file_line = p.after.file_line;
            ps->line_offset = p.after.line_offset;
            ps->next_size = p.after.next_size;
            ps->noisy |= p.after.noisy;
            if (window)
                written_up_to(&work, k + 1);
            continue;
        }
        if (here && here->notes_to && parts[k].by == here) {
            // What this thread noted of the part it does not take is noted again below.
            here->notes_to->lines.count = parts[k].noted_begin;
            here->notes_to->texts.count = parts[k].noted_text;
        }
        Source again;
        if (!open_range(&again, text, begin, part_end)) {
            ps->out_of_memory = true;
            break;
        }
        // What pass 1 knew of a line holds wherever the line lands.
        ps->parts.known = known ? &known[k] : nullptr;
        ps->parts.known_at = ps->parts.word_at = ps->parts.run_at = ps->parts.symbolic_at = 0;
        assemble(&again, ps);
        ps->parts.known = nullptr;
        if (again.read_failed)
            read_failed(in, again);
        if (hashes && !again.read_failed && hash_value(again.seen) != hashes[k]) {
            *changed = true;
            read_to_end = true;
            read_on(in, text, part_end, ps);
            break;
        }
        if (window)
            written_up_to(&work, k + 1);
    }
    // No thread takes another part, and none waits for a worker.
    if (window) {
        work.next.store(count);
        written_up_to(&work, Stopped);
    }
    if (helpers)
        helpers->join(handle, started, results);
    if (hashes && !read_to_end && !stopped(ps, in) && read_on(in, text, end, ps))
        *changed = true;        // the file grew
    for (unsigned t = 0; results && t < started; ++t)
        delete static_cast<Source*>(results[t]);
    delete here;
    delete own;
    delete[] results;
    for (size_t w = 0; window && w < window_size; ++w)
        delete window[w];
    delete[] window;
    delete[] parts;
    ps->parts.guesses = nullptr;
    return ps->errorcount;
}

// ---- Pass 1 over a part, on a thread of its own

namespace {

// The events of a part: a run of lines ends where a line that waits comes, and after some
// run_lines lines; its labels are kept beside it.
struct scan_events {
    growing<scan_event>* list;
    growing<scan_label>* labels;
    growing<char>*       texts;
    known_lines*         known;
    scan_event run = {.kind = scan_event::RUN, .begin = 0, .end = 0};
    int32_t    run_from = 0;        // the part's location counter where the run began
    size_t     waiting = 0;         // the bytes of the lines that wait
    bool       failed = false;

    void add(const scan_event& e)
    {
        if (!list->append(&e, 1))
            failed = true;
    }
    void end_run(uint64_t at, int32_t location)
    {
        if (run.lines > 0) {
            run.end = at;
            run.bytes = location - run_from;
            add(run);
        }
        run = {.kind = scan_event::RUN, .begin = at, .end = at, .first_label = labels->count};
        run_from = location;
    }
    // A label of the run's next line, which stands at location.
    void run_label(std::string_view name, int32_t location)
    {
        const scan_label l = {texts->count, static_cast<uint32_t>(name.size()), location - run_from};
        if (!labels->append(&l, 1) || !texts->append(name.data(), name.size()))
            failed = true;
        ++run.labels;
    }
    // A SYMBOLIC line: false when there is no room for it (it is then read again).
    bool symbolic(const parsed_line& line)
    {
        static_assert(std::size(TheInstructionSet) <= UINT8_MAX && LineMax <= UINT16_MAX);
        unsigned registers = 0;
        for (int i = 0; i < 3; ++i) {
            const int32_t v = line.ops.value[i];
            if (i != line.symbol_slot && (v < 0 || v > 31))
                return false;
            registers |= i == line.symbol_slot ? 0 : static_cast<unsigned>(v) << 5 * i;
        }
        const size_t name_at = known->names.count;
        const std::string_view name = line.ops.symbol.name;
        symbolic_line* l = known->symbolic.room_for(1);
        if (!l || name_at > UINT32_MAX - name.size() || !known->names.append(name.data(), name.size()))
            return false;
        *l = {.name_at = static_cast<uint32_t>(name_at), .name_length = static_cast<uint16_t>(name.size()),
              .length = static_cast<uint16_t>(line.length), .row = static_cast<uint8_t>(line.instr - TheInstructionSet),
              .slot = static_cast<uint8_t>(line.symbol_slot), .registers = static_cast<uint16_t>(registers)};
        ++known->symbolic.count;
        return true;
    }
    size_t   single_at = SIZE_MAX;      // a known line ending in a newline that no run holds yet
    uint32_t single_words = 0, single_bytes = 0;
    // A line of n bytes read into the run; the pass stands at location after it, and at `at` in
    // the text.
    void next_line(size_t n, bool line_ends, uint64_t at, int32_t location, long run_lines)
    {
        ++run.lines;
        if (line_ends) {
            ++run.newlines;
            run.tail = 0;
            if (run.lines >= run_lines)
                end_run(at, location);
        } else {
            run.tail += n;
        }
    }
    // The names, and the lines that wait, are kept together, where the calling thread reads
    // them in order.
    void label(std::string_view name)
    {
        add({.kind = scan_event::LABEL, .begin = 0, .end = 0, .kept = texts->count, .length = name.size()});
        if (!texts->append(name.data(), name.size()))
            failed = true;
    }
    void sized(uint64_t at, size_t n, bool line_ends, const scan_state& line)
    {
        add({.kind = scan_event::SIZED, .begin = at, .end = at + n, .kept = texts->count, .length = line.sized_by.size(),
             .row = line.sized, .slot = line.sized_slot, .newlines = line_ends ? 1 : 0, .tail = line_ends ? 0 : n});
        if (!texts->append(line.sized_by.data(), line.sized_by.size()))
            failed = true;
    }
    void equ(uint64_t at, size_t n, bool line_ends, const scan_state& line)
    {
        add({.kind = scan_event::VALUE, .value = line.equ_value, .begin = at, .end = at + n, .kept = texts->count,
             .length = line.label.size(), .newlines = line_ends ? 1 : 0, .tail = line_ends ? 0 : n});
        if (!texts->append(line.label.data(), line.label.size()))
            failed = true;
    }
    // What pass 2 may take of the line, of n bytes, as it is.
    void know(known_kind kind, const VelmInst_t line_words[2], size_t n, bool line_ends)
    {
        uint8_t* kinds = known->kinds.room_for(1);
        VelmInst_t* words = known->words.room_for(2);
        if (!kinds || !words) {
            failed = true;
            return;
        }
        *kinds = kind;
        words[0] = line_words[0];
        words[1] = line_words[1];
        const uint32_t nwords = words_of(kind);
        known->words.count += nwords;
        const size_t at = known->kinds.count++;
        if (kind == READ_AGAIN || kind == SYMBOLIC || kind == NOTED_ONE_WORD || kind == NOTED_TWO_WORDS || !line_ends)
            return;
        // A run starts with its second line: a line alone is taken as well by its kind.
        known_run* last = known->runs.count > 0 ? &known->runs.items[known->runs.count - 1] : nullptr;
        if (last && last->first + size_t{last->lines} == at && last->lines < (1u << 30) && last->bytes < (1u << 30)) {
            ++last->lines;
            last->words += nwords;
            last->bytes += static_cast<uint32_t>(n);
        } else if (single_at < at && single_at + 1 == at && at <= UINT32_MAX) {
            const known_run started = {.first = static_cast<uint32_t>(single_at), .lines = 2,
                                       .words = single_words + nwords, .bytes = single_bytes + static_cast<uint32_t>(n)};
            if (!known->runs.append(&started, 1))
                failed = true;
        } else {
            single_at = at;
            single_words = nwords;
            single_bytes = static_cast<uint32_t>(n);
        }
    }
    // A line that waits for the calling thread; one that follows another is joined to it.
    void wait(uint64_t at, const char* line, size_t n)
    {
        waiting += n;
        scan_event* last = list->count > 0 ? &list->items[list->count - 1] : nullptr;
        if (last && last->kind == scan_event::LINE && last->end == at)
            last->end = at + n;
        else
            add({.kind = scan_event::LINE, .begin = at, .end = at + n, .kept = texts->count});
        if (!texts->append(line, n))
            failed = true;
    }
};

}  // namespace

bool scan_part(const text_ranges& text, uint64_t begin, uint64_t end, long run_lines, scanned_part* part, Source* source)
{
    alignas(64) char linebuffer[LineBufferSize + 8] = {};      // the last 8 stay NUL for skip_blanks
    if (!open_range(source, text, begin, end))
        return false;
    Source& in = *source;
    scan_state scan;
    // The part's own pass: it knows no symbol, and counts from location 0.
    const auto own_pass = [&] {
        pass_state own = {.pass = 1, .out = nullptr, .symbols = nullptr, .report = nullptr, .sizes = nullptr};
        own.parts.scan = &scan;
        own.linebuffer = linebuffer;
        own.note_noise = part->note_noise;
        return own;
    };
    pass_state ps = own_pass();
    scan_events e = {.list = &part->events, .labels = &part->labels, .texts = &part->texts, .known = part->known};
    e.run.begin = e.run.end = begin;
    uint64_t at = begin;
    bool line_ends = true;
    parsed_line plain;
    for (;;) {
        // Each line read by the one reader and applied in the part's own pass, which looks no
        // symbol up: what it comes to is in `scan`.
        const size_t n = read_next_line(&in, linebuffer, &plain);
        if (n == 0)
            break;
        const int32_t before = ps.location;
        scan = {};
        ps.errorcount = 0;
        line_effect::apply_line_as<true>(&ps, plain, nullptr);     // apply_line, inline
        line_ends = in.data[in.pos - 1] == '\n';
        if (part->note_noise && plain.copy) {
            // Pass 2 reads it again, for the listing to hear of it; a line read in pieces has a
            // warning that only a watched pass 1 gives.
            scan.known = READ_AGAIN;
            part->noisy |= n == LineMax && !line_ends;
        }
        const bool waits = (scan.sequential | ps.internal | ps.out_of_memory) || ps.errorcount;
        if (!waits && !(scan.equ | (scan.sized != nullptr))) [[likely]] {
            // Most lines: what pass 2 may take of it, and its label, in the run.
            if (!plain.copy && scan.known == READ_AGAIN && plain.symbol_slot >= 0 && e.symbolic(plain))
                scan.known = SYMBOLIC;      // a plain branch, jump or DC of a symbol
            e.know(scan.known, scan.words, n, line_ends);
            if (scan.label.data())
                e.run_label(scan.label, before);
            at += n;
            e.next_line(n, line_ends, at, ps.location, run_lines);
            continue;
        }
        if (waits) {
            // The line's own state is of no use: the calling thread reads it again, and the
            // part goes on from location 0.
            e.know(READ_AGAIN, scan.words, n, line_ends);
            e.end_run(at, before);
            e.wait(at, in.data + in.pos - n, n);
            // Mostly lines that wait: the calling thread reads the part whole. Told once half of
            // what was read waits (past its first 4 KB), or a quarter of the part.
            const uint64_t read_so_far = at + n - begin;
            if ((read_so_far >= 4096 && e.waiting > read_so_far / 2) || e.waiting > (end - begin) / 4 + LineBufferSize)
                return false;
            part->noisy |= ps.noisy;
            ps = own_pass();
            at += n;
            e.end_run(at, 0);
        } else if (scan.equ) {
            // The label with its value, entered in order among the run's labels; the location
            // stays, and pass 2 passes over the line (but for a listing, which hears of it).
            e.know(part->note_noise ? READ_AGAIN : NOTHING, scan.words, n, line_ends);
            e.end_run(at, before);
            e.equ(at, n, line_ends, scan);
            at += n;
            e.end_run(at, ps.location);
        } else {
            // LI or LA of a symbol: the calling thread counts its size (and enters its label
            // before); pass 2 makes its words from the record when it is plain.
            if (!plain.copy && scan.known == READ_AGAIN && plain.symbol_slot >= 0 && e.symbolic(plain))
                scan.known = SYMBOLIC;
            e.know(scan.known, scan.words, n, line_ends);
            e.end_run(at, before);
            if (scan.label.data())
                e.label(scan.label);
            e.sized(at, n, line_ends, scan);
            ps.location = 0;
            at += n;
            e.end_run(at, 0);
        }
    }
    e.end_run(at, ps.location);
    part->noisy |= ps.noisy;
    part->hash = hash_value(in.seen);
    // A file that changed under the reads: the part ends elsewhere than where it began to.
    return !e.failed && !in.read_failed && at == end && (line_ends || end == text.size);
}
