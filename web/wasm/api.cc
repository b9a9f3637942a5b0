// The workbench's one door into the assembler: plain C functions that the page calls through
// WebAssembly. Every use of the assembler's core, the lister and the disassembler stands in this
// file, so the page never depends on their internals. The simulator's door is simulator.cc.
//
//   velm_assemble(src, n)    assembles the source; returns a JSON text (below), kept until the
//                            next call. The lines, the image, the listing and the disassembly of
//                            that run stay at hand for the calls after it.
//   velm_lines(), velm_line_count()     four int32 for each line of the source as an editor
//                            counts them: its address, its first word in velm_words(), how many
//                            words it has, and a gap of zero words too large to list word by word
//   velm_words(), velm_rows(), velm_word_count()   the lines' words (uint32; a string's bytes as
//                            words, its last one padded), and for each word of an instruction its
//                            row in the tables (int32; -1: data)
//   velm_image(), velm_image_size()     the image's bytes
//   velm_listing()           the listing, as velm-list writes it
//   velm_disassembly()       the image's disassembly, with address comments, its targets named
//                            by the source's labels where one (defined once, not by EQU) stands there
//   velm_tables()            JSON: the mnemonics, registers and word fields, for highlighting
//                            and for naming the fields of a word
//   velm_alloc(n), velm_free(p)         memory for the page to pass a source in
//
// velm_assemble's JSON:
//   {"status": 0|1,            the exit status velm-ass gives the source
//    "pass": 1|2,              the pass whose addresses the lines show (1 when pass 1 failed)
//    "size": N, "kept": N,     the image's size, and how many of its bytes the page holds
//    "messages": [{"line": L, "column": C, "end": E, "severity": "error"|"warning"|"note",
//                  "text": "..."}, ...]}
//                              velm-list's diagnostics of both passes, in its words (a warning
//                              ends in its " [-WKIND]"), each followed by its notes (a label's
//                              first definition...), then the run's own failures; line 0: about
//                              the whole run; column and end (byte offsets from 1, end past the
//                              token) only where the message names a place
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "assembler.h"
#include "codec.h"
#include "dis.h"
#include "json.h"
#include "line-words.h"
#include "listing.h"
#include "registers.h"

