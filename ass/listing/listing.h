// The listing of one assembly: a row per source line with its address and words, the symbol
// map, and diagnostics in the form compilers use, from the assembler's own passes.
#ifndef VELM_LISTING_H
#define VELM_LISTING_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assembler.h"

// The kinds of warning, each with the name that -Wno-NAME turns it off by.
enum warning_kind {
    W_BRANCH, W_JUMP, W_IMMEDIATE, W_EXTENSION, W_SHIFT, W_CODE, W_NUMBER, W_REDEFINED, W_TRAILING, W_SUFFIX,
    W_PAREN, W_COUNT, W_MISSING, W_LONG_LINE, W_ORG, NUM_WARNINGS,
};

struct warning_name {
    const char* name;
    const char* meaning;
};
extern const warning_name WarningNames[NUM_WARNINGS];
// The names of the assembler's errors are MessageKinds[kind].name (diagnostics.h).

enum diagnostics_format { FORMAT_TEXT, FORMAT_JSON, FORMAT_SARIF };

struct list_options {
    bool symbols = true;                // the symbol map after the rows
    bool enabled[NUM_WARNINGS];
    bool as_error[NUM_WARNINGS];        // -Werror, -Werror=KIND, less -Wno-error=KIND
    bool caret = true;                  // the source line and a caret under the token
    bool color = false;
    diagnostics_format format = FORMAT_TEXT;
    list_options();
};

// A place in the source that a diagnostic points at, with the text of its line.
struct source_place {
    long        file_line = 0;          // as an editor counts it
    int32_t     column = 0;             // from 0, in the file's line
    int32_t     width = 0;
    std::string source;                 // the read that holds the place, without its newline
    int32_t     source_column = 0;      // the file column of source[0]
};

struct diagnostic_note {
    source_place at;
    std::string  text;
};

struct diagnostic {
    long         line = 0;              // velm-ass's count of reads
    source_place at;
    bool         error = true;
    bool         warning = false;       // one of velm-list's own (then kind is a warning_kind)
    int          kind = 0;              // message_kind, or warning_kind
    std::string  text;
    std::vector<diagnostic_note> notes;
    // A symbol used above its definition: the text is made at the end, when every definition is known.
    std::string  subject;
    const char*  directive = nullptr;
};

// The name of a diagnostic's kind, as JSON and SARIF give it: "bad-register", "branch".
const char* diagnostic_name(const diagnostic& d);

// One message of the assembler's, held until its line has been read whole.
struct pending_message {
    message_kind   kind;
    int32_t        column, width;
    int            operand;             // from 1; 0: none named
    message_reason reason;
    std::string    subject;
};

// Where a name was defined in pass 1.
struct definition {
    long    line, file_line;
    int32_t column;
};

// The definitions of one name in pass 1: the first, the newest, and how many.
struct definitions_of {
    definition first = {}, last = {};
    long       count = 0;
    bool empty() const { return count == 0; }
    void add(const definition& d)
    {
        if (count++ == 0)
            first = d;
        last = d;
    }
};

struct listing {
    const char*  source_name = "";
    list_options options;
    Sink*        text = nullptr;        // the listing; null: none is made (the diagnostics alone)
    int          diagnostics_fd = 2;    // -1: nowhere
    std::string* diagnostics_text = nullptr;    // when given, the diagnostics go here instead
    long         errors = 0;            // lines with an error of the assembler's
    long         failed_warnings = 0;   // warnings made errors
    long         warnings = 0;

    // Every definition of every name, in pass 1.
    std::unordered_map<std::string, definitions_of> definitions;
    long         long_line_start = 0;   // the first piece of a line being read in pieces

    std::vector<pending_message> pending;   // the current line's messages
    std::vector<diagnostic> diagnostics;
    // In the text form, diagnostics of earlier lines already settled and made into text, which
    // go out before the others (a run that knows them to be in line order makes them so, to
    // hold few at a time).
    std::string  settled_text;
    // With stream_settled (a run that will not take them back), settle_as_text writes them
    // straight to diagnostics_fd once some are held; settled_written: some were.
    bool         stream_settled = false, settled_written = false, settled_failed = false;
    // The strings of diagnostics settled as text, kept for their room: the next diagnostics'
    // texts and source lines are written into them, so that a long run of warnings allocates
    // none per diagnostic.
    std::vector<std::string> spare;
    size_t       line_start = 0;        // the current line's first diagnostic
    std::vector<long> pass1_error_lines;    // in order
    size_t       next_error_line = 0;   // pass 2's place in them
    bool         pass1_failed = false;  // known in pass 2
    bool         dos_noted = false;
    int          hint_budget = 200;     // searches for a near name, each over every name

    // The run's, while it lasts; one given before the run (holding nothing yet) is used and kept
    // for the caller, who frees it.
    symbol_table* symbols = nullptr;
    long         pass1_messages = 0;
    observer     watch;
    reporter     errors_to;

    // A program that wants the image and the assembler's own lines or records of the same run
    // (velm-run's loader; the page, its lines only) hears of them here as assemble_program alone
    // would tell it: pass 1, and pass 2 only when pass 1 had no errors.
    const observer* also_watch = nullptr;
    reporter     also_report;
    // The run's own failures (a read or a write that failed, the source changed), which JSON and
    // SARIF hold inside their one document; the text form leaves them to the program.
    std::vector<std::string> failures;
    // list_program leaves the writing of the diagnostics to finish_diagnostics, so that the
    // program can add failures it meets after the run (the listing's own write).
    bool         hold_diagnostics = false;
    listing();
    listing(const listing&) = delete;
    listing& operator=(const listing&) = delete;
};

// Runs both passes of the assembler over in, listing as they go (pass 2 runs also after pass 1
// failed, its image discarded); the image goes to image (which may discard it). Writes the
// diagnostics at the end, in line order. *status receives the exit status: 0 when the assembler
// succeeds and no warning counts as an error. The result says what the assembler met.
// A failed write of the diagnostics makes *status 1.
assembly_result list_program(listing* l, Source* in, Sink* image, int* status);

// With hold_diagnostics: writes the diagnostics of the run; false when a write failed.
bool finish_diagnostics(listing* l);

// Of names, the one that word most likely meant, as "did you mean" offers it: within a slip or
// two (one for a word of three letters or fewer), or one that the word begins; of names as near,
// one that begins the word or that it begins ("lww": LW), then one that it abbreviates ("adi":
// ADDI), then the nearest. Case does not matter. "" when none is near.
std::string nearest_name(std::string_view word, const std::vector<std::string_view>& names);

// The diagnostics of a finished run as records: the JSON array that --diagnostics-format=json
// writes (with its newline), whatever format the listing was made for.
std::string diagnostics_json(const listing* l);

// The same run for a caller that wants the image and the diagnostics but no listing: both passes
// in parts on up to `threads` threads (through `helpers`), with no observer. Where that run shows
// that list_program would say nothing at all (no message of the assembler's, and, unless every
// warning is left out, no line it might warn about and no name defined twice), its image stands, the (empty) diagnostics are written and
// true is returned with *result and *status set; otherwise false, and the caller runs
// list_program over the source again (whose image replaces this one).
bool list_without_listing(listing* l, Source* in, Sink* image, unsigned threads, const pass_threads* helpers,
                          assembly_result* result, int* status);

// A token as a diagnostic quotes it: in single quotes, control characters written as \r, \t or \xNN.
std::string quoted(std::string_view token);

#endif
