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
    if (ps->scan) {
        if (!ps->scan->sized)
            ps->scan->sequential = true;    // the size rests on a symbol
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
    if (ps->scan) {
        // A part read on its own has no symbols yet: a line that needs one's value in pass 1
        // waits for them. A number is read for pass 2, which then takes the line's words as they are.
        char* next = parse_num(s, &line->value[i], {}, &line->symbol);
        if (!line->symbol.is_symbol || !instr->Pass1Value)
            return next;
        if (instr->Opcode == SYNTH) {
            ps->scan->sized = instr;
            ps->scan->sized_by = line->symbol.name;
            return next;
        }
        ps->scan->sequential = true;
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
    if (char* decoded = parse_string(s, &line->stringlen, &why))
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
    if (ps->scan && emitted)
        ps->scan->known = known_words(instr, line, ps->scan->words);
    if (!report)
        return;
    report->instr = instr;
    report->ops = &line;
    report->rest = rest;
    if (emitted)
        report->out = out;
    ps->watch->line(ps->watch->context, ps, *report);
}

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
        if (ps->scan) {
            ps->scan->label = std::string_view(s, static_cast<size_t>(colon - s));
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
        line_error(ps, E_UNKNOWN_INSTRUCTION, s);
    if (!instr) {
        if (ps->scan)
            ps->scan->known = NOTHING;
        if (report)
            ps->watch->line(ps->watch->context, ps, *report);
        return;
    }
    // ORG and EQU read the location counter in pass 1.
    if (ps->scan && instr->Opcode == PSEUDO && (instr->Pseudo == ORG || instr->Pseudo == EQU)) {
        ps->scan->sequential = true;
        return;
    }
    operands line;
    char* rest = parse_operands(ps, instr, s + (mnemonic_end - s), end, &line);
    if (ps->out_of_memory || ps->internal || (ps->scan && ps->scan->sequential))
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
        if (ps->scan) {
            if (instr->Pass1Value) {        // LI or LA: a plain line has no ORG, EQU or DS
                ps->scan->sized = instr;
                ps->scan->sized_by = line.ops.symbol.name;
            }
        } else {
            const symrec* sym = getsym(ps->symbols, line.ops.symbol.name);
            if (!sym || out_of_memory(ps->symbols))
                return false;
            line.ops.symbol.defined = true;
            line.ops.value[line.symbol_slot] = sym->value;
        }
    }
    if (ps->scan && line.label.data())
        ps->scan->label = line.label;
    if (!instr) {
        if (ps->scan)
            ps->scan->known = NOTHING;
        return true;
    }
    put_statement(ps, instr, line.ops, nullptr, nullptr);
    return true;
}

// Takes what pass 1 knew of the next line: READ_AGAIN, or what it puts into the image, with its
// words at hand. A line past what pass 1 read, in a file that changed, is read again.
known_kind next_known_kind(pass_state* ps)
{
    const known_lines& k = *ps->known;
    if (ps->known_at >= k.kinds.count)
        return READ_AGAIN;
    const auto kind = static_cast<known_kind>(k.kinds.items[ps->known_at++]);
    const size_t nwords = kind == ONE_WORD ? 1 : kind == TWO_WORDS ? 2 : 0;
    return k.words.count - ps->word_at >= nwords ? kind : READ_AGAIN;
}

// A line that pass 1 knew, emitted as it found it.
void known_line(pass_state* ps, known_kind kind)
{
    if (kind == NOTHING)
        return;
    line_output out;
    out.nwords = kind == TWO_WORDS ? 2 : 1;
    for (int i = 0; i < out.nwords; ++i)
        out.words[i] = ps->known->words.items[ps->word_at + static_cast<size_t>(i)];
    ps->word_at += static_cast<size_t>(out.nwords);
    emit(ps, out);
}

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
    if (!ps->marks || ps->linecount < ps->next_mark)
        return;
    const checkpoint c = {next_line, ps->linecount, ps->file_line, ps->location, ps->sizes->count};
    if (!ps->marks->append(&c, 1))
        ps->marks = nullptr;        // pass 2 then runs on one thread
    ps->next_mark = ps->linecount + ps->mark_every;
}

