// The directives ORG, EQU, DC, DS and DB.
#include "velm-ass.h"

namespace {

// ORG, EQU and DS need their value in pass 1 already, so a symbol there must stand above them.
bool undefined_before_use(pass_state* ps, std::string_view symbol)
{
    if (ps->pass != 1 || symbol.empty() || getsym(symbol))
        return false;
    line_error(&ps->errorcount, ps->linecount, "Symbol '%.*s' must be defined before use !\n",
               static_cast<int>(symbol.size()), symbol.data());
    return true;
}

void org(pass_state* ps, int32_t v, bool symbolic)
{
    if (symbolic)
        check_size(ps, v);
    if (v & 3)
        line_error(&ps->errorcount, ps->linecount, "Origin must be aligned !\n");
    else if (v < ps->location)
        line_error(&ps->errorcount, ps->linecount, "Cant go backwards with ORG !\n");
    else if (ps->location != 0) {
        // Before the first byte nothing moves: what follows is placed from address 0.
        if (ps->out)
            put_zeros(ps->out, v - ps->location);
        ps->location = v;
    }
}

void equ(pass_state* ps, int32_t v)
{
    if (ps->pass == 1 && !setsym(ps->location, v))
        line_error(&ps->errorcount, ps->linecount, "EQU must be preceeded by a label !\n");
}

void ds(pass_state* ps, int32_t count, bool symbolic)
{
    int64_t size = count > 0 ? int64_t{4} * count : 0;
    if (symbolic)
        check_size(ps, size);
    if (advance(ps, size) && ps->out)
        put_zeros(ps->out, size);
}

// A string and the 1 to 4 NULs that end it on a word boundary.
int32_t string_size(int32_t length) { return 4 * (length / 4) + 4; }

}  // namespace

// The string's bytes, then 1 to 4 NULs up to the next word; returns the bytes it takes.
int32_t emit_string(const char* sep, int32_t num, int pass, Sink* out)
{
    int32_t advance = string_size(num);
    if (pass == 2) {
        put_bytes(out, sep, static_cast<size_t>(num));
        put_zeros(out, advance - num);
    }
    return advance;
}

void directive(pass_state* ps, const instruction* instr, const int32_t ops[3], std::string_view symbol,
               const char* string, int32_t stringlen)
{
    switch (instr->Pseudo) {
    case ORG:
        if (!undefined_before_use(ps, symbol))
            org(ps, ops[0], symbol.data() != nullptr);
        break;
    case EQU:
        if (!undefined_before_use(ps, symbol))
            equ(ps, ops[0]);
        break;
    case DS:
        if (!undefined_before_use(ps, symbol))
            ds(ps, ops[0], symbol.data() != nullptr);
        break;
    case DC:
        if (advance(ps, 4) && ps->out)
            put_word(ps->out, static_cast<VelmInst_t>(ops[0]));
        break;
    case DB:
        if (advance(ps, string_size(stringlen)))
            emit_string(string, stringlen, ps->pass, ps->out);
        break;
    default:
        internal_error();
    }
}
