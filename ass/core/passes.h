// One pass over the source, a line at a time, and what the passes tell an observer. The
// program-facing call is assemble_program in assembler.h.
//
// The reader of a line and what applies it, stated here once. A line is read by one reader,
// text -> parsed_line, which has no effect: it enters no symbol, moves no location, reports
// nothing and writes nothing but its record (and, for the full form, its own copy of the text).
// The reader has two insides that fill the same record. The plain form (read_plain_line,
// plain-lines.h) takes only plain lines, where they stand in the block; the full form
// (read_full_line) takes any line, on a copy that it cuts up. Where the plain form takes a line,
// the full form makes of it the same record: the same label, row, value of every operand that
// names no symbol, symbol in the same slot, and no fault. A symbol's value is not looked up by
// the reader: apply_line does that, with every other effect of a line (its label entered, its
// faults reported, its size counted or recorded, its words emitted), in every pass and replay.
// The records pass 1 in parts keeps of a line (a known line's words, a SYMBOLIC line's row,
// slot, registers and name, a SIZED line's row, slot and name) are parsed lines too, or their
// words, and go through apply_line (or emit, for words already made) the same way. apply_line
// is defined in apply.h, so that a part's own pass (scan_part) has it inline.
// Parts.ThePlainReaderMakesOfALineWhatTheFullReaderMakes holds the two insides to one record
// line by line; the parts tests hold the passes to one pass's result.
#ifndef VELM_PASSES_H
#define VELM_PASSES_H

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "diagnostics.h"
#include "instruction-set.h"
#include "memory.h"
#include "operands.h"
#include "streams.h"

struct look_ahead;
struct observer;
struct pass_threads;
struct symbol_table;
struct symrec;

// Where pass 1 stood after a line that ended in a newline: what pass 2 needs to start there.
struct checkpoint {
    uint64_t offset;            // of the next line in the source
    long     linecount;
    long     file_line;
    int32_t  location;
    size_t   next_size;         // sizes recorded before it
};

// Pass 1 in parts: what a thread that reads a part of the text on its own, with no symbols and
// from location 0, tells the calling thread, which then goes through the parts in order.
struct scan_event {
    // SIZED: a line of `row` whose size rests on the value of a symbol, named among the texts;
    // LABEL: the label of such a line, entered before it; VALUE: an EQU line that gives its label,
    // named among the texts, the number `value`.
    enum kind_t : uint8_t { RUN, LABEL, LINE, SIZED, VALUE } kind;
    int32_t  value = 0;         // of a VALUE
    uint64_t begin, end;        // where a RUN's, a LINE's or a SIZED line stand in the text
    size_t   kept = 0;          // where a name, or a LINE's lines, stand among the part's texts
    size_t   length = 0;        // of a name
    const instruction* row = nullptr;
    uint8_t  slot = 0;          // of a SIZED line's symbol
    // A RUN: lines that need nothing but their place, and what they come to.
    int32_t  bytes = 0;         // of the image
    long     lines = 0;         // reads of a line, as linecount counts them
    long     newlines = 0;      // of those, the ones that ended a line of the file
    size_t   tail = 0;          // the bytes read after the last newline
    size_t   first_label = 0, labels = 0;   // the labels of its lines, among the part's labels
};

// A label of a run's line: its name among the part's texts, and where it stands from the run's start.
struct scan_label {
    size_t   kept;
    uint32_t length;
    int32_t  offset;
};

