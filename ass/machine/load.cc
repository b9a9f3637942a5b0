// The one file of velm-run that drives the assembler's passes, through the listing: one run gives
// the image, the lines and the labels (through the observer the listing passes them on to), the
// errors as records, and the diagnostics that velm-run writes when a line has an error.
#include "load.h"

#include "listing.h"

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
        lines[w] = ps->file_line;       // as an editor counts lines, past lines read in pieces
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

assembled_source assemble_source(std::string_view text, size_t max_image, std::string_view name,
                                 const list_options* options)
{
    assembled_source result;
    collector c = {.out = &result, .max_image = max_image};
    const std::string source_name(name);
    listing l;
    l.source_name = source_name.c_str();
    if (options)
        l.options = *options;
    l.options.symbols = false;
    l.options.format = FORMAT_TEXT;
    l.diagnostics_text = &result.diagnostics;
    l.symbols = make_symbol_table();    // kept after the run, for the labels' values
    if (!l.symbols) {
        result.errors.push_back({0, "out of memory"});
        return result;
    }
    const observer watch = {.context = &c, .line = on_line, .label = on_label, .equ = nullptr};
    l.also_watch = &watch;
    l.also_report = {.context = &c, .report = on_message};
    Sink image;                         // no listing: l.text stays null
    image.memory_limit = max_image;
    Source in;
    memory_source(&in, text);
    int status = 0;
    const assembly_result r = list_program(&l, &in, &image, &status);
    if (r.status != 0 || status != 0)
        result.records = diagnostics_json(&l);
    for (source_label& label : result.labels)
        if (const symrec* sym = getsym(l.symbols, label.name)) {
            label.constant = sym->value != label.value;
            label.value = sym->value;
        }
    free_symbol_table(l.symbols);
    l.symbols = nullptr;

    result.warnings = l.warnings;
    if (r.out_of_memory || image.out_of_memory)
        result.errors.push_back({0, "out of memory"});
    if (r.internal_error)
        result.errors.push_back({0, "internal error"});
    result.too_large = image.written > max_image;
    result.ok = r.status == 0 && status == 0 && !result.too_large && !image.out_of_memory;
    if (result.ok) {
        result.image.assign(image.kept());
        result.line_of_word.resize((result.image.size() + 3) / 4, 0);
        result.data_word.resize(result.line_of_word.size(), false);
    }
    return result;
}
