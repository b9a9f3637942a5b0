// The diagnostics written out: as compilers write them (the place, the text, the line and a caret
// under the token), as a JSON array, or as a SARIF log; the strings through the one JSON writer.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "json.h"
#include "lister.h"
#include "text.h"

namespace {

using namespace lister;

struct colors {
    std::string_view place, error, warning, note, caret, reset;
};

// How many characters a byte of the line takes as shown: a control character as in a quoted
// token (\r, \xNN), a tab as it is.
size_t shown_width(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return c == '\t' || u >= 0x20 ? 1 : c == '\r' ? 2 : 4;
}

// Whether every byte of s is shown as itself: no control character but the tab. Eight bytes at
// a time first, a word with a byte below 0x20 in it (a tab too) looked at byte by byte.
bool shown_as_is(std::string_view s)
{
    bool control = false;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        memcpy(&w, s.data() + i, 8);
        if ((w - 0x2020202020202020u) & ~w & 0x8080808080808080u)
            for (size_t j = i; j < i + 8; ++j)
                control |= shown_width(s[j]) != 1;
    }
    for (; i < s.size(); ++i)
        control |= shown_width(s[i]) != 1;
    return !control;
}

// Where the caret and its tildes stand under a line of plain characters (s, from
// at.source_column), whose place stands in the line.
struct caret_span {
    size_t first, tildes;
};

caret_span span_of(std::string_view s, const source_place& at)
{
    const int64_t start = int64_t{at.column} - at.source_column;
    const auto last = static_cast<size_t>(std::min<int64_t>(start + std::max(at.width, 1), static_cast<int64_t>(s.size())));
    const auto first = static_cast<size_t>(start);
    return {first, last > first + 1 ? last - first - 1 : 0};
}

size_t plain_caret_size(std::string_view s, const source_place& at, const colors& k)
{
    const caret_span c = span_of(s, at);
    return s.size() + 1 + c.first + k.caret.size() + 1 + c.tildes + k.reset.size() + 1;
}

// The line and its caret line, written at p: the line, blanks up to the place (tabs kept where
// the line has them), the caret and a tilde under each other character of the token. Returns
// the end.
char* put_plain_caret(char* p, std::string_view s, const source_place& at, const colors& k)
{
    const auto [first, tildes] = span_of(s, at);
    p = std::copy(s.begin(), s.end(), p);
    *p++ = '\n';
    memset(p, ' ', first);
    for (const void* tab = memchr(s.data(), '\t', first); tab;) {
        const auto i = static_cast<size_t>(static_cast<const char*>(tab) - s.data());
        p[i] = '\t';
        tab = i + 1 < first ? memchr(s.data() + i + 1, '\t', first - i - 1) : nullptr;
    }
    p += first;
    p = std::copy(k.caret.begin(), k.caret.end(), p);
    *p++ = '^';
    p = std::fill_n(p, tildes, '~');
    p = std::copy(k.reset.begin(), k.reset.end(), p);
    *p++ = '\n';
    return p;
}

// The line as read and a caret line under the place: control characters shown as in a quoted
// token, with the caret line keeping tabs so that it lines up.
void put_caret(std::string* out, const source_place& at, const colors& k)
{
    std::string_view s = at.source;
    if (s.empty())
        return;
    if (s.back() == '\r')
        s.remove_suffix(1);
    const int64_t start = int64_t{at.column} - at.source_column;
    if (start < 0 || start > static_cast<int64_t>(s.size()))
        return;
    const auto first = static_cast<size_t>(start);
    if (shown_as_is(s)) {
        const size_t at_end = out->size();
        out->resize(at_end + plain_caret_size(s, at, k));
        put_plain_caret(out->data() + at_end, s, at, k);
        return;
    }
    for (char c : s) {
        if (shown_width(c) == 1) {
            *out += c;
        } else {
            const std::string q = quoted(std::string_view(&c, 1));
            out->append(q, 1, q.size() - 2);
        }
    }
    *out += '\n';
    for (size_t i = 0; i < first; ++i) {
        if (s[i] == '\t')
            *out += '\t';
        else
            out->append(shown_width(s[i]), ' ');
    }
    *out += k.caret;
    *out += '^';
    out->append(std::max<size_t>(first < s.size() ? shown_width(s[first]) : 0, 1) - 1, '~');
    for (size_t i = first + 1; i < s.size() && static_cast<int64_t>(i) < start + at.width; ++i)
        out->append(shown_width(s[i]), '~');
    *out += k.reset;
    *out += '\n';
}

