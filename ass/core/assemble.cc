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

// ---- Operands. Each reader takes one operand into slot i and returns where the next one
// starts; after a rejected operand it returns `end`, so the rest of the line is discarded.

char* no_operand(pass_state* ps, char* s)
{
    if (*s)
        line_error(ps, E_UNEXPECTED_OPERAND, s, 0, *s == '\r' ? REASON_CARRIAGE_RETURN : REASON_NONE);
    return s;
}

char* register_operand(pass_state* ps, char* s, char* end, int i, operands* line)
{
    line->text[i] = s;
    if (char* next = parse_reg(s, &line->value[i], ps->reads ? &ps->reads[i].end : nullptr))
        return next;
    line_error(ps, E_BAD_REGISTER, s, i + 1, *s ? REASON_NONE : REASON_MISSING);
    return end;
}

char* base_operand(pass_state* ps, char* s, char* end, int i, operands* line)
{
    if (*s != '(') {
        line_error(ps, E_PAREN_EXPECTED, s, i + 1, *s ? REASON_NONE : REASON_MISSING);
        return end;
    }
    return register_operand(ps, s + 1, end, i, line);
}

// Pass 1 looks a symbol up only where the row needs its value there (LI, LA, ORG, EQU, DS), or
// where an observer (a listing) hears of the line's operands: for every other row the pass-1
// value is never used. Pass 2 needs every symbol.
char* immediate_operand(pass_state* ps, const instruction* instr, char* s, char* end, int i, operands* line)
{
    line->text[i] = s;
    if (ps->parts.scan) {
        // A part read on its own has no symbols yet: a line that needs one's value in pass 1
        // waits for them. A number is read for pass 2, which then takes the line's words as they are.
        char* next = parse_num(s, &line->value[i], {}, &line->symbol);
        if (!line->symbol.is_symbol || !instr->Pass1Value)
            return next;
        if (instr->Opcode == SYNTH) {
            ps->parts.scan->sized = instr;
            ps->parts.scan->sized_by = line->symbol.name;
            return next;
        }
        ps->parts.scan->sequential = true;
        return end;
    }
    if (ps->pass == 1 && !instr->Pass1Value && !ps->watch)
        return skip_token(s);       // its value is never used in pass 1
    const symbol_lookup lookup = {.table = ps->pass == 2 || instr->Pass1Value ? ps->symbols : nullptr,
                                  .required = ps->pass == 2};
    char* next = parse_num(s, &line->value[i], lookup, &line->symbol, ps->reads ? &ps->reads[i] : nullptr);
    if (lookup.table && out_of_memory(lookup.table)) {
        ps->out_of_memory = true;
        return end;
    }
    if (next)
        return next;
    line_error(ps, E_UNKNOWN_SYMBOL, s, i + 1, !*s ? REASON_MISSING : *s == '(' ? REASON_OFFSET_MISSING : REASON_NONE);
    return end;
}

char* string_operand(pass_state* ps, char* s, char* end, int i, operands* line)
{
    line->text[i] = s;
    message_reason why = REASON_NONE;
    if (char* decoded = parse_string(s, &line->stringlen, &why, ps->reads ? &ps->reads[i].end : nullptr))
        line->string = decoded;
    else
        line_error(ps, E_BAD_STRING, s, i + 1,
                   why != REASON_NO_QUOTE && (ps->cut == ';' || ps->cut == '#') ? REASON_CUT_BY_COMMENT : why);
    return end;
}

