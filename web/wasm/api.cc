// The workbench's one door into the assembler: plain C functions that the page calls through
// WebAssembly. Every use of the assembler's core, the lister and the disassembler stands in this
// file, so the page never depends on their internals.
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
//   velm_disassembly()       the image's disassembly, with address comments
//   velm_tables()            JSON: the mnemonics, registers and word fields, for highlighting
//                            and for naming the fields of a word
//   velm_alloc(n), velm_free(p)         memory for the page to pass a source in
//
// velm_assemble's JSON:
//   {"status": 0|1,            the exit status velm-ass gives the source
//    "pass": 1|2,              the pass whose addresses the lines show (1 when pass 1 failed)
//    "size": N, "kept": N,     the image's size, and how many of its bytes the page holds
//    "messages": [{"line": L, "column": C, "end": E, "severity": "error"|"warning",
//                  "text": "..."}, ...]}
//                              line 0: about the whole run; column and end (byte offsets from
//                              1, end past the token) only where the message names a place
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "dis.h"
#include "listing.h"
#include "velm-ass.h"

namespace {

// ---- JSON

void json_string(std::string* out, std::string_view s)
{
    out->push_back('"');
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out->append(esc);
        } else {
            out->push_back(static_cast<char>(c));
        }
    }
    out->push_back('"');
}

void json_number(std::string* out, long long v)
{
    char digits[24];
    char* p = digits + sizeof digits;
    unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        *--p = '-';
    out->append(p, static_cast<size_t>(digits + sizeof digits - p));
}

// ---- Finding the place a message names, in the line as read

struct span {
    size_t column = 0, end = 0;     // from 1; 0: unknown
};

bool is_name_char(char c) { return is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '$'; }

// Where the statement's mnemonic starts: after white space and a label that ends in a colon
// before any blank.
size_t mnemonic_at(std::string_view line)
{
    size_t i = 0;
    while (i < line.size() && is_white(line[i]))
        ++i;
    const size_t start = i;
    size_t stop = start;
    while (stop < line.size() && line[stop] != ';' && line[stop] != '#' && line[stop] != '\n' && line[stop] != ':')
        ++stop;
    if (stop < line.size() && line[stop] == ':' && line.substr(start, stop - start).find_first_of(" \t") == std::string_view::npos) {
        i = stop + 1;
        while (i < line.size() && is_white(line[i]))
            ++i;
    }
    return i;
}

size_t token_end(std::string_view line, size_t at)
{
    while (at < line.size() && !is_white(line[at]) && line[at] != ',' && line[at] != ';' && line[at] != '#' &&
           line[at] != '\n' && line[at] != '\r')
        ++at;
    return at;
}

// The n-th operand (from 1): the operands follow the mnemonic, parted by commas outside quotes.
span operand_span(std::string_view line, int n)
{
    size_t i = token_end(line, mnemonic_at(line));
    for (int k = 1; i < line.size(); ++k) {
        while (i < line.size() && is_white(line[i]))
            ++i;
        if (i >= line.size() || line[i] == ';' || line[i] == '#' || line[i] == '\n')
            return {};
        const size_t start = i;
        bool quoted = false;
        while (i < line.size() && line[i] != '\n' && (quoted || (line[i] != ',' && line[i] != ';' && line[i] != '#'))) {
            if (line[i] == '"')
                quoted = !quoted;
            ++i;
        }
        size_t stop = i;
        while (stop > start && is_white(line[stop - 1]))
            --stop;
        if (k == n)
            return {start + 1, stop + 1};
        if (i >= line.size() || line[i] != ',')
            return {};
        ++i;
    }
    return {};
}

// A name that the message quotes, where it first stands as a whole token after the mnemonic.
span name_span(std::string_view line, std::string_view name)
{
    if (name.empty())
        return {};
    for (size_t at = line.find(name, mnemonic_at(line)); at != std::string_view::npos; at = line.find(name, at + 1)) {
        const bool starts = at == 0 || !is_name_char(line[at - 1]);
        const bool ends = at + name.size() >= line.size() || !is_name_char(line[at + name.size()]);
        if (starts && ends)
            return {at + 1, at + name.size() + 1};
    }
    return {};
}

std::string_view quoted(std::string_view text)
{
    const size_t open = text.find('\'');
    const size_t close = open == std::string_view::npos ? open : text.find('\'', open + 1);
    return close == std::string_view::npos ? std::string_view{} : text.substr(open + 1, close - open - 1);
}