// The pieces one after the other, had room for at once.
void put_pieces(std::string* out, std::initializer_list<std::string_view> pieces)
{
    size_t n = 0;
    for (const std::string_view piece : pieces)
        n += piece.size();
    const size_t at = out->size();
    out->resize(at + n);
    char* p = out->data() + at;
    for (const std::string_view piece : pieces)
        p = std::copy(piece.begin(), piece.end(), p);
}

// "name:LINE:COLUMN: " with its colours.
void put_place(std::string* out, const listing* l, const source_place& at, const colors& k)
{
    char line[24], column[24];
    const char* line_end = std::to_chars(line, line + sizeof line, at.file_line).ptr;
    const char* column_end = std::to_chars(column, column + sizeof column, long{at.column} + 1).ptr;
    put_pieces(out, {k.place, l->source_name, ":", {line, static_cast<size_t>(line_end - line)}, ":",
                     {column, static_cast<size_t>(column_end - column)}, ":", k.reset, " "});
}

colors colors_of(const listing* l)
{
    colors k;
    if (l->options.color)
        k = {"\033[1m", "\033[1;31m", "\033[1;35m", "\033[1;36m", "\033[1;32m", "\033[0m"};
    return k;
}

// The common case written into room had at once: the place, the text and, for a line of plain
// characters, the line and its caret line; false (nothing written) for any other. Made on the
// stack and appended, so that out grows as a string does, never filled first.
bool put_text_form_at_once(std::string* out, const listing* l, const diagnostic& d, const colors& k)
{
    using namespace std::string_view_literals;
    std::string_view s = d.at.source;
    if (!s.empty() && s.back() == '\r')
        s.remove_suffix(1);
    const int64_t start = int64_t{d.at.column} - d.at.source_column;
    const bool caret = l->options.caret && !d.at.source.empty();
    if (!d.notes.empty() || (caret && (start < 0 || start > static_cast<int64_t>(s.size()))))
        return false;
    if (caret && !shown_as_is(s))
        return false;
    const std::string_view name = l->source_name;
    const std::string_view severity = d.error ? "error:"sv : "warning:"sv;
    const std::string_view kind = d.warning ? std::string_view(WarningNames[d.kind].name) : ""sv;
    const size_t most = k.place.size() + name.size() + 3 + 40 + 3 * k.reset.size() + 2 + k.error.size() + k.warning.size() +
                        severity.size() + d.text.size() + 16 + kind.size() +
                        (caret ? 3 * s.size() + k.caret.size() + 4 : 0);
    char room[1024];
    if (most > sizeof room)
        return false;
    char* p = room;
    // (The colours are empty unless asked for: no copy then.)
    const auto put = [&p](std::string_view piece) {
        if (piece.empty())
            return;
        memcpy(p, piece.data(), piece.size());
        p += piece.size();
    };
    put(k.place);
    put(name);
    *p++ = ':';
    p = std::to_chars(p, p + 20, d.at.file_line).ptr;
    *p++ = ':';
    p = std::to_chars(p, p + 20, long{d.at.column} + 1).ptr;
    *p++ = ':';
    put(k.reset);
    *p++ = ' ';
    put(d.error ? k.error : k.warning);
    put(severity);
    put(k.reset);
    *p++ = ' ';
    put(d.text);
    if (d.warning) {
        put(" [-W");
        if (d.error)
            put("error=");
        put(kind);
        *p++ = ']';
    }
    *p++ = '\n';
    if (caret)
        p = put_plain_caret(p, s, d.at, k);
    out->append(room, static_cast<size_t>(p - room));
    return true;
}

