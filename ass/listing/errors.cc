// The assembler's errors, said again: one for each line, naming the token and what was expected.
// The record of the message says what the assembler met (the kind, the token, the operand, the
// reason); the line's report says what the line is. Nothing here reads the message's words.
#include <algorithm>
#include <cstring>
#include <vector>

#include "lister.h"
#include "registers.h"
#include "text.h"

namespace lister {

// The edit distance of a and b without regard to case, or limit + 1 when it is larger.
size_t distance(std::string_view a, std::string_view b, size_t limit)
{
    // The difference in length is a lower bound of the distance, so names too far apart are turned
    // away without filling a row. The cap of 64 keeps every index inside row, which has 65
    // entries.
    if (a.size() > b.size() + limit || b.size() > a.size() + limit || a.size() > 64 || b.size() > 64)
        return limit + 1;
    // One row of the usual table is enough: after pass i, row[j] is the distance from the first i
    // letters of a to the first j of b.
    size_t row[65];
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // The value up and to the left, kept aside because row[j - 1] has been overwritten by the
        // time row[j] needs it.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // The cheapest of three ways: drop a letter of a, add one of b, or go on from the
            // diagonal, which costs nothing when the letters agree.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (to_upper(a[i - 1]) == to_upper(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    // The last cell is the full distance and may be above limit + 1, so test it with > limit, as
    // nearest does.
    return row[b.size()];
}

size_t common_prefix(std::string_view a, std::string_view b)
{
    size_t n = 0;
    while (n < a.size() && n < b.size() && to_upper(a[n]) == to_upper(b[n]))
        ++n;
    return n;
}

// How a name stands to a word typed for it: 2 when one begins with the other ("lww" and LW,
// "cont" and continue), 1 when the word's letters come in order in the name from its first
// ("adi" in ADDI), else 0.
int likeness(std::string_view word, std::string_view name)
{
    // An empty word or name also gives 2 here. That is why nearest skips empty names and asks for
    // two letters before it lets a word count as begun.
    if (common_prefix(word, name) == std::min(word.size(), name.size()))
        return 2;
    if (word.empty() || to_upper(word[0]) != to_upper(name[0]))
        return 0;
    size_t k = 0;
    for (size_t i = 0; i < name.size() && k < word.size(); ++i)
        k += to_upper(name[i]) == to_upper(word[k]);
    return k == word.size() ? 1 : 0;
}

// The nearest of the names to word, close enough to be a slip, or one that the word begins (of
// two letters or more): "" when none is. Of names as near, one that begins the word or that it
// begins, then one it abbreviates, then the nearest, then the one that starts most like it, then
// the first.
template <class Names>
std::string nearest(std::string_view word, const Names& names)
{
    // A word of up to three letters may be off by one edit, since two would make it fit a large
    // share of the short names.
    const size_t limit = word.size() <= 3 ? 1 : 2;
    std::string best;
    // Below every likeness, so the first name that gets through the distance test is taken even
    // when its likeness is 0.
    int best_like = -1;
    size_t best_distance = 0, best_prefix = 0;
    for (const auto& name : names) {
        const std::string_view n = name;
        if (n.empty())
            continue;
        const int like = likeness(word, n);
        // The word is a true beginning of a longer name. This lets "cont" reach continue, four
        // edits away, though the limit is 2.
        const bool begun = like == 2 && word.size() >= 2 && n.size() > word.size();
        // The wide limit gets the real distance for a begun name. With the usual one, long
        // completions would come back as limit + 1 alike and the shorter could not be preferred.
        const size_t d = distance(word, n, begun ? 64 : limit);
        if (d > limit && !begun)
            continue;
        const size_t prefix = common_prefix(word, n);
        // The tests run from likeness to distance to prefix, and strict comparisons leave a full
        // tie with the earlier name. For "adi", ADD and ADDI are both one edit away, but ADDI has
        // likeness 1 and ADD 0, so ADDI wins.
        if (like > best_like || (like == best_like && (d < best_distance || (d == best_distance && prefix > best_prefix)))) {
            best_like = like;
            best_distance = d;
            best_prefix = prefix;
            best = n;
        }
    }
    return best;
}

// A name written as the user writes: in lower case when the word has no capital.
std::string in_case_of(std::string_view word, std::string name)
{
    // A single capital in the word leaves the name as the table spells it. Only letters change, so
    // '$' and digits stay.
    if (std::none_of(word.begin(), word.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
        for (char& c : name)
            c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    return name;
}
// Says in words what operand i, counted from 0, has to be. The tests for a target come first,
// because the operand's type alone would not tell it from another value.
const char* what_operand_is(const instruction* instr, int i)
{
    if (is_machine_row(*instr) && (instr->Form.role[i] == R_BRANCH || instr->Form.role[i] == R_JUMP))
        return "a target";
    // In these rows the last operand is the target: the third, or one with T_NONE after it.
    // Testing i == 2 first keeps op[i + 1] within the three operands.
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

// Operands fill op from the front, so the first T_NONE ends the count; a row with all three used
// has no such end and stops at 3.
int operand_count(const instruction* instr)
{
    int n = 0;
    while (n < 3 && instr->op[n] != T_NONE)
        ++n;
    return n;
}

// Here operand counts from 1, and 0 means that no particular one is known; the text then describes
// the first and gives no number.
std::string needs_operand(const instruction* instr, int operand)
{
    if (!instr)
        return "an operand is missing";
    // The clamp keeps the index in 0 to 2 whatever the message carries: 0 gives index 0, 2 gives
    // 1, 5 gives 2.
    const int i = std::clamp(operand, 1, 3) - 1;
    if (operand_count(instr) == 1 || operand == 0)
        return format("'%s' needs %s", instr->Name, what_operand_is(instr, i));
    return format("'%s' needs %s as operand %d", instr->Name, what_operand_is(instr, i), i + 1);
}

bool is_expression(std::string_view name)
{
    return name.find_first_of("+-*/%()<>&|^~") != std::string_view::npos;
}

// Adds the note to the first diagnostic that meets a carriage return and to no later one, since a
// file with DOS line ends can raise one on line after line. It copies d->at, so the place must be
// set before the call.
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
    // The token may carry the parenthesis that closes a base register, as in "$spp)". A lone ")"
    // becomes empty and is reported as a missing operand below.
    if (!name.empty() && name.back() == ')')
        name.pop_back();
    if (m.reason == REASON_MISSING || name.empty()) {
        const instruction* instr = c.r ? c.r->instr : nullptr;
        return needs_operand(instr, m.operand);
    }
    if (name.back() == '\r') {
        dos_note(l, d);
        return format("carriage return after the register %s", quoted(name.substr(0, name.size() - 1)).c_str());
    }
    // This stands before the search for a near name: "$16" begins with "$1" and would otherwise be
    // answered with that register, which is hardly what was meant.
    if (name[0] == '$' && name.size() > 1 && is_digit(name[1]))
        return format("%s is not a register: the numbered ones go from $0 to $15 (registers 16 to 31 have names only, "
                      "such as $s0)",
                      quoted(name).c_str());
    // Names from the table get a '$' only if the user typed one, so that a forgotten '$' does not
    // count as an edit against each of them.
    std::vector<std::string> names;
    for (const regname& reg : RegisterNames)
        names.push_back(std::string(name[0] == '$' ? "$" : "") + reg.Name);
    for (int i = 0; i < 16; ++i)
        names.push_back("$" + std::to_string(i));
    const std::string near = nearest(name, names);
    if (!near.empty())
        return format("%s is not a register; did you mean '%s'?", quoted(name).c_str(), in_case_of(name, near).c_str());
    return format("%s is not a register: write $0 to $15, or a name such as $t0 or $sp", quoted(name).c_str());
}

std::string nearest_label(listing* l, std::string_view name)
{
    // Each search collects and sorts all the labels, so the budget bounds the work on a source
    // full of errors. When it is spent the answer is "", as for no match, and callers just leave
    // the suggestion out.
    if (l->hint_budget <= 0)
        return "";
    --l->hint_budget;
    std::vector<std::string_view> names;
    names.reserve(l->definitions.size());
    for (const auto& def : l->definitions)
        names.push_back(def.first);
    // nearest keeps the first of equal names, so sorting makes the suggestion independent of the
    // order in which definitions are stored.
    std::sort(names.begin(), names.end());
    return nearest(name, names);
}

// A symbol that ORG, EQU or DS names above its definition, said once every definition is known.
void defined_after_use(listing* l, diagnostic* d)
{
    // The subject and the directive were put there by symbol_error, which left the text empty for
    // this function to fill.
    const std::string& name = d->subject;
    const auto def = l->definitions.find(name);
    if (def == l->definitions.end()) {
        const std::string near = nearest_label(l, name);
        d->text = near.empty() ? format("unknown symbol %s: %s needs a symbol defined above it", quoted(name).c_str(),
                                        d->directive)
                               : format("unknown symbol %s; did you mean %s?", quoted(name).c_str(), quoted(near).c_str());
        return;
    }
    const definition& first = def->second.first;
    d->notes.push_back({.at = place(first.file_line, first.column, static_cast<int32_t>(name.size())),
                        .text = format("%s is defined here", quoted(name).c_str())});
    d->text = format("%s is defined only further down (line %ld): %s needs its value where it stands", quoted(name).c_str(),
                     first.file_line, d->directive);
}

std::string symbol_error(listing* l, const line_context& c, const pending_message& m, diagnostic* d)
{
    const std::string& name = m.subject;
    const instruction* instr = c.r ? c.r->instr : nullptr;
    if (m.reason == REASON_OFFSET_MISSING) {
        d->at.width = 1;
        return "an offset is needed before '(' (0 for none)";
    }
    if (name.empty())
        return needs_operand(instr, m.operand);
    if (name.back() == '\r') {
        dos_note(l, d);
        return format("carriage return after %s", quoted(name.substr(0, name.size() - 1)).c_str());
    }
    // Tested before the labels are searched, so "table+4" neither uses up the hint budget nor gets
    // a label suggested for it.
    if (is_expression(name))
        return format("%s is not a symbol: expressions are not part of the language (define the value with EQU)",
                      quoted(name).c_str());
    // Whether the symbol is defined further down cannot be told yet, so the name and directive are
    // stored and the empty text waits for defined_after_use.
    if (m.kind == E_DEFINED_AFTER_USE) {
        d->subject = name;
        d->directive = instr ? instr->Name : "the directive";
        return "";
    }
    const std::string near = nearest_label(l, name);
    if (!near.empty())
        return format("unknown symbol %s; did you mean %s?", quoted(name).c_str(), quoted(near).c_str());
    return format("unknown symbol %s", quoted(name).c_str());
}

std::string instruction_error(listing* l, const pending_message& m, diagnostic* d)
{
    const std::string& token = m.subject;
    switch (m.reason) {
    case REASON_SECOND_LABEL:
        return format("%s is not an instruction: a line holds one label at most", quoted(token).c_str());
    case REASON_CARRIAGE_RETURN: {
        dos_note(l, d);
        const size_t letters = token.find('\r');
        return format("carriage return after %s", quoted(std::string_view(token).substr(0, letters)).c_str());
    }
    case REASON_NOT_SEPARATED: {
        // The subject is the mnemonic and the character after it.
        const std::string_view word = std::string_view(token).substr(0, token.size() - 1);
        // The mark moves from the mnemonic to the character after it: for the subject "add," it
        // goes three columns to the right and is one wide.
        d->at.column = m.column + static_cast<int32_t>(word.size());
        d->at.width = 1;
        return format("%s must be followed by white space, not %s", quoted(word).c_str(),
                      quoted(std::string_view(token).substr(word.size())).c_str());
    }
    case REASON_COLON_AFTER_BLANK:
        return format("%s is not an instruction: a label's colon follows its name without white space",
                      quoted(token).c_str());
    default:
        break;
    }
    // Only reasons not answered above get here, so the search for a similar name is made just for
    // a word that may be a misspelling.
    std::vector<std::string_view> names;
    for (const instruction& row : TheInstructionSet)
        names.push_back(row.Name);
    const std::string near = nearest(token, names);
    if (!near.empty())
        return format("unknown instruction %s; did you mean '%s'?", quoted(token).c_str(), in_case_of(token, near).c_str());
    return format("unknown instruction %s", quoted(token).c_str());
}

// What the string operand's reader met; a comment character is the one that cut the line there.
std::string string_error(const line_context& c, const pending_message& m)
{
    switch (m.reason) {
    case REASON_NO_QUOTE:          return "'DB' needs a string in double quotes";
    case REASON_ENDS_IN_BACKSLASH: return "the string ends in a backslash";
    case REASON_NOT_CLOSED:        return "the string is not closed: its closing quote is missing";
    case REASON_CUT_BY_COMMENT:
        return format("the string holds %s, which starts a comment: write it with another character",
                      quoted(std::string_view(&c.ps->cut, 1)).c_str());
    default:                       return "the string is malformed";
    }
}

void add_error(listing* l, const line_context& c, const pending_message& m)
{
    diagnostic d;
    d.line = c.ps->linecount;
    // The place is set before any helper runs, because some of them narrow or move it and dos_note
    // copies it.
    d.at = place(c.ps->file_line, m.column, m.width);
    d.kind = m.kind;
    // A line may have no row at all, so c.r is tested for each value taken from it, and the
    // helpers accept a null instruction.
    const instruction* instr = c.r ? c.r->instr : nullptr;
    const operands* ops = c.r ? c.r->ops : nullptr;
    const int32_t value = ops ? ops->value[0] : 0;
    const int32_t address = c.r ? c.r->address : 0;
    switch (m.kind) {
    case E_UNKNOWN_INSTRUCTION:
        d.text = instruction_error(l, m, &d);
        break;
    case E_UNEXPECTED_OPERAND: {
        // A missing instruction counts as taking no operands, so the last branch below, reached
        // only with n above 0, can use instr->Name untested.
        const int n = instr ? operand_count(instr) : 0;
        if (m.reason == REASON_CARRIAGE_RETURN) {
            dos_note(l, &d);
            d.text = "carriage return at the end of the line";
        } else if (n == 0) {
            d.text = format("unexpected operand %s: '%s' takes none", quoted(m.subject).c_str(), instr ? instr->Name : "");
        } else {
            d.text = format("unexpected operand %s: '%s' takes %d", quoted(m.subject).c_str(), instr->Name, n);
        }
        break;
    }
    case E_BAD_REGISTER:
        d.text = register_error(l, c, m, &d);
        break;
    case E_PAREN_EXPECTED:
        if (m.subject.empty())
            d.text = format("'%s' needs a base register in parentheses after the offset, as in 4($sp)",
                            instr ? instr->Name : "");
        else
            d.text = format("'(' and a base register expected, not %s", quoted(m.subject).c_str());
        break;
    case E_UNKNOWN_SYMBOL:
    case E_DEFINED_AFTER_USE:
        d.text = symbol_error(l, c, m, &d);
        break;
    case E_BAD_STRING:
        d.text = string_error(c, m);
        break;
    case E_ORIGIN_ALIGNMENT:
        d.text = format("ORG to 0x%08x, which is not a multiple of 4", static_cast<uint32_t>(value));
        break;
    case E_ORIGIN_BACKWARDS:
        // A symbol with an empty name stands for an operand that was not written, so its value
        // would mean nothing in the message.
        if (ops && ops->symbol.is_symbol && ops->symbol.name.empty())
            d.text = "'ORG' needs an address";
        else
            d.text = format("ORG to 0x%08x goes back from 0x%08x: ORG cannot go backwards", static_cast<uint32_t>(value),
                            static_cast<uint32_t>(address));
        break;
    case E_EQU_WITHOUT_LABEL:
        d.text = format("EQU needs a label: no symbol stands at address 0x%08x", static_cast<uint32_t>(address));
        break;
    case E_SIZE_CHANGED:
        // The temporary string from quoted lives until the whole call to format is done, so its
        // c_str() stays valid there.
        d.text = format("%s has another value in pass 2 than in pass 1, which changes the size of this line: define "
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

}  // namespace lister

// Gives code outside the namespace the same search without the template. The result is a copy, so
// it does not depend on the views passed in; on a full tie their order decides.
std::string nearest_name(std::string_view word, const std::vector<std::string_view>& names)
{
    return lister::nearest(word, names);
}
