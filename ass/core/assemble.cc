// One pass over the source, a line at a time: cut the line and enter its label, find its
// mnemonic, parse its operands, let the encoder, the synthetic expander or a directive say what
// the line puts into the image, and emit that.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "assembler.h"
#include "codec.h"
#include "look-ahead.h"
#include "passes.h"
#include "plain-lines.h"
#include "registers.h"
#include "symbols.h"
#include "text.h"

// The comment is cut and the label's colon found. Only the first colon counts, and only when no
// white space stands before it.
char* cut_line(char* s, char** colon, char* cut)
{
    char* end = s + strcspn(s, ";#\n:");
    *colon = nullptr;
    if (*end == ':') {
        size_t before = static_cast<size_t>(end - s);
        if (!memchr(s, ' ', before) && !memchr(s, '\t', before))
            *colon = end;
        end += strcspn(end, ";#\n");
    }
    if (cut)
        *cut = *end;
    *end = '\0';
    return end;
}

void check_size(pass_state* ps, int64_t size)
{
    // A size past 2^31 - 1 overflows the location counter anyway; it is kept as the largest.
    const int32_t kept = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
    if (ps->parts.scan) {
        if (!ps->parts.scan->sized)
            ps->parts.scan->sequential = true;    // the size rests on a symbol
        return;
    }
    growing<int32_t>& sizes = *ps->sizes;
    if (ps->pass == 1) {
        if (!sizes.append(&kept, 1))
            ps->out_of_memory = true;
        return;
    }
    if (ps->next_size < sizes.count && sizes.items[ps->next_size++] != kept)
        line_error(ps, E_SIZE_CHANGED);
}

namespace {

// Skips blanks and tabs, eight blanks at a time where it can: s must have 8 bytes after it.
char* skip_blanks(char* s)
{
    for (uint64_t w; memcpy(&w, s, 8), w == 0x2020202020202020u;)
        s += 8;
    return skip_white(s);
}

// ---- The full form of the reader. Each operand reader takes one operand into slot i and
// returns where the next one starts; after a rejected operand it returns `end`, so the rest of
// the line is discarded. It notes its faults in the record and has no other effect.

struct full_read {
    parsed_line* line;
    char*        end;

