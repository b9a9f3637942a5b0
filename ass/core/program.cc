// What a program calls: both passes over a source, in parts where the source can be read by
// parts, line by line otherwise, and the result.
#include <algorithm>
#include <memory>

#include "assembler.h"
#include "passes.h"
#include "symbols.h"
#include "threads.h"

namespace {

// Whether the pass stopped before the end of the source, and why.
bool stopped(const Source* in, const pass_state& ps, assembly_result* r)
{
    r->read_failed = in->read_failed;
    r->out_of_memory = in->out_of_memory || ps.out_of_memory;
    r->internal_error = ps.internal;
    return r->read_failed || r->out_of_memory || r->internal_error;
}

}  // namespace

namespace {

// Pass 2 after a pass 1 that counted errors, for a listing: the image goes nowhere, and only a
// stop of the run changes the result.
void listing_pass(Source* in, assembly_result* r, pass_state second)
{
    if (!rewind_source(in))
        return;
    auto discard = std::make_unique<Sink>();
    discard->memory_limit = 0;
    second.out = discard.get();
    assemble(in, &second);
    stopped(in, second, r);
}

}  // namespace

assembly_result assemble_program(Source* in, Sink* out, const reporter& report, const observer* watch,
                                 symbol_table* symbols, const assembly_options& options)
{
    assembly_result r;
    r.status = 1;
    symbol_table* own = symbols ? nullptr : make_symbol_table();
    symbol_table* table = symbols ? symbols : own;
    if (!table || !putsym(table, "_start", 0)) {
        r.out_of_memory = true;
        free_symbol_table(own);
        return r;
    }
    growing<int32_t> sizes;
    pass_state first = {.pass = 1, .out = nullptr, .symbols = table, .report = &report, .watch = watch, .sizes = &sizes};
    first.note_noise = options.note_noise;
    // Both passes in parts, where the source can be read by parts (a file, text in memory): on
    // one thread too, since pass 2 then reads only the lines whose words pass 1 did not know.
    // Otherwise pass 1 reads line by line, leaving checkpoints for pass 2 in parts every
    // part_lines lines where there are threads for them.
    const bool parts_allowed = !watch && options.part_lines > 0;
    // Threads beyond the calling one only where there is a way to start them.
    const unsigned threads = options.helpers ? std::max(options.threads, 1u) : 1u;
    text_ranges ranges;
    growing<checkpoint> starts;     // of pass 2's parts
    growing<uint64_t> hashes;       // of a file's parts, as pass 1 read them
    known_lines* known = nullptr;   // of each part
    const bool first_pass_parted = parts_allowed && options.part_bytes > 0 && ranges_of(in, &ranges) &&
                                   first_pass_in_parts(in, ranges, &first, options.helpers, threads,
                                                       options.part_bytes, &starts, &hashes, &known);
    const std::unique_ptr<known_lines[]> own_known(known);
    if (first_pass_parted) {
        r.errors = first.errorcount;
    } else {
        const checkpoint beginning = {0, 0, 1, 0, 0};
        if (parts_allowed && threads > 1 && starts.append(&beginning, 1)) {
            first.parts.marks = &starts;
            first.parts.mark_every = first.parts.next_mark = options.part_lines;
        }
        r.errors = assemble(in, &first);
    }
    r.image_end = first.location;
    if (stopped(in, first, &r) || (options.note_noise && first.noisy)) {
        r.noisy = first.noisy;      // a run that notes noise ends at the first
        free_symbol_table(own);
        return r;
    }
    if (r.errors != 0) {
        r.failed_pass = 1;
        if (options.second_pass_after_errors)
            listing_pass(in, &r, {.pass = 2, .out = nullptr, .symbols = table, .report = &report, .watch = watch,
                                  .sizes = &sizes});
        free_symbol_table(own);
        return r;
    }
    pass_state second = {.pass = 2, .out = out, .symbols = table, .report = &report, .watch = watch, .sizes = &sizes};
    second.note_noise = options.note_noise;
    second.noted = options.noted;
    // A name entered twice has a warning of pass 1's, which only a watched run gives.
    if (options.note_noise && !names_are_unique(table)) {
        r.noisy = true;
        free_symbol_table(own);
        return r;
    }
    // The parts keep their words in memory until they are written, so an image much larger than
    // its text (a gap that ORG or DS leaves) is written by the calling thread, part by part, as
    // is every image on one thread.
    const auto threads_for = [&](uint64_t text_size) {
        const bool small_image = static_cast<uint64_t>(first.location) <= 4 * text_size + (1 << 20);
        return small_image && ready_for_readers(table) && threads > 1 ? threads : 0u;
    };
    bool changed = false;
    growing<char> text;
    if (first_pass_parted) {
        r.errors = assemble_in_parts(in, ranges, starts.items, starts.count, ranges.size,
                                     ranges.fd >= 0 ? hashes.items : nullptr, known, &second, options.helpers,
                                     threads_for(ranges.size), first.location, &changed);
    } else if (!rewind_source(in)) {
        r.read_failed = true;
        free_symbol_table(own);
        return r;
    } else if (first.parts.marks && starts.count >= 4 && read_whole(in, &text) && !in->read_failed && !source_changed(in) &&
               ranges_of(in, &ranges)) {
        // What pass 1 read line by line, now whole in memory.
        r.errors = assemble_in_parts(in, ranges, starts.items, starts.count, ranges.size, nullptr, nullptr, &second,
                                     options.helpers, threads_for(ranges.size), first.location, &changed);
    } else {
        r.errors = assemble(in, &second);
    }
    r.image_end = second.location;
    r.noisy = second.noisy;
    const bool stop = stopped(in, second, &r);
    free_symbol_table(own);
    if (stop)
        return r;
    r.failed_pass = r.errors != 0 ? 2 : 0;
    r.source_changed = first_pass_parted ? changed : source_changed(in);
    r.write_failed = !flush_sink(out);
    r.out_of_memory = out->out_of_memory;
    if (r.out_of_memory)
        r.write_failed = false;
    r.status = r.failed_pass || r.source_changed || r.write_failed || r.out_of_memory ? 1 : 0;
    return r;
}
