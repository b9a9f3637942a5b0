// One pass over the source, a line at a time: cut the line and enter its label, find its
// mnemonic, parse its operands, let the encoder, the synthetic expander or a directive say what
// the line puts into the image, and emit that.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>

#include "velm-ass.h"

// The comment is cut and the label's colon found. Only the first colon counts, and only when no
// white space stands before it.
char* cut_line(char* s, char** colon)
{
    char* end = s + strcspn(s, ";#\n:");
    *colon = nullptr;
    if (*end == ':') {
        size_t before = static_cast<size_t>(end - s);
        if (!memchr(s, ' ', before) && !memchr(s, '\t', before))
            *colon = end;
        end += strcspn(end, ";#\n");
    }
    *end = '\0';
    return end;
}

void check_size(pass_state* ps, int64_t size)
{
    // A size past 2^31 - 1 overflows the location counter anyway; it is kept as the largest.
    const int32_t kept = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
    growing<int32_t>& sizes = *ps->sizes;
    if (ps->pass == 1) {
        sizes.append(&kept, 1);
        return;
    }
    if (ps->next_size < sizes.count && sizes.items[ps->next_size++] != kept)
        line_error(ps, "Forward reference changes the size of this line !\n");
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
        line_error(ps, "unexpected operand!\n");
    return s;
}

char* register_operand(pass_state* ps, char* s, char* end, int i, operands* line)
{
    line->text[i] = s;
    if (char* next = parse_reg(s, &line->value[i]))
        return next;
    line_error(ps, "operand #%d unsuitable !\n", i + 1);
    return end;
}

char* base_operand(pass_state* ps, char* s, char* end, int i, operands* line)
{
    if (*s != '(') {
        line_error(ps, "'(' expected !\n");
        return end;
    }
    return register_operand(ps, s + 1, end, i, line);
}

char* immediate_operand(pass_state* ps, const instruction* instr, char* s, char* end, int i, operands* line)
{
    line->symbol_slot = i;
    line->text[i] = s;
    if (char* next = parse_num(s, &line->value[i], ps->pass, &line->symbol, instr->Pass1Value))
        return next;
    line_error(ps, "operand #%d unsuitable!\n", i + 1);
    return end;
}

char* string_operand(pass_state* ps, char* s, char* end, int i, operands* line)
{
    line->text[i] = s;
    if (char* decoded = parse_string(s, &line->stringlen))
        line->string = decoded;
    else
        line_error(ps, "Bad string !\n");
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
        default:     fatal("Line %ld: internal error!\n", ps->linecount);
        }
    }
    return s;
}

// ---- The back ends, and the one place where a line's bytes reach the image.

// One word; pass 1 only counts it, since its value is never used there.
line_output machine_instruction(const pass_state* ps, const instruction* instr, const operands* line)
{
    line_output out;
    if (ps->out)
        out.words[0] = make_opcode(instr, line->value, ps->location);
    out.nwords = 1;
    return out;
}

// One or two words; pass 1 only counts them.
line_output synthetic_instruction(pass_state* ps, const instruction* instr, const operands* line)
{
    line_output out;
    out.nwords = synth_opcodes(instr, line->value, ps->location, ps->out ? out.words : nullptr);
    if (instr->Pass1Value && line->symbol.is_symbol)
        check_size(ps, 4 * out.nwords);
    return out;
}

// Moves the location counter past what the line puts into the image, and in pass 2 writes it;
// a line that would move it past 2^31 - 1 is reported and changes nothing.
// Returns false when nothing was emitted.
inline bool emit(pass_state* ps, const line_output& out)
{
    const int64_t size = int64_t{4} * out.nwords + out.nbytes + out.zeros;
    if (ps->location + size > std::numeric_limits<int32_t>::max()) {
        line_error(ps, "Location counter overflow !\n");
        return false;
    }
    ps->location = static_cast<int32_t>(ps->location + size);
    if (!ps->out)
        return true;
    for (int i = 0; i < out.nwords; ++i)
        put_word(ps->out, out.words[i]);
    if (out.nbytes > 0)
        put_bytes(ps->out, out.bytes, static_cast<size_t>(out.nbytes));
    if (out.zeros > 0)
        put_zeros(ps->out, out.zeros);
    return true;
}

// One line: cut it and enter its label, find its mnemonic, parse its operands, let a back end
// say what it puts into the image, and emit that. With a report, the watch is told what came of
// a statement, and true returned.
bool assemble_line(pass_state* ps, char* linebuffer, line_report* report)
{
    char* colon;
    char* s = skip_blanks(linebuffer);
    char* end = cut_line(s, &colon);
    if (s == end)
        return false;
    if (colon) {
        *colon = '\0';
        if (ps->pass == 1) {
            const std::string_view name(s, static_cast<size_t>(colon - s));
            putsym(name, ps->location);
            if (ps->watch && ps->watch->label)
                ps->watch->label(ps->watch->context, ps, name);
        }
        s = skip_blanks(colon + 1);
        if (s == end)
            return false;
    }

    const char* mnemonic_end;
    const instruction* instr = parse_instruction(s, &mnemonic_end);
    if (!instr) {
        line_error(ps, "Unknown assembly instruction!\n");
        return false;
    }
    operands line;
    char* rest = parse_operands(ps, instr, s + (mnemonic_end - s), end, &line);

    line_output out;
    switch (instr->Opcode) {
    case PSEUDO: out = directive(ps, instr, &line); break;
    case SYNTH:  out = synthetic_instruction(ps, instr, &line); break;
    default:     out = machine_instruction(ps, instr, &line); break;
    }
    const bool emitted = emit(ps, out);
    if (!report)
        return false;
    report->instr = instr;
    report->ops = &line;
    report->rest = rest;
    if (emitted)
        report->out = out;
    ps->watch->line(ps->watch->context, ps, *report);
    return true;
}

