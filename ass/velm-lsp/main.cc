// velm-lsp: a language server for Velm assembly (LSP 3.17, JSON-RPC with Content-Length headers
// on standard input and output). Every document is assembled by the listing's own passes on a
// thread of its own, one assembly in flight at a time; diagnostics, hover, definitions,
// references, renames, symbols, completion, semantic tokens and inlay hints come from that run.
// Nothing is ever written but the protocol's messages on standard output.
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "analysis.h"
#include "codec.h"
#include "options.h"
#include "registers.h"
#include "text.h"
#include "tool.h"

using json = nlohmann::json;

const char* const ToolName = "velm-lsp";

namespace {

enum option_id { STDIO = 1 };

constexpr option Options[] = {
    {.id = STDIO, .name = "--stdio", .help = "talk on standard input and output (the only way; accepted\nfor clients that name it)"},
    HelpOption,
    VersionOption,
};

}  // namespace

void print_usage(FILE* to)
{
    fputs("Usage: velm-lsp [--stdio]\n"
          "A language server for Velm assembly: speaks the Language Server Protocol on standard input\n"
          "and output, for any editor that has a client. Diagnostics are velm-list's.\n"
          "initializationOptions {\"addresses\": true} shows each line's address as an inlay hint.\n"
          "\n",
          to);
    print_options(to, Options, 21);
}