// What pass 1 in parts found of a part's lines, for pass 2: for each read of a line, what it puts
// into the image when its words rest on nothing but the line itself (one word, two words, or
// nothing at all); pass 2 then takes them as they are and reads only the other lines again.
// Lines in a row that are known and end in a newline are also kept as runs, which pass 2 passes
// over as a whole: their bytes skipped, their words written at once.
// A plain line whose words need nothing but a symbol's value and its place (a branch, a jump, or
// LI, LA or DC of a symbol) is SYMBOLIC: pass 2 looks the symbol up and encodes the words without
// reading the line.
// For a listing (note_noise), a line whose values do not read back is NOTED_ONE_WORD or
// NOTED_TWO_WORDS: pass 2 takes its words as they are, and notes the line (never in a run).
enum known_kind : uint8_t { READ_AGAIN, ONE_WORD, TWO_WORDS, NOTHING, SYMBOLIC, NOTED_ONE_WORD, NOTED_TWO_WORDS };
// The words a known line puts into the image.
constexpr uint32_t words_of(known_kind kind)
{
    return kind == ONE_WORD || kind == NOTED_ONE_WORD ? 1 : kind == TWO_WORDS || kind == NOTED_TWO_WORDS ? 2 : 0;
}
struct symbolic_line {
    uint32_t name_at;           // where the symbol's name stands among the part's names
    uint16_t name_length;
    uint16_t length;            // of the line, with its newline
    uint8_t  row;               // in TheInstructionSet
    uint8_t  slot;              // the operand that names the symbol
    uint16_t registers;         // the other operands, all registers: five bits each, the first lowest
};
struct known_run {
    uint32_t first;             // the reads of lines before it in the part
    uint32_t lines, words;
    uint32_t bytes;
};
// Each part's on cache lines of its own: the thread that reads a part counts into its arrays at
// every line, and threads that did so into neighbours on one cache line made each other wait.
struct alignas(64) known_lines {
    growing<uint8_t>       kinds;
    growing<VelmInst_t>    words;
    growing<known_run>     runs;
    growing<symbolic_line> symbolic;
    growing<char>          names;

    void clear() { kinds.count = words.count = runs.count = symbolic.count = names.count = 0; }
    void fit()
    {
        kinds.fit();
        words.fit();
        runs.fit();
        symbolic.fit();
        names.fit();
    }
    void release()
    {
        kinds.release();
        words.release();
        runs.release();
        symbolic.release();
        names.release();
    }
    size_t bytes() const
    {
        return kinds.count + words.count * sizeof(VelmInst_t) + runs.count * sizeof(known_run) +
               symbolic.count * sizeof(symbolic_line) + names.count;
    }
};

struct scanned_part {
    known_lines*        known = nullptr;    // where the part's known lines go
    growing<scan_event> events;
    growing<scan_label> labels;
    growing<char>       texts;  // the labels' names and the lines that wait
    uint64_t            hash = 0;   // of a file's bytes, as read
    bool                note_noise = false, noisy = false;  // as in pass_state, for the part's lines
};

// What a line of a part does that its part cannot decide alone.
struct scan_state {
    std::string_view label;     // its label (when data() is not null), entered by the calling thread
    bool sequential = false;    // it needs the symbols or the location: the calling thread reads it again
    // A synthetic row whose size rests on a symbol's value (LI, LA): the calling thread looks the
    // symbol up and counts the size, without reading the line again.
    const instruction* sized = nullptr;
    std::string_view   sized_by;
    uint8_t            sized_slot = 0;  // the operand that names it
    // EQU of a number on a line with a label: the calling thread enters the label with that value.
    bool    equ = false;
    int32_t equ_value = 0;
    known_kind known = READ_AGAIN;
    VelmInst_t words[2] = {0, 0};
};

// A line of pass 2 that a listing reads again with its observer, in a pass-2 state at the line:
// the location counter before it, and its place, as the pass counted them there (a noted line
// starts a line of the file: a run with a line read in pieces stops there).
struct noted_line {
    int32_t  location;
    uint32_t length;                // of its text, which follows the texts of the lines before it
    long     linecount;             // the line's own number (counted)
    long     file_line;
};
struct noted_lines {
    growing<noted_line> lines;      // in source order
    growing<char>       texts;
};

