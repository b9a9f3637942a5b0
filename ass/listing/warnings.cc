// Warnings about what the assembler accepts without a word: a label defined again, values that do
// not fit their fields (asked of the encoder and the decoder), tokens read only in part, text the
// assembler ignores.
#include <algorithm>
#include <charconv>
#include <cstring>

#include "codec.h"
#include "lister.h"
#include "operands.h"
#include "registers.h"
#include "text.h"

namespace lister {

void on_label(void* context, const pass_state* ps, std::string_view name)
{
    auto* l = static_cast<listing*>(context);
    definitions_of& defs = l->definitions[std::string(name)];
    const int32_t column = file_column(ps, name.data());
    if (!defs.empty()) {
        if (diagnostic* d = add_warning(l, ps, W_REDEFINED, column, static_cast<int32_t>(name.size()),
                                        format("%s defined again; the newest definition wins", quoted(name).c_str())))
            d->notes.push_back(
                {.at = place(defs.first.file_line, defs.first.column, static_cast<int32_t>(name.size())),
                 .text = format("%s first defined here", quoted(name).c_str())});
    }
    defs.add({ps->linecount, ps->file_line, column});
}

void on_equ(void* context, const pass_state* ps, const symrec* changed, int32_t)
{
    auto* l = static_cast<listing*>(context);
    definitions_of& defs = l->definitions[std::string(changed->name())];
    if (defs.empty() || defs.last.line != ps->linecount) {
        diagnostic* d = add_warning(l, ps, W_REDEFINED, -1, 0,
                                    defs.empty() ? format("EQU gives %s a new value (the assembler defines it at address 0)",
                                                          quoted(changed->name()).c_str())
                                                 : format("EQU gives %s a new value (defined on line %ld)",
                                                          quoted(changed->name()).c_str(), defs.last.file_line));
        if (d && !defs.empty())
            d->notes.push_back(
                {.at = place(defs.last.file_line, defs.last.column, static_cast<int32_t>(changed->length)),
                 .text = format("%s defined here", quoted(changed->name()).c_str())});
        defs.add({ps->linecount, ps->file_line, -1});
    }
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

// Every row's name is short: the -Wextension text of any row fits ExtensionRoom.
constexpr size_t ExtensionRoom = 160;
static_assert([] {
    for (const instruction& row : TheInstructionSet)
        if (std::string_view(row.Name).size() > 32)
            return false;
    return true;
}());

// The most common warning, "immediate V is kept as 0xFFFF, which ROW sign-extends to K" (or
// zero-extends), made into text[0, ExtensionRoom) without reading a form; returns its length.
size_t extension_text(char* text, int32_t value, uint32_t field, std::string_view row, bool sign, int32_t kept)
{
    char* p = text;
    const auto put = [&p](std::string_view s) {
        memcpy(p, s.data(), s.size());
        p += s.size();
    };
    put("immediate ");
    p = std::to_chars(p, p + 12, value).ptr;
    put(" is kept as 0x");
    char digits[8];
    const char* end = std::to_chars(digits, digits + sizeof digits, field, 16).ptr;
    p = std::fill_n(p, std::max<ptrdiff_t>(4 - (end - digits), 0), '0');
    p = std::copy(static_cast<const char*>(digits), end, p);
    put(", which ");
    put(row);
    put(sign ? " sign-extends to " : " zero-extends to ");
    p = std::to_chars(p, p + 12, kept).ptr;
    return static_cast<size_t>(p - text);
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
            if (read_other_way(place, word, address) == v[i]) {
                char text[ExtensionRoom];
                const size_t n = extension_text(text, v[i], field, row.Name, role == R_SIGNED, kept);
                add_warning_in_place(l, ps, W_EXTENSION, column[i], width[i], {text, n});
            }
            else if (!synthetic)
                warn(W_IMMEDIATE,
                     format("immediate %d does not fit in 16 bits (-32768..65535): kept as 0x%04x", v[i], field));
            break;
        case R_SHIFT:
            if (kept != v[i] && !synthetic)
                warn(W_SHIFT, format("shift amount %d outside 0..31: kept as %d", v[i], kept));
            break;
        case R_CODE:
            if (kept != v[i] && !synthetic)
                warn(W_CODE, format("code 0x%x wider than 20 bits: kept as 0x%05x", static_cast<uint32_t>(v[i]),
                                    static_cast<uint32_t>(kept)));
            break;
        case R_BRANCH: {
            // The field holds the distance in bytes; one that is not a whole number of words
            // fits, but lands between two words.
            const int64_t distance = int64_t{v[i]} - address;
            if (kept != v[i] || distance % 4 != 0)
                warn(W_BRANCH, format("branch to 0x%08x is %lld bytes away%s: it lands at 0x%08x",
                                      static_cast<uint32_t>(v[i]), static_cast<long long>(distance),
                                      kept == v[i] ? ", not a multiple of 4" : ", outside -32768..32767",
                                      static_cast<uint32_t>(kept)));
            break;
        }
        case R_JUMP:
            if (kept != v[i])
                warn(W_JUMP, format("jump target 0x%08x does not fit the 26-bit field: it jumps to 0x%08x",
                                    static_cast<uint32_t>(v[i]), static_cast<uint32_t>(kept)));
            break;
        default:
            break;
        }
    }
}

