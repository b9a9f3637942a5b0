// What applies a parsed line (passes.h): the back ends that say what a statement puts into
// the image, the one place where a line's bytes reach it (emit), and apply_line itself, here so
// that the loop of a part's own pass (scan_part) has it inline, with what that pass is known.
// assemble.cc holds apply_line, the one entry for every other caller.
#ifndef VELM_APPLY_H
#define VELM_APPLY_H

#include <cstdint>
#include <limits>

#include "codec.h"
#include "passes.h"
#include "symbols.h"

// The record of a line whose symbol the pass must know and does not (the full form's, with its
// copy): the symbol's operand is rejected, so the rest of the line is discarded as after any
// rejected operand.
void reject_symbol(parsed_line* line);

namespace line_effect {

// One word; pass 1 only counts it, since its value is never used there.
// Part: in a part's own pass (pass 1, parts.scan set), which the compiler then knows.
template <bool Part>
line_output machine_instruction(const pass_state* ps, const instruction* instr, const operands* line)
{
    line_output out;
    if (!Part && ps->pass == 2)
        out.words[0] = make_opcode(instr, line->value, ps->location);
    out.nwords = 1;
    return out;
}

// One or two words; pass 1 only counts them.
template <bool Part>
line_output synthetic_instruction(pass_state* ps, const instruction* instr, const operands* line)
{
    line_output out;
    out.nwords = synth_opcodes(instr, line->value, ps->location, !Part && ps->pass == 2 ? out.words : nullptr);
    if (instr->Pass1Value && line->symbol.is_symbol)
        check_size(ps, 4 * out.nwords);
    return out;
}

// What a line read in pass 1 puts into the image, when that rests on nothing but the line: no
// symbol, and no distance from where it stands.
inline known_kind known_words(const instruction* instr, const operands& line, VelmInst_t words[2])
{
    if (line.symbol.is_symbol || uses_location(instr))
        return READ_AGAIN;
    switch (instr->Opcode) {
    case PSEUDO:
        if (instr->Pseudo != DC)
            return READ_AGAIN;
        words[0] = static_cast<VelmInst_t>(line.value[0]);
        return ONE_WORD;
    case SYNTH:
        return synth_opcodes(instr, line.value, 0, words) == 1 ? ONE_WORD : TWO_WORDS;
    default:
        words[0] = make_opcode(instr, line.value, 0);
        return ONE_WORD;
    }
}

// Moves the location counter past what the line puts into the image, and in pass 2 writes it;
// a line that would move it past 2^31 - 1 is reported and changes nothing.
// Returns false when nothing was emitted.
template <bool Part = false>
inline bool emit(pass_state* ps, const line_output& out)
{
    const int64_t size = int64_t{4} * out.nwords + out.nbytes + out.zeros;
    if (ps->location + size > std::numeric_limits<int32_t>::max()) {
        line_error(ps, E_LOCATION_OVERFLOW);
        return false;
    }
    ps->location = static_cast<int32_t>(ps->location + size);
    if (Part || ps->pass == 1)
        return true;
    for (int i = 0; i < out.nwords; ++i)
        put_word(ps->out, out.words[i]);
    if (out.nbytes > 0)
        put_bytes(ps->out, out.bytes, static_cast<size_t>(out.nbytes));
    if (out.zeros > 0)
        put_zeros(ps->out, out.zeros);
    return true;
}

// What one back end said of a statement, emitted; in pass 1 over a part, what pass 2 may take
// of it as it is. With a report, the observer is told what came of the line. Inline in each
// case of put_statement, so that a machine row's one word is a constant there.
template <bool Part>
[[gnu::always_inline]] inline void put_output(pass_state* ps, const instruction* instr, const operands& line,
                                              const line_output& out, const char* rest, line_report* report,
                                              bool read_again)
{
    const bool emitted = emit<Part>(ps, out);
    if (Part && emitted) {
        const known_kind kind = known_words(instr, line, ps->parts.scan->words);
        ps->parts.scan->known = !read_again        ? kind
                                : kind == ONE_WORD  ? NOTED_ONE_WORD
                                : kind == TWO_WORDS ? NOTED_TWO_WORDS
                                                    : READ_AGAIN;
    }
    if (Part || !report)
        return;
    report->instr = instr;
    report->ops = &line;
    report->rest = rest;
    if (emitted)
        report->out = out;
    ps->watch->line(ps->watch->context, ps, *report);
}

// What a statement puts into the image, emitted (put_output).
template <bool Part>
void put_statement(pass_state* ps, const instruction* instr, const operands& line, const char* rest,
                   line_report* report)
{
    // For a listing: pass 2 notes a statement it may warn about, and a part's own pass leaves one
    // whose words rest on the line alone for pass 2 to read again. A symbol of no name cannot
    // be read again alone (its warning names the empty label's line).
    bool read_again = false;
    if (ps->note_noise) [[unlikely]] {
        if (Part)
            read_again = may_not_read_back(instr) && !line.symbol.is_symbol && !uses_location(instr) &&
                         !values_read_back(instr, line.value, ps->location);
        else if (ps->pass == 2 && line.symbol.is_symbol && line.symbol.name.empty())
            ps->noisy = true;
        else if (ps->pass == 2 && may_not_read_back(instr) && !values_read_back(instr, line.value, ps->location))
            ps->note = true;
    }
    switch (instr->Opcode) {
    case PSEUDO: put_output<Part>(ps, instr, line, directive(ps, instr, &line), rest, report, read_again); break;
    case SYNTH:  put_output<Part>(ps, instr, line, synthetic_instruction<Part>(ps, instr, &line), rest, report, read_again); break;
    default:     put_output<Part>(ps, instr, line, machine_instruction<Part>(ps, instr, &line), rest, report, read_again); break;
    }
}

// Reports the faults of a line found before slot `before`.
inline void report_faults(pass_state* ps, const parsed_line& line, int before = 3)
{
    if (line.nfaults == 0) [[likely]]
        return;
    for (int k = 0; k < line.nfaults && line.faults[k].slot < before; ++k) {
        const line_fault& f = line.faults[k];
        line_error(ps, f.kind, f.token, f.operand, f.reason, f.subject);
    }
}

// apply_line, in a part's own pass (Part: pass 1, parts.scan set, no report) or in any other.
template <bool Part>
bool apply_line_as(pass_state* ps, parsed_line& line, line_report* report)
{
    const instruction* instr = line.instr;
    scan_state* const scan = Part ? ps->parts.scan : nullptr;
    if (line.copy) {                // read in full
        if (!Part && ps->pass == 2)
            ps->note |= ps->note_noise;     // for a listing to read again with its observer
        ps->cut = line.cut;
    }
    if (report)
        report->reads = line.reads;
    // A plain line has a message only in pass 2, where its label does nothing: its symbol is
    // looked up below, after the label, which the symbol may name.
    if (line.label.data()) {
        if (Part) {
            scan->label = line.label;
        } else if (ps->pass == 1) {
            if (!putsym(ps->symbols, line.label, ps->location)) {
                ps->out_of_memory = true;
                return true;
            }
            ps->label_line = ps->linecount;
            if (ps->watch && ps->watch->label)
                ps->watch->label(ps->watch->context, ps, line.label);
        }
    }
    if (!instr) {
        report_faults(ps, line);
        if (Part)
            scan->known = NOTHING;
        else if (report)
            ps->watch->line(ps->watch->context, ps, *report);
        return true;
    }
    // ORG reads the location counter in pass 1 (EQU of a number on a labelled line does not: directives.cc).
    if (Part && instr->Opcode == PSEUDO && instr->Pseudo == ORG) {
        scan->sequential = true;
        return true;
    }
    if (const int slot = line.symbol_slot; slot >= 0) {
        symbol_ref& symbol = line.ops.symbol;
        if (Part) {
            // A part read on its own has no symbols yet: a line that needs one's value in pass 1
            // waits for them, but for LI and LA, whose size the calling thread counts.
            if (instr->Pass1Value && instr->Opcode != SYNTH) {
                report_faults(ps, line, slot);
                scan->sequential = true;
                return true;
            }
            if (instr->Pass1Value) {
                scan->sized = instr;
                scan->sized_by = symbol.name;
                scan->sized_slot = static_cast<uint8_t>(slot);
            }
        } else if (ps->pass == 2 || instr->Pass1Value) {
            // Pass 1 looks a symbol up only where the row needs its value there (LI, LA, ORG,
            // EQU, DS); pass 2 needs every symbol.
            const symrec* sym = getsym(ps->symbols, symbol.name);
            if (out_of_memory(ps->symbols)) {
                report_faults(ps, line, slot);
                ps->out_of_memory = true;
                return true;
            }
            if (sym) {
                symbol.defined = true;
                line.ops.value[slot] = sym->value;
            } else if (ps->pass == 2) {
                if (!line.copy)
                    return false;
                reject_symbol(&line);
            }
        }
    }
    report_faults(ps, line);
    if (line.copy && line.unhandled) {
        ps->internal = true;
        return true;
    }
    put_statement<Part>(ps, instr, line.ops, line.rest, report);
    return true;
}

}  // namespace line_effect

#endif