namespace {

// A run of lines that pass 1 knew, passed over as a whole; false, with nothing done, when its
// lines are to be taken one by one: they would move the location counter past 2^31 - 1 (which
// has a message for the line that does).
bool known_run_taken(Source* in, pass_state* ps, const known_run& run)
{
    const known_lines& k = *ps->known;
    if (k.words.count - ps->word_at < run.words || int64_t{ps->location} + int64_t{4} * run.words > INT32_MAX)
        return false;
    if (skip_bytes(in, run.bytes) < run.bytes) {
        // The file is shorter than pass 1 read it: its hash tells so, and the pass ends here.
        ps->known_at = k.kinds.count;
        return true;
    }
    for (size_t i = 0; i < run.words; ++i)
        put_word(ps->out, k.words.items[ps->word_at + i]);
    ps->word_at += run.words;
    ps->known_at += run.lines;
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
    const known_lines& k = *ps->known;
    if (ps->symbolic_at >= k.symbolic.count)
        return 0;
    soon->step(ps->symbols, ps->symbolic_at, k.symbolic.count, [&k](size_t j) {
        return std::string_view(k.names.items + k.symbolic.items[j].name_at, k.symbolic.items[j].name_length);
    });
    const symbolic_line& l = k.symbolic.items[ps->symbolic_at++];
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
    const known_lines& k = *ps->known;
    plain_line plain;
    names_ahead soon(ps->symbols);
    for (;;) {
        if (ps->run_at < k.runs.count && k.runs.items[ps->run_at].first == ps->known_at &&
            known_run_taken(in, ps, k.runs.items[ps->run_at++]))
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
        if (ps->out_of_memory || ps->internal)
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
    if (ps->known && !ps->watch)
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
        if (ps->out_of_memory || ps->internal)
            break;
        count_read(ps, n, line_ends);
        if (line_ends && ps->marks) {
            uint64_t at;
            source_ahead(in, &at);
            leave_checkpoint(ps, at);
        }
    }
    ps->linebuffer = nullptr;       // it was this function's own
    return ps->errorcount;
}

namespace {

// The events of a part: a run of lines ends where a line that waits comes, and after some
// run_lines lines; its labels are kept beside it.
struct scan_events {
    growing<scan_event>* list;
    growing<scan_label>* labels;
    growing<char>*       texts;
    known_lines*         known;
    scan_event run = {.kind = scan_event::RUN, .begin = 0, .end = 0};
    int32_t    run_from = 0;        // the part's location counter where the run began
    size_t     waiting = 0;         // the bytes of the lines that wait
    bool       failed = false;