// What a pass carries for the parts, apart from the pass's own state: pass 1 over a part on a
// thread of its own, the checkpoints pass 1 leaves for pass 2's parts, and pass 2 over a part
// whose lines pass 1 knew. A pass over a whole source line by line leaves it all as it is.
struct parts_state {
    scan_state* scan = nullptr;     // pass 1 over a part of the text on a thread of its own
    // Pass 1 records a checkpoint after every `mark_every` lines or so, where pass 2 may start a
    // part of its own.
    growing<checkpoint>* marks = nullptr;
    long    mark_every = 0;
    long    next_mark  = 0;
    // Pass 2 over a part whose lines pass 1 knew: where the next line's kind and words stand.
    const known_lines* known = nullptr;
    size_t  known_at = 0, word_at = 0, run_at = 0, symbolic_at = 0;
    look_ahead* guesses = nullptr;  // pass 2 on one thread: the symbols of the lines read again, guessed
};

// What one pass carries from line to line.
struct pass_state {
    int             pass;           // 1: labels and sizes; 2: the image
    Sink*           out;            // the image, written in pass 2
    symbol_table*   symbols;
    const reporter* report;
    const observer* watch = nullptr;    // a listing that is told about every line
    int32_t location   = 0;
    long    linecount  = 0;
    long    errorcount = 0;
    // Where the current read stands in the file: its line as an editor counts it, and how many
    // bytes of that line earlier reads took.
    long    file_line   = 0;
    size_t  line_offset = 0;
    const char* linebuffer = nullptr;   // the line being read, while a pass reads into one
    char    cut = 0;                // of the line applied last: what stood where its statement ended
    // Sizes of the lines whose size rests on a symbol's value, as pass 1 counted them.
    growing<int32_t>* sizes;
    size_t  next_size  = 0;
    parts_state parts = {};
    // Guess the symbols of the lines ahead (look-ahead.h). Parts on threads do not: their waits
    // for memory overlap with the other threads' work, and a part is too short for the trials.
    bool    guess_ahead = true;
    bool    out_of_memory = false;  // the pass stopped: there was no memory for a symbol or a size
    bool    internal = false;       // the pass stopped: a row that no back end handles
    // For a listing that runs without an observer (note_noise). Pass 2 notes (`note`, then
    // note_line) every line the listing might say more about than the messages do: a line read
    // the long way (assemble_line), and a statement whose values do not read back from its
    // words (values_read_back); the listing reads those again with its observer. noisy: what
    // cannot be had that way, and the pass stops there: a message, a line read in pieces, an
    // EQU that changes a name no label of its line gave, a symbol of no name; a noted line that
    // could not be kept.
    bool    note_noise = false;
    bool    noisy = false;
    bool    note = false;
    noted_lines* noted = nullptr;   // where pass 2's noted lines go
    long    label_line = 0;         // the line that entered the newest label, in pass 1
};

// Keeps the current line (n bytes, as read) among the noted lines, with where it stands:
// location is the location counter before it.
inline void note_line(pass_state* ps, const char* bytes, size_t n, int32_t location)
{
    ps->note = false;
    noted_lines* to = ps->noted;
    const noted_line l = {.location = location, .length = static_cast<uint32_t>(n), .linecount = ps->linecount,
                          .file_line = ps->file_line};
    if (!to || ps->line_offset != 0 || !to->texts.append(bytes, n) || !to->lines.append(&l, 1))
        ps->noisy = true;
}

// The operands of one line, in source order.
struct operands {
    int32_t     value[3] = {0, 0, 0};   // a rejected or absent operand holds 0
    symbol_ref  symbol;                 // the immediate operand, when it is a symbol
    const char* string = "";            // DB's decoded bytes
    int32_t     stringlen = 0;
    const char* text[3] = {nullptr, nullptr, nullptr};  // where each operand's text starts
};

// A message the reader of a line found, and its cause, for line_error: its token points into
// the reader's copy of the line.
struct line_fault {
    message_kind     kind = E_UNKNOWN_INSTRUCTION;
    message_reason   reason = REASON_NONE;
    int8_t           operand = 0;       // as the message counts it, from 1; 0: none
    int8_t           slot = -1;         // the operand being read when it was found; -1: the mnemonic
    const char*      token = nullptr;
    std::string_view subject;           // data() null: the token's own
};