    void fault(message_kind kind, const char* token, int slot, int operand, message_reason reason = REASON_NONE,
               std::string_view subject = {})
    {
        if (line->nfaults < static_cast<int>(std::size(line->faults)))
            line->faults[line->nfaults++] = {.kind = kind, .reason = reason, .operand = static_cast<int8_t>(operand),
                                             .slot = static_cast<int8_t>(slot), .token = token, .subject = subject};
    }
};

char* no_operand(full_read& r, char* s, int i)
{
    if (*s)
        r.fault(E_UNEXPECTED_OPERAND, s, i, 0, *s == '\r' ? REASON_CARRIAGE_RETURN : REASON_NONE);
    return s;
}

char* register_operand(full_read& r, char* s, int i)
{
    r.line->ops.text[i] = s;
    if (char* next = parse_reg(s, &r.line->ops.value[i], &r.line->reads[i].end))
        return next;
    r.fault(E_BAD_REGISTER, s, i, i + 1, *s ? REASON_NONE : REASON_MISSING);
    return r.end;
}

char* base_operand(full_read& r, char* s, int i)
{
    if (*s != '(') {
        r.fault(E_PAREN_EXPECTED, s, i, i + 1, *s ? REASON_NONE : REASON_MISSING);
        return r.end;
    }
    return register_operand(r, s + 1, i);
}

// A number, or a symbol's name, which apply_line looks up where the pass needs its value.
char* immediate_operand(full_read& r, char* s, int i)
{
    operands& ops = r.line->ops;
    ops.text[i] = s;
    char* next = parse_num(s, &ops.value[i], {}, &ops.symbol, &r.line->reads[i]);
    if (ops.symbol.is_symbol)
        r.line->symbol_slot = i;
    return next;
}

char* string_operand(full_read& r, char* s, int i)
{
    operands& ops = r.line->ops;
    ops.text[i] = s;
    message_reason why = REASON_NONE;
    if (char* decoded = parse_string(s, &ops.stringlen, &why, &r.line->reads[i].end))
        ops.string = decoded;
    else
        r.fault(E_BAD_STRING, s, i, i + 1,
                why != REASON_NO_QUOTE && (r.line->cut == ';' || r.line->cut == '#') ? REASON_CUT_BY_COMMENT : why);
    return r.end;
}

// The operands from slot `first` on; returns what follows the last one.
char* parse_operands(full_read& r, int first, char* s)
{
    const instruction* instr = r.line->instr;
    for (int i = first; i < 3; ++i) {
        s = skip_blanks(s);
        switch (instr->op[i]) {
        case T_NONE: s = no_operand(r, s, i); break;
        case T_REG:  s = register_operand(r, s, i); break;
        case T_PTR:  s = base_operand(r, s, i); break;
        case T_IMM:  s = immediate_operand(r, s, i); break;
        case T_STR:  s = string_operand(r, s, i); break;
        default:     r.line->unhandled = true; return r.end;
        }
    }
    return s;
}

// A row names at most one symbol: no row has two immediates.
static_assert([] {
    for (const instruction& row : TheInstructionSet)
        if ((row.op[0] == T_IMM) + (row.op[1] == T_IMM) + (row.op[2] == T_IMM) > 1)
            return false;
    return true;
}());

// The record of a line whose symbol the pass must know and does not: the symbol's operand is
// rejected, so the rest of the line is discarded as after any rejected operand.
void reject_symbol(parsed_line* line)
{
    const int slot = line->symbol_slot;
    int kept = 0;
    while (kept < line->nfaults && line->faults[kept].slot <= slot)
        ++kept;
    line->nfaults = kept;
    char* s = const_cast<char*>(line->ops.text[slot]);     // in the record's own copy
    full_read r = {line, const_cast<char*>(line->end)};
    r.fault(E_UNKNOWN_SYMBOL, s, slot, slot + 1, !*s ? REASON_MISSING : *s == '(' ? REASON_OFFSET_MISSING : REASON_NONE);
    for (int j = slot + 1; j < 3; ++j) {
        line->ops.value[j] = 0;
        line->ops.text[j] = nullptr;
        line->reads[j] = {};
    }
    line->rest = parse_operands(r, slot + 1, r.end);
}

// ---- The back ends, and the one place where a line's bytes reach the image.

// One word; pass 1 only counts it, since its value is never used there.
line_output machine_instruction(const pass_state* ps, const instruction* instr, const operands* line)
{
    line_output out;
    if (ps->pass == 2)
        out.words[0] = make_opcode(instr, line->value, ps->location);
    out.nwords = 1;
    return out;
}

// One or two words; pass 1 only counts them.
line_output synthetic_instruction(pass_state* ps, const instruction* instr, const operands* line)
{
    line_output out;
    out.nwords = synth_opcodes(instr, line->value, ps->location, ps->pass == 2 ? out.words : nullptr);
    if (instr->Pass1Value && line->symbol.is_symbol)
        check_size(ps, 4 * out.nwords);
    return out;
}

}  // namespace

// What a line read in pass 1 puts into the image, when that rests on nothing but the line: no
// symbol, and no distance from where it stands.
known_kind known_words(const instruction* instr, const operands& line, VelmInst_t words[2])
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

namespace {

// Moves the location counter past what the line puts into the image, and in pass 2 writes it;
// a line that would move it past 2^31 - 1 is reported and changes nothing.
// Returns false when nothing was emitted.
inline bool emit(pass_state* ps, const line_output& out)
{
    const int64_t size = int64_t{4} * out.nwords + out.nbytes + out.zeros;
    if (ps->location + size > std::numeric_limits<int32_t>::max()) {
        line_error(ps, E_LOCATION_OVERFLOW);
        return false;
    }
    ps->location = static_cast<int32_t>(ps->location + size);
    if (ps->pass == 1)
        return true;
    for (int i = 0; i < out.nwords; ++i)
        put_word(ps->out, out.words[i]);
    if (out.nbytes > 0)
        put_bytes(ps->out, out.bytes, static_cast<size_t>(out.nbytes));
    if (out.zeros > 0)
        put_zeros(ps->out, out.zeros);
    return true;
}

// What a statement puts into the image, emitted; in pass 1 over a part, what pass 2 may take of
// it as it is. With a report, the observer is told what came of the line.
void put_statement(pass_state* ps, const instruction* instr, const operands& line, const char* rest,
                   line_report* report)
{
    // Pass 1 knows the values of a statement whose words rest on nothing but its line.
    if (ps->note_noise && (ps->pass == 2 || (!line.symbol.is_symbol && !uses_location(instr))) &&
        ((line.symbol.is_symbol && line.symbol.name.empty()) || !values_read_back(instr, line.value, ps->location)))
        ps->noisy = true;
    line_output out;
    switch (instr->Opcode) {
    case PSEUDO: out = directive(ps, instr, &line); break;
    case SYNTH:  out = synthetic_instruction(ps, instr, &line); break;
    default:     out = machine_instruction(ps, instr, &line); break;
    }
    const bool emitted = emit(ps, out);
    if (ps->parts.scan && emitted)
        ps->parts.scan->known = known_words(instr, line, ps->parts.scan->words);
    if (!report)
        return;
    report->instr = instr;
    report->ops = &line;
    report->rest = rest;
    if (emitted)
        report->out = out;
    ps->watch->line(ps->watch->context, ps, *report);
}

}  // namespace

