// The listing: rows from the second pass, the symbol map from the first, the assembler's
// errors said again with the token they are about, and warnings about what the assembler accepts
// without a word. Diagnostics are held until the end and written in line order.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "codec.h"
#include "listing.h"
#include "operands.h"
#include "registers.h"
#include "text.h"

const warning_name WarningNames[NUM_WARNINGS] = {
    {"branch", "a branch distance outside -32768..32767 or not a multiple of 4"},
    {"jump", "a jump target with bits 31 to 28 or 1 and 0 set"},
    {"immediate", "a 16-bit immediate outside -32768..65535"},
    {"extension", "a 16-bit immediate that the processor extends to another value"},
    {"shift", "a shift amount outside 0..31"},
    {"code", "a SYSCALL or BREAK code wider than 20 bits"},
    {"number", "a number that does not fit in 32 bits"},
    {"redefined", "a label defined again, also through EQU"},
    {"trailing", "text after the last operand or a DB string, which is ignored"},
    {"suffix", "a number or register followed by other characters"},
    {"paren", "a base register without its closing ')'"},
    {"count", "a DS with a negative count, which reserves nothing"},
    {"missing", "a missing operand taken as 0 or as an empty label's value"},
    {"long-line", "a line longer than 511 characters, read in pieces"},
    {"org", "an ORG before the first byte, which places nothing"},
};

const char* const ErrorNames[NUM_MESSAGE_KINDS] = {
    "unknown-instruction", "unexpected-operand", "bad-register",  "paren-expected",    "unknown-symbol",
    "bad-string",          "origin-alignment",   "origin-backwards", "equ-without-label", "defined-after-use",
    "size-changed",        "location-overflow",
};

list_options::list_options()
{
    std::fill(std::begin(enabled), std::end(enabled), true);
    std::fill(std::begin(as_error), std::end(as_error), false);
}

std::string quoted(std::string_view token)
{
    std::string q = "'";
    for (char c : token) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\r') {
            q += "\\r";
        } else if (c == '\t') {
            q += "\\t";
        } else if (u < 0x20 || u == 0x7f) {
            q += "\\x";
            q += "0123456789abcdef"[u >> 4];
            q += "0123456789abcdef"[u & 15];
        } else {
            q += c;
        }
    }
    return q + "'";
}

