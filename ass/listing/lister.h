// The listing's own pieces, shared among its files and used by nothing else: where things stand
// in a line, the diagnostics as they are made, and what each file does for the others.
//   listing.cc   the run: the passes' messages and lines in, the diagnostics held in line order
//   errors.cc    the assembler's errors said again, naming the token and what was expected
//   warnings.cc  what the assembler accepts without a word: values that do not fit, labels
//                defined again, text it ignores
//   rows.cc      the rows of the listing and the symbol map
//   writers.cc   the diagnostics as text, JSON (json.h) or SARIF
#ifndef VELM_LISTER_H
#define VELM_LISTER_H

#include <string>
#include <string_view>

#include "listing.h"
#include "passes.h"

namespace lister {

// Text in the form of printf, for a diagnostic or for an output's form.
[[gnu::format(printf, 1, 2)]] std::string format(const char* f, ...);

// ---- Where things stand in a line

// The line as read, without its newline.
std::string_view line_text(const line_report& r);
// The column, within the read, where the statement starts: after the label and its colon.
int32_t statement_column(std::string_view text);
// The file's column of a place in the line buffer.
int32_t file_column(const pass_state* ps, const char* p);
source_place place(long file_line, int32_t column, int32_t width);
// The column and width of a token that p points at in the line buffer, up to the end of the operand.
void token_at(const pass_state* ps, const char* p, int32_t* column, int32_t* width);

// A warning of the current line, unless its kind is turned off; null then.
diagnostic* add_warning(listing* l, const pass_state* ps, warning_kind kind, int32_t column, int32_t width,
                        std::string text);
// The same with a text made in place, written into a spare string of the listing's.
diagnostic* add_warning_in_place(listing* l, const pass_state* ps, warning_kind kind, int32_t column, int32_t width,
                                 std::string_view text);
// *s (empty) given the room of one of the listing's spare strings, when it has one.
void take_spare(listing* l, std::string* s);

// ---- errors.cc

struct line_context {
    const pass_state*  ps;
    const line_report* r;           // null when the line was not read whole
    std::string_view   text;
};

// The diagnostic of an error of the assembler's, the first of its line.
void add_error(listing* l, const line_context& c, const pending_message& m);
// A symbol that ORG, EQU or DS names above its definition, said once every definition is known.
void defined_after_use(listing* l, diagnostic* d);
// "'ADD' needs a register as operand 2", for a missing operand (from 1; 0: not known).
std::string needs_operand(const instruction* instr, int operand);

// ---- warnings.cc

// Pass 1: a label entered, and a symbol that EQU gives a new value.
void on_label(void* context, const pass_state* ps, std::string_view name);
void on_equ(void* context, const pass_state* ps, const symrec* changed, int32_t old_value);
// The warnings of a statement that the assembler took without an error.
void check_statement(listing* l, const pass_state* ps, const line_report& r);

// ---- rows.cc

// The line's row or rows; words: whether they show its words (after a failed pass 1, only
// those that the line's text alone decides).
void put_row(listing* l, const pass_state* ps, const line_report& r, bool words);
void put_symbols(listing* l);

// ---- writers.cc

// At the end of the run: every diagnostic's text made, the list in line order, the warnings counted.
void settle_diagnostics(listing* l);
// In the middle of a run whose diagnostics come in line order and need nothing from later lines
// (no symbol used above its definition), in the text form: those held so far settled and made
// into settled_text, and the list emptied.
void settle_as_text(listing* l);
// The diagnostics in the form the options ask for; false when a write failed.
bool write_diagnostics(listing* l);

}  // namespace lister

#endif