void read_full_line(const char* text, size_t n, char* copy, parsed_line* line)
{
    memcpy(copy, text, n);
    copy[n] = '\0';
    *line = {};
    line->copy = copy;
    line->length = n;
    char* colon;
    char* s = skip_blanks(copy);
    char* end = cut_line(s, &colon, &line->cut);
    line->end = end;
    line->rest = end;
    if (colon) {
        *colon = '\0';
        line->label = std::string_view(s, static_cast<size_t>(colon - s));
        s = skip_blanks(colon + 1);
    }
    full_read r = {line, end};
    const char* mnemonic_end = nullptr;
    if (s != end && !(line->instr = parse_instruction(s, &mnemonic_end))) {
        std::string_view subject;
        const message_reason why = unknown_instruction_reason(s, &subject);
        r.fault(E_UNKNOWN_INSTRUCTION, s, -1, 0, why, subject);
    }
    if (line->instr)
        line->rest = parse_operands(r, 0, s + (mnemonic_end - s));
}

size_t read_next_line(Source* in, char* copy, parsed_line* line)
{
    const std::string_view ahead = line_ahead(in);
    if (read_plain_line(ahead.data(), ahead.size(), line)) {
        take_bytes(in, line->length);
        return line->length;
    }
    const size_t n = skip_line(in);
    if (n != 0)
        read_full_line(in->data + in->pos - n, n, copy, line);
    return n;
}

namespace {

// Reports the faults of a line found before slot `before`.
void report_faults(pass_state* ps, const parsed_line& line, int before = 3)
{
    for (int k = 0; k < line.nfaults && line.faults[k].slot < before; ++k) {
        const line_fault& f = line.faults[k];
        line_error(ps, f.kind, f.token, f.operand, f.reason, f.subject);
    }
}

}  // namespace

