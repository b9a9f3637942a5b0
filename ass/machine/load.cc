// The one file of velm-run that drives the assembler's passes: their messages, the lines and the
// labels come in through the reporter and the observer and go back as data.
#include "load.h"

#include "assembler.h"

namespace {

struct collector {
    assembled_source* out;
    size_t            max_image;
};

void on_line(void* context, const pass_state* ps, const line_report& r)
{
    auto* c = static_cast<collector*>(context);
    const int words = r.out.nwords + (r.out.nbytes + 3) / 4;
    if (ps->pass != 2 || words == 0 || r.address < 0)
        return;
    const size_t first = static_cast<size_t>(r.address) / 4, last = first + static_cast<size_t>(words);
    if (last > c->max_image / 4 + 1)
        return;                         // past the largest image: the run is refused anyway
    std::vector<long>& lines = c->out->line_of_word;
    if (lines.size() < last)
        lines.resize(last, 0);
    for (size_t w = first; w < last; ++w)
        lines[w] = ps->linecount;
    if (r.instr && r.instr->Opcode == PSEUDO && (r.instr->Pseudo == DB || r.instr->Pseudo == DC)) {
        std::vector<bool>& data = c->out->data_word;
        if (data.size() < last)
            data.resize(last, false);
        for (size_t w = first; w < last; ++w)
            data[w] = true;
    }
}

void on_label(void* context, const pass_state* ps, std::string_view name)
{
    static_cast<collector*>(context)->out->labels.push_back({std::string(name), ps->location, false});
}

void on_message(void* context, const message& m)
{
    static_cast<collector*>(context)->out->errors.push_back({m.line, message_words(m)});
}

}  // namespace

assembled_source assemble_source(std::string_view text, size_t max_image)
{
    assembled_source result;
    collector c = {.out = &result, .max_image = max_image};
    symbol_table* symbols = make_symbol_table();
    if (!symbols) {
        result.errors.push_back({0, "out of memory"});
        return result;
    }
    Sink image;
    image.memory_limit = max_image;
    const observer watch = {.context = &c, .line = on_line, .label = on_label, .equ = nullptr};
    Source in;
    memory_source(&in, text);
    const assembly_result r = assemble_program(&in, &image, {.context = &c, .report = on_message}, &watch, symbols);
    for (source_label& l : result.labels)
        if (const symrec* sym = getsym(symbols, l.name)) {
            l.constant = sym->value != l.value;
            l.value = sym->value;
        }
    free_symbol_table(symbols);

    if (r.out_of_memory || image.out_of_memory)
        result.errors.push_back({0, "out of memory"});
    if (r.internal_error)
        result.errors.push_back({0, "internal error"});
    result.too_large = image.written > max_image;
    result.ok = r.status == 0 && !result.too_large && !image.out_of_memory;
    if (result.ok) {
        result.image.assign(image.kept());
        result.line_of_word.resize((result.image.size() + 3) / 4, 0);
        result.data_word.resize(result.line_of_word.size(), false);
    }
    return result;
}