    void add(const scan_event& e)
    {
        if (!list->append(&e, 1))
            failed = true;
    }
    void end_run(uint64_t at, int32_t location)
    {
        if (run.lines > 0) {
            run.end = at;
            run.bytes = location - run_from;
            add(run);
        }
        run = {.kind = scan_event::RUN, .begin = at, .end = at, .first_label = labels->count};
        run_from = location;
    }
    // A label of the run's next line, which stands at location.
    void run_label(std::string_view name, int32_t location)
    {
        const scan_label l = {texts->count, static_cast<uint32_t>(name.size()), location - run_from};
        if (!labels->append(&l, 1) || !texts->append(name.data(), name.size()))
            failed = true;
        ++run.labels;
    }
    // A SYMBOLIC line: false when there is no room for it (it is then read again).
    bool symbolic(const plain_line& line)
    {
        static_assert(std::size(TheInstructionSet) <= UINT8_MAX && LineMax <= UINT16_MAX);
        unsigned registers = 0;
        for (int i = 0; i < 3; ++i) {
            const int32_t v = line.ops.value[i];
            if (i != line.symbol_slot && (v < 0 || v > 31))
                return false;
            registers |= i == line.symbol_slot ? 0 : static_cast<unsigned>(v) << 5 * i;
        }
        const size_t name_at = known->names.count;
        const std::string_view name = line.ops.symbol.name;
        symbolic_line* l = known->symbolic.room_for(1);
        if (!l || name_at > UINT32_MAX - name.size() || !known->names.append(name.data(), name.size()))
            return false;
        *l = {.name_at = static_cast<uint32_t>(name_at), .name_length = static_cast<uint16_t>(name.size()),
              .length = static_cast<uint16_t>(line.length), .row = static_cast<uint8_t>(line.instr - TheInstructionSet),
              .slot = static_cast<uint8_t>(line.symbol_slot), .registers = static_cast<uint16_t>(registers)};
        ++known->symbolic.count;
        return true;
    }
    // A line of n bytes read into the run; the pass stands at location after it, and at `at` in
    // the text.
    void next_line(size_t n, bool line_ends, uint64_t at, int32_t location, long run_lines)
    {
        ++run.lines;
        if (line_ends) {
            ++run.newlines;
            run.tail = 0;
            if (run.lines >= run_lines)
                end_run(at, location);
        } else {
            run.tail += n;
        }
    }
    // The names, and the lines that wait, are kept together, where the calling thread reads
    // them in order.
    void label(std::string_view name)
    {
        add({.kind = scan_event::LABEL, .begin = 0, .end = 0, .kept = texts->count, .length = name.size()});
        if (!texts->append(name.data(), name.size()))
            failed = true;
    }
    void sized(uint64_t at, size_t n, bool line_ends, const scan_state& line)
    {
        add({.kind = scan_event::SIZED, .begin = at, .end = at + n, .kept = texts->count, .length = line.sized_by.size(),
             .row = line.sized, .newlines = line_ends ? 1 : 0, .tail = line_ends ? 0 : n});
        if (!texts->append(line.sized_by.data(), line.sized_by.size()))
            failed = true;
    }
    // What pass 2 may take of the line, of n bytes, as it is.
    void know(known_kind kind, const VelmInst_t line_words[2], size_t n, bool line_ends)
    {
        uint8_t* kinds = known->kinds.room_for(1);
        VelmInst_t* words = known->words.room_for(2);
        if (!kinds || !words) {
            failed = true;
            return;
        }
        *kinds = kind;
        words[0] = line_words[0];
        words[1] = line_words[1];
        const uint32_t nwords = kind == ONE_WORD ? 1 : kind == TWO_WORDS ? 2 : 0;
        known->words.count += nwords;
        const size_t at = known->kinds.count++;
        if (kind == READ_AGAIN || kind == SYMBOLIC || !line_ends)
            return;
        known_run* last = known->runs.count > 0 ? &known->runs.items[known->runs.count - 1] : nullptr;
        if (last && last->first + size_t{last->lines} == at && last->lines < (1u << 30) && last->bytes < (1u << 30)) {
            ++last->lines;
            last->words += nwords;
            last->bytes += static_cast<uint32_t>(n);
        } else if (at <= UINT32_MAX) {
            const known_run started = {.first = static_cast<uint32_t>(at), .lines = 1, .words = nwords,
                                       .bytes = static_cast<uint32_t>(n)};
            if (!known->runs.append(&started, 1))
                failed = true;
        }
    }
    // A line that waits for the calling thread; one that follows another is joined to it.
    void wait(uint64_t at, const char* line, size_t n)
    {
        waiting += n;
        scan_event* last = list->count > 0 ? &list->items[list->count - 1] : nullptr;
        if (last && last->kind == scan_event::LINE && last->end == at)
            last->end = at + n;
        else
            add({.kind = scan_event::LINE, .begin = at, .end = at + n, .kept = texts->count});
        if (!texts->append(line, n))
            failed = true;
    }
};

}  // namespace

bool scan_part(const text_ranges& text, uint64_t begin, uint64_t end, long run_lines, scanned_part* part, Source* source)
{
    alignas(64) char linebuffer[LineBufferSize + 8] = {};      // the last 8 stay NUL for skip_blanks
    if (!open_range(source, text, begin, end))
        return false;
    Source& in = *source;
    scan_state scan;
    // The part's own pass: it knows no symbol, and counts from location 0.
    const auto own_pass = [&] {
        pass_state own = {.pass = 1, .out = nullptr, .symbols = nullptr, .report = nullptr, .sizes = nullptr};
        own.scan = &scan;
        own.linebuffer = linebuffer;
        own.note_noise = part->note_noise;
        return own;
    };
    pass_state ps = own_pass();
    scan_events e = {.list = &part->events, .labels = &part->labels, .texts = &part->texts, .known = part->known};
    e.run.begin = e.run.end = begin;
    uint64_t at = begin;
    bool line_ends = true;
    plain_line plain;
    for (;;) {
        const std::string_view ahead = line_ahead(&in);
        const bool is_plain = read_plain_line(ahead.data(), ahead.size(), &plain);
        if (is_plain && ps.location <= INT32_MAX - 8) {
            // Most lines: nothing but a label, or a statement whose size rests on the line alone,
            // taken here at once. (plain.instr is null only on a line that is NOTHING, so it is
            // read below only where kind is READ_AGAIN.)
            VelmInst_t words[2] = {0, 0};
            known_kind kind = plain.instr ? known_words(plain.instr, plain.ops, words) : NOTHING;
            if (kind == READ_AGAIN && is_machine_row(*plain.instr) && plain.symbol_slot >= 0 && e.symbolic(plain))
                kind = SYMBOLIC;
            if (kind != READ_AGAIN || is_machine_row(*plain.instr)) {
                // A SYMBOLIC line's values are known in pass 2, which looks at them there.
                if (part->note_noise && plain.instr && kind != SYMBOLIC &&
                    !values_read_back(plain.instr, plain.ops.value, 0))
                    part->noisy = true;
                const size_t n = plain.length;
                take_bytes(&in, n);
                if (plain.label.data())
                    e.run_label(plain.label, ps.location);
                e.know(kind, words, n, true);
                ps.location += kind == NOTHING ? 0 : kind == TWO_WORDS ? 8 : 4;
                at += n;
                e.next_line(n, true, at, ps.location, run_lines);
                continue;
            }
        }
        const int32_t before = ps.location;
        scan = {};
        ps.errorcount = 0;
        size_t n;
        if (is_plain) {
            n = plain.length;
            take_bytes(&in, n);
            line_ends = true;
            assemble_plain(&ps, plain);
        } else {
            n = read_line(&in, linebuffer);
            if (n == 0)
                break;
            line_ends = linebuffer[n - 1] == '\n';              // before the line is cut up
            assemble_line(&ps, linebuffer, nullptr);
        }
        const char* read = in.data + in.pos - n;               // the line as read, for a line that waits
        const bool waits = scan.sequential || ps.errorcount || ps.internal || ps.out_of_memory;
        if (waits)
            scan.known = READ_AGAIN;
        else if (is_plain && scan.known == READ_AGAIN && plain.symbol_slot >= 0 && e.symbolic(plain))
            scan.known = SYMBOLIC;      // LI, LA or DC of a symbol
        e.know(scan.known, scan.words, n, line_ends);
        if (waits) {
            // The line's own state is of no use: the calling thread reads it again, and the
            // part goes on from location 0.
            e.end_run(at, before);
            e.wait(at, read, n);
            // Mostly lines that wait: the calling thread reads the part whole. Told once half of
            // what was read waits (past its first 4 KB), or a quarter of the part.
            const uint64_t read_so_far = at + n - begin;
            if ((read_so_far >= 4096 && e.waiting > read_so_far / 2) || e.waiting > (end - begin) / 4 + LineBufferSize)
                return false;
            part->noisy |= ps.noisy;
            ps = own_pass();
            at += n;
            e.end_run(at, 0);
            continue;
        }
        if (scan.label.data() && scan.sized) {
            e.end_run(at, before);
            e.label(scan.label);
        } else if (scan.label.data()) {
            e.run_label(scan.label, before);
        }
        if (scan.sized) {
            e.end_run(at, before);
            e.sized(at, n, line_ends, scan);
            ps.location = 0;
            at += n;
            e.end_run(at, 0);
            continue;
        }
        at += n;
        e.next_line(n, line_ends, at, ps.location, run_lines);
    }
    e.end_run(at, ps.location);
    part->noisy |= ps.noisy;
    part->hash = hash_value(in.seen);
    // A file that changed under the reads: the part ends elsewhere than where it began to.
    return !e.failed && !in.read_failed && at == end && (line_ends || end == text.size);
}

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
            first.marks = &starts;
            first.mark_every = first.next_mark = options.part_lines;
        }
        r.errors = assemble(in, &first);
    }
    r.image_end = first.location;
    if (stopped(in, first, &r)) {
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
    r.noisy = first.noisy || (options.note_noise && !names_are_unique(table));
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
    } else if (first.marks && starts.count >= 4 && read_whole(in, &text) && !in->read_failed && !source_changed(in) &&
               ranges_of(in, &ranges)) {
        // What pass 1 read line by line, now whole in memory.
        r.errors = assemble_in_parts(in, ranges, starts.items, starts.count, ranges.size, nullptr, nullptr, &second,
                                     options.helpers, threads_for(ranges.size), first.location, &changed);
    } else {
        r.errors = assemble(in, &second);
    }
    r.image_end = second.location;
    r.noisy = r.noisy || second.noisy;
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
