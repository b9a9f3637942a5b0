// The assembler as a library: both passes over a source (a file, a pipe or text in memory) into
// an image sink, with the messages handed to the program's reporter as records and an optional
// observer told about every line. Nothing here prints or ends the process; the result says what
// happened, and each program decides what to print and how to end.
#ifndef VELM_ASSEMBLER_H
#define VELM_ASSEMBLER_H

#include <cstdint>

#include "diagnostics.h"
#include "passes.h"
#include "streams.h"
#include "symbols.h"

struct pass_threads;

struct assembly_result {
    int     status = 0;             // what velm-ass ends with: 0, or 1
    int     failed_pass = 0;        // 1 or 2: that pass counted errors; 0: neither did
    long    errors = 0;             // the errors of the last pass run
    bool    source_changed = false; // the file read in pass 2 is not the one read in pass 1
    bool    write_failed = false;   // a write of the image failed
    // The run stopped where one of these happened; the messages before it were reported.
    bool    read_failed = false;
    bool    out_of_memory = false;
    bool    internal_error = false;
    int32_t image_end = 0;          // the location counter at the end of the last pass run
    // With note_noise: the run stopped at what a listing can tell only by watching every line
    // (see pass_state), or a name was entered twice.
    bool    noisy = false;
};

// How a run goes beyond the plain two passes on one thread.
struct assembly_options {
    // When pass 1 counts errors, pass 2 runs all the same, for a listing: its messages are
    // reported and the observer hears of its lines, but its image is discarded and the result
    // is pass 1's (velm-ass leaves the image empty then).
    bool second_pass_after_errors = false;
    // The passes may share their work among threads: at most `threads` of them (1: the calling
    // thread alone), the others started through `helpers` (threads.h; null: none is started). Where the source is a file or text in memory of at least two parts of some
    // `part_bytes` bytes, both passes run in those parts (pass 1 on threads that read their part
    // on their own, joined in order by the calling thread). Otherwise pass 1 reads the source
    // line by line and pass 2 runs in parts of some `part_lines` lines, when there are four of
    // them. A run with an observer stays on the calling thread. The image, the messages, their
    // order and the result are the same however many threads there are.
    unsigned threads = 1;
    const pass_threads* helpers = nullptr;
    // Note the lines a listing might say more about: pass 2's go to `noted` (see pass_state),
    // and the run stops at what cannot be noted (assembly_result.noisy).
    bool     note_noise = false;
    noted_lines* noted = nullptr;
    long     part_lines = 16384;
    size_t   part_bytes = size_t{1} << 18;
};

// Both passes. symbols, when given, is the table to use (it must hold nothing yet, and keeps
// the symbols for the caller); otherwise the run has one of its own.
assembly_result assemble_program(Source* in, Sink* out, const reporter& report, const observer* watch = nullptr,
                                 symbol_table* symbols = nullptr, const assembly_options& options = {});

// The summary that velm-ass prints after the messages: "Error during assmbly" and the like,
// naming the source and the output as given. Nothing for a run that succeeded.
void put_summary(Sink* to, const assembly_result& r, const char* source, const char* output);

#endif