namespace {

// ---- Messages in and out

// The protocol's error codes.
enum rpc_error {
    PARSE_ERROR = -32700,
    INVALID_REQUEST = -32600,
    METHOD_NOT_FOUND = -32601,
    INVALID_PARAMS = -32602,
    SERVER_NOT_INITIALIZED = -32002,
    REQUEST_FAILED = -32803,
};

constexpr size_t HeaderLineMax = 4096;
constexpr size_t BodyMax = size_t{1} << 30;     // a longer message is passed over

struct reader {
    char   buffer[1 << 16];
    size_t pos = 0, end = 0;
    bool   eof = false;
};

// The next byte of standard input; -1 at its end.
int next_byte(reader* r)
{
    if (r->pos == r->end) {
        if (r->eof)
            return -1;
        ssize_t n;
        do
            n = read(0, r->buffer, sizeof r->buffer);
        while (n < 0 && errno == EINTR);
        if (n <= 0) {
            r->eof = true;
            return -1;
        }
        r->pos = 0;
        r->end = static_cast<size_t>(n);
    }
    return static_cast<unsigned char>(r->buffer[r->pos++]);
}

enum read_result { MESSAGE, END, BAD_MESSAGE };

// One message: headers up to an empty line (Content-Length is the one that counts), then the body.
read_result read_message(reader* r, std::string* body)
{
    long long length = -1;
    bool bad = false, any = false;
    std::string header;
    for (;;) {
        header.clear();
        int c;
        while ((c = next_byte(r)) >= 0 && c != '\n')
            if (header.size() < HeaderLineMax)
                header.push_back(static_cast<char>(c));
            else
                bad = true;
        if (c < 0)
            return END;
        if (!header.empty() && header.back() == '\r')
            header.pop_back();
        if (header.empty()) {
            if (any)
                break;
            continue;           // blank lines between messages
        }
        any = true;
        constexpr std::string_view Name = "CONTENT-LENGTH:";
        bool named = header.size() > Name.size();
        for (size_t i = 0; named && i < Name.size(); ++i)
            named = to_upper(header[i]) == Name[i];
        if (named) {
            const char* p = header.c_str() + Name.size();
            while (is_white(*p))
                ++p;
            long long n = 0;
            if (!is_digit(*p))
                bad = true;
            for (; is_digit(*p) && n <= static_cast<long long>(BodyMax); ++p)
                n = n * 10 + (*p - '0');
            while (is_white(*p))
                ++p;
            if (*p)
                bad = true;
            length = n;
        }
    }
    if (length < 0)
        return BAD_MESSAGE;
    body->clear();
    const bool keep = !bad && static_cast<size_t>(length) <= BodyMax;
    if (keep)
        body->reserve(static_cast<size_t>(length));
    for (long long i = 0; i < length; ++i) {
        const int c = next_byte(r);
        if (c < 0)
            return END;
        if (keep)
            body->push_back(static_cast<char>(c));
    }
    return keep ? MESSAGE : BAD_MESSAGE;
}

// Taken before the documents' lock, never after it.
std::mutex output_lock;

std::string framed(const json& message)
{
    const std::string body = message.dump(-1, ' ', false, json::error_handler_t::replace);
    return "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Writes with output_lock held. A client that has gone shows as the end of standard input.
void write_framed(const std::string& bytes) { write_all(1, bytes.data(), bytes.size()); }

void send(const json& message)
{
    const std::string bytes = framed(message);
    const std::lock_guard<std::mutex> held(output_lock);
    write_framed(bytes);
}

void send_error(const json& id, int code, const std::string& text)
{
    send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", text}}}});
}

// ---- Documents, and the thread that assembles them

struct document {
    std::string uri;
    std::string text;
    int64_t     version = 0;
    uint64_t    edits = 0;          // changes made to it
    bool        open = true;
    bool        queued = false;     // waiting for the assembler's thread
    std::shared_ptr<const analysis> done;   // the newest assembly, of the text after done_edits changes
    uint64_t    done_edits = 0;
};

struct server {
    std::mutex              lock;
    std::condition_variable work, finished;
    std::deque<std::shared_ptr<document>> queue;
    std::unordered_map<std::string, std::shared_ptr<document>> documents;
    bool                    stopping = false;
    bool                    initialized = false;
    bool                    shut_down = false;
    bool                    addresses = false;  // inlay hints with each line's address
    bool                    refresh_hints = false;  // the client takes workspace/inlayHint/refresh
    int                     next_request = 1;   // of the server's own requests
};

void enqueue(server* s, const std::shared_ptr<document>& d)
{
    if (!d->queued) {
        d->queued = true;
        s->queue.push_back(d);
        s->work.notify_one();
    }
}

json diagnostics_message(const analysis& a, const std::string& uri, int64_t version);

// The one assembler's thread: a document's text as it stands is taken and assembled while the
// requests go on; a document changed meanwhile is queued again, and only an assembly of the text
// as it stands is published.
void assembler_thread(server* s)
{
    std::unique_lock<std::mutex> held(s->lock);
    for (;;) {
        s->work.wait(held, [&] { return s->stopping || !s->queue.empty(); });
        if (s->stopping)
            return;
        const std::shared_ptr<document> d = s->queue.front();
        s->queue.pop_front();
        d->queued = false;
        if (!d->open)
            continue;
        std::string text = d->text;
        const uint64_t edits = d->edits;
        const int64_t version = d->version;
        const std::string uri = d->uri;
        held.unlock();
        auto a = std::make_shared<analysis>();
        analyse(a.get(), std::move(text));
        held.lock();
        d->done = a;
        d->done_edits = edits;
        s->finished.notify_all();
        if (!d->open)
            continue;
        if (d->edits != edits) {
            enqueue(s, d);
            continue;
        }
        held.unlock();
        const std::string message = framed(diagnostics_message(*a, uri, version));
        {
            // Checked again with the output held, so that a close that comes meanwhile says its
            // empty diagnostics after these, and no write waits with the documents locked.
            const std::lock_guard<std::mutex> out(output_lock);
            held.lock();
            const bool still = d->open && d->edits == edits;
            held.unlock();
            if (still)
                write_framed(message);
        }
        held.lock();
    }
}

// The document's assembly once it is of the text as it stands; null for a document not open.
std::shared_ptr<const analysis> current(server* s, const std::string& uri)
{
    std::unique_lock<std::mutex> held(s->lock);
    const auto found = s->documents.find(uri);
    if (found == s->documents.end())
        return nullptr;
    const std::shared_ptr<document> d = found->second;
    s->finished.wait(held, [&] { return !d->open || (d->done && d->done_edits == d->edits); });
    return d->open ? d->done : nullptr;
}

// ---- Places: lines from 0, columns in UTF-16 code units as the protocol counts them

// The byte offset in text of a position; past the end of a line is its end.
size_t offset_of(const std::string& text, const json& position)
{
    const auto line = position.at("line").get<uint64_t>();
    const auto character = position.at("character").get<int64_t>();
    size_t start = 0;
    for (uint64_t l = 0; l < line; ++l) {
        const size_t n = text.find('\n', start);
        if (n == std::string::npos)
            return text.size();
        start = n + 1;
    }
    size_t end = text.find('\n', start);
    if (end == std::string::npos)
        end = text.size();
    if (end > start && text[end - 1] == '\r')
        --end;
    return start + byte_column(std::string_view(text).substr(start, end - start), character);
}

json position(column_counter* c, size_t line, size_t bytes)
{
    return {{"line", line}, {"character", c->at(line, bytes)}};
}

json range_of(column_counter* c, size_t line, int32_t column, int32_t width)
{
    const auto start = static_cast<size_t>(std::max(column, 0));
    return {{"start", position(c, line, start)}, {"end", position(c, line, start + static_cast<size_t>(std::max(width, 0)))}};
}

json token_range(const analysis& a, const token& t)
{
    column_counter c{&a};
    return range_of(&c, t.line, t.column, t.width);
}

// Where a request points: its line and byte column; false past the last line.
bool place_of(const analysis& a, const json& params, size_t* line, int32_t* column)
{
    const json& p = params.at("position");
    *line = p.at("line").get<size_t>();
    if (*line >= a.line_starts.size())
        return false;
    *column = static_cast<int32_t>(byte_column(a.line_text(*line), p.at("character").get<int64_t>()));
    return true;
}

std::string uri_of(const json& params) { return params.at("textDocument").at("uri").get<std::string>(); }

// ---- Diagnostics

json diagnostics_message(const analysis& a, const std::string& uri, int64_t version)
{
    json list = json::array();
    column_counter c{&a};
    const size_t last = a.line_starts.size() - 1;
    auto place = [&](const source_place& at) {
        const size_t line = std::min(static_cast<size_t>(std::max(at.file_line - 1, 0L)), last);
        if (at.column < 0)
            return range_of(&c, line, 0, static_cast<int32_t>(a.line_text(line).size()));
        return range_of(&c, line, at.column, at.width);
    };
    for (const diagnostic& d : a.diagnostics) {
        json item = {{"range", place(d.at)},
                     {"severity", d.error ? 1 : 2},
                     {"code", diagnostic_name(d)},
                     {"source", "velm"},
                     {"message", d.text}};
        if (!d.notes.empty()) {
            json related = json::array();
            for (const diagnostic_note& n : d.notes)
                related.push_back({{"location", {{"uri", uri}, {"range", place(n.at)}}}, {"message", n.text}});
            item["relatedInformation"] = std::move(related);
        }
        list.push_back(std::move(item));
    }
    json params = {{"uri", uri}, {"diagnostics", std::move(list)}};
    params["version"] = version;
    return {{"jsonrpc", "2.0"}, {"method", "textDocument/publishDiagnostics"}, {"params", std::move(params)}};
}

// ---- What hover tells

std::string hex(uint32_t v, int digits = 8)
{
    char text[16];
    snprintf(text, sizeof text, "%0*x", digits, v);
    return text;
}

std::string bits_of(int field)
{
    const field_place& f = FieldPlaces[field];
    return std::to_string(f.shift + f.bits - 1) + ".." + std::to_string(f.shift);
}

// A field's value as the field reads: signed, a branch's or a jump's target, or unsigned.
std::string field_text(const instruction& row, int field, uint32_t word, int32_t address)
{
    const field_place& f = FieldPlaces[field];
    const uint32_t value = (word >> f.shift) & ((uint32_t{1} << f.bits) - 1);
    const field_reading reads = reading_of(row, field);
    if (reads == READ_SIGNED || reads == READ_BRANCH) {
        const int64_t sign = int64_t{1} << (f.bits - 1);
        const int64_t v = value >= sign ? int64_t{value} - 2 * sign : int64_t{value};
        std::string text = std::to_string(v);
        if (reads == READ_BRANCH)
            text += " (to 0x" + hex(static_cast<uint32_t>(static_cast<int64_t>(address) + v)) + ")";
        return text;
    }
    if (reads == READ_JUMP)
        return "0x" + hex(value, 7) + " (to 0x" + hex((static_cast<uint32_t>(address) & 0xF0000000u) | value << 2) + ")";
    if (field == F_CODE || field == F_IMM)
        return std::to_string(value) + " (0x" + hex(value, 1) + ")";
    return std::to_string(value);
}

constexpr uint32_t HoverWordsMax = 8;

// The words of a line with their fields, as the workbench names them.
std::string words_text(const analysis& a, const line_info& line)
{
    std::string out;
    if (line.words == 0 && line.zero_words == 0)
        return out;
    out = "```text\n";
    int32_t address = line.address;
    for (uint32_t i = 0; i < line.words && i < HoverWordsMax; ++i, address += 4) {
        const uint32_t word = a.words[line.first_word + i];
        const int16_t r = a.word_rows[line.first_word + i];
        out += hex(static_cast<uint32_t>(address)) + "  " + hex(word) + "  " + (r >= 0 ? TheInstructionSet[r].Name : "data") + "\n";
        if (r < 0)
            continue;
        const instruction& row = TheInstructionSet[r];
        for (int k = 0; k < NUM_FIELDS; ++k) {
            if (row.Form.from[k] == NOT_IN_FORM)
                continue;
            char text[96];
            snprintf(text, sizeof text, "  %-7s %-7s %s\n", FieldPlaces[k].Name, bits_of(k).c_str(),
                     field_text(row, k, word, address).c_str());
            out += text;
        }
    }
    if (line.words > HoverWordsMax)
        out += "... " + std::to_string(line.words - HoverWordsMax) + " more words\n";
    if (line.zero_words)
        out += hex(static_cast<uint32_t>(address)) + "  " + std::to_string(line.zero_words) + " zero words\n";
    out += "```\n";
    return out;
}

std::string operands_written(const instruction& row)
{
    if (has_form(row))
        return row.Form.Name;
    std::string out;
    for (const optype k : row.op) {
        if (k == T_NONE)
            break;
        out += std::string(out.empty() ? "" : ", ") + (k == T_REG ? "reg" : k == T_STR ? "\"text\"" : "value");
    }
    return out;
}

// A mnemonic: its summary, and its word's layout or what it stands for.
std::string mnemonic_text(const instruction& row)
{
    std::string out = "**" + std::string(row.Name) + "**";
    if (const std::string ops = operands_written(row); !ops.empty())
        out += " `" + ops + "`";
    out += " — " + std::string(row.Summary) + " (" + row_kind_name(row) + ")\n\n";
    if (has_form(row)) {
        out += "```text\n";
        for (int k = 0; k < NUM_FIELDS; ++k) {
            const field_source from = row.Form.from[k];
            if (from == NOT_IN_FORM)
                continue;
            std::string what = from == HELD_ZERO ? "0"
                             : from >= FROM_OP1  ? "operand " + std::to_string(from - FROM_OP1 + 1)
                             : k == F_OPCODE     ? std::to_string(row.Opcode)
                             : k == F_FUNCT      ? std::to_string(row.Funcode)
                                                 : std::to_string(row.Cond);
            char text[96];
            snprintf(text, sizeof text, "%-7s %-7s %s\n", FieldPlaces[k].Name, bits_of(k).c_str(), what.c_str());
            out += text;
        }
        out += "```\n";
    } else if (row.Opcode == SYNTH) {
        bool conditional = false;
        for (const expansion& e : Expansions) {
            if (e.Pseudo != row.Pseudo)
                continue;
            out += e.When == FITS_16_BITS ? "- for a value of 0 to 65535:" : conditional ? "- otherwise:" : "- words:";
            conditional = e.When == FITS_16_BITS;
            for (int i = 0; i < e.count; ++i)
                out += std::string(" `") + TheInstructionSet[e.steps[i].row].Name + "`";
            out += "\n";
        }
    }
    return out;
}

std::string lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string register_text(int num)
{
    std::string out = "**register " + std::to_string(num) + "**: ";
    bool first = true;
    for (const regname& r : RegisterNames)
        if (r.num == num) {
            out += std::string(first ? "" : ", ") + "`$" + lower(r.Name) + "`";
            first = false;
        }
    if (num <= 15)
        out += ", `$" + std::to_string(num) + "`";
    return out + " (with or without `$`, in any case)\n";
}

std::string symbol_text(const analysis& a, uint32_t s)
{
    const symbol_info& sym = a.symbols[s];
    const std::string name = "**" + sym.name + "**";
    if (sym.defined == NoSymbol) {
        if (sym.name == "_start")
            return name + ": predefined, value 0\n";
        return name + ": not defined in this source\n";
    }
    const definition_place& d = a.definitions[sym.defined];
    const auto value = static_cast<uint32_t>(sym.value);
    std::string out = name + (d.equ ? ": EQU" : ": label") + ", value 0x" + hex(value) + " (" + std::to_string(sym.value) + ")";
    if (d.equ)
        out += ", defined at address 0x" + hex(static_cast<uint32_t>(d.address));
    out += ", line " + std::to_string(d.line + 1);
    if (sym.definitions > 1)
        out += "; defined " + std::to_string(sym.definitions) + " times, the last definition wins";
    return out + "\n";
}

// ---- Requests. Each answers a result, or sets an error.

struct answer {
    json        result;
    int         code = 0;           // an error's, when not 0
    std::string text;
};

answer failure(int code, std::string text) { return {.result = nullptr, .code = code, .text = std::move(text)}; }

answer give(json result)
{
    answer a;
    a.result = std::move(result);
    return a;
}

answer initialize(server* s, const json& params)
{
    s->initialized = true;
    if (const auto o = params.find("initializationOptions"); o != params.end() && o->is_object())
        s->addresses = o->value("addresses", false);
    const json* refresh = &params;
    for (const char* key : {"capabilities", "workspace", "inlayHint", "refreshSupport"})
        refresh = refresh && refresh->is_object() && refresh->contains(key) ? &(*refresh)[key] : nullptr;
    s->refresh_hints = refresh && refresh->is_boolean() && refresh->get<bool>();
    json capabilities = {
        {"positionEncoding", "utf-16"},
        {"textDocumentSync", {{"openClose", true}, {"change", 2}}},
        {"hoverProvider", true},
        {"definitionProvider", true},
        {"referencesProvider", true},
        {"renameProvider", {{"prepareProvider", true}}},
        {"documentSymbolProvider", true},
        {"completionProvider", {{"triggerCharacters", {"$"}}}},
        {"semanticTokensProvider",
         {{"legend",
           {{"tokenTypes", {"keyword", "macro", "function", "variable", "parameter", "number", "string", "comment"}},
            {"tokenModifiers", {"declaration", "readonly"}}}},
          {"full", true}}},
        // Always offered: with the addresses off the hints are none, and a setting can turn them on.
        {"inlayHintProvider", true},
    };
    return give({{"capabilities", capabilities}, {"serverInfo", {{"name", "velm-lsp"}, {"version", "1.0.0"}}}});
}

answer shutdown(server* s, const json&)
{
    s->shut_down = true;
    return {};
}

answer hover(server* s, const json& params)
{
    const auto a = current(s, uri_of(params));
    size_t line;
    int32_t column;
    if (!a || !place_of(*a, params, &line, &column))
        return {};
    const line_info& info = a->lines[line];
    const token* t = a->token_at(line, column);
    std::string text;
    if (t && t->kind == TK_COMMENT)
        return {};
    if (t && t->kind == TK_MNEMONIC)
        text = mnemonic_text(TheInstructionSet[t->what]);
    else if (t && t->kind == TK_REGISTER)
        text = register_text(t->what);
    else if (t && (t->kind == TK_LABEL || t->kind == TK_SYMBOL))
        text = symbol_text(*a, t->symbol);
    if (!t || t->kind == TK_MNEMONIC || t->kind == TK_NUMBER || t->kind == TK_STRING)
        text += words_text(*a, info);
    if (text.empty())
        return {};
    json result = {{"contents", {{"kind", "markdown"}, {"value", text}}}};
    if (t)
        result["range"] = token_range(*a, *t);
    return give(result);
}

// The symbol that a request points at: a label or a name in an operand.
uint32_t symbol_at(const analysis& a, const json& params)
{
    size_t line;
    int32_t column;
    if (!place_of(a, params, &line, &column))
        return NoSymbol;
    const token* t = a.token_at(line, column);
    return t && (t->kind == TK_LABEL || t->kind == TK_SYMBOL) ? t->symbol : NoSymbol;
}

json location(const analysis& a, const std::string& uri, uint32_t line, int32_t column, size_t width)
{
    column_counter c{&a};
    return {{"uri", uri}, {"range", range_of(&c, line, column, static_cast<int32_t>(width))}};
}

answer definition(server* s, const json& params)
{
    const std::string uri = uri_of(params);
    const auto a = current(s, uri);
    if (!a)
        return {};
    const uint32_t sym = symbol_at(*a, params);
    if (sym == NoSymbol || a->symbols[sym].defined == NoSymbol)
        return {};
    const definition_place& d = a->definitions[a->symbols[sym].defined];
    return give(location(*a, uri, d.line, d.column, a->symbols[sym].name.size()));
}

answer references(server* s, const json& params)
{
    const std::string uri = uri_of(params);
    const auto a = current(s, uri);
    if (!a)
        return {};
    const uint32_t sym = symbol_at(*a, params);
    if (sym == NoSymbol)
        return give(json::array());
    bool declarations = true;
    if (const auto c = params.find("context"); c != params.end() && c->is_object())
        declarations = c->value("includeDeclaration", true);
    json list = json::array();
    column_counter c{a.get()};
    for (const token& t : a->tokens)
        if (t.symbol == sym && (t.kind == TK_SYMBOL || (declarations && t.kind == TK_LABEL)))
            list.push_back({{"uri", uri}, {"range", range_of(&c, t.line, t.column, t.width)}});
    return give(list);
}

// A name that a label can have and an operand names: no white space, no character that ends an
// operand or a label or starts a comment, and not read as a number or a register.
bool label_name(std::string_view name, std::string* why)
{
    if (name.empty()) {
        *why = "a label needs a name";
        return false;
    }
    for (const char c : name)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f || strchr(",;#:()\"", c)) {
            *why = ::quoted(name) + " cannot be a label: it holds " + ::quoted(std::string_view(&c, 1));
            return false;
        }
    if (is_digit(name[0]) || ((name[0] == '+' || name[0] == '-') && name.size() > 1 && is_digit(name[1]))) {
        *why = ::quoted(name) + " cannot be a label: an operand that starts so is a number";
        return false;
    }
    if (name[0] == '$') {
        *why = ::quoted(name) + " cannot be a label: an operand that starts with '$' reads as a register";
        return false;
    }
    return true;
}

// The label at the request's place, renamable: defined in this source.
uint32_t renamable(const analysis& a, const json& params, answer* refusal)
{
    const uint32_t sym = symbol_at(a, params);
    if (sym == NoSymbol || a.symbols[sym].defined == NoSymbol) {
        *refusal = failure(REQUEST_FAILED, "only a label or an EQU name defined in this source can be renamed");
        return NoSymbol;
    }
    return sym;
}

answer prepare_rename(server* s, const json& params)
{
    const auto a = current(s, uri_of(params));
    if (!a)
        return {};
    answer refusal;
    const uint32_t sym = renamable(*a, params, &refusal);
    if (sym == NoSymbol)
        return refusal;
    size_t line;
    int32_t column;
    place_of(*a, params, &line, &column);
    return give({{"range", token_range(*a, *a->token_at(line, column))}, {"placeholder", a->symbols[sym].name}});
}

answer rename(server* s, const json& params)
{
    const std::string uri = uri_of(params);
    const auto a = current(s, uri);
    if (!a)
        return {};
    answer refusal;
    const uint32_t sym = renamable(*a, params, &refusal);
    if (sym == NoSymbol)
        return refusal;
    const auto name = params.at("newName").get<std::string>();
    std::string why;
    if (!label_name(name, &why))
        return failure(REQUEST_FAILED, why);
    if (name != a->symbols[sym].name) {
        const uint32_t other = a->symbol_named(name);
        if (other != NoSymbol && a->symbols[other].defined != NoSymbol)
            return failure(REQUEST_FAILED, ::quoted(name) + " is taken: it is defined on line " +
                                               std::to_string(a->definitions[a->symbols[other].defined].line + 1));
        if (name == "_start")
            return failure(REQUEST_FAILED, "'_start' is taken: the assembler defines it at address 0");
    }
    json edits = json::array();
    column_counter c{a.get()};
    for (const token& t : a->tokens)
        if (t.symbol == sym && (t.kind == TK_SYMBOL || t.kind == TK_LABEL))
            edits.push_back({{"range", range_of(&c, t.line, t.column, t.width)}, {"newText", name}});
    return give({{"changes", {{uri, edits}}}});
}

// LSP's symbol kinds.
enum symbol_kind { SK_FUNCTION = 12, SK_VARIABLE = 13, SK_CONSTANT = 14 };

answer document_symbols(server* s, const json& params)
{
    const auto a = current(s, uri_of(params));
    if (!a)
        return {};
    json list = json::array();
    column_counter c{a.get()};
    for (const definition_place& d : a->definitions) {
        const line_info& line = a->lines[d.line];
        const bool data = line.row && line.row->Opcode == PSEUDO && line.row->Pseudo != ORG;
        const symbol_kind kind = d.equ ? SK_CONSTANT : data ? SK_VARIABLE : SK_FUNCTION;
        const std::string& name = a->symbols[d.symbol].name;
        const json selection = range_of(&c, d.line, d.column, static_cast<int32_t>(name.size()));
        list.push_back({{"name", name.empty() ? std::string("(empty name)") : name},
                        {"kind", kind},
                        {"detail", d.equ ? "= 0x" + hex(static_cast<uint32_t>(d.value)) : "0x" + hex(static_cast<uint32_t>(d.address))},
                        {"range", range_of(&c, d.line, 0, static_cast<int32_t>(a->line_text(d.line).size()))},
                        {"selectionRange", selection}});
    }
    return give(list);
}

// LSP's completion item kinds.
enum completion_kind { CK_VARIABLE = 6, CK_KEYWORD = 14, CK_REFERENCE = 18, CK_CONSTANT = 21 };

answer completion(server* s, const json& params)
{
    const auto a = current(s, uri_of(params));
    size_t line;
    int32_t column;
    if (!a || !place_of(*a, params, &line, &column))
        return give(json::array());
    const std::string_view text = a->line_text(line).substr(0, static_cast<size_t>(column));
    if (text.find_first_of(";#") != std::string_view::npos)
        return give(json::array());
    // The word being written, and where the statement starts: after the label, if any.
    size_t word = text.size();
    while (word > 0 && !is_white(text[word - 1]) && text[word - 1] != ',' && text[word - 1] != '(')
        --word;
    size_t start = 0;
    while (start < text.size() && is_white(text[start]))
        ++start;
    if (const size_t colon = text.find(':', start);
        colon != std::string_view::npos && text.substr(start, colon - start).find_first_of(" \t") == std::string_view::npos) {
        start = colon + 1;
        while (start < text.size() && is_white(text[start]))
            ++start;
    }
    column_counter c{a.get()};
    const json edit_range = {{"start", position(&c, line, word)}, {"end", position(&c, line, text.size())}};
    json items = json::array();
    auto item = [&](std::string label, int kind, std::string detail) {
        items.push_back({{"label", label}, {"kind", kind}, {"detail", detail},
                         {"textEdit", {{"range", edit_range}, {"newText", label}}}});
    };
    if (word <= start) {            // the mnemonic
        if (word < start)
            return give(json::array());
        for (const instruction& row : TheInstructionSet)
            item(row.Name, CK_KEYWORD, row.Summary);
        return give(items);
    }
    // The operand being written: how many came before it.
    size_t m = start;
    while (m < text.size() && !is_white(text[m]))
        ++m;
    const char* mnemonic_end = nullptr;
    const instruction* row = parse_mnemonic(text.data() + start, &mnemonic_end);
    if (!row || mnemonic_end != text.data() + m)
        return give(json::array());
    int operand = 0;
    for (size_t i = m; i < word;) {
        while (i < word && (is_white(text[i]) || text[i] == ','))
            ++i;
        if (i >= word)
            break;
        ++operand;
        while (i < word && !is_white(text[i]) && text[i] != ',')
            ++i;
    }
    const bool register_wanted = (word < text.size() && text[word] == '$') || (word > 0 && text[word - 1] == '(') ||
                                 (operand < 3 && (row->op[operand] == T_REG || row->op[operand] == T_PTR));
    if (register_wanted) {
        for (const regname& r : RegisterNames)
            item("$" + lower(r.Name), CK_VARIABLE, "register " + std::to_string(r.num));
    } else if (operand < 3 && row->op[operand] == T_IMM) {
        for (const symbol_info& sym : a->symbols)
            if (sym.defined != NoSymbol && !sym.name.empty())
                item(sym.name, a->definitions[sym.defined].equ ? CK_CONSTANT : CK_REFERENCE,
                     "0x" + hex(static_cast<uint32_t>(sym.value)));
    }
    return give(items);
}

// The legend's types and modifiers, in its order.
enum semantic_type { ST_KEYWORD, ST_MACRO, ST_FUNCTION, ST_VARIABLE, ST_PARAMETER, ST_NUMBER, ST_STRING, ST_COMMENT };
enum semantic_modifier { SM_DECLARATION = 1, SM_READONLY = 2 };

answer semantic_tokens(server* s, const json& params)
{
    const auto a = current(s, uri_of(params));
    if (!a)
        return {};
    json data = json::array();
    column_counter c{a.get()};
    uint32_t last_line = 0;
    int32_t last_start = 0;
    for (const token& t : a->tokens) {
        int type = ST_VARIABLE, modifiers = 0;
        bool constant = false;
        if (t.symbol != NoSymbol) {
            const symbol_info& sym = a->symbols[t.symbol];
            constant = sym.defined != NoSymbol && a->definitions[sym.defined].equ;
        }
        switch (t.kind) {
        case TK_MNEMONIC: type = TheInstructionSet[t.what].Opcode == SYNTH ? ST_MACRO : ST_KEYWORD; break;
        case TK_LABEL:
            type = constant ? ST_VARIABLE : ST_FUNCTION;
            modifiers = SM_DECLARATION | (constant ? SM_READONLY : 0);
            break;
        case TK_SYMBOL:
            type = constant || a->symbols[t.symbol].defined == NoSymbol ? ST_VARIABLE : ST_FUNCTION;
            modifiers = constant ? SM_READONLY : 0;
            break;
        case TK_REGISTER: type = ST_PARAMETER; break;
        case TK_NUMBER:   type = ST_NUMBER; break;
        case TK_STRING:   type = ST_STRING; break;
        case TK_COMMENT:  type = ST_COMMENT; break;
        }
        const int32_t start = c.at(t.line, static_cast<size_t>(t.column));
        const int32_t end = c.at(t.line, static_cast<size_t>(t.column + t.width));
        if (end <= start)
            continue;
        data.push_back(t.line - last_line);
        data.push_back(t.line == last_line ? start - last_start : start);
        data.push_back(end - start);
        data.push_back(type);
        data.push_back(modifiers);
        last_line = t.line;
        last_start = start;
    }
    return give({{"data", std::move(data)}});
}

answer inlay_hints(server* s, const json& params)
{
    if (!s->addresses)
        return give(json::array());
    const auto a = current(s, uri_of(params));
    if (!a)
        return {};
    const json& range = params.at("range");
    const auto first = range.at("start").at("line").get<size_t>();
    const auto last = std::min(range.at("end").at("line").get<size_t>(), a->lines.size() - 1);
    json list = json::array();
    for (size_t l = first; l <= last; ++l)
        if (a->lines[l].statement)
            list.push_back({{"position", {{"line", l}, {"character", 0}}},
                            {"label", hex(static_cast<uint32_t>(a->lines[l].address))},
                            {"paddingRight", true}});
    return give(list);
}

// ---- Notifications

void did_open(server* s, const json& params)
{
    const json& td = params.at("textDocument");
    auto d = std::make_shared<document>();
    d->uri = td.at("uri").get<std::string>();
    d->text = td.at("text").get<std::string>();
    d->version = td.value("version", int64_t{0});
    const std::lock_guard<std::mutex> held(s->lock);
    if (const auto old = s->documents.find(d->uri); old != s->documents.end())
        old->second->open = false;
    s->documents[d->uri] = d;
    enqueue(s, d);
}

void did_change(server* s, const json& params)
{
    const json& td = params.at("textDocument");
    const std::lock_guard<std::mutex> held(s->lock);
    const auto found = s->documents.find(td.at("uri").get<std::string>());
    if (found == s->documents.end())
        return;
    document& d = *found->second;
    for (const json& change : params.at("contentChanges")) {
        const std::string& text = change.at("text").get_ref<const std::string&>();
        if (const auto range = change.find("range"); range != change.end()) {
            const size_t start = offset_of(d.text, range->at("start"));
            const size_t end = std::max(start, offset_of(d.text, range->at("end")));
            d.text.replace(start, end - start, text);
        } else {
            d.text = text;
        }
    }
    d.version = td.value("version", d.version);
    ++d.edits;
    s->finished.notify_all();
    enqueue(s, found->second);
}

void did_close(server* s, const json& params)
{
    const std::string uri = uri_of(params);
    {
        const std::lock_guard<std::mutex> held(s->lock);
        const auto found = s->documents.find(uri);
        if (found == s->documents.end())
            return;
        found->second->open = false;
        s->documents.erase(found);
        s->finished.notify_all();
    }
    send({{"jsonrpc", "2.0"},
          {"method", "textDocument/publishDiagnostics"},
          {"params", {{"uri", uri}, {"diagnostics", json::array()}}}});
}

void did_change_configuration(server* s, const json& params)
{
    const auto settings = params.find("settings");
    if (settings == params.end() || !settings->is_object())
        return;
    const auto velm = settings->find("velm");
    if (velm == settings->end() || !velm->is_object())
        return;
    const bool before = s->addresses;
    s->addresses = velm->value("addresses", s->addresses);
    // The client asks for the hints again; its answer is dropped, as every response is.
    if (s->addresses != before && s->refresh_hints)
        send({{"jsonrpc", "2.0"}, {"id", "velm-lsp-" + std::to_string(s->next_request++)}, {"method", "workspace/inlayHint/refresh"}});
}

void ignore(server*, const json&) {}

struct method {
    const char* name;
    answer (*request)(server*, const json&) = nullptr;
    void (*notification)(server*, const json&) = nullptr;
};

constexpr method Methods[] = {
    {.name = "initialize",                   .request = initialize},
    {.name = "shutdown",                     .request = shutdown},
    {.name = "textDocument/hover",           .request = hover},
    {.name = "textDocument/definition",      .request = definition},
    {.name = "textDocument/references",      .request = references},
    {.name = "textDocument/prepareRename",   .request = prepare_rename},
    {.name = "textDocument/rename",          .request = rename},
    {.name = "textDocument/documentSymbol",  .request = document_symbols},
    {.name = "textDocument/completion",      .request = completion},
    {.name = "textDocument/semanticTokens/full", .request = semantic_tokens},
    {.name = "textDocument/inlayHint",       .request = inlay_hints},
    {.name = "initialized",                  .notification = ignore},
    {.name = "textDocument/didOpen",         .notification = did_open},
    {.name = "textDocument/didChange",       .notification = did_change},
    {.name = "textDocument/didClose",        .notification = did_close},
    {.name = "textDocument/didSave",         .notification = ignore},
    {.name = "workspace/didChangeConfiguration", .notification = did_change_configuration},
    {.name = "$/cancelRequest",              .notification = ignore},
    {.name = "$/setTrace",                   .notification = ignore},
};

const method* method_named(const std::string& name)
{
    for (const method& m : Methods)
        if (name == m.name)
            return &m;
    return nullptr;
}

// One message from the client. Returns false once it says exit.
bool handle(server* s, const json& message)
{
    if (!message.is_object()) {
        send_error(nullptr, INVALID_REQUEST, "a message is a JSON object");
        return true;
    }
    const auto id = message.find("id");
    const bool request = id != message.end();
    if (request && !id->is_number_integer() && !id->is_string()) {
        send_error(nullptr, INVALID_REQUEST, "a request's id is a number or a string");
        return true;
    }
    const auto name = message.find("method");
    if (name == message.end() || !name->is_string()) {
        if (request && !message.contains("result") && !message.contains("error"))
            send_error(*id, INVALID_REQUEST, "a request names its method");
        return true;            // a response to nothing we asked: dropped
    }
    const std::string& method_name = name->get_ref<const std::string&>();
    if (method_name == "exit")
        return false;
    const auto params_at = message.find("params");
    const json params = params_at != message.end() ? *params_at : json::object();
    const method* m = method_named(method_name);
    if (!request) {
        if (m && m->notification && s->initialized) {
            try {
                m->notification(s, params);
            } catch (const json::exception&) {
                // A notification has no answer: one the server cannot read is dropped.
            }
        }
        return true;
    }
    if (!m || !m->request) {
        send_error(*id, METHOD_NOT_FOUND, "no method '" + method_name + "'");
        return true;
    }
    if (!s->initialized && m->request != initialize) {
        send_error(*id, SERVER_NOT_INITIALIZED, "the server has not been initialized");
        return true;
    }
    if (s->shut_down) {
        send_error(*id, INVALID_REQUEST, "the server has been shut down");
        return true;
    }
    answer a;
    try {
        a = m->request(s, params);
    } catch (const json::exception& e) {
        a = failure(INVALID_PARAMS, std::string("invalid parameters: ") + e.what());
    }
    if (a.code)
        send_error(*id, a.code, a.text);
    else
        send({{"jsonrpc", "2.0"}, {"id", *id}, {"result", a.result}});
    return true;
}

int run(int argc, char** argv)
{
    option_reader command_line(argc, argv, Options);
    for (option_found f; command_line.next(&f);)
        if (f.id == OPERAND)
            usage_error("velm-lsp takes no file: '%s'", f.value);
    // A client that goes away shows as a failed write and then the end of standard input.
    signal(SIGPIPE, SIG_IGN);
    server s;
    std::thread assembler(assembler_thread, &s);
    reader in;
    std::string body;
    bool exit_asked = false;
    for (;;) {
        const read_result r = read_message(&in, &body);
        if (r == END)
            break;
        if (r == BAD_MESSAGE) {
            send_error(nullptr, PARSE_ERROR, "a message needs a Content-Length header and a body of that length");
            continue;
        }
        const json message = json::parse(body, nullptr, false);
        if (message.is_discarded()) {
            send_error(nullptr, PARSE_ERROR, "the message is not JSON");
            continue;
        }
        if (!handle(&s, message)) {
            exit_asked = true;
            break;
        }
    }
    {
        const std::lock_guard<std::mutex> held(s.lock);
        s.stopping = true;
        for (auto& d : s.documents)
            d.second->open = false;
        s.work.notify_all();
    }
    assembler.join();
    (void)exit_asked;
    return s.shut_down ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) { return tool_main(run, argc, argv); }