bool apply_line(pass_state* ps, parsed_line& line, line_report* report)
{
    const instruction* instr = line.instr;
    scan_state* scan = ps->parts.scan;
    if (ps->note_noise && line.copy)
        ps->noisy = true;
    if (report)
        report->reads = line.reads;
    // A plain line has a message only in pass 2, where its label does nothing: its symbol is
    // looked up below, after the label, which the symbol may name.
    if (line.label.data()) {
        if (scan) {
            scan->label = line.label;
        } else if (ps->pass == 1) {
            if (!putsym(ps->symbols, line.label, ps->location)) {
                ps->out_of_memory = true;
                return true;
            }
            if (ps->watch && ps->watch->label)
                ps->watch->label(ps->watch->context, ps, line.label);
        }
    }
    if (line.copy)
        ps->cut = line.cut;
    if (!instr) {
        report_faults(ps, line);
        if (scan)
            scan->known = NOTHING;
        if (report)
            ps->watch->line(ps->watch->context, ps, *report);
        return true;
    }
    // ORG reads the location counter in pass 1 (EQU of a number on a labelled line does not: directives.cc).
    if (scan && instr->Opcode == PSEUDO && instr->Pseudo == ORG) {
        scan->sequential = true;
        return true;
    }
    if (const int slot = line.symbol_slot; slot >= 0) {
        symbol_ref& symbol = line.ops.symbol;
        if (scan) {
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
    put_statement(ps, instr, line.ops, line.rest, report);
    return true;
}

void apply_read_line(pass_state* ps, const Source* in, char* copy, parsed_line& line)
{
    if (!apply_line(ps, line, nullptr)) {
        read_full_line(in->data + in->pos - line.length, line.length, copy, &line);
        apply_line(ps, line, nullptr);
    }
}

namespace {

// Takes what pass 1 knew of the next line: READ_AGAIN, or what it puts into the image, with its
// words at hand. A line past what pass 1 read, in a file that changed, is read again.
known_kind next_known_kind(pass_state* ps)
{
    const known_lines& k = *ps->parts.known;
    if (ps->parts.known_at >= k.kinds.count)
        return READ_AGAIN;
    const auto kind = static_cast<known_kind>(k.kinds.items[ps->parts.known_at++]);
    const size_t nwords = kind == ONE_WORD ? 1 : kind == TWO_WORDS ? 2 : 0;
    return k.words.count - ps->parts.word_at >= nwords ? kind : READ_AGAIN;
}

// A line that pass 1 knew, emitted as it found it.
void known_line(pass_state* ps, known_kind kind)
{
    if (kind == NOTHING)
        return;
    line_output out;
    out.nwords = kind == TWO_WORDS ? 2 : 1;
    for (int i = 0; i < out.nwords; ++i)
        out.words[i] = ps->parts.known->words.items[ps->parts.word_at + static_cast<size_t>(i)];
    ps->parts.word_at += static_cast<size_t>(out.nwords);
    emit(ps, out);
}

}  // namespace

void sized_line(pass_state* ps, const scan_event& e, std::string_view symbol)
{
    ++ps->linecount;
    parsed_line line;
    line.instr = e.row;
    line.symbol_slot = e.slot;
    line.ops.symbol = {.is_symbol = true, .defined = false, .name = symbol};
    apply_line(ps, line, nullptr);
    if (!ps->out_of_memory)
        count_read(ps, e.tail, e.newlines > 0);
}

void leave_checkpoint(pass_state* ps, uint64_t next_line)
{
    if (!ps->parts.marks || ps->linecount < ps->parts.next_mark)
        return;
    const checkpoint c = {next_line, ps->linecount, ps->file_line, ps->location, ps->sizes->count};
    if (!ps->parts.marks->append(&c, 1))
        ps->parts.marks = nullptr;        // pass 2 then runs on one thread
    ps->parts.next_mark = ps->linecount + ps->parts.mark_every;
}

namespace {

// A run of lines that pass 1 knew, passed over as a whole; false, with nothing done, when its
// lines are to be taken one by one: they would move the location counter past 2^31 - 1 (which
// has a message for the line that does).
bool known_run_taken(Source* in, pass_state* ps, const known_run& run)
{
    const known_lines& k = *ps->parts.known;
    if (k.words.count - ps->parts.word_at < run.words || int64_t{ps->location} + int64_t{4} * run.words > INT32_MAX)
        return false;
    if (skip_bytes(in, run.bytes) < run.bytes) {
        // The file is shorter than pass 1 read it: its hash tells so, and the pass ends here.
        ps->parts.known_at = k.kinds.count;
        return true;
    }
    for (size_t i = 0; i < run.words; ++i)
        put_word(ps->out, k.words.items[ps->parts.word_at + i]);
    ps->parts.word_at += run.words;
    ps->parts.known_at += run.lines;
    ps->location += static_cast<int32_t>(4 * run.words);
    ps->linecount += run.lines;
    ps->file_line += run.lines;
    ps->line_offset = 0;
    return true;
}

// Takes the next SYMBOLIC record, and its line, its words made with its symbol's value: the
// bytes of the line, or 0, with no byte taken, when the line is to be read again: pass 2 does
// not know the symbol (which has a message of its own), or the file ends sooner than pass 1 read
// it.
size_t take_symbolic_line(Source* in, pass_state* ps, names_ahead* soon, parsed_line* line)
{
    const known_lines& k = *ps->parts.known;
    if (ps->parts.symbolic_at >= k.symbolic.count)
        return 0;
    soon->step(ps->symbols, ps->parts.symbolic_at, k.symbolic.count, [&k](size_t j) {
        return std::string_view(k.names.items + k.symbolic.items[j].name_at, k.symbolic.items[j].name_length);
    });
    const symbolic_line& l = k.symbolic.items[ps->parts.symbolic_at++];
    const std::string_view name(k.names.items + l.name_at, l.name_length);
    if (line_ahead(in).size() < l.length)
        return 0;
    // The parsed line it stands for (only what a statement of its row reads is set).
    line->label = {};
    line->copy = nullptr;
    line->nfaults = 0;
    line->instr = &TheInstructionSet[l.row];
    line->symbol_slot = l.slot;
    for (int i = 0; i < 3; ++i)
        line->ops.value[i] = i == l.slot ? 0 : static_cast<int32_t>(l.registers >> 5 * i & 31);
    line->ops.symbol = {.is_symbol = true, .defined = false, .name = name};
    if (!apply_line(ps, *line, nullptr))
        return 0;
    take_bytes(in, l.length);
    return l.length;
}

// Pass 2 over a part whose lines pass 1 knew: those are passed over, not copied, and their
// words taken as they are; only the others are read again, plain ones where they stand.
long assemble_known(Source* in, pass_state* ps)
{
    alignas(64) char linebuffer[LineBufferSize + 8] = {};      // the last 8 stay NUL for skip_blanks
    ps->linebuffer = linebuffer;
    const known_lines& k = *ps->parts.known;
    parsed_line line;
    names_ahead soon(ps->symbols);
    look_ahead guesses;     // for the lines past what pass 1 kept, read again
    for (;;) {
        if (ps->parts.known_at >= k.kinds.count)
            guesses.step(in, ps->symbols, ps->linecount + 1);
        if (ps->parts.run_at < k.runs.count && k.runs.items[ps->parts.run_at].first == ps->parts.known_at &&
            known_run_taken(in, ps, k.runs.items[ps->parts.run_at++]))
            continue;
        const known_kind kind = next_known_kind(ps);
        size_t n = 0;
        ++ps->linecount;
        if (kind == ONE_WORD || kind == TWO_WORDS || kind == NOTHING) {
            if ((n = skip_line(in)) != 0)
                known_line(ps, kind);
        } else if (kind != SYMBOLIC || (n = take_symbolic_line(in, ps, &soon, &line)) == 0) {
            // Read again, where it stands when it is plain.
            if ((n = read_next_line(in, linebuffer, &line)) != 0)
                apply_read_line(ps, in, linebuffer, line);
        }
        if (n == 0) {
            --ps->linecount;
            break;
        }
        if (ps->out_of_memory || ps->internal || (ps->note_noise && ps->noisy))
            break;
        count_read(ps, n, in->data[in->pos - 1] == '\n');
    }
    ps->linebuffer = nullptr;       // it was this function's own
    return ps->errorcount;
}

}  // namespace

long assemble(Source* in, pass_state* ps)
{
    if (ps->file_line == 0) {
        ps->file_line = 1;
        ps->line_offset = 0;
    }
    if (ps->parts.known && !ps->watch)
        return assemble_known(in, ps);
    alignas(64) char linebuffer[LineBufferSize + 8] = {};      // the last 8 stay NUL for skip_blanks
    char text[LineBufferSize];          // an observer sees the line as read
    const bool watched = ps->watch && ps->watch->line;
    look_ahead ahead;
    parsed_line line;
    ps->linebuffer = linebuffer;
    for (;;) {
        if (ps->guess_ahead)
            ahead.step(in, ps->symbols, ps->linecount + 1);
        size_t n;
        if (watched) {
            // A listing reads every line in full: its report holds the text and every operand's.
            if ((n = read_line(in, text)) == 0)
                break;
            ++ps->linecount;
            read_full_line(text, n, linebuffer, &line);
            line_report report = {.text = text, .length = n, .address = ps->location, .out = {}};
            apply_line(ps, line, &report);
        } else {
            if ((n = read_next_line(in, linebuffer, &line)) == 0)
                break;
            ++ps->linecount;
            apply_read_line(ps, in, linebuffer, line);
        }
        const bool line_ends = in->data[in->pos - 1] == '\n';
        if (ps->out_of_memory || ps->internal || (ps->note_noise && ps->noisy))
            break;
        count_read(ps, n, line_ends);
        if (line_ends && ps->parts.marks) {
            uint64_t at;
            source_ahead(in, &at);
            leave_checkpoint(ps, at);
        }
    }
    ps->linebuffer = nullptr;       // it was this function's own
    return ps->errorcount;
}
