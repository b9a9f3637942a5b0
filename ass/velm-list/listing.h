// The listing of one assembly: a row per source line with its address and words, the symbol
// map, and diagnostics in the form compilers use, from the assembler's own passes.
#ifndef VELM_LISTING_H
#define VELM_LISTING_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assembler.h"

// The kinds of warning, each with the name that -Wno-NAME turns it off by.
enum warning_kind {
    W_BRANCH, W_JUMP, W_IMMEDIATE, W_SHIFT, W_CODE, W_NUMBER, W_REDEFINED, W_TRAILING, W_SUFFIX,
    W_LONG_LINE, W_ORG, NUM_WARNINGS,
};

struct warning_name {
    const char* name;
    const char* meaning;
};
extern const warning_name WarningNames[NUM_WARNINGS];

struct list_options {
    bool symbols = true;                // the symbol map after the rows
    bool warnings_are_errors = false;   // -Werror
    bool enabled[NUM_WARNINGS];
    list_options();
};

struct listing {
    const char*  source_name = "";
    list_options options;
    Sink*        text = nullptr;        // the listing
    FILE*        diagnostics = stderr;  // null: nowhere
    long         errors = 0;            // as the assembler counts them
    long         failed_warnings = 0;   // warnings made errors by -Werror
    long         warnings = 0;

    // Every definition of every name, in pass 1: the lines that defined it.
    std::unordered_map<std::string, std::vector<long>> definitions;
    long         long_line_start = 0;   // the first piece of a line being read in pieces

    symbol_table* symbols = nullptr;    // the run's, while it lasts
    observer     watch;
    reporter     errors_to;
    listing();
    listing(const listing&) = delete;
    listing& operator=(const listing&) = delete;
};

// Runs both passes of the assembler over in, listing as they go; the image goes to image (which
// may discard it). *status receives the exit status: 0 when the assembler succeeds and no
// warning counts as an error. The result says what the assembler met.
assembly_result list_program(listing* l, Source* in, Sink* image, int* status);

#endif