span place_of(std::string_view line, std::string_view text)
{
    if (text.starts_with("Unknown symbol:") || text.starts_with("Symbol '"))
        return name_span(line, quoted(text));
    if (text.starts_with("Unknown assembly instruction")) {
        const size_t at = mnemonic_at(line);
        const size_t stop = token_end(line, at);
        return stop > at ? span{at + 1, stop + 1} : span{};
    }
    if (text.starts_with("operand #"))
        return operand_span(line, text[9] - '0');
    return {};
}

// ---- One assembly, watched line by line

struct message {
    long        line;
    span        place;
    bool        warning;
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
    std::vector<message>  messages;
    std::vector<long>     editor_line_of;   // the editor's line of each line the passes count
    std::string           said;             // what the assembler printed besides its line messages
    std::vector<std::string> pending;       // the messages of the line being read
    long                  editor_line = 1;
    size_t                piece_at = 0;     // where the line read stands in the editor's line
    int                   pass = 0;
};

int row_of(const instruction* instr) { return static_cast<int>(instr - TheInstructionSet); }

void on_error(void* context, const pass_state*, const char* text)
{
    auto* r = static_cast<run*>(context);
    std::string m = r->said + text;
    r->said.clear();
    while (!m.empty() && (m.back() == '\n' || m.back() == ' '))
        m.pop_back();
    r->pending.push_back(std::move(m));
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
        r->editor_line = 1;
        r->piece_at = 0;
    }
    const std::string_view text(report.text, report.length);
    for (std::string& m : r->pending) {
        span place = place_of(text, m);
        if (place.column) {
            place.column += r->piece_at;
            place.end += r->piece_at;
        }
        r->messages.push_back({r->editor_line, place, false, std::move(m)});
    }
    r->pending.clear();
    r->editor_line_of.push_back(r->editor_line);
    if (r->lines.size() < static_cast<size_t>(r->editor_line))
        r->lines.push_back({.address = report.address, .first = static_cast<int32_t>(r->words.size())});
    line_row& row = r->lines.back();
    const size_t words_before = r->words.size();

    const line_output& o = report.out;
    if (o.nwords == 0 && o.nbytes == 0 && o.zeros > 8) {
        // The largest gap the location counter allows is below 2^29 words.
        row.gap = static_cast<int32_t>(std::min<int64_t>(int64_t{row.gap} + o.zeros / 4, INT32_MAX));
    } else if (ps->pass == 2) {
        const instruction* instr = report.instr;
        const expansion* e = instr && instr->Opcode == SYNTH ? choose_expansion(instr, report.ops->value) : nullptr;
        for (int i = 0; i < o.nwords; ++i) {
            r->words.push_back(o.words[i]);
            r->rows.push_back(e ? e->steps[i].row : instr && is_machine_row(*instr) ? row_of(instr) : -1);
        }
        // A string's bytes as words, its last one padded with the zeros that follow it.
        const auto* bytes = reinterpret_cast<const unsigned char*>(o.bytes);
        const int64_t total = o.nbytes + (o.nbytes > 0 ? o.zeros : 0);
        for (int64_t w = 0; w + 4 <= total; w += 4) {
            uint32_t word = 0;
            for (int64_t b = w; b < w + 4; ++b)
                word = word << 8 | (b < o.nbytes ? bytes[b] : 0u);
            r->words.push_back(word);
            r->rows.push_back(-1);
        }
        if (o.nbytes == 0)
            for (int64_t z = 0; z + 4 <= o.zeros; z += 4) {
                r->words.push_back(0);
                r->rows.push_back(-1);
            }
    }
    row.count += static_cast<int32_t>(r->words.size() - words_before);
    if (report.length > 0 && report.text[report.length - 1] == '\n') {
        ++r->editor_line;
        r->piece_at = 0;
    } else {
        r->piece_at += report.length;
    }
}

// ---- What the last call made

constexpr size_t KeptImage = size_t{64} << 20;  // a larger image is counted, not kept

std::string last_json, last_source, last_listing, last_disassembly, last_tables;
std::string last_image;
uint64_t last_image_size = 0;
bool listed = false;                // last_listing is the listing of last_source
run last_run;