// What the reader of a line makes of it, in either of its forms.
struct parsed_line {
    std::string_view   label;               // data() null: no label
    const instruction* instr = nullptr;     // null: no statement
    operands           ops;                 // a symbol's value is not looked up here (apply_line does)
    int                symbol_slot = -1;    // the operand that names ops.symbol, or -1
    size_t             length = 0;          // the bytes of the line as read, its newline the last
    // The full form alone sets the rest (a listing reads no plain line; a plain line has no fault).
    const char*        copy = nullptr;      // its own copy of the line, cut up; null: a plain line
    const char*        end = nullptr;       // where the statement ends in the copy
    const char*        rest = nullptr;      // what follows the last operand
    char               cut = 0;             // what stood at end: ';', '#', '\n' or NUL
    bool               unhandled = false;   // a row with an operand no reader takes
    token_read         reads[3];            // how far each operand's reader went
    line_fault         faults[3];           // in the order they were found
    int                nfaults = 0;
};

// What a line puts into the image, in this order: words, bytes, zero bytes.
struct line_output {
    VelmInst_t  words[2] = {0, 0};
    int         nwords = 0;
    const char* bytes = nullptr;
    int32_t     nbytes = 0;
    int64_t     zeros = 0;
};

// What one line came to, as a listing sees it after the line.
struct line_report {
    const char*        text;            // the line as read, NUL-terminated
    size_t             length;
    int32_t            address;         // the location counter before the line
    const instruction* instr = nullptr; // null: no statement, or an unknown one
    const operands*    ops = nullptr;   // with instr: its operands, their text still in place
    const char*        rest = nullptr;  // with instr: what follows the last operand, never read
    const token_read*  reads = nullptr; // with instr: how far the reader of each operand went
    line_output        out;             // what the line put into the image
};

// The calls an observer gets from the passes; each may be null. context is handed back.
struct observer {
    void* context = nullptr;
    void (*line)(void* context, const pass_state* ps, const line_report& report) = nullptr;
    // Pass 1: a label entered, and the symbol that an EQU gave a new value (and its old one).
    void (*label)(void* context, const pass_state* ps, std::string_view name) = nullptr;
    void (*equ)(void* context, const pass_state* ps, const symrec* changed, int32_t old_value) = nullptr;
};

// Reports a message of the current line and counts it as an error of the pass, with what the
// place of detection knows: token, when given, points into the line buffer at what the message is
// about (its subject, unless subject is given); operand counts from 1.
void line_error(pass_state* ps, message_kind kind, const char* token = nullptr, int operand = 0,
                message_reason reason = REASON_NONE, std::string_view subject = {});

// Why the statement at s has no row: E_UNKNOWN_INSTRUCTION's reason, and its subject when that
// is other than the token (for REASON_NOT_SEPARATED).
message_reason unknown_instruction_reason(const char* s, std::string_view* subject);

// Pass 1 records the size of a line that rests on a symbol (for ORG, the address it moves to);
// pass 2 reports a line where it comes out different.
void check_size(pass_state* ps, int64_t size);

// What the directive of a PSEUDO row puts into the image.
line_output directive(pass_state* ps, const instruction* instr, const operands* line);

// After a read of n bytes: the next line of the file, or further into the same one.
inline void count_read(pass_state* ps, size_t n, bool line_ends)
{
    if (line_ends) {
        ++ps->file_line;
        ps->line_offset = 0;
    } else {
        ps->line_offset += n;
    }
}

// The full form of the reader: the line of n bytes at text (a whole line or one read of a
// longer one), copied into `copy` (LineBufferSize + 8 bytes, whose last 8 stay NUL) and cut up
// there. The text itself is not written.
void read_full_line(const char* text, size_t n, char* copy, parsed_line* line);