namespace {

// ---- One assembly, watched line by line

// A message as the page shows it: its line as an editor counts it, its token's bytes (column
// from 1, 0: no place), its severity and its text as velm-list writes it after "error: ".
struct page_message {
    long        line;
    size_t      column = 0, end = 0;
    const char* severity = "error";
    std::string text;
};

// A line of the source: its address, where its words start, how many, and a gap in words.
struct line_row {
    int32_t address = 0, first = 0, count = 0, gap = 0;
};

struct run {
    std::vector<line_row> lines;
    std::vector<uint32_t> words;
    std::vector<int32_t>  rows;
    std::vector<page_message> messages;
    std::vector<long>     editor_line_of;   // the editor's line of each line the passes count
    int                   pass = 0;
    // The labels of pass 1 and where they stand; those that EQU gives another value are constants.
    struct label {
        std::string name;
        int32_t     value;
        bool        constant = false;
    };
    std::vector<label>    labels;
};

void on_label(void* context, const pass_state* ps, std::string_view name)
{
    static_cast<run*>(context)->labels.push_back({std::string(name), ps->location});
}

void on_equ(void* context, const pass_state*, const symrec* changed, int32_t)
{
    auto& labels = static_cast<run*>(context)->labels;
    for (auto l = labels.rbegin(); l != labels.rend(); ++l)
        if (l->name == changed->name()) {
            l->constant = true;
            break;
        }
}

void on_line(void* context, const pass_state* ps, const line_report& report)
{
    auto* r = static_cast<run*>(context);
    if (ps->pass != r->pass) {
        r->pass = ps->pass;
        r->lines.clear();
        r->words.clear();
        r->rows.clear();
        r->editor_line_of.clear();
    }
    r->editor_line_of.push_back(ps->file_line);
    if (r->lines.size() < static_cast<size_t>(ps->file_line))
        r->lines.push_back({.address = report.address, .first = static_cast<int32_t>(r->words.size())});
    line_row& row = r->lines.back();
    const size_t words_before = r->words.size();

    const line_output& o = report.out;
    if (o.nwords == 0 && o.nbytes == 0 && o.zeros > 8) {
        // The largest gap the location counter allows is below 2^29 words.
        row.gap = static_cast<int32_t>(std::min<int64_t>(int64_t{row.gap} + o.zeros / 4, INT32_MAX));
    } else if (ps->pass == 2) {
        for_each_line_word(report, [r](uint32_t word, int row) {
            r->words.push_back(word);
            r->rows.push_back(row);
        });
    }
    row.count += static_cast<int32_t>(r->words.size() - words_before);
}

// ---- What the last call made

constexpr size_t KeptImage = size_t{64} << 20;  // a larger image is counted, not kept

std::string last_json, last_source, last_listing, last_disassembly, last_tables;
std::string last_image;
uint64_t last_image_size = 0;
bool listed = false;                // last_listing is the listing of last_source
run last_run;

// The lister's run over src for its listing, made when the page asks for it.
void list_source(std::string_view src, std::string* text)
{
    listing l;
    Sink listed_text, discard;
    discard.memory_limit = 0;           // the image is the assembly's, made on every change
    l.source_name = "prog.s";
    l.text = &listed_text;
    l.diagnostics_fd = -1;
    Source in;
    memory_source(&in, src);
    int status = 0;
    list_program(&l, &in, &discard, &status);
    flush_sink(&listed_text);
    text->assign(listed_text.kept());
}

// A place of velm-list's, as the page marks it: no column where it names no place.
page_message message_at(const source_place& at, const char* severity, std::string text)
{
    page_message m = {.line = at.file_line, .severity = severity, .text = std::move(text)};
    if (at.file_line > 0 && at.column >= 0) {
        m.column = static_cast<size_t>(at.column) + 1;
        m.end = m.column + static_cast<size_t>(std::max(at.width, 0));
    }
    return m;
}

// The lister's diagnostics of both passes, in its own words, each followed by its notes.
void add_diagnostics(const listing& l, std::vector<page_message>* messages)
{
    for (const diagnostic& d : l.diagnostics) {
        std::string text = d.text;
        if (d.warning)
            text += std::string(" [-W") + (d.error ? "error=" : "") + WarningNames[d.kind].name + "]";
        messages->push_back(message_at(d.at, d.error ? "error" : "warning", std::move(text)));
        for (const diagnostic_note& n : d.notes)
            messages->push_back(message_at(n.at, "note", n.text));
    }
}

// One run of the lister gives the image, the lines' words (through the observer) and the
// lister's diagnostics, of both passes.
void assemble_source(std::string_view src)
{
    run r;
    const observer watch = {.context = &r, .line = on_line, .label = on_label, .equ = on_equ};
    listing l;
    l.source_name = "prog.s";
    l.options.symbols = false;
    l.diagnostics_fd = -1;              // read from l.diagnostics below
    l.also_watch = &watch;
    Sink image;                         // the listing is made when it is asked for: l.text stays null
    image.memory_limit = KeptImage;
    assembly_result result;
    {
        Source in;
        memory_source(&in, src);
        int listed_status = 0;
        result = list_program(&l, &in, &image, &listed_status);
    }
    flush_sink(&image);
    last_image.assign(image.kept());
    last_image_size = image.written;
    // The summary's lines of the run's own failures; that a pass failed, the status says already.
    add_diagnostics(l, &r.messages);
    Sink said;
    assembly_result failures = result;
    failures.failed_pass = 0;
    put_summary(&said, failures, "source", "image");
    const std::string_view summary = said.kept();
    for (size_t at = 0; at < summary.size();) {
        size_t stop = summary.find('\n', at);
        if (stop == std::string_view::npos)
            stop = summary.size();
        if (stop > at)
            r.messages.push_back({.line = 0, .text = std::string(summary.substr(at, stop - at))});
        at = stop + 1;
    }
    const int status = result.status;

    last_disassembly.clear();

    std::string& j = last_json;
    j.clear();
    j += "{\"status\":";
    json_number(&j, status);
    j += ",\"pass\":";
    json_number(&j, r.pass ? r.pass : 1);
    j += ",\"size\":";
    json_number(&j, static_cast<long long>(last_image_size));
    j += ",\"kept\":";
    json_number(&j, static_cast<long long>(last_image.size()));
    j += ",\"messages\":[";
    for (size_t i = 0; i < r.messages.size(); ++i) {
        const page_message& m = r.messages[i];
        if (i)
            j += ',';
        j += "{\"line\":";
        json_number(&j, m.line);
        if (m.column) {
            j += ",\"column\":";
            json_number(&j, static_cast<long long>(m.column));
            j += ",\"end\":";
            json_number(&j, static_cast<long long>(m.end));
        }
        j += ",\"severity\":\"";
        j += m.severity;
        j += "\",\"text\":";
        json_string(&j, m.text);
        j += '}';
    }
    j += "]}";
    last_source.assign(src);
    listed = false;
    last_run = std::move(r);
}

void make_tables()
{
    std::string& j = last_tables;
    j = "{\"rows\":[";
    for (size_t r = 0; r < std::size(TheInstructionSet); ++r) {
        const instruction& row = TheInstructionSet[r];
        if (r)
            j += ',';
        j += "{\"name\":";
        json_string(&j, row.Name);
        j += ",\"kind\":\"";
        j += row_kind_name(row);
        j += '"';
        if (has_form(row)) {
            j += ",\"form\":";
            json_string(&j, row.Form.Name);
            j += ",\"fields\":[";
            bool first = true;
            for (int k = 0; k < NUM_FIELDS; ++k) {
                if (row.Form.from[k] == NOT_IN_FORM)
                    continue;
                if (!first)
                    j += ',';
                first = false;
                // Name, lowest bit, width, and how the field reads: "s" signed, "b" a branch
                // distance, "j" a jump target, "u" unsigned.
                j += "[\"";
                j += FieldPlaces[k].Name;
                j += "\",";
                json_number(&j, FieldPlaces[k].shift);
                j += ',';
                json_number(&j, FieldPlaces[k].bits);
                j += ",\"";
                j += static_cast<char>(reading_of(row, k));
                j += "\"]";
            }
            j += ']';
        }
        j += '}';
    }
    j += "],\"registers\":[";
    for (size_t i = 0; i < std::size(RegisterNames); ++i) {
        if (i)
            j += ',';
        j += "[";
        json_string(&j, RegisterNames[i].Name);
        j += ',';
        json_number(&j, RegisterNames[i].num);
        j += ']';
    }
    j += "]}";
}

}  // namespace