// ---- Looking ahead. With more symbols than the caches hold, every look-up of a name waits
// for memory twice: for the name's slot, then for its record. So a pass guesses the symbol of
// the lines ahead (the last word before any comment) and asks for the slot Far lines early and
// for the record Near lines early, so that both are at hand when the line comes. A wrong guess
// costs the guess and nothing else.
//
// Looking ahead pays when the lines name symbols that stand far apart in memory; when the
// symbols they name are in the caches already, it only costs its guesses. So, once the symbols
// outgrow the caches, the pass times turns of Trial lines with it and without it, and keeps the
// faster way for the next Run lines.
struct look_ahead {
    static constexpr long Far = 32, Near = 8;
    static constexpr long Trial = 1 << 14, Run = 1 << 19;
    uint64_t    next = 0;           // where the first line not yet guessed starts in the source
    long        line = 0;           // its number
    uint32_t    hashes[Far] = {};   // of the guesses, by line number

    bool on = false;
    int  turn = 2;                  // 0: trying with, 1: trying without, 2: keeping the faster
    long turn_ends = 0;             // at this line
    std::chrono::steady_clock::time_point turn_began = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration   with = {};

    // Line n is about to be read.
    void step(const Source* in, long n)
    {
        if (n >= turn_ends) {
            const auto now = std::chrono::steady_clock::now();
            const auto took = now - turn_began;
            turn_began = now;
            if (!symbols_beyond_caches()) {
                on = false;
                turn = 2;
                turn_ends = n + Trial;
                return;
            }
            turn = (turn + 1) % 3;
            if (turn == 1)
                with = took;
            on = turn == 0 || (turn == 2 && took >= with);
            turn_ends = n + (turn == 2 ? Run : Trial);
        }
        if (!on)
            return;
        if (next < in->offset + in->pos || line < n) {
            next = in->offset + in->pos;
            line = n;
        }
        for (; line < n + Far && next < in->offset + in->end; ++line) {
            const char* start = in->data + (next - in->offset);
            const auto* nl = static_cast<const char*>(memchr(start, '\n', in->offset + in->end - next));
            if (!nl)
                break;
            const std::string_view word = guess(start, nl);
            hashes[line % Far] = word.empty() ? 0 : prefetch_name(word);
            next += static_cast<uint64_t>(nl - start) + 1;
        }
        if (line > n + Near && hashes[(n + Near) % Far])
            prefetch_record(hashes[(n + Near) % Far]);
    }

    // The last word before any comment of the line [start, end), when it may be a symbol.
    static std::string_view guess(const char* start, const char* end)
    {
        for (const char* c = start; c < end; ++c) {
            if (*c == ';' || *c == '#') {
                end = c;
                break;
            }
        }
        while (end > start && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
            --end;
        const char* word = end;
        while (word > start && word[-1] != ' ' && word[-1] != '\t' && word[-1] != ',')
            --word;
        if (const void* paren = memchr(word, '(', static_cast<size_t>(end - word)))
            end = static_cast<const char*>(paren);
        // Registers, numbers and labels are no symbols to look up.
        if (word == end || *word == '$' || *word == '-' || *word == '\'' || (*word >= '0' && *word <= '9') ||
            end[-1] == ':')
            return {};
        return {word, static_cast<size_t>(end - word)};
    }
};

}  // namespace

long assemble(Source* in, pass_state* ps)
{
    alignas(64) char linebuffer[LineBufferSize + 8] = {};      // the last 8 stay NUL for skip_blanks
    look_ahead ahead;
    if (!ps->watch || !ps->watch->line) {
        for (;;) {
            ahead.step(in, ps->linecount + 1);
            if (read_line(in, linebuffer) == 0)
                break;
            ++ps->linecount;
            assemble_line(ps, linebuffer, nullptr);
        }
        return ps->errorcount;
    }
    // A listing needs the line as it was read, before the parsers cut it up.
    char text[LineBufferSize];
    for (;;) {
        ahead.step(in, ps->linecount + 1);
        const size_t n = read_line(in, linebuffer);
        if (n == 0)
            break;
        ++ps->linecount;
        memcpy(text, linebuffer, n + 1);
        line_report report = {.text = text, .length = n, .address = ps->location, .out = {}};
        if (!assemble_line(ps, linebuffer, &report))
            ps->watch->line(ps->watch->context, ps, report);       // a line without a statement
    }
    return ps->errorcount;
}

int assemble_program(Source* in, Sink* out, const char* outfile, int32_t* image_end, const pass_watch* watch)
{
    growing<int32_t> sizes;
    init_table();
    pass_state first = {.pass = 1, .out = nullptr, .sizes = &sizes, .watch = watch};
    long errors = assemble(in, &first);
    if (image_end)
        *image_end = first.location;
    if (errors != 0) {
        say("Error during assmbly\n");
        return 1;
    }
    rewind_source(in);
    pass_state second = {.pass = 2, .out = out, .sizes = &sizes, .watch = watch};
    int status = 0;
    errors = assemble(in, &second);
    if (image_end)
        *image_end = second.location;
    if (errors != 0) {
        say("Assembly error in Pass #2\n");
        status = 1;
    }
    if (source_changed(in)) {
        say("File '%s' changed during assembly\n", in->path);
        status = 1;
    }
    if (!flush_sink(out)) {
        say("Cannot write file '%s'\n", outfile);
        status = 1;
    }
    return status;
}