// The lister's warnings, as it prints them: "NAME:LINE: warning: TEXT".
void take_warnings(const std::string& printed, const run& r, std::vector<message>* out)
{
    for (size_t at = 0; at < printed.size();) {
        size_t stop = printed.find('\n', at);
        if (stop == std::string::npos)
            stop = printed.size();
        const std::string_view line(printed.data() + at, stop - at);
        at = stop + 1;
        constexpr std::string_view prefix = "prog.s:";
        const size_t severity = line.find(": warning: ");
        if (!line.starts_with(prefix) || severity == std::string_view::npos)
            continue;
        const long core_line = atol(std::string(line.substr(prefix.size(), severity - prefix.size())).c_str());
        const long editor_line = core_line >= 1 && static_cast<size_t>(core_line) <= r.editor_line_of.size()
                                     ? r.editor_line_of[static_cast<size_t>(core_line - 1)]
                                     : core_line;
        out->push_back({editor_line, {}, true, std::string(line.substr(severity + 11))});
    }
}

// The lister's run over src: its warnings as it prints them, and its listing into text (when
// given).
std::string list_source(std::string_view src, std::string* text)
{
    reset_table();
    char* printed = nullptr;
    size_t printed_size = 0;
    FILE* diagnostics = open_memstream(&printed, &printed_size);
    listing l;
    Sink listed_text, discard;
    std::string dropped;
    listed_text.memory = text ? text : &dropped;
    listed_text.memory_limit = text ? SIZE_MAX : 0;
    discard.memory = &dropped;
    discard.memory_limit = 0;           // the image is the assembler's run's
    l.source_name = "prog.s";
    l.text = &listed_text;
    l.diagnostics = diagnostics;
    l.options.symbols = text != nullptr;
    {
        Source in;
        memory_source(&in, src);
        list_program(&l, &in, &discard, "image");
    }
    flush_sink(&listed_text);
    reset_table();
    std::string warnings;
    if (diagnostics) {
        fclose(diagnostics);
        warnings.assign(printed ? printed : "", printed_size);
    }
    free(printed);
    return warnings;
}

void assemble_source(std::string_view src)
{
    run r;
    pass_watch watch = {.context = &r, .line = on_line, .error = on_error};
    Sink said, image;
    said.memory = &r.said;
    last_image.clear();
    image.memory = &last_image;
    image.memory_limit = KeptImage;

    Sink* saved = messages;
    messages = &said;
    reset_table();
    int status;
    {
        Source in;
        memory_source(&in, src);
        status = assemble_program(&in, &image, "image", nullptr, &watch);
    }
    last_image_size = image.written;
    for (std::string& m : r.pending)
        r.messages.push_back({r.editor_line, {}, false, std::move(m)});
    // What is left is the summary lines, which the status says.
    for (size_t at = 0; at < r.said.size();) {
        size_t stop = r.said.find('\n', at);
        if (stop == std::string::npos)
            stop = r.said.size();
        const std::string_view text(r.said.data() + at, stop - at);
        if (!text.empty() && text != "Error during assmbly" && text != "Assembly error in Pass #2")
            r.messages.push_back({0, {}, false, std::string(text)});
        at = stop + 1;
    }

    reset_table();
    messages = saved;
    // The lister's own run, for its warnings; the listing itself is made when it is asked for.
    take_warnings(list_source(src, nullptr), r, &r.messages);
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
        const message& m = r.messages[i];
        if (i)
            j += ',';
        j += "{\"line\":";
        json_number(&j, m.line);
        if (m.place.column) {
            j += ",\"column\":";
            json_number(&j, static_cast<long long>(m.place.column));
            j += ",\"end\":";
            json_number(&j, static_cast<long long>(m.place.end));
        }
        j += m.warning ? ",\"severity\":\"warning\",\"text\":" : ",\"severity\":\"error\",\"text\":";
        json_string(&j, m.text);
        j += '}';
    }
    j += "]}";
    last_source.assign(src);
    listed = false;
    last_run = std::move(r);
}

const char* const FieldNames[NUM_FIELDS] = {"opcode", "rs", "rt", "rd", "shamt", "funct", "imm", "target", "code"};

const char* kind_of_row(const instruction& row)
{
    return row.Opcode == PSEUDO ? "directive" : row.Opcode == SYNTH ? "synthetic" : "machine";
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
        j += kind_of_row(row);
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
                const field_source from = row.Form.from[k];
                const operand_role role =
                    from >= FROM_OP1 ? row.Form.role[from - FROM_OP1] : R_NONE;
                const char* reads = role == R_BRANCH ? "b" : role == R_JUMP ? "j" : role == R_SIGNED ? "s" : "u";
                j += "[\"";
                j += FieldNames[k];
                j += "\",";
                json_number(&j, FieldPlaces[k].shift);
                j += ',';
                json_number(&j, FieldPlaces[k].bits);
                j += ",\"";
                j += reads;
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