namespace {

// ---- Text

struct text_buffer {
    char  text[2 * LineBufferSize + 256];
    char* p = text;
    void put(std::string_view s) { p = std::copy(s.begin(), s.end(), p); }
    void put(char c) { *p++ = c; }
    void hex(uint32_t v, int digits)
    {
        for (int i = digits - 1; i >= 0; --i)
            *p++ = "0123456789abcdef"[(v >> (4 * i)) & 15];
    }
    void decimal(long v, int width)
    {
        char digits[24];
        int n = 0;
        const bool negative = v < 0;
        unsigned long u = negative ? 0ul - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
        do {
            digits[n++] = static_cast<char>('0' + u % 10);
            u /= 10;
        } while (u);
        if (negative)
            digits[n++] = '-';
        for (int i = n; i < width; ++i)
            *p++ = ' ';
        while (n)
            *p++ = digits[--n];
    }
    void column(size_t at)
    {
        while (static_cast<size_t>(p - text) < at)
            *p++ = ' ';
    }
    size_t size() const { return static_cast<size_t>(p - text); }
    void flush(Sink* out)
    {
        put_bytes(out, text, static_cast<size_t>(p - text));
        p = text;
    }
};

std::string vformat(const char* f, va_list args)
{
    char text[1400];
    vsnprintf(text, sizeof text, f, args);
    return text;
}

// Text for the output's form.
[[gnu::format(printf, 1, 2)]] std::string format(const char* f, ...)
{
    va_list args;
    va_start(args, f);
    std::string text = vformat(f, args);
    va_end(args);
    return text;
}

// The text of a diagnostic (the reference explains each one).
[[gnu::format(printf, 1, 2)]] std::string message_text(const char* f, ...)
{
    va_list args;
    va_start(args, f);
    std::string text = vformat(f, args);
    va_end(args);
    return text;
}

// The edit distance of a and b without regard to case, or limit + 1 when it is larger.
size_t distance(std::string_view a, std::string_view b, size_t limit)
{
    if (a.size() > b.size() + limit || b.size() > a.size() + limit || a.size() > 64 || b.size() > 64)
        return limit + 1;
    size_t row[65];
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (to_upper(a[i - 1]) == to_upper(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

size_t common_prefix(std::string_view a, std::string_view b)
{
    size_t n = 0;
    while (n < a.size() && n < b.size() && to_upper(a[n]) == to_upper(b[n]))
        ++n;
    return n;
}

// The nearest of the names to word, close enough to be a slip: "" when none is. Of names as
// near, the one that starts most like word, and then the first.
template <class Names>
std::string nearest(std::string_view word, const Names& names)
{
    const size_t limit = word.size() <= 3 ? 1 : 2;
    std::string best;
    size_t best_distance = limit + 1;
    for (const auto& name : names) {
        const std::string_view n = name;
        if (n.empty())
            continue;
        const size_t d = distance(word, n, limit);
        if (d < best_distance || (d == best_distance && d <= limit && common_prefix(word, n) > common_prefix(word, best))) {
            best_distance = d;
            best = n;
        }
    }
    return best;
}

// A name written as the user writes: in lower case when the word has no capital.
std::string in_case_of(std::string_view word, std::string name)
{
    if (std::none_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        for (char& c : name)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return name;
}

// ---- Where things stand in a line

std::string_view line_text(const line_report& r) { return {r.text, strcspn(r.text, "\n")}; }

// The column, within the read, where the statement starts: after the label and its colon.
int32_t statement_column(std::string_view text)
{
    size_t s = 0;
    while (s < text.size() && is_white(text[s]))
        ++s;
    const size_t end = text.find_first_of(";#:", s);
    if (end != std::string_view::npos && text[end] == ':') {
        const std::string_view before = text.substr(s, end - s);
        if (before.find_first_of(" \t") == std::string_view::npos) {
            s = end + 1;
            while (s < text.size() && is_white(text[s]))
                ++s;
        }
    }
    return static_cast<int32_t>(s);
}

int32_t file_column(const pass_state* ps, const char* p)
{
    return static_cast<int32_t>(ps->line_offset + static_cast<size_t>(p - ps->linebuffer));
}

source_place place(long file_line, int32_t column, int32_t width)
{
    source_place p;
    p.file_line = file_line;
    p.column = column;
    p.width = width;
    return p;
}

// ---- Diagnostics

diagnostic* add_warning(listing* l, const pass_state* ps, warning_kind kind, int32_t column, int32_t width,
                        std::string text)
{
    if (!l->options.enabled[kind])
        return nullptr;
    diagnostic d;
    d.line = ps->linecount;
    d.at = place(ps->file_line, column, width);
    d.error = l->options.as_error[kind];
    d.warning = true;
    d.kind = kind;
    d.text = std::move(text);
    l->diagnostics.push_back(std::move(d));
    return &l->diagnostics.back();
}

// The column and width of a token that p points at in the line buffer, up to the end of the operand.
void token_at(const pass_state* ps, const char* p, int32_t* column, int32_t* width)
{
    *column = file_column(ps, p);
    *width = static_cast<int32_t>(strlen(p));
}

void on_message(void* context, const message& m)
{
    auto* l = static_cast<listing*>(context);
    int operand = 0;
    if (const char* hash = strchr(m.text, '#'))
        operand = hash[1] - '0';
    l->pending.push_back({.kind = m.kind, .column = m.column, .width = m.width, .operand = operand,
                          .subject = std::string(m.subject)});
}

void on_label(void* context, const pass_state* ps, std::string_view name)
{
    auto* l = static_cast<listing*>(context);
    std::vector<definition>& defs = l->definitions[std::string(name)];
    const int32_t column = file_column(ps, name.data());
    if (!defs.empty()) {
        if (diagnostic* d = add_warning(l, ps, W_REDEFINED, column, static_cast<int32_t>(name.size()),
                                        message_text("%s defined again; the newest definition wins", quoted(name).c_str())))
            d->notes.push_back(
                {.at = place(defs.front().file_line, defs.front().column, static_cast<int32_t>(name.size())),
                 .text = message_text("%s first defined here", quoted(name).c_str())});
    }
    defs.push_back({ps->linecount, ps->file_line, column});
}

void on_equ(void* context, const pass_state* ps, const symrec* changed, int32_t)
{
    auto* l = static_cast<listing*>(context);
    std::vector<definition>& defs = l->definitions[std::string(changed->name())];
    if (defs.empty() || defs.back().line != ps->linecount) {
        diagnostic* d = add_warning(l, ps, W_REDEFINED, -1, 0,
                                    defs.empty() ? message_text("EQU gives %s a new value (the assembler defines it at address 0)",
                                                          quoted(changed->name()).c_str())
                                                 : message_text("EQU gives %s a new value (defined on line %ld)",
                                                          quoted(changed->name()).c_str(), defs.back().file_line));
        if (d && !defs.empty())
            d->notes.push_back(
                {.at = place(defs.back().file_line, defs.back().column, static_cast<int32_t>(changed->length)),
                 .text = message_text("%s defined here", quoted(changed->name()).c_str())});
        defs.push_back({ps->linecount, ps->file_line, -1});
    }
}

// ---- The assembler's errors, said again: one for each line, naming the token and what was expected.

const char* what_operand_is(const instruction* instr, int i)
{
    if (is_machine_row(*instr) && (instr->Form.role[i] == R_BRANCH || instr->Form.role[i] == R_JUMP))
        return "a target";
    if (instr->Opcode == SYNTH && instr->Name[0] == 'B' && (i == 2 || instr->op[i + 1] == T_NONE))
        return "a target";
    switch (instr->op[i]) {
    case T_REG: return "a register";
    case T_PTR: return "a base register";
    case T_STR: return "a string";
    default:    break;
    }
    if (instr->Opcode == PSEUDO && instr->Pseudo == ORG)
        return "an address";
    if (instr->Opcode == PSEUDO && instr->Pseudo == DS)
        return "a count";
    return "a value";
}

int operand_count(const instruction* instr)
{
    int n = 0;
    while (n < 3 && instr->op[n] != T_NONE)
        ++n;
    return n;
}

std::string needs_operand(const instruction* instr, int operand)
{
    if (!instr)
        return "an operand is missing";
    const int i = std::clamp(operand, 1, 3) - 1;
    if (operand_count(instr) == 1 || operand == 0)
        return message_text("'%s' needs %s", instr->Name, what_operand_is(instr, i));
    return message_text("'%s' needs %s as operand %d", instr->Name, what_operand_is(instr, i), i + 1);
}

bool is_expression(std::string_view name)
{
    return name.find_first_of("+-*/%()<>&|^~") != std::string_view::npos;
}

struct line_context {
    const pass_state*  ps;
    const line_report* r;           // null when the line was not read whole
    std::string_view   text;
};

void dos_note(listing* l, diagnostic* d)
{
    if (l->dos_noted)
        return;
    l->dos_noted = true;
    d->notes.push_back({.at = d->at,
                        .text = "the file has DOS line ends: the assembler reads each carriage return as part of "
                                "the line; convert the file to plain newlines"});
}

std::string register_error(listing* l, const line_context& c, const pending_message& m, diagnostic* d)
{
    std::string name = m.subject;
    if (!name.empty() && name.back() == ')')
        name.pop_back();
    if (name.empty()) {
        const instruction* instr = c.r ? c.r->instr : nullptr;
        return needs_operand(instr, m.operand);
    }
    if (name.back() == '\r') {
        dos_note(l, d);
        return message_text("carriage return after the register %s", quoted(name.substr(0, name.size() - 1)).c_str());
    }
    if (name[0] == '$' && name.size() > 1 && is_digit(name[1]))
        return message_text("%s is not a register: the numbered ones go from $0 to $15 (registers 16 to 31 have names only, "
                      "such as $s0)",
                      quoted(name).c_str());
    std::vector<std::string> names;
    for (const regname& reg : RegisterNames)
        names.push_back(std::string(name[0] == '$' ? "$" : "") + reg.Name);
    for (int i = 0; i < 16; ++i)
        names.push_back("$" + std::to_string(i));
    const std::string near = nearest(name, names);
    if (!near.empty())
        return message_text("%s is not a register; did you mean '%s'?", quoted(name).c_str(), in_case_of(name, near).c_str());
    return message_text("%s is not a register: write $0 to $15, or a name such as $t0 or $sp", quoted(name).c_str());
}

std::string nearest_label(listing* l, std::string_view name)
{
    if (l->hint_budget <= 0)
        return "";
    --l->hint_budget;
    std::vector<std::string_view> names;
    names.reserve(l->definitions.size());
    for (const auto& def : l->definitions)
        names.push_back(def.first);
    std::sort(names.begin(), names.end());
    return nearest(name, names);
}

// A symbol that ORG, EQU or DS names above its definition, said once every definition is known.
void defined_after_use(listing* l, diagnostic* d)
{
    const std::string& name = d->subject;
    const auto def = l->definitions.find(name);
    if (def == l->definitions.end()) {
        const std::string near = nearest_label(l, name);
        d->text = near.empty() ? message_text("unknown symbol %s: %s needs a symbol defined above it", quoted(name).c_str(),
                                        d->directive)
                               : message_text("unknown symbol %s; did you mean %s?", quoted(name).c_str(), quoted(near).c_str());
        return;
    }
    const definition& first = def->second.front();
    d->notes.push_back({.at = place(first.file_line, first.column, static_cast<int32_t>(name.size())),
                        .text = message_text("%s is defined here", quoted(name).c_str())});
    d->text = message_text("%s is defined only further down (line %ld): %s needs its value where it stands", quoted(name).c_str(),
                     first.file_line, d->directive);
}

std::string symbol_error(listing* l, const line_context& c, const pending_message& m, diagnostic* d)
{
    const std::string& name = m.subject;
    const instruction* instr = c.r ? c.r->instr : nullptr;
    if (name.empty()) {
        const int32_t at = m.column - static_cast<int32_t>(c.ps->line_offset);
        if (at >= 0 && static_cast<size_t>(at) < c.text.size() && c.text[static_cast<size_t>(at)] == '(') {
            d->at.width = 1;
            return "an offset is needed before '(' (0 for none)";
        }
        return needs_operand(instr, m.operand);
    }
    if (name.back() == '\r') {
        dos_note(l, d);
        return message_text("carriage return after %s", quoted(name.substr(0, name.size() - 1)).c_str());
    }
    if (is_expression(name))
        return message_text("%s is not a symbol: expressions are not part of the language (define the value with EQU)",
                      quoted(name).c_str());
    if (m.kind == E_DEFINED_AFTER_USE) {
        d->subject = name;
        d->directive = instr ? instr->Name : "the directive";
        return "";
    }
    const std::string near = nearest_label(l, name);
    if (!near.empty())
        return message_text("unknown symbol %s; did you mean %s?", quoted(name).c_str(), quoted(near).c_str());
    return message_text("unknown symbol %s", quoted(name).c_str());
}

std::string instruction_error(listing* l, const line_context& c, const pending_message& m, diagnostic* d)
{
    const std::string& token = m.subject;
    if (!token.empty() && token.back() == ':')
        return message_text("%s is not an instruction: a line holds one label at most", quoted(token).c_str());
    const size_t at = static_cast<size_t>(std::max(0, m.column - static_cast<int32_t>(c.ps->line_offset)));
    // What follows the letters of the token, in the line as read.
    size_t letters = 0;
    while (letters < token.size() && (is_letter(token[letters]) || is_digit(token[letters])))
        ++letters;
    const std::string word = token.substr(0, letters);
    const bool known = !word.empty() && parse_instruction(word.c_str()) != nullptr;
    const char after = at + letters < c.text.size() ? c.text[at + letters] : '\0';
    if (known && after == '\r') {
        dos_note(l, d);
        return message_text("carriage return after %s", quoted(word).c_str());
    }
    if (known && after != '\0') {
        d->at.column = m.column + static_cast<int32_t>(letters);
        d->at.width = 1;
        return message_text("%s must be followed by white space, not %s", quoted(word).c_str(),
                      quoted(std::string_view(&after, 1)).c_str());
    }
    size_t next = at + token.size();
    while (next < c.text.size() && is_white(c.text[next]))
        ++next;
    if (next < c.text.size() && c.text[next] == ':')
        return message_text("%s is not an instruction: a label's colon follows its name without white space",
                      quoted(token).c_str());
    std::vector<std::string_view> names;
    for (const instruction& row : TheInstructionSet)
        names.push_back(row.Name);
    const std::string near = nearest(token, names);
    if (!near.empty())
        return message_text("unknown instruction %s; did you mean '%s'?", quoted(token).c_str(), in_case_of(token, near).c_str());
    return message_text("unknown instruction %s", quoted(token).c_str());
}

std::string string_error(const line_context& c, const pending_message& m)
{
    const size_t at = static_cast<size_t>(std::max(0, m.column - static_cast<int32_t>(c.ps->line_offset)));
    const std::string_view rest = at < c.text.size() ? c.text.substr(at) : std::string_view();
    const size_t quote = rest.find('"');
    if (quote == std::string_view::npos || rest.find_first_of(";#") < quote)
        return "'DB' needs a string in double quotes";
    for (size_t i = quote + 1; i < rest.size(); ++i) {
        if (rest[i] == '\\') {
            if (++i == rest.size() || rest[i] == '\r')
                return "the string ends in a backslash";
        } else if (rest[i] == ';' || rest[i] == '#') {
            return message_text("the string holds %s, which starts a comment: write it with another character",
                          quoted(rest.substr(i, 1)).c_str());
        } else if (rest[i] == '"') {
            return "the string is malformed";
        }
    }
    return "the string is not closed: its closing quote is missing";
}

void add_error(listing* l, const line_context& c, const pending_message& m)
{
    diagnostic d;
    d.line = c.ps->linecount;
    d.at = place(c.ps->file_line, m.column, m.width);
    d.kind = m.kind;
    const instruction* instr = c.r ? c.r->instr : nullptr;
    const operands* ops = c.r ? c.r->ops : nullptr;
    const int32_t value = ops ? ops->value[0] : 0;
    const int32_t address = c.r ? c.r->address : 0;
    switch (m.kind) {
    case E_UNKNOWN_INSTRUCTION:
        d.text = instruction_error(l, c, m, &d);
        break;
    case E_UNEXPECTED_OPERAND: {
        const int n = instr ? operand_count(instr) : 0;
        if (!m.subject.empty() && m.subject[0] == '\r') {
            dos_note(l, &d);
            d.text = "carriage return at the end of the line";
        } else if (n == 0) {
            d.text = message_text("unexpected operand %s: '%s' takes none", quoted(m.subject).c_str(), instr ? instr->Name : "");
        } else {
            d.text = message_text("unexpected operand %s: '%s' takes %d", quoted(m.subject).c_str(), instr->Name, n);
        }
        break;
    }
    case E_BAD_REGISTER:
        d.text = register_error(l, c, m, &d);
        break;
    case E_PAREN_EXPECTED:
        if (m.subject.empty())
            d.text = message_text("'%s' needs a base register in parentheses after the offset, as in 4($sp)",
                            instr ? instr->Name : "");
        else
            d.text = message_text("'(' and a base register expected, not %s", quoted(m.subject).c_str());
        break;
    case E_UNKNOWN_SYMBOL:
    case E_DEFINED_AFTER_USE:
        d.text = symbol_error(l, c, m, &d);
        break;
    case E_BAD_STRING:
        d.text = string_error(c, m);
        break;
    case E_ORIGIN_ALIGNMENT:
        d.text = message_text("ORG to 0x%08x, which is not a multiple of 4", static_cast<uint32_t>(value));
        break;
    case E_ORIGIN_BACKWARDS:
        if (ops && ops->symbol.is_symbol && ops->symbol.name.empty())
            d.text = "'ORG' needs an address";
        else
            d.text = message_text("ORG to 0x%08x goes back from 0x%08x: ORG cannot go backwards", static_cast<uint32_t>(value),
                            static_cast<uint32_t>(address));
        break;
    case E_EQU_WITHOUT_LABEL:
        d.text = message_text("EQU needs a label: no symbol stands at address 0x%08x", static_cast<uint32_t>(address));
        break;
    case E_SIZE_CHANGED:
        d.text = message_text("%s has another value in pass 2 than in pass 1, which changes the size of this line: define "
                        "it above the line, once",
                        ops && ops->symbol.is_symbol ? quoted(ops->symbol.name).c_str() : "the symbol");
        break;
    case E_LOCATION_OVERFLOW:
        d.text = "the line takes the location counter past 0x7fffffff";
        break;
    default:
        d.text = "internal error";
        break;
    }
    l->diagnostics.push_back(std::move(d));
}

// ---- Warnings about the values of one statement. Whether a value fits its field is asked of the
// encoder and the decoder: a value fits when the word made of it reads back as the same value.

// What a 16-bit immediate's field reads as under the extension its row does not use.
int32_t read_other_way(const operand_place& p, VelmInst_t word, int32_t location)
{
    operand_place other = p;
    other.sign_bit = p.sign_bit ? 0 : (p.mask >> p.shift) / 2 + 1;
    return operand_value(other, word, location);
}

// The operands of one machine word of the line: v as written, the word made of them at address,
// and where each operand stands. In an expansion (synthetic), only targets and the extension of
// a one-word expansion are checked: the immediates of the others are chosen to fit.
void check_word(listing* l, const pass_state* ps, const instruction& row, const int32_t v[3], int32_t address,
                const int32_t column[3], const int32_t width[3], bool synthetic = false, bool one_word = true)
{
    const VelmInst_t word = make_opcode(&row, v, address);
    const decoded back = decode_word(word, address);
    for (int i = 0; i < 3; ++i) {
        const operand_role role = row.Form.role[i];
        const operand_place place = operand_place_of(row, i);
        const int32_t kept = back.ops[i];
        const auto field = static_cast<uint32_t>((word & place.mask) >> place.shift);
        auto warn = [&](warning_kind kind, std::string text) {
            add_warning(l, ps, kind, column[i], width[i], std::move(text));
        };
        switch (role) {
        case R_SIGNED:
        case R_UNSIGNED:
            if (kept == v[i] || (synthetic && !one_word))
                break;
            if (read_other_way(place, word, address) == v[i])
                warn(W_EXTENSION, message_text("immediate %d is kept as 0x%04x, which %s %s-extends to %d", v[i], field, row.Name,
                                         role == R_SIGNED ? "sign" : "zero", kept));
            else if (!synthetic)
                warn(W_IMMEDIATE,
                     message_text("immediate %d does not fit in 16 bits (-32768..65535): kept as 0x%04x", v[i], field));
            break;
        case R_SHIFT:
            if (kept != v[i] && !synthetic)
                warn(W_SHIFT, message_text("shift amount %d outside 0..31: kept as %d", v[i], kept));
            break;
        case R_CODE:
            if (kept != v[i] && !synthetic)
                warn(W_CODE, message_text("code 0x%x wider than 20 bits: kept as 0x%05x", static_cast<uint32_t>(v[i]),
                                    static_cast<uint32_t>(kept)));
            break;
        case R_BRANCH: {
            // The field holds the distance in bytes; one that is not a whole number of words
            // fits, but lands between two words.
            const int64_t distance = int64_t{v[i]} - address;
            if (kept != v[i] || distance % 4 != 0)
                warn(W_BRANCH, message_text("branch to 0x%08x is %lld bytes away%s: it lands at 0x%08x",
                                      static_cast<uint32_t>(v[i]), static_cast<long long>(distance),
                                      kept == v[i] ? ", not a multiple of 4" : ", outside -32768..32767",
                                      static_cast<uint32_t>(kept)));
            break;
        }
        case R_JUMP:
            if (kept != v[i])
                warn(W_JUMP, message_text("jump target 0x%08x does not fit the 26-bit field: it jumps to 0x%08x",
                                    static_cast<uint32_t>(v[i]), static_cast<uint32_t>(kept)));
            break;
        default:
            break;
        }
    }
}

// A number or register token read only in part: "12abc" as 12, "08" as 0, "$3x" as register 3;
// a base register without its ')'. The token is read again by the parser itself: what it took is
// what it read. A carriage return that ends the line is not counted: the DOS note explains it.
void check_token(listing* l, const pass_state* ps, optype kind, const char* token)
{
    if (!token)
        return;
    int32_t column, width;
    token_at(ps, token, &column, &width);
    std::string_view text(token, static_cast<size_t>(width));
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    if (kind == T_IMM) {
        int32_t num;
        bool wide;
        const char* end = scan_number(token, &num, &wide);
        if (!end)
            return;
        text = text.substr(0, text.find('('));
        if (wide)
            add_warning(l, ps, W_NUMBER, column, static_cast<int32_t>(text.size()),
                        message_text("%s does not fit in 32 bits: read as 0x%08x", quoted(text).c_str(), static_cast<uint32_t>(num)));
        if (static_cast<size_t>(end - token) < text.size()) {
            const char next = *end;
            const bool operator_follows = strchr("+-*/%<>&|^~", next) && next != '\0';
            add_warning(l, ps, W_SUFFIX, column, static_cast<int32_t>(text.size()),
                        message_text("%s read as %d: the characters after it are ignored%s", quoted(text).c_str(), num,
                               operator_follows ? " (expressions are not part of the language)" : ""));
        }
        return;
    }
    int32_t num;
    const char* end = register_end(token, &num);
    if (!end)
        return;
    if (kind == T_PTR) {
        if (*end == ')')
            ++end;
        else if (static_cast<size_t>(end - token) >= text.size())
            add_warning(l, ps, W_PAREN, column, static_cast<int32_t>(text.size()),
                        message_text("')' missing after the base register %s", quoted(text).c_str()));
    }
    if (static_cast<size_t>(end - token) < text.size())
        add_warning(l, ps, W_SUFFIX, column, static_cast<int32_t>(text.size()),
                    message_text("%s read as a register: the characters after it are ignored", quoted(text).c_str()));
}

// DB's string ends at its closing quote; text after it is ignored.
void check_string(listing* l, const pass_state* ps, std::string_view text, const char* operand)
{
    size_t at = static_cast<size_t>(operand - ps->linebuffer);
    const size_t quote = text.find('"', at);
    if (quote == std::string_view::npos)
        return;
    size_t i = quote + 1;
    for (; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\')
            ++i;
    if (i >= text.size())
        return;
    size_t rest = i + 1;
    while (rest < text.size() && is_c_space(text[rest]))
        ++rest;
    const size_t end = std::min(text.find_first_of(";#", rest), text.size());
    size_t last = end;
    while (last > rest && is_c_space(text[last - 1]))
        --last;
    if (last > rest)
        add_warning(l, ps, W_TRAILING, static_cast<int32_t>(ps->line_offset + rest), static_cast<int32_t>(last - rest),
                    message_text("text after the string is ignored: %s", quoted(text.substr(rest, last - rest)).c_str()));
}

void check_statement(listing* l, const pass_state* ps, const line_report& r)
{
    const instruction* instr = r.instr;
    const operands& ops = *r.ops;
    const int32_t* v = ops.value;
    int32_t column[3] = {-1, -1, -1}, width[3] = {0, 0, 0};
    int last_immediate = -1;
    for (int i = 0; i < 3; ++i) {
        if (ops.text[i])
            token_at(ps, ops.text[i], &column[i], &width[i]);
        if (instr->op[i] == T_IMM || instr->op[i] == T_REG || instr->op[i] == T_PTR)
            check_token(l, ps, instr->op[i], ops.text[i]);
        if (instr->op[i] == T_IMM) {
            last_immediate = i;
            if (ops.symbol.is_symbol && ops.symbol.name.empty()) {
                const auto def = l->definitions.find("");
                add_warning(l, ps, W_MISSING, column[i], 0,
                            def != l->definitions.end()
                                ? message_text("%s: it takes the value of the empty label on line %ld",
                                         needs_operand(instr, i + 1).c_str(), def->second.back().file_line)
                                : message_text("%s: read as 0", needs_operand(instr, i + 1).c_str()));
            }
        }
    }
    if (is_machine_row(*instr)) {
        check_word(l, ps, *instr, v, r.address, column, width);
    } else if (instr->Opcode == SYNTH) {
        const expansion* e = choose_expansion(instr, v);
        const int32_t at[3] = {column[last_immediate < 0 ? 0 : last_immediate], column[last_immediate < 0 ? 0 : last_immediate],
                               column[last_immediate < 0 ? 0 : last_immediate]};
        const int32_t w[3] = {width[last_immediate < 0 ? 0 : last_immediate], width[last_immediate < 0 ? 0 : last_immediate],
                              width[last_immediate < 0 ? 0 : last_immediate]};
        for (int i = 0; i < e->count; ++i) {
            int32_t row_ops[3];
            step_operands(e->steps[i], v, row_ops);
            check_word(l, ps, TheInstructionSet[e->steps[i].row], row_ops,
                       static_cast<int32_t>(static_cast<uint32_t>(r.address) + 4u * static_cast<uint32_t>(i)), at, w, true,
                       e->count == 1);
        }
    } else if (instr->Pseudo == ORG && r.address == 0 && v[0] > 0 && v[0] % 4 == 0) {
        add_warning(l, ps, W_ORG, column[0], width[0],
                    "ORG before the first byte places nothing: what follows starts at address 0");
    } else if (instr->Pseudo == DS && v[0] < 0) {
        add_warning(l, ps, W_COUNT, column[0], width[0], message_text("DS with the negative count %d reserves nothing", v[0]));
    } else if (instr->Pseudo == DB && ops.text[0]) {
        check_string(l, ps, line_text(r), ops.text[0]);
    }
    if (instr->op[2] != T_NONE && r.rest) {
        const char* rest = skip_white(r.rest);
        size_t n = strlen(rest);
        while (n > 0 && is_c_space(rest[n - 1]))
            --n;
        if (n > 0)
            add_warning(l, ps, W_TRAILING, file_column(ps, rest), static_cast<int32_t>(n),
                        message_text("text after the last operand is ignored: %s", quoted({rest, n}).c_str()));
    }
}

// ---- Rows

constexpr size_t WordsColumn = 16, SourceColumn = 35;

void row_start(text_buffer* t, long line, uint32_t address)
{
    if (line)
        t->decimal(line, 6);
    else
        t->column(6);
    t->put(' ');
    t->hex(address, 8);
    t->column(WordsColumn);
}

// words: whether the row shows the line's words (after a failed pass 1, only those that the
// line's text alone decides).
void put_row(listing* l, const pass_state* ps, const line_report& r, bool words)
{
    text_buffer t;
    const line_output& o = r.out;
    std::string_view source(r.text, strcspn(r.text, "\n"));
    uint32_t address = static_cast<uint32_t>(r.address);
    row_start(&t, ps->linecount, address);
    if (!words) {
        t.column(SourceColumn);
        t.put(source);
        t.put('\n');
        t.flush(l->text);
        return;
    }
    if (o.nwords == 0 && o.nbytes == 0 && o.zeros > 8) {
        // A gap: one row with its size in words, and a blank before the source however wide.
        t.put("00000000 x ");
        t.decimal(static_cast<long>(o.zeros / 4), 0);
        t.put(' ');
        t.column(SourceColumn);
        t.put(source);
        t.put('\n');
        t.flush(l->text);
        return;
    }
    // The line's bytes as words, two to a row, the rest on rows of their own.
    unsigned char bytes[8 + LineBufferSize + 8];
    size_t n = 0;
    for (int i = 0; i < o.nwords; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[n++] = static_cast<unsigned char>(o.words[i] >> (24 - 8 * b));
    if (o.nbytes > 0)
        memcpy(bytes + n, o.bytes, static_cast<size_t>(o.nbytes));
    n += static_cast<size_t>(o.nbytes);
    // Words and strings end in at most 4 zero bytes; larger gaps took the row above.
    const size_t zeros = std::min(static_cast<size_t>(o.zeros), sizeof bytes - n);
    memset(bytes + n, 0, zeros);
    n += zeros;
    for (size_t i = 0; i < n || i == 0; i += 8) {
        if (i > 0)
            row_start(&t, 0, address + static_cast<uint32_t>(i));
        for (size_t w = i; w < i + 8 && w + 4 <= n; w += 4) {
            if (w > i)
                t.put(' ');
            t.hex(uint32_t{bytes[w]} << 24 | uint32_t{bytes[w + 1]} << 16 | uint32_t{bytes[w + 2]} << 8 | bytes[w + 3], 8);
        }
        if (i == 0) {
            t.column(SourceColumn);
            t.put(source);
        }
        t.put('\n');
        t.flush(l->text);
    }
}

// The diagnostics of the line, added since it started, get its text; a diagnostic without a
// column points at the statement.
void attach_line(listing* l, const pass_state* ps, std::string_view text)
{
    for (size_t i = l->line_start; i < l->diagnostics.size(); ++i) {
        diagnostic& d = l->diagnostics[i];
        if (d.at.column < 0) {
            d.at.column = static_cast<int32_t>(ps->line_offset) + statement_column(text);
            d.at.width = 0;
        }
        d.at.source = std::string(text);
        d.at.source_column = static_cast<int32_t>(ps->line_offset);
    }
    l->line_start = l->diagnostics.size();
}

void on_line(void* context, const pass_state* ps, const line_report& r)
{
    auto* l = static_cast<listing*>(context);
    const std::string_view text = line_text(r);
    const line_context c = {.ps = ps, .r = &r, .text = text};
    if (ps->pass == 1) {
        // A read of 511 characters without its newline is a piece of a longer line.
        const bool piece = r.length == LineMax && r.text[r.length - 1] != '\n';
        if (piece && !l->long_line_start) {
            l->long_line_start = ps->linecount;
            add_warning(l, ps, W_LONG_LINE, static_cast<int32_t>(ps->line_offset), 0,
                        "line longer than 511 characters: read in pieces, each a line of its own");
        } else if (!piece) {
            l->long_line_start = 0;
        }
        if (!l->pending.empty()) {
            add_error(l, c, l->pending.front());
            l->pass1_error_lines.push_back(ps->linecount);
            ++l->errors;
        }
        l->pending.clear();
        attach_line(l, ps, text);
        return;
    }
    l->pass1_failed = !l->pass1_error_lines.empty();
    while (l->next_error_line < l->pass1_error_lines.size() && l->pass1_error_lines[l->next_error_line] < ps->linecount)
        ++l->next_error_line;
    const bool pass1_error = l->next_error_line < l->pass1_error_lines.size() &&
                             l->pass1_error_lines[l->next_error_line] == ps->linecount;
    const bool error = pass1_error || !l->pending.empty();
    if (!pass1_error && !l->pending.empty()) {
        add_error(l, c, l->pending.front());
        ++l->errors;
    }
    l->pending.clear();
    // No warning where an error already explains the line.
    if (r.instr && !error)
        check_statement(l, ps, r);
    attach_line(l, ps, text);
    const bool symbolic = r.instr && r.ops && r.ops->symbol.is_symbol;
    put_row(l, ps, r, !l->pass1_failed || (!error && !symbolic));
}

// ---- The symbol map

void put_symbols(listing* l)
{
    std::vector<const std::pair<const std::string, std::vector<definition>>*> names;
    names.reserve(l->definitions.size());
    for (const auto& d : l->definitions)
        names.push_back(&d);
    std::sort(names.begin(), names.end(), [](auto* a, auto* b) { return a->first < b->first; });
    text_buffer t;
    t.put("\nSymbols:\n");
    t.flush(l->text);
    for (const auto* d : names) {
        const symrec* sym = getsym(l->symbols, d->first);
        t.put("  ");
        t.put(d->first.substr(0, LineMax));
        t.column(26);
        t.put(' ');
        t.hex(sym ? static_cast<uint32_t>(sym->value) : 0, 8);
        t.put("  line ");
        t.decimal(d->second.back().line, 0);
        if (d->second.size() > 1) {
            t.put("  * defined ");
            t.decimal(static_cast<long>(d->second.size()), 0);
            t.put(" times, first on line ");
            t.decimal(d->second.front().line, 0);
        }
        t.put('\n');
        t.flush(l->text);
    }
}

// ---- Writing the diagnostics

struct colors {
    const char *place = "", *error = "", *warning = "", *note = "", *caret = "", *reset = "";
};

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
    std::string line, marks;
    for (size_t i = 0; i <= s.size(); ++i) {
        std::string shown;
        if (i < s.size())
            shown = s[i] == '\t' || static_cast<unsigned char>(s[i]) >= 0x20 ? std::string(1, s[i]) : quoted(s.substr(i, 1));
        if (shown.size() > 1)
            shown = shown.substr(1, shown.size() - 2);
        const auto k_i = static_cast<int64_t>(i);
        if (k_i < start)
            marks += s[i] == '\t' ? std::string("\t") : std::string(shown.size(), ' ');
        else if (k_i == start)
            marks += std::string(k.caret) + "^" + std::string(std::max<size_t>(shown.size(), 1) - 1, '~');
        else if (k_i < start + at.width)
            marks += std::string(shown.size(), '~');
        line += shown;
    }
    while (!marks.empty() && marks.back() == ' ')
        marks.pop_back();
    *out += line + "\n" + marks + k.reset + "\n";
}

void put_place(std::string* out, const listing* l, const source_place& at, const colors& k)
{
    *out += k.place;
    *out += l->source_name;
    *out += format(":%ld:%d:", at.file_line, at.column + 1);
    *out += k.reset;
    *out += ' ';
}

std::string kind_name(const diagnostic& d)
{
    return d.warning ? WarningNames[d.kind].name : ErrorNames[d.kind];
}

void put_text_form(std::string* out, const listing* l, const diagnostic& d, const colors& k)
{
    put_place(out, l, d.at, k);
    *out += d.error ? std::string(k.error) + "error:" : std::string(k.warning) + "warning:";
    *out += k.reset;
    *out += ' ' + d.text;
    if (d.warning)
        *out += std::string(" [-W") + (d.error ? "error=" : "") + WarningNames[d.kind].name + "]";
    *out += '\n';
    if (l->options.caret)
        put_caret(out, d.at, k);
    for (const diagnostic_note& n : d.notes) {
        put_place(out, l, n.at, k);
        *out += std::string(k.note) + "note:" + k.reset + " " + n.text + "\n";
        if (l->options.caret)
            put_caret(out, n.at, k);
    }
}

std::string json_string(std::string_view s)
{
    std::string j = "\"";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            j += '\\';
            j += c;
        } else if (u < 0x20 || u == 0x7f) {
            j += format("\\u%04x", u);
        } else if (u >= 0x80) {
            // Bytes of any encoding: each one as the character of its value, so the text is valid JSON.
            j += static_cast<char>(0xc0 | (u >> 6));
            j += static_cast<char>(0x80 | (u & 0x3f));
        } else {
            j += c;
        }
    }
    return j + "\"";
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
                ", \"kind\": " + json_string(kind_name(d)) + ", \"text\": " + json_string(d.text) + ", \"notes\": [";
        for (size_t n = 0; n < d.notes.size(); ++n)
            *out += std::string(n ? ", " : "") + "{" + json_place(l, d.notes[n].at) + ", \"text\": " +
                    json_string(d.notes[n].text) + "}";
        *out += "]}";
    }
    *out += list.empty() ? "]\n" : "\n]\n";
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
    for (int k = 0; k < NUM_MESSAGE_KINDS; ++k)
        *out += std::string(k ? ", " : "") + "\n      {\"id\": " + json_string(ErrorNames[k]) +
                ", \"defaultConfiguration\": {\"level\": \"error\"}}";
    for (const warning_name& w : WarningNames)
        *out += ",\n      {\"id\": " + json_string(w.name) + ", \"shortDescription\": {\"text\": " + json_string(w.meaning) +
                "}, \"defaultConfiguration\": {\"level\": \"warning\"}}";
    *out += "]}},\n    \"results\": [";
    for (size_t i = 0; i < list.size(); ++i) {
        const diagnostic& d = *list[i];
        *out += i ? ",\n      " : "\n      ";
        *out += "{\"ruleId\": " + json_string(kind_name(d)) + ", \"level\": " + (d.error ? "\"error\"" : "\"warning\"") +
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
    *out += list.empty() ? "]\n  }]\n}\n" : "\n    ]\n  }]\n}\n";
}

void write_diagnostics(listing* l)
{
    for (diagnostic& d : l->diagnostics)
        if (d.directive)
            defined_after_use(l, &d);
    std::stable_sort(l->diagnostics.begin(), l->diagnostics.end(),
                     [](const diagnostic& a, const diagnostic& b) { return a.line < b.line; });
    std::vector<const diagnostic*> list;
    for (const diagnostic& d : l->diagnostics) {
        list.push_back(&d);
        l->warnings += d.warning;
        l->failed_warnings += d.warning && d.error;
    }
    if (l->diagnostics_fd < 0 && !l->diagnostics_text)
        return;
    std::string out;
    if (l->options.format == FORMAT_JSON) {
        put_json(&out, l, list);
    } else if (l->options.format == FORMAT_SARIF) {
        put_sarif(&out, l, list);
    } else {
        colors k;
        if (l->options.color)
            k = {"\033[1m", "\033[1;31m", "\033[1;35m", "\033[1;36m", "\033[1;32m", "\033[0m"};
        // Written a diagnostic at a time, so that a long run holds one text at most.
        for (const diagnostic* d : list) {
            put_text_form(&out, l, *d, k);
            if (out.size() > (1 << 16) && !l->diagnostics_text) {
                write_all(l->diagnostics_fd, out.data(), out.size());
                out.clear();
            }
        }
    }
    if (l->diagnostics_text)
        *l->diagnostics_text += out;
    else
        write_all(l->diagnostics_fd, out.data(), out.size());
}

}  // namespace

listing::listing()
{
    watch = {.context = this, .line = on_line, .label = on_label, .equ = on_equ};
    errors_to = {.context = this, .report = on_message};
}

assembly_result list_program(listing* l, Source* in, Sink* image, int* status)
{
    l->symbols = make_symbol_table();
    if (!l->symbols) {
        assembly_result r;
        r.status = 1;
        r.out_of_memory = true;
        *status = 1;
        return r;
    }
    const assembly_result r =
        assemble_program(in, image, l->errors_to, &l->watch, l->symbols, {.second_pass_after_errors = true});
    // The messages of a line that a stop of the run cut short are not said again: the stop is.
    l->pending.clear();
    if (l->options.symbols && !r.out_of_memory && !r.read_failed)
        put_symbols(l);
    write_diagnostics(l);
    free_symbol_table(l->symbols);
    l->symbols = nullptr;
    *status = r.status != 0 || l->failed_warnings != 0 ? 1 : 0;
    return r;
}
