// The one file of velm-run that drives the assembler's passes: what they say is taken in through
// the pass watch and the message sink and handed back as data.
#include "load.h"

#include "velm-ass.h"

namespace {

struct collector {
    assembled_source* out;
    std::string       said;             // what the passes print besides line messages
    size_t            max_image;
};

void on_line(void* context, const pass_state* ps, const line_report& r)
{
    auto* c = static_cast<collector*>(context);
    // Bytes round up to whole words: 5 bytes count as 2.
    const int words = r.out.nwords + (r.out.nbytes + 3) / 4;
    if (ps->pass != 2 || words == 0 || r.address < 0)
        return;
    const size_t first = static_cast<size_t>(r.address) / 4, last = first + static_cast<size_t>(words);
    // Bounds the growth of the table, whatever address a line reports; a max_image of 4096 allows
    // 1025 entries.
    if (last > c->max_image / 4 + 1)
        return;                         // past the largest image: the run is refused anyway
    std::vector<long>& lines = c->out->line_of_word;
    // Words skipped between lines get 0, which stands for no line.
    if (lines.size() < last)
        lines.resize(last, 0);
    for (size_t w = first; w < last; ++w)
        lines[w] = ps->linecount;
}

void on_label(void* context, const pass_state*, std::string_view name)
{
    static_cast<collector*>(context)->out->labels.push_back({std::string(name), 0});
}

// A line's message without its "Line N: ", after what was said just before it (the
// "Unknown symbol" that starts an operand message).
void on_error(void* context, const pass_state* ps, const char* text)
{
    auto* c = static_cast<collector*>(context);
    std::string message = c->said + text;
    c->said.clear();
    while (!message.empty() && (message.back() == '\n' || message.back() == ' '))
        message.pop_back();
    c->out->errors.push_back({ps->linecount, message});
}

}  // namespace

assembled_source assemble_source(std::string_view text, size_t max_image)
{
    assembled_source result;
    collector c = {.out = &result, .said = {}, .max_image = max_image};
    Sink said, image;
    said.memory = &c.said;
    image.memory = &result.image;
    image.memory_limit = max_image;
    const pass_watch watch = {.context = &c, .line = on_line, .label = on_label, .equ = nullptr, .error = on_error};

    Sink* saved = messages;
    messages = &said;
    reset_table();
    Source in;
    memory_source(&in, text);
    int32_t end = 0;
    const int status = assemble_program(&in, &image, "image", &end, &watch);
    messages = saved;

    for (source_label& l : result.labels)
        if (const symrec* sym = getsym(l.name))
            l.value = sym->value;
    reset_table();
    // The summary lines repeat what the status says; anything else is an error of no line.
    for (size_t at = 0; at < c.said.size();) {
        size_t stop = c.said.find('\n', at);
        if (stop == std::string::npos)
            stop = c.said.size();
        const std::string line = c.said.substr(at, stop - at);
        if (!line.empty() && line != "Error during assmbly" && line != "Assembly error in Pass #2")
            result.errors.push_back({0, line});
        at = stop + 1;
    }
    result.too_large = image.written > max_image;
    result.ok = status == 0 && !result.too_large;
    if (result.ok)
        result.line_of_word.resize((result.image.size() + 3) / 4, 0);
    return result;
}