// A number or register token read only in part: "12abc" as 12, "08" as 0, "$3x" as register 3;
// a base register without its ')'. What the parser took is what its reader says it read. A
// carriage return that ends the line is not counted: the DOS note explains it.
// The token's column and width are given as token_at finds them.
void check_token(listing* l, const pass_state* ps, optype kind, const char* token, const token_read& read, int32_t value,
                 int32_t column, int32_t width)
{
    if (!token || !read.end)
        return;
    std::string_view text(token, static_cast<size_t>(width));
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    const char* end = read.end;
    if (kind == T_IMM) {
        text = text.substr(0, text.find('('));
        if (read.wide)
            add_warning(l, ps, W_NUMBER, column, static_cast<int32_t>(text.size()),
                        format("%s does not fit in 32 bits: read as 0x%08x", quoted(text).c_str(), static_cast<uint32_t>(value)));
        if (static_cast<size_t>(end - token) < text.size()) {
            const char next = *end;
            const bool operator_follows = strchr("+-*/%<>&|^~", next) && next != '\0';
            add_warning(l, ps, W_SUFFIX, column, static_cast<int32_t>(text.size()),
                        format("%s read as %d: the characters after it are ignored%s", quoted(text).c_str(), value,
                               operator_follows ? " (expressions are not part of the language)" : ""));
        }
        return;
    }
    if (kind == T_PTR) {
        if (*end == ')')
            ++end;
        else if (static_cast<size_t>(end - token) >= text.size())
            add_warning(l, ps, W_PAREN, column, static_cast<int32_t>(text.size()),
                        format("')' missing after the base register %s", quoted(text).c_str()));
    }
    if (static_cast<size_t>(end - token) < text.size())
        add_warning(l, ps, W_SUFFIX, column, static_cast<int32_t>(text.size()),
                    format("%s read as a register: the characters after it are ignored", quoted(text).c_str()));
}

// DB's string ends at its closing quote, where its reader stopped; text after it is ignored.
void check_string(listing* l, const pass_state* ps, std::string_view text, const char* after)
{
    if (!after)
        return;
    size_t rest = static_cast<size_t>(after - ps->linebuffer);
    while (rest < text.size() && is_c_space(text[rest]))
        ++rest;
    const size_t end = std::min(text.find_first_of(";#", rest), text.size());
    size_t last = end;
    while (last > rest && is_c_space(text[last - 1]))
        --last;
    if (last > rest)
        add_warning(l, ps, W_TRAILING, static_cast<int32_t>(ps->line_offset + rest), static_cast<int32_t>(last - rest),
                    format("text after the string is ignored: %s", quoted(text.substr(rest, last - rest)).c_str()));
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
            check_token(l, ps, instr->op[i], ops.text[i], r.reads ? r.reads[i] : token_read{}, ops.value[i], column[i],
                        width[i]);
        if (instr->op[i] == T_IMM) {
            last_immediate = i;
            if (ops.symbol.is_symbol && ops.symbol.name.empty()) {
                const auto def = l->definitions.find("");
                add_warning(l, ps, W_MISSING, column[i], 0,
                            def != l->definitions.end()
                                ? format("%s: it takes the value of the empty label on line %ld",
                                         needs_operand(instr, i + 1).c_str(), def->second.last.file_line)
                                : format("%s: read as 0", needs_operand(instr, i + 1).c_str()));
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
        add_warning(l, ps, W_COUNT, column[0], width[0], format("DS with the negative count %d reserves nothing", v[0]));
    } else if (instr->Pseudo == DB && ops.text[0]) {
        check_string(l, ps, line_text(r), r.reads ? r.reads[0].end : nullptr);
    }
    if (instr->op[2] != T_NONE && r.rest) {
        const char* rest = skip_white(r.rest);
        size_t n = strlen(rest);
        while (n > 0 && is_c_space(rest[n - 1]))
            --n;
        if (n > 0)
            add_warning(l, ps, W_TRAILING, file_column(ps, rest), static_cast<int32_t>(n),
                        format("text after the last operand is ignored: %s", quoted({rest, n}).c_str()));
    }
}


}  // namespace lister
