// The directives ORG, EQU, DC, DS and DB: each says what its line puts into the image.
#include "passes.h"
#include "symbols.h"

namespace {

// ORG, EQU and DS need their value in pass 1 already, so a symbol there must stand above them.
bool undefined_before_use(pass_state* ps, const symbol_ref& symbol)
{
    if (ps->pass != 1 || !symbol.is_symbol || symbol.name.empty() || symbol.defined)
        return false;
    line_error(ps, E_DEFINED_AFTER_USE, symbol.name.data(), 1, REASON_NONE, symbol.name);
    return true;
}

// Zero words up to the new address; before the first byte nothing moves, and what follows is
// placed from address 0.
line_output org(pass_state* ps, int32_t v, bool symbolic, const char* token)
{
    line_output out;
    if (symbolic)
        check_size(ps, v);
    if (v & 3)
        line_error(ps, E_ORIGIN_ALIGNMENT, token, 1);
    else if (v < ps->location)
        line_error(ps, E_ORIGIN_BACKWARDS, token, 1);
    else if (ps->location != 0)
        out.zeros = v - ps->location;
    return out;
}

void equ(pass_state* ps, int32_t v)
{
    if (ps->pass != 1)
        return;
    if (ps->parts.scan) {
        // A part read on its own: the label of the line takes the value where the calling
        // thread enters it; without one, the newest record of the location's value is wanted.
        if (ps->parts.scan->label.data()) {
            ps->parts.scan->equ = true;
            ps->parts.scan->equ_value = v;
        } else {
            ps->parts.scan->sequential = true;
        }
        return;
    }
    const symrec* changed = setsym(ps->symbols, ps->location, v);
    if (!changed && out_of_memory(ps->symbols))
        ps->out_of_memory = true;
    else if (!changed)
        line_error(ps, E_EQU_WITHOUT_LABEL);
    else if (ps->note_noise && ps->label_line != ps->linecount)
        ps->noisy = true;       // the listing warns of a name that EQU gives a new value
    else if (ps->watch && ps->watch->equ)
        ps->watch->equ(ps->watch->context, ps, changed, ps->location);
}

line_output ds(pass_state* ps, int32_t count, bool symbolic)
{
    line_output out;
    out.zeros = count > 0 ? int64_t{4} * count : 0;
    if (symbolic)
        check_size(ps, out.zeros);
    return out;
}

// The string's bytes, then 1 to 4 NULs up to the next word.
line_output db(const char* string, int32_t length)
{
    line_output out;
    out.bytes = string;
    out.nbytes = length;
    out.zeros = 4 * (length / 4) + 4 - length;
    return out;
}

}  // namespace

line_output directive(pass_state* ps, const instruction* instr, const operands* line)
{
    const int32_t v = line->value[0];
    const bool symbolic = line->symbol.is_symbol;
    switch (instr->Pseudo) {
    case ORG:
        if (!undefined_before_use(ps, line->symbol))
            return org(ps, v, symbolic, line->text[0]);
        return {};
    case EQU:
        if (!undefined_before_use(ps, line->symbol))
            equ(ps, v);
        return {};
    case DS:
        if (!undefined_before_use(ps, line->symbol))
            return ds(ps, v, symbolic);
        return {};
    case DC: {
        line_output out;
        out.words[0] = static_cast<VelmInst_t>(v);
        out.nwords = 1;
        return out;
    }
    case DB:
        return db(line->string, line->stringlen);
    default:
        ps->internal = true;
        return {};
    }
}