extern "C" {

void* velm_alloc(size_t n) { return malloc(n ? n : 1); }
void  velm_free(void* p) { free(p); }

const char* velm_assemble(const char* src, size_t n)
{
    try {
        assemble_source({src, n});
    } catch (const std::bad_alloc&) {
        last_json = "{\"status\":1,\"pass\":1,\"size\":0,\"kept\":0,\"messages\":[{\"line\":0,"
                    "\"severity\":\"error\",\"text\":\"Out of memory\"}]}";
        last_image.clear();
        last_image_size = 0;
        last_run = {};
        last_source.clear();
        listed = false;
    }
    return last_json.c_str();
}

// line_row is four int32 in a row: the page reads them as one array.
static_assert(sizeof(line_row) == 4 * sizeof(int32_t));
const int32_t* velm_lines() { return reinterpret_cast<const int32_t*>(last_run.lines.data()); }
size_t velm_line_count() { return last_run.lines.size(); }
const uint32_t* velm_words() { return last_run.words.data(); }
const int32_t* velm_rows() { return last_run.rows.data(); }
size_t velm_word_count() { return last_run.words.size(); }

const unsigned char* velm_image() { return reinterpret_cast<const unsigned char*>(last_image.data()); }
size_t velm_image_size() { return last_image.size(); }
const char* velm_listing()
{
    if (!listed) {
        last_listing.clear();
        try {
            list_source(last_source, &last_listing);
        } catch (const std::bad_alloc&) {
            last_listing = "Out of memory\n";
        }
        listed = true;
    }
    return last_listing.c_str();
}

const char* velm_disassembly()
{
    if (last_disassembly.empty()) {
        dis_options options;
        options.addresses = true;
        // Targets that a label of the source names take its name: a name defined once, at an
        // address (not by EQU).
        std::vector<const run::label*> by_address;
        std::unordered_map<std::string_view, int> uses;
        for (const run::label& l : last_run.labels)
            ++uses[l.name];
        for (const run::label& l : last_run.labels)
            if (!l.constant && uses[l.name] == 1)
                by_address.push_back(&l);
        std::stable_sort(by_address.begin(), by_address.end(),
                         [](const run::label* a, const run::label* b) { return a->value < b->value; });
        options.names = {.context = &by_address, .name = [](const void* context, uint64_t at) -> std::string_view {
                             const auto& labels = *static_cast<const std::vector<const run::label*>*>(context);
                             const auto l = std::lower_bound(labels.begin(), labels.end(), at,
                                                             [](const run::label* x, uint64_t v) { return static_cast<uint64_t>(static_cast<uint32_t>(x->value)) < v; });
                             return l != labels.end() && static_cast<uint32_t>((*l)->value) == at ? std::string_view((*l)->name)
                                                                                                   : std::string_view();
                         }};
        try {
            last_disassembly = disassemble("image", reinterpret_cast<const unsigned char*>(last_image.data()),
                                           last_image.size(), options);
        } catch (const std::bad_alloc&) {
            last_disassembly = "; Out of memory\n";
        }
    }
    return last_disassembly.c_str();
}

const char* velm_tables()
{
    if (last_tables.empty())
        make_tables();
    return last_tables.c_str();
}

}  // extern "C"