void put_text_form(std::string* out, const listing* l, const diagnostic& d, const colors& k)
{
    if (put_text_form_at_once(out, l, d, k))
        return;
    put_place(out, l, d.at, k);
    using namespace std::string_view_literals;
    if (d.warning)
        put_pieces(out, {d.error ? k.error : k.warning, d.error ? "error:"sv : "warning:"sv, k.reset, " ", d.text, " [-W",
                         d.error ? "error="sv : ""sv, WarningNames[d.kind].name, "]\n"});
    else
        put_pieces(out, {d.error ? k.error : k.warning, d.error ? "error:"sv : "warning:"sv, k.reset, " ", d.text, "\n"});
    if (l->options.caret)
        put_caret(out, d.at, k);
    for (const diagnostic_note& n : d.notes) {
        put_place(out, l, n.at, k);
        *out += k.note;
        *out += "note:";
        *out += k.reset;
        *out += ' ';
        *out += n.text;
        *out += '\n';
        if (l->options.caret)
            put_caret(out, n.at, k);
    }
}

// The source's name as a relative URI reference: every byte outside the unreserved set and '/'
// written as %XX.
std::string uri_of(std::string_view name)
{
    std::string u;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (is_letter(c) || is_digit(c) || strchr("-._~/", c))
            u += c;
        else
            u += format("%%%02X", b);
    }
    return u;
}

std::string json_place(const listing* l, const source_place& at)
{
    return format("\"file\": %s, \"line\": %ld, \"column\": {\"start\": %d, \"end\": %d}",
                  json_string(l->source_name).c_str(), at.file_line, at.column + 1, at.column + 1 + at.width);
}

void put_json(std::string* out, const listing* l, const std::vector<const diagnostic*>& list)
{
    *out += "[";
    for (size_t i = 0; i < list.size(); ++i) {
        const diagnostic& d = *list[i];
        *out += i ? ",\n" : "\n";
        *out += "  {" + json_place(l, d.at) + ", \"severity\": " + (d.error ? "\"error\"" : "\"warning\"") +
                ", \"kind\": " + json_string(diagnostic_name(d)) + ", \"text\": " + json_string(d.text) + ", \"notes\": [";
        for (size_t n = 0; n < d.notes.size(); ++n)
            *out += std::string(n ? ", " : "") + "{" + json_place(l, d.notes[n].at) + ", \"text\": " +
                    json_string(d.notes[n].text) + "}";
        *out += "]}";
    }
    // The run's own failures, each an object of its own, with the source's name and the text.
    for (size_t i = 0; i < l->failures.size(); ++i)
        *out += std::string(list.empty() && i == 0 ? "\n" : ",\n") + "  {\"file\": " + json_string(l->source_name) +
                ", \"severity\": \"error\", \"kind\": \"failure\", \"text\": " + json_string(l->failures[i]) + "}";
    *out += list.empty() && l->failures.empty() ? "]\n" : "\n]\n";
}

std::string sarif_location(const listing* l, const source_place& at)
{
    std::string region = format("\"startLine\": %ld, \"startColumn\": %d", at.file_line, at.column + 1);
    if (at.width > 0)
        region += format(", \"endColumn\": %d", at.column + 1 + at.width);
    const std::string location = "{\"physicalLocation\": {\"artifactLocation\": {\"uri\": " +
                                 json_string(uri_of(l->source_name)) + "}, \"region\": {" + region + "}}}";
    return location;
}

