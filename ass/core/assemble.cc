// One pass over the source, a line at a time: cut the line and enter its label, find its
// mnemonic, parse its operands, let the encoder, the synthetic expander or a directive say what
// the line puts into the image, and emit that.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>

#include "assembler.h"
#include "apply.h"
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

}  // namespace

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

void read_full_line(const char* text, size_t n, char* copy, parsed_line* line)
{
    memcpy(copy, text, n);
    copy[n] = '\0';
    line->label = {};
    line->instr = nullptr;
    line->ops = {};
    line->symbol_slot = -1;
    line->unhandled = false;
    for (token_read& r : line->reads)
        r = {};
    line->nfaults = 0;          // the faults past it are never read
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

namespace {

// Each case out of line, so that apply_line is only the choice (scan_part has its own inline).
[[gnu::noinline]] bool apply_in_part(pass_state* ps, parsed_line& line)
{
    return line_effect::apply_line_as<true>(ps, line, nullptr);
}

[[gnu::noinline]] bool apply_in_pass(pass_state* ps, parsed_line& line, line_report* report)
{
    return line_effect::apply_line_as<false>(ps, line, report);
}

}  // namespace

bool apply_line(pass_state* ps, parsed_line& line, line_report* report)
{
    return ps->parts.scan ? apply_in_part(ps, line) : apply_in_pass(ps, line, report);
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
    return k.words.count - ps->parts.word_at >= words_of(kind) ? kind : READ_AGAIN;
}

// A line that pass 1 knew, emitted as it found it.
void known_line(pass_state* ps, known_kind kind)
{
    if (kind == NOTHING)
        return;
    line_output out;
    out.nwords = static_cast<int>(words_of(kind));
    for (int i = 0; i < out.nwords; ++i)
        out.words[i] = ps->parts.known->words.items[ps->parts.word_at + static_cast<size_t>(i)];
    ps->parts.word_at += static_cast<size_t>(out.nwords);
    line_effect::emit(ps, out);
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
    if (!line_effect::apply_line_as<false>(ps, *line, nullptr))     // apply_line, inline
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
    for (;;) {
        // In a part whose lines pass 1 kept no SYMBOLIC notes of, the lines read again.
        if (ps->parts.guesses && k.symbolic.count == 0)
            ps->parts.guesses->step(in, ps->symbols, ps->linecount + 1);
        if (ps->parts.run_at < k.runs.count && k.runs.items[ps->parts.run_at].first == ps->parts.known_at &&
            known_run_taken(in, ps, k.runs.items[ps->parts.run_at++]))
            continue;
        const known_kind kind = next_known_kind(ps);
        const int32_t before = ps->location;
        size_t n = 0;
        ++ps->linecount;
        if (kind == ONE_WORD || kind == TWO_WORDS || kind == NOTHING) {
            if ((n = skip_line(in)) != 0)
                known_line(ps, kind);
        } else if (kind == NOTED_ONE_WORD || kind == NOTED_TWO_WORDS) {
            // Its words as pass 1 made them, and the line noted for a listing.
            if ((n = skip_line(in)) != 0) {
                known_line(ps, kind);
                ps->note = ps->note_noise;
            }
        } else if (kind != SYMBOLIC || (n = take_symbolic_line(in, ps, &soon, &line)) == 0) {
            // Read again, where it stands when it is plain.
            if ((n = read_next_line(in, linebuffer, &line)) != 0)
                apply_read_line(ps, in, linebuffer, line);
        }
        if (n == 0) {
            --ps->linecount;
            break;
        }
        if (ps->note)
            note_line(ps, in->data + in->pos - n, n, before);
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
    unsigned not_plain = 0;     // lines read in full since the last plain one
    ps->linebuffer = linebuffer;
    for (;;) {
        if (ps->guess_ahead)
            ahead.step(in, ps->symbols, ps->linecount + 1);
        size_t n;
        const int32_t before = ps->location;
        if (watched) {
            // A listing reads every line in full: its report holds the text and every operand's.
            if ((n = read_line(in, text)) == 0)
                break;
            ++ps->linecount;
            read_full_line(text, n, linebuffer, &line);
            line_report report = {.text = text, .length = n, .address = ps->location, .out = {}};
            apply_line(ps, line, &report);
        } else {
            // After many lines in a row that are not plain (a source of errors), the plain form
            // is tried on one line in 16 only, until it takes one again.
            if ((n = read_next_line(in, linebuffer, &line, not_plain < 16 || (ps->linecount & 15) == 0)) == 0)
                break;
            not_plain = line.copy ? not_plain + 1 : 0;
            ++ps->linecount;
            apply_read_line(ps, in, linebuffer, line);
        }
        const bool line_ends = in->data[in->pos - 1] == '\n';
        // A read of a line in pieces has a warning of pass 1's that only a watched run gives.
        if (ps->note_noise && n == LineMax && !line_ends)
            ps->noisy = true;
        if (ps->note)
            note_line(ps, in->data + in->pos - n, n, before);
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