// What a pass does with a parsed line: its label entered (pass 1) or noted (a part's own pass),
// its symbol looked up where the pass needs its value, its faults reported, and what it puts
// into the image counted, recorded and emitted. With a report, the observer is told what came of
// the line. False, with nothing done, for a plain line (no copy) that has a message after all:
// pass 2 does not know its symbol; the caller then reads it in full and applies that.
bool apply_line(pass_state* ps, parsed_line& line, line_report* report);

// apply_line for the line that read_next_line read last from `in`: a plain line that has a
// message after all is read in full and applied so.
void apply_read_line(pass_state* ps, const Source* in, char* copy, parsed_line& line);

// One pass over the source; returns the number of errors it reported. A pass whose file_line is
// still 0 starts at the first line; otherwise it goes on from the state it is given.
long assemble(Source* in, pass_state* ps);

// Pass 1 of a SIZED line of a part, applied as the parsed line of its row with its symbol in
// its slot: the line counted, its size counted and recorded, the location counter moved past it
// (or the overflow reported).
void sized_line(pass_state* ps, const scan_event& e, std::string_view symbol);

// Pass 1 leaves a checkpoint after a line that ends in a newline, every `mark_every` lines or
// so, when it keeps marks; next_line is where the next line starts in the source.
void leave_checkpoint(pass_state* ps, uint64_t next_line);

// Pass 1 over the text [begin, end) of a part, which starts a line, on its own, read through
// `in` (a source that keeps its block from part to part): what its lines come to, as events (a
// run ends after every `run_lines` lines or so). False when the part is better read whole by the
// calling thread: a quarter of it is lines that wait, there is no memory for the events, a read
// failed, or the file did not end the part after a newline where it did when the part was cut
// (it changed while pass 1 read it: it is read as it is then).
bool scan_part(const text_ranges& text, uint64_t begin, uint64_t end, long run_lines, scanned_part* part, Source* in);

// Pass 1 over a file or text in memory, in parts of about `part_bytes` that up to `threads`
// threads (the calling thread and helpers started through `helpers`, when not null) read at once while the calling thread goes through them in order; the symbols, the
// sizes, the messages, their order and the count come out as one pass over the whole text gives
// them. A checkpoint is left at the start of every part, with the part's hash in *hashes and its
// known lines in (*known)[k], an array the caller deletes. False, with nothing done, when there
// are fewer than two parts or no memory for them: the caller then reads the source line by line.
// A read that fails is marked on `in`.
bool first_pass_in_parts(Source* in, const text_ranges& text, pass_state* ps, const pass_threads* helpers,
                         unsigned threads, size_t part_bytes, growing<checkpoint>* starts, growing<uint64_t>* hashes,
                         known_lines** known);

// Pass 2 in parts that up to `threads` threads (started through `helpers`) encode at once, starting at the checkpoints
// `starts` (the first at the text's start), the last part ending at end; the image, the messages,
// their order and the count come out as one pass over the whole text gives them. image_size is
// where pass 1 ended; known, when given, holds the known lines of each part. The calling thread
// writes each part as soon as it is encoded; with no threads, it encodes each part itself, into
// memory first. With hashes (a file), each part must
// read as pass 1 read it: from the first that does not, and for anything past the end, pass 2
// reads the file to its end line by line, and *changed is set. A read that fails is marked on
// `in`. Returns the number of errors.
long assemble_in_parts(Source* in, const text_ranges& text, const checkpoint* starts, size_t count, uint64_t end,
                       const uint64_t* hashes, const known_lines* known, pass_state* ps, const pass_threads* helpers,
                       unsigned threads, int32_t image_size, bool* changed);

// Ends the text at its comment (or line end) and returns that end; *colon receives the colon
// that ends the line's label, or null, and *cut (when given) what stood at the end.
char* cut_line(char* s, char** colon, char* cut = nullptr);

#endif