void put_sarif(std::string* out, const listing* l, const std::vector<const diagnostic*>& list)
{
    *out += "{\n  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n  \"version\": \"2.1.0\",\n"
            "  \"runs\": [{\n    \"tool\": {\"driver\": {\"name\": \"velm-list\", \"version\": \"1.0.0\", \"rules\": [";
    for (const message_kind_row& k : MessageKinds)
        *out += std::string(k.kind ? ", " : "") + "\n      {\"id\": " + json_string(k.name) +
                ", \"shortDescription\": {\"text\": " + json_string(k.meaning) +
                "}, \"defaultConfiguration\": {\"level\": \"error\"}}";
    for (const warning_name& w : WarningNames)
        *out += ",\n      {\"id\": " + json_string(w.name) + ", \"shortDescription\": {\"text\": " + json_string(w.meaning) +
                "}, \"defaultConfiguration\": {\"level\": \"warning\"}}";
    *out += "]}},\n    \"results\": [";
    for (size_t i = 0; i < list.size(); ++i) {
        const diagnostic& d = *list[i];
        *out += i ? ",\n      " : "\n      ";
        *out += "{\"ruleId\": " + json_string(diagnostic_name(d)) + ", \"level\": " + (d.error ? "\"error\"" : "\"warning\"") +
                ", \"message\": {\"text\": " + json_string(d.text) + "}, \"locations\": [" + sarif_location(l, d.at) + "]";
        if (!d.notes.empty()) {
            *out += ", \"relatedLocations\": [";
            for (size_t n = 0; n < d.notes.size(); ++n) {
                std::string loc = sarif_location(l, d.notes[n].at);
                loc.pop_back();
                *out += std::string(n ? ", " : "") + loc + ", \"id\": " + std::to_string(n) + ", \"message\": {\"text\": " +
                        json_string(d.notes[n].text) + "}}";
            }
            *out += "]";
        }
        *out += "}";
    }
    *out += list.empty() ? "]," : "\n    ],";
    // The run itself: whether it went through, and the failures that stopped or spoiled it.
    *out += "\n    \"invocations\": [{\"executionSuccessful\": ";
    *out += l->failures.empty() ? "true" : "false";
    if (!l->failures.empty()) {
        *out += ", \"toolExecutionNotifications\": [";
        for (size_t i = 0; i < l->failures.size(); ++i)
            *out += std::string(i ? ", " : "") + "{\"level\": \"error\", \"message\": {\"text\": " +
                    json_string(l->failures[i]) + "}}";
        *out += "]";
    }
    *out += "}]\n  }]\n}\n";
}

}  // namespace

namespace lister {

void settle_diagnostics(listing* l)
{
    for (diagnostic& d : l->diagnostics)
        if (d.directive)
            defined_after_use(l, &d);
    const auto by_line = [](const diagnostic& a, const diagnostic& b) { return a.line < b.line; };
    if (!std::is_sorted(l->diagnostics.begin(), l->diagnostics.end(), by_line))
        std::stable_sort(l->diagnostics.begin(), l->diagnostics.end(), by_line);
    for (const diagnostic& d : l->diagnostics) {
        l->warnings += d.warning;
        l->failed_warnings += d.warning && d.error;
    }
}

void settle_as_text(listing* l)
{
    settle_diagnostics(l);
    const colors k = colors_of(l);
    for (diagnostic& d : l->diagnostics) {
        put_text_form(&l->settled_text, l, d, k);
        if (l->spare.size() < 4096) {
            d.text.clear();
            d.at.source.clear();
            l->spare.push_back(std::move(d.text));
            l->spare.push_back(std::move(d.at.source));
        }
    }
    l->diagnostics.clear();
    l->line_start = 0;
    if (l->stream_settled && l->settled_text.size() >= (1 << 16)) {
        l->settled_failed |= !write_all(l->diagnostics_fd, l->settled_text.data(), l->settled_text.size());
        l->settled_written = true;
        l->settled_text.clear();
    }
}

bool write_diagnostics(listing* l)
{
    if (l->diagnostics_fd < 0 && !l->diagnostics_text)
        return true;
    std::vector<const diagnostic*> list;
    list.reserve(l->diagnostics.size());
    for (const diagnostic& d : l->diagnostics)
        list.push_back(&d);
    std::string out;
    bool written = !l->settled_failed;
    if (l->options.format == FORMAT_JSON) {
        put_json(&out, l, list);
    } else if (l->options.format == FORMAT_SARIF) {
        put_sarif(&out, l, list);
    } else {
        const colors k = colors_of(l);
        out = std::move(l->settled_text);
        l->settled_text.clear();
        // Written a diagnostic at a time, so that a long run holds one text at most.
        for (const diagnostic* d : list) {
            put_text_form(&out, l, *d, k);
            if (out.size() > (1 << 16) && !l->diagnostics_text) {
                written = write_all(l->diagnostics_fd, out.data(), out.size()) && written;
                out.clear();
            }
        }
    }
    if (l->diagnostics_text)
        *l->diagnostics_text += out;
    else
        written = write_all(l->diagnostics_fd, out.data(), out.size()) && written;
    return written;
}

}  // namespace lister

std::string diagnostics_json(const listing* l)
{
    std::vector<const diagnostic*> list;
    list.reserve(l->diagnostics.size());
    for (const diagnostic& d : l->diagnostics)
        list.push_back(&d);
    std::string out;
    put_json(&out, l, list);
    return out;
}