// Returns what follows the last operand.
char* parse_operands(pass_state* ps, const instruction* instr, char* s, char* end, operands* line)
{
    for (int i = 0; i < 3; ++i) {
        s = skip_blanks(s);
        switch (instr->op[i]) {
        case T_NONE: s = no_operand(ps, s); break;
        case T_REG:  s = register_operand(ps, s, end, i, line); break;
        case T_PTR:  s = base_operand(ps, s, end, i, line); break;
        case T_IMM:  s = immediate_operand(ps, instr, s, end, i, line); break;
        case T_STR:  s = string_operand(ps, s, end, i, line); break;
        default:     ps->internal = true; return end;
        }
    }
    return s;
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

// One line: cut it and enter its label, find its mnemonic, parse its operands, let a back end
// say what it puts into the image, and emit that. With a report, the observer is told what came
// of the line.
void assemble_line(pass_state* ps, char* linebuffer, line_report* report)
{
    if (ps->note_noise)
        ps->noisy = true;
    char* colon;
    char* s = skip_blanks(linebuffer);
    char* end = cut_line(s, &colon, &ps->cut);
    if (colon) {
        *colon = '\0';
        if (ps->parts.scan) {
            ps->parts.scan->label = std::string_view(s, static_cast<size_t>(colon - s));
        } else if (ps->pass == 1) {
            const std::string_view name(s, static_cast<size_t>(colon - s));
            if (!putsym(ps->symbols, name, ps->location)) {
                ps->out_of_memory = true;
                return;
            }
            if (ps->watch && ps->watch->label)
                ps->watch->label(ps->watch->context, ps, name);
        }
        s = skip_blanks(colon + 1);
    }
    const instruction* instr = nullptr;
    const char* mnemonic_end = nullptr;
    if (s != end && !(instr = parse_instruction(s, &mnemonic_end)))
    {
        std::string_view subject;
        const message_reason why = unknown_instruction_reason(s, &subject);
        line_error(ps, E_UNKNOWN_INSTRUCTION, s, 0, why, subject);
    }
    if (!instr) {
        if (ps->parts.scan)
            ps->parts.scan->known = NOTHING;
        if (report)
            ps->watch->line(ps->watch->context, ps, *report);
        return;
    }
    // ORG reads the location counter in pass 1 (EQU of a number on a labelled line does not: directives.cc).
    if (ps->parts.scan && instr->Opcode == PSEUDO && instr->Pseudo == ORG) {
        ps->parts.scan->sequential = true;
        return;
    }
    operands line;
    char* rest = parse_operands(ps, instr, s + (mnemonic_end - s), end, &line);
    if (ps->out_of_memory || ps->internal || (ps->parts.scan && ps->parts.scan->sequential))
        return;
    put_statement(ps, instr, line, rest, report);
}

// A plain line, as assemble_line would read the same text, in pass 1 over a part or in pass 2;
// false, with nothing done, when it must be read that way after all: pass 2 does not know its
// symbol (which has a message of its own).
bool assemble_plain(pass_state* ps, plain_line& line)
{
    const instruction* instr = line.instr;
    if (instr && line.symbol_slot >= 0) {
        if (ps->parts.scan) {
            if (instr->Pass1Value) {        // LI or LA: a plain line has no ORG, EQU or DS
                ps->parts.scan->sized = instr;
                ps->parts.scan->sized_by = line.ops.symbol.name;
            }
        } else {
            const symrec* sym = getsym(ps->symbols, line.ops.symbol.name);
            if (!sym || out_of_memory(ps->symbols))
                return false;
            line.ops.symbol.defined = true;
            line.ops.value[line.symbol_slot] = sym->value;
        }
    }
    if (ps->parts.scan && line.label.data())
        ps->parts.scan->label = line.label;
    if (!instr) {
        if (ps->parts.scan)
            ps->parts.scan->known = NOTHING;
        return true;
    }
    put_statement(ps, instr, line.ops, nullptr, nullptr);
    return true;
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

namespace {

// The rows whose size rests on a symbol's value in pass 1 (LI, LA): a register, then the
// immediate that the symbol gives, which is what sized_line builds their operands as.
constexpr bool sized_rows_take_the_symbol_second()
{
    for (const instruction& row : TheInstructionSet)
        if (row.Opcode == SYNTH && row.Pass1Value && (row.op[0] != T_REG || row.op[1] != T_IMM || row.op[2] != T_NONE))
            return false;
    return true;
}
static_assert(sized_rows_take_the_symbol_second());

}  // namespace

void sized_line(pass_state* ps, const scan_event& e, std::string_view symbol)
{
    ++ps->linecount;
    const symrec* sym = getsym(ps->symbols, symbol);
    if (out_of_memory(ps->symbols)) {
        ps->out_of_memory = true;
        return;
    }
    const int32_t ops[3] = {0, sym ? sym->value : 0, 0};
    line_output out;
    out.nwords = synth_opcodes(e.row, ops, ps->location, nullptr);
    check_size(ps, 4 * out.nwords);
    emit(ps, out);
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
size_t take_symbolic_line(Source* in, pass_state* ps, names_ahead* soon)
{
    const known_lines& k = *ps->parts.known;
    if (ps->parts.symbolic_at >= k.symbolic.count)
        return 0;
    soon->step(ps->symbols, ps->parts.symbolic_at, k.symbolic.count, [&k](size_t j) {
        return std::string_view(k.names.items + k.symbolic.items[j].name_at, k.symbolic.items[j].name_length);
    });
    const symbolic_line& l = k.symbolic.items[ps->parts.symbolic_at++];
    const std::string_view name(k.names.items + l.name_at, l.name_length);
    const symrec* sym = getsym(ps->symbols, name);
    if (!sym || out_of_memory(ps->symbols) || line_ahead(in).size() < l.length)
        return 0;
    take_bytes(in, l.length);
    operands line;
    for (int i = 0; i < 3; ++i)
        line.value[i] = i == l.slot ? sym->value : l.registers >> 5 * i & 31;
    line.symbol = {.is_symbol = true, .defined = true, .name = name};
    put_statement(ps, &TheInstructionSet[l.row], line, nullptr, nullptr);
    return l.length;
}

// Pass 2 over a part whose lines pass 1 knew: those are passed over, not copied, and their
// words taken as they are; only the others are read again, plain ones where they stand.
long assemble_known(Source* in, pass_state* ps)
{
    alignas(64) char linebuffer[LineBufferSize + 8] = {};      // the last 8 stay NUL for skip_blanks
    ps->linebuffer = linebuffer;
    const known_lines& k = *ps->parts.known;
    plain_line plain;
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
        } else if (kind != SYMBOLIC || (n = take_symbolic_line(in, ps, &soon)) == 0) {
            // Read again, where it stands when it is plain.
            const std::string_view ahead = line_ahead(in);
            if (read_plain_line(ahead.data(), ahead.size(), &plain) && assemble_plain(ps, plain)) {
                n = plain.length;
                take_bytes(in, n);
            } else if ((n = read_line(in, linebuffer)) != 0) {
                assemble_line(ps, linebuffer, nullptr);
            }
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
    char text[LineBufferSize];          // an observer sees the line as read, before it is cut up
    const bool watched = ps->watch && ps->watch->line;
    look_ahead ahead;
    ps->linebuffer = linebuffer;
    for (;;) {
        if (ps->guess_ahead)
            ahead.step(in, ps->symbols, ps->linecount + 1);
        const size_t n = read_line(in, linebuffer);
        if (n == 0)
            break;
        ++ps->linecount;
        const bool line_ends = linebuffer[n - 1] == '\n';
        if (watched) {
            memcpy(text, linebuffer, n + 1);
            token_read reads[3];
            ps->reads = reads;
            line_report report = {.text = text, .length = n, .address = ps->location, .reads = reads, .out = {}};
            assemble_line(ps, linebuffer, &report);
            ps->reads = nullptr;
        } else {
            assemble_line(ps, linebuffer, nullptr);
        }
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
