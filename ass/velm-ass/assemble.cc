// One pass over the source: read a line, cut it, enter its label, parse its operands and hand
// it to the encoder, the synthetic expander or a directive.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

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

char* extract_label(char* s)
{
    char* colon;
    cut_line(s, &colon);
    return colon;
}

bool advance(pass_state* ps, int64_t size)
{
    if (ps->location + size > std::numeric_limits<int32_t>::max()) {
        line_error(&ps->errorcount, ps->linecount, "Location counter overflow !\n");
        return false;
    }
    ps->location = static_cast<int32_t>(ps->location + size);
    return true;
}

void check_size(pass_state* ps, int64_t size)
{
    // A size past 2^31 - 1 overflows the location counter anyway; it is kept as the largest.
    const int32_t kept = static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX));
    std::vector<int32_t>& sizes = *ps->sizes;
    if (ps->pass == 1) {
        try {
            sizes.push_back(kept);
        } catch (const std::bad_alloc&) {
            fatal("Out of memory\n");
        }
        return;
    }
    if (ps->next_size < sizes.size() && sizes[ps->next_size++] != kept)
        line_error(&ps->errorcount, ps->linecount, "Forward reference changes the size of this line !\n");
}

namespace {

// The lines whose size, place or symbols rest on their operand's value in pass 1 already.
bool sized_by_value(const instruction* instr)
{
    if (instr->Opcode == SYNTH)
        return instr->Pseudo == LI || instr->Pseudo == LA;
    return instr->Opcode == PSEUDO && (instr->Pseudo == ORG || instr->Pseudo == EQU || instr->Pseudo == DS);
}

// Skips blanks and tabs, eight blanks at a time where it can: s must have 8 bytes after it.
char* skip_blanks(char* s)
{
    for (uint64_t w; memcpy(&w, s, 8), w == 0x2020202020202020u;)
        s += 8;
    return skip_white(s);
}

}  // namespace

long assemble(Source* in, pass_state* ps)
{
    char linebuffer[512 + 8] = {};      // the last 8 stay NUL for skip_blanks
    while (read_line(in, linebuffer) != 0) {
        ++ps->linecount;
        char* colon;
        char* s = skip_blanks(linebuffer);
        char* end = cut_line(s, &colon);
        if (s == end)
            continue;
        if (colon) {
            *colon = '\0';
            if (ps->pass == 1)
                putsym(std::string_view(s, static_cast<size_t>(colon - s)), ps->location);
            s = skip_blanks(colon + 1);
            if (s == end)
                continue;
        }

        const char* mnemonic_end;
        const instruction* instr = find_mnemonic(s, &mnemonic_end);
        if (!instr) {
            line_error(&ps->errorcount, ps->linecount, "Unknown assembly instruction!\n");
            continue;
        }
        s += mnemonic_end - s;

        // A rejected operand leaves its slot at 0 and discards the rest of the line.
        int32_t operands[3] = {0, 0, 0};
        const char* string = "";
        int32_t stringlen = 0;
        std::string_view symbol;
        int symbol_slot = 0;
        for (int i = 0; i < 3; ++i) {
            s = skip_blanks(s);
            switch (instr->op[i]) {
            case T_NONE:
                if (*s)
                    line_error(&ps->errorcount, ps->linecount, "unexpected operand!\n");
                break;
            case T_PTR:
                if (*s != '(') {
                    line_error(&ps->errorcount, ps->linecount, "'(' expected !\n");
                    s = end;
                    break;
                }
                ++s;
                [[fallthrough]];
            case T_REG:
                if (char* next = parse_reg(s, &operands[i])) {
                    s = next;
                } else {
                    line_error(&ps->errorcount, ps->linecount, "operand #%d unsuitable !\n", i + 1);
                    s = end;
                }
                break;
            case T_IMM:
                symbol_slot = i;
                if (char* next = parse_num(s, &operands[i], ps->pass, &symbol)) {
                    s = next;
                } else {
                    line_error(&ps->errorcount, ps->linecount, "operand #%d unsuitable!\n", i + 1);
                    s = end;
                }
                break;
            case T_STR:
                if (char* decoded = parse_string(s, &stringlen))
                    string = decoded;
                else
                    line_error(&ps->errorcount, ps->linecount, "Bad string !\n");
                s = end;
                break;
            default:
                fatal("Line %ld: internal error!\n", ps->linecount);
            }
        }

        // Where pass 1 uses the value of a symbol, it is the value the symbol has so far, or 0.
        if (ps->pass == 1 && symbol.data() && sized_by_value(instr))
            if (const symrec* sym = getsym(symbol))
                operands[symbol_slot] = sym->value;

        switch (instr->Opcode) {
        case PSEUDO:
            directive(ps, instr, operands, symbol, string, stringlen);
            break;
        case SYNTH: {
            VelmInst_t uCode[10];
            int count = synth_opcodes(instr, operands, ps->location, uCode);
            if ((instr->Pseudo == LI || instr->Pseudo == LA) && symbol.data())
                check_size(ps, 4 * count);
            if (advance(ps, 4 * count) && ps->out)
                for (int i = 0; i < count; ++i)
                    put_word(ps->out, uCode[i]);
            break;
        }
        default: {
            VelmInst_t word = make_opcode(instr, operands, ps->location);
            if (advance(ps, 4) && ps->out)
                put_bytes(ps->out, &word, 4);
            break;
        }
        }
    }
    return ps->errorcount;
}

int assemble_program(Source* in, Sink* out, const char* outfile, int32_t* image_end)
{
    std::vector<int32_t> sizes;
    init_table();
    pass_state first = {.pass = 1, .out = nullptr, .sizes = &sizes};
    long errors = assemble(in, &first);
    if (image_end)
        *image_end = first.location;
    if (errors != 0) {
        say("Error during assmbly\n");
        return 1;
    }
    rewind_source(in);
    pass_state second = {.pass = 2, .out = out, .sizes = &sizes};
    int status = 0;
    errors = assemble(in, &second);
    if (image_end)
        *image_end = second.location;
    if (errors != 0) {
        say("Assembly error in Pass #2\n");
        status = 1;
    }
    if (!flush_sink(out)) {
        say("Cannot write file '%s'\n", outfile);
        status = 1;
    }
    return status;
}
