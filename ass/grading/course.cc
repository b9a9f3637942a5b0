// The test file through toml++, built without exceptions: every error comes back as a value with
// its place, and the first one ends the reading.
#define TOML_EXCEPTIONS 0
// This macro and the one before it take effect only because they stand ahead of the include, where
// the header reads them. Without exceptions toml::parse gives a result that read_course has to
// test before it asks for the table.
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

#include "course.h"

#include <algorithm>
#include <cstring>

#include "instruction-set.h"
#include "registers.h"
#include "text.h"

// Indexed by compare_mode: read_expect casts the position of a match to the enum, so the order
// here must be the order of the enum's values.
const char* const CompareNames[5] = {"exact", "trim", "words", "regex", "contains"};
// Indexed by fault_kind in the same way. Entry 0 stands for no fault; the search in read_expect
// begins at 1, so a test file cannot select it by name.
const char* const FaultNames[7] = {"", "overflow", "division-by-zero", "misaligned", "outside-memory", "illegal", "break"};

// Gives the register's number, or -1 when the name is empty, has 16 characters or more, or is not
// accepted by register_end. Callers test for a negative result before they cast to unsigned.
int register_named(std::string_view name)
{
    // register_end reads a terminated string and a string_view need not be one, so the name is
    // copied here. The size test below leaves a place for the terminator: 15 characters at most.
    char text[16];
    if (name.empty() || name.size() >= sizeof text)
        return -1;
    memcpy(text, name.data(), name.size());
    text[name.size()] = '\0';
    int32_t num;
    const char* end = register_end(text, &num);
    // The register must reach up to the terminator; when register_end stops at some other
    // character, what follows is not part of a register and the name is refused.
    return end && *end == '\0' ? num : -1;
}

namespace {

// What the readers below share: the path that begins each message and the place where the message
// goes. It owns neither, so both must outlive it; read_course makes one on its stack for a single
// call.
struct reader {
    const std::string& path;
    std::string*       error;

    // Writes "path:line:column: text" and returns false, so that a reader can report and give up
    // in one return statement.
    bool fail(const toml::source_region& at, const std::string& text)
    {
        *error = path + ":" + std::to_string(at.begin.line) + ":" + std::to_string(at.begin.column) + ": " + text;
        return false;
    }
    bool fail(const toml::node& at, const std::string& text) { return fail(at.source(), text); }
};

// Where a key stands, for messages; a table of the file's own has no place of its own in some
// forms, so the key's place serves.
using allowed_keys = std::initializer_list<std::string_view>;

// Refuses a misspelt key that would otherwise be ignored without a word and leave a default in
// force. For example max_step in [limits] gives "unknown key 'max_step' in [limits] (known:
// max_steps, max_output)". Callers run it before they look up any key of the table.
bool only_keys(reader* r, const toml::table& t, allowed_keys keys, const char* where)
{
    for (auto&& [k, v] : t)
        if (std::find(keys.begin(), keys.end(), k.str()) == keys.end()) {
            std::string known;
            for (std::string_view n : keys)
                known.append(known.empty() ? "" : ", ").append(n);
            return r->fail(k.source(), "unknown key '" + std::string(k.str()) + "' in " + where + " (known: " + known + ")");
        }
    return true;
}

const char* type_name(const toml::node& n)
{
    switch (n.type()) {
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number with a fraction";
    case toml::node_type::boolean: return "a boolean";
    default: return "a date or time";
    }
}

bool wrong_type(reader* r, const toml::node& n, std::string_view key, const char* wanted)
{
    // The place is that of the value, not of the key, since the value is what has the wrong type.
    return r->fail(n, "'" + std::string(key) + "' must be " + wanted + ", not " + type_name(n));
}

bool get_string(reader* r, const toml::node& n, std::string_view key, std::string* out)
{
    if (!n.is_string())
        return wrong_type(r, n, key, "a string");
    *out = n.as_string()->get();
    return true;
}

bool get_bool(reader* r, const toml::node& n, std::string_view key, bool* out)
{
    if (!n.is_boolean())
        return wrong_type(r, n, key, "true or false");
    *out = n.as_boolean()->get();
    return true;
}

// Zero is refused or accepted as the caller asks: a step limit must be at least 1, while
// max_output may be 0. The sign is tested before the cast, as a negative number would turn into a
// huge unsigned one.
bool get_count(reader* r, const toml::node& n, std::string_view key, uint64_t* out, bool zero_allowed)
{
    if (!n.is_integer())
        return wrong_type(r, n, key, "an integer");
    const int64_t v = n.as_integer()->get();
    if (v < 0 || (v == 0 && !zero_allowed))
        return r->fail(n, "'" + std::string(key) + "' must be " + (zero_allowed ? "0 or more" : "1 or more"));
    *out = static_cast<uint64_t>(v);
    return true;
}

// A word: an integer from -2^31 to 2^32 - 1, taken as its 32 bits.
bool get_word(reader* r, const toml::node& n, std::string_view key, uint32_t* out)
{
    if (!n.is_integer())
        return wrong_type(r, n, key, "an integer");
    const int64_t v = n.as_integer()->get();
    // The range joins the signed and the unsigned readings of a word, so -1 and 4294967295 are
    // both accepted and both become 0xFFFFFFFF. The comparison is made in 64 bits, before the cast
    // drops the upper half.
    if (v < INT32_MIN || v > UINT32_MAX)
        return r->fail(n, "'" + std::string(key) + "' does not fit in 32 bits");
    *out = static_cast<uint32_t>(v);
    return true;
}

// A size as velm-run's --memory takes it: a number, K or M after it.
bool get_memory_size(reader* r, const toml::node& n, uint64_t* out)
{
    uint64_t v = 0;
    std::string_view rest;
    if (n.is_integer()) {
        if (n.as_integer()->get() <= 0)
            return r->fail(n, "'memory' must be a size from 4 to 2048M");
        v = static_cast<uint64_t>(n.as_integer()->get());
    } else if (n.is_string()) {
        const std::string& s = n.as_string()->get();
        size_t i = 0;
        // The bound on v ends the loop long before the multiplication could overflow: a value
        // below 2^40 times 10, plus a digit, is still far below 2^64.
        for (; i < s.size() && is_digit(s[i]) && v < (uint64_t{1} << 40); ++i)
            v = v * 10 + static_cast<uint64_t>(s[i] - '0');
        if (i == 0)
            return r->fail(n, "'memory' must be a size such as \"1M\", \"64K\" or 4096");
        // Whatever follows the digits is the suffix, and it must be exactly one letter or nothing:
        // "64K" leaves "K", while "64 K" leaves " K" and is refused.
        rest = std::string_view(s).substr(i);
    } else {
        return wrong_type(r, n, "memory", "a size such as \"1M\" or an integer");
    }
    uint64_t unit = 1;
    if (rest == "K" || rest == "k")
        unit = 1u << 10;
    else if (rest == "M" || rest == "m")
        unit = 1u << 20;
    else if (!rest.empty())
        return r->fail(n, "'memory' has a suffix other than K or M");
    // The limit is divided by the unit, so v * unit is computed only once it is known to be at
    // most 2^31. With M the quotient is 2048: "2048M" passes and "2049M" fails. The remainder test
    // refuses sizes such as 6, which is not a whole number of words.
    if (v == 0 || v > (uint64_t{1} << 31) / unit || v * unit % 4 != 0)
        return r->fail(n, "'memory' must be a multiple of 4 from 4 to 2048M");
    *out = v * unit;
    return true;
}

// An address written as text: decimal or 0x, a multiple of 4, below 2^32.
bool word_address(std::string_view text, uint32_t* out)
{
    uint64_t a = 0;
    // More than two characters are needed for the hexadecimal form, so a bare "0x" is read as
    // decimal and fails at the x. A leading zero alone does not change the base: "012" is twelve.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    size_t i = hex ? 2 : 0;
    // Stopping once a passes 2^32 - 1 keeps the 64-bit sum from overflowing, however many digits
    // the text has. The test after the loop then refuses the value.
    for (; i < text.size() && a <= UINT32_MAX; ++i) {
        const char c = to_upper(text[i]);
        const int digit = is_digit(c) ? c - '0' : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0)
            break;
        a = a * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    }
    // Four refusals: no digit at all, a character that is not a digit of the base, a value past 32
    // bits, and an address that is not a multiple of 4. "0x100" gives 256; "0x102" is 258 and
    // fails the last one.
    if (i == (hex ? 2u : 0u) || i != text.size() || a > UINT32_MAX || a % 4 != 0)
        return false;
    *out = static_cast<uint32_t>(a);
    return true;
}

bool get_registers(reader* r, const toml::node& n, std::string_view key, std::vector<register_value>* out)
{
    if (!n.is_table())
        return wrong_type(r, n, key, "a table of registers and values");
    for (auto&& [k, v] : *n.as_table()) {
        const int reg = register_named(k.str());
        if (reg < 0)
            return r->fail(k.source(), "'" + std::string(k.str()) + "' is not a register");
        // The name is kept as the file spells it, beside the number it stands for.
        register_value rv = {.name = std::string(k.str()), .reg = static_cast<unsigned>(reg), .value = 0};
        if (!get_word(r, v, k.str(), &rv.value))
            return false;
        out->push_back(std::move(rv));
    }
    return true;
}

// Words at labels or addresses: { numbers = [10, 20], "0x100" = 7 }.
bool get_memory(reader* r, const toml::node& n, std::string_view key, std::vector<word_block>* out)
{
    if (!n.is_table())
        return wrong_type(r, n, key, "a table of labels or addresses and words");
    // In the example above, numbers becomes a block at that label with the words 10 and 20, and
    // "0x100" a block with is_address set, address 256 and the single word 7.
    for (auto&& [k, v] : *n.as_table()) {
        word_block b;
        b.at = std::string(k.str());
        if (b.at.empty())
            return r->fail(k.source(), "an empty label");
        // The first character decides: a digit means an address, and then the whole key must be a
        // valid one. Anything else is kept as a label, and whether the program has that label is
        // not checked here.
        if (is_digit(b.at[0])) {
            if (!word_address(b.at, &b.address))
                return r->fail(k.source(), "'" + b.at + "' is not the address of a word (a multiple of 4, decimal or 0x)");
            b.is_address = true;
        }
        // An array lists consecutive entries of one block, and a single integer is taken as a
        // block of one word. An empty array passes and gives a block without words.
        if (v.is_array()) {
            for (const toml::node& w : *v.as_array()) {
                uint32_t word;
                if (!get_word(r, w, k.str(), &word))
                    return false;
                b.words.push_back(word);
            }
        } else {
            uint32_t word;
            if (!get_word(r, v, k.str(), &word))
                return false;
            b.words.push_back(word);
        }
        out->push_back(std::move(b));
    }
    return true;
}

// Each key is optional: one that is absent leaves the course's field as it was constructed. The
// same holds for the limits and the rules.
bool read_program(reader* r, const toml::node& n, course* c)
{
    if (!n.is_table())
        return wrong_type(r, n, "program", "a table");
    const toml::table& t = *n.as_table();
    if (!only_keys(r, t, {"entry", "memory", "delay_slots"}, "[program]"))
        return false;
    if (const toml::node* v = t.get("entry")) {
        if (v->is_integer()) {
            if (v->as_integer()->get() < 0 || v->as_integer()->get() > UINT32_MAX || v->as_integer()->get() % 4 != 0)
                return r->fail(*v, "'entry' must be the address of a word");
            // An address is stored as decimal text whichever way it was written, so the integer
            // 256 and the string "0x100" both leave "256" in entry. A label is stored unchanged,
            // and its first character, not being a digit, tells the two apart.
            c->entry = std::to_string(v->as_integer()->get());
        } else if (!get_string(r, *v, "entry", &c->entry)) {
            return false;
        } else if (c->entry.empty()) {
            return r->fail(*v, "'entry' is empty");
        } else if (uint32_t at; is_digit(c->entry[0])) {
            // A string that begins with a digit must be a whole address; it is not tried as a
            // label when that fails.
            if (!word_address(c->entry, &at))
                return r->fail(*v, "'entry' is neither a label nor the address of a word (a multiple of 4, decimal or 0x)");
            c->entry = std::to_string(at);
        }
    }
    if (const toml::node* v = t.get("memory"); v && !get_memory_size(r, *v, &c->memory))
        return false;
    if (const toml::node* v = t.get("delay_slots"); v && !get_bool(r, *v, "delay_slots", &c->delay_slots))
        return false;
    return true;
}

bool read_limits(reader* r, const toml::node& n, course* c)
{
    if (!n.is_table())
        return wrong_type(r, n, "limits", "a table");
    const toml::table& t = *n.as_table();
    if (!only_keys(r, t, {"max_steps", "max_output"}, "[limits]"))
        return false;
    if (const toml::node* v = t.get("max_steps"); v && !get_count(r, *v, "max_steps", &c->max_steps, false))
        return false;
    if (const toml::node* v = t.get("max_output"); v && !get_count(r, *v, "max_output", &c->max_output, true))
        return false;
    return true;
}

// A mnemonic of a machine or synthetic instruction (not a directive), in upper case; "" when none.
std::string instruction_named(std::string_view name)
{
    std::string upper;
    for (char ch : name)
        upper.push_back(to_upper(ch));
    for (const instruction& row : TheInstructionSet)
        if (upper == row.Name && row.Opcode != PSEUDO)
            return upper;
    return "";
}

bool read_rules(reader* r, const toml::node& n, course* c)
{
    if (!n.is_table())
        return wrong_type(r, n, "rules", "a table");
    const toml::table& t = *n.as_table();
    if (!only_keys(r, t, {"forbid", "preserve"}, "[rules]"))
        return false;
    if (const toml::node* v = t.get("forbid")) {
        if (!v->is_array())
            return wrong_type(r, *v, "forbid", "an array of mnemonics");
        for (const toml::node& m : *v->as_array()) {
            std::string name;
            if (!get_string(r, m, "forbid", &name))
                return false;
            // The upper-case form is what is compared and stored, so two spellings of one mnemonic
            // that differ only in case leave a single entry in forbid. The message below still
            // quotes the file's spelling.
            const std::string upper = instruction_named(name);
            if (upper.empty())
                return r->fail(m, "'" + name + "' is not the mnemonic of an instruction");
            if (std::find(c->forbid.begin(), c->forbid.end(), upper) == c->forbid.end())
                c->forbid.push_back(upper);
        }
    }
    if (const toml::node* v = t.get("preserve")) {
        if (!v->is_array())
            return wrong_type(r, *v, "preserve", "an array of registers");
        for (const toml::node& m : *v->as_array()) {
            std::string name;
            if (!get_string(r, m, "preserve", &name))
                return false;
            // "$s0" or a range "$s0-$s7".
            const size_t dash = name.find('-');
            // Without a dash, dash is npos and substr takes the whole name, which then serves as
            // both ends of the range. With "$s0-" the second part is empty, so register_named
            // gives -1 and the entry is refused.
            const int first = register_named(std::string_view(name).substr(0, dash));
            const int last = dash == std::string::npos ? first : register_named(std::string_view(name).substr(dash + 1));
            if (first < 0 || last < 0 || last < first)
                return r->fail(m, "'" + name + "' is not a register or a range of registers such as \"$s0-$s7\"");
            // Ranges run over register numbers: "$s0-$s7" adds 16 to 23, both ends included.
            // Overlapping entries are merged, since a number already in the list is not added
            // again.
            for (int reg = first; reg <= last; ++reg)
                if (std::find(c->preserve.begin(), c->preserve.end(), static_cast<unsigned>(reg)) == c->preserve.end())
                    c->preserve.push_back(static_cast<unsigned>(reg));
        }
    }
    return true;
}

// The order of the steps matters: 'fault' looks at has_status and 'compare' looks at has_stdout
// and the text, so status and stdout must be read before them. The order of the keys in the file
// has no influence.
bool read_expect(reader* r, const toml::node& n, test_case* tc)
{
    if (!n.is_table())
        return wrong_type(r, n, "expect", "a table");
    const toml::table& t = *n.as_table();
    if (!only_keys(r, t, {"status", "fault", "stdout", "compare", "registers", "memory", "max_steps"}, "[case.expect]"))
        return false;
    expectation& e = tc->expect;
    if (const toml::node* v = t.get("status")) {
        if (!v->is_integer())
            return wrong_type(r, *v, "status", "an integer");
        if (v->as_integer()->get() < 0 || v->as_integer()->get() > 255)
            return r->fail(*v, "'status' must be from 0 to 255");
        e.has_status = true;
        e.status = static_cast<int>(v->as_integer()->get());
    }
    if (const toml::node* v = t.get("fault")) {
        std::string name;
        if (!get_string(r, *v, "fault", &name))
            return false;
        for (size_t k = 1; k < std::size(FaultNames); ++k)
            if (name == FaultNames[k])
                e.fault = static_cast<fault_kind>(k);
        if (e.fault == NO_FAULT)
            return r->fail(*v, "'" + name + "' is not a fault (overflow, division-by-zero, misaligned, outside-memory, illegal, break)");
        // A run ends with one or the other, so asking for both is reported as a mistake in the
        // file.
        if (e.has_status)
            return r->fail(*v, "a case expects either a status or a fault, not both");
    }
    if (const toml::node* v = t.get("stdout")) {
        if (!get_string(r, *v, "stdout", &e.stdout_text))
            return false;
        e.has_stdout = true;
    }
    if (const toml::node* v = t.get("compare")) {
        std::string name;
        if (!get_string(r, *v, "compare", &name))
            return false;
        const auto* m = std::find(std::begin(CompareNames), std::end(CompareNames), name);
        if (m == std::end(CompareNames))
            return r->fail(*v, "'" + name + "' is not a way to compare (exact, trim, words, regex, contains)");
        e.compare = static_cast<compare_mode>(m - std::begin(CompareNames));
        if (!e.has_stdout)
            return r->fail(*v, "'compare' says how to compare 'stdout', which the case does not expect");
        // The pattern is compiled while the file is read, so a bad one is reported with its place
        // in the file before any case uses it.
        if (e.compare == COMPARE_REGEX) {
            // The C library's matcher keeps its state on the heap: a long output cannot
            // exhaust the stack, as a recursive matcher's could.
            auto* compiled = new regex_t;
            // regcomp stops at the first NUL and would compile only the part before it, so a
            // pattern that holds one is refused without the call. REG_NEWLINE lets ^ and $ match
            // at each line and keeps a dot from matching a newline; REG_NOSUB asks only whether
            // there is a match.
            const int status = e.stdout_text.find('\0') != std::string::npos
                                   ? REG_BADPAT
                                   : regcomp(compiled, e.stdout_text.c_str(), REG_EXTENDED | REG_NEWLINE | REG_NOSUB);
            if (status != 0) {
                char why[256];
                regerror(status, compiled, why, sizeof why);
                // A failed regcomp leaves nothing for regfree to release, so only the structure
                // itself is deleted.
                delete compiled;
                // The lookup cannot give null here: has_stdout is set only when the key was found.
                return r->fail(*t.get("stdout"), std::string("'stdout' is not a regular expression: ") + why);
            }
            // Copies of the expectation share one compiled pattern, and the last of them releases
            // it. regfree must come before delete, because it reads the structure to find what
            // regcomp allocated.
            e.pattern = std::shared_ptr<regex_t>(compiled, [](regex_t* x) {
                regfree(x);
                delete x;
            });
        }
    }
    if (const toml::node* v = t.get("registers"); v && !get_registers(r, *v, "registers", &e.registers))
        return false;
    if (const toml::node* v = t.get("memory"); v && !get_memory(r, *v, "memory", &e.memory))
        return false;
    if (const toml::node* v = t.get("max_steps")) {
        if (!get_count(r, *v, "max_steps", &e.max_steps, false))
            return false;
        e.has_max_steps = true;
    }
    return true;
}

// Fills a local test_case and adds it to the course only after every key has been accepted, so a
// refused case changes neither the list nor the total.
bool read_case(reader* r, const toml::node& n, course* c)
{
    if (!n.is_table())
        return wrong_type(r, n, "case", "a table ([[case]])");
    const toml::table& t = *n.as_table();
    if (!only_keys(r, t, {"name", "points", "hidden", "stdin", "registers", "memory", "call", "expect"}, "[[case]]"))
        return false;
    test_case tc;
    const toml::node* name = t.get("name");
    if (!name)
        return r->fail(n, "a case has no 'name'");
    if (!get_string(r, *name, "name", &tc.name))
        return false;
    if (tc.name.empty())
        return r->fail(*name, "a case's name is empty");
    // Names must be unique within the file. Each case is compared with those already accepted, so
    // the message points at the later of the two.
    for (const test_case& other : c->cases)
        if (other.name == tc.name)
            return r->fail(*name, "two cases are named '" + tc.name + "'");
    if (const toml::node* v = t.get("points")) {
        // An integer and a fraction are both accepted within the same bounds. A floating-point nan
        // fails both comparisons and so falls through to the range message, as inf does.
        if (v->is_integer() && v->as_integer()->get() >= 0 && v->as_integer()->get() <= 1'000'000)
            tc.points = static_cast<double>(v->as_integer()->get());
        else if (v->is_floating_point() && v->as_floating_point()->get() >= 0 && v->as_floating_point()->get() <= 1e6)
            tc.points = v->as_floating_point()->get();
        else if (v->is_integer() || v->is_floating_point())
            return r->fail(*v, "'points' must be from 0 to 1000000");
        else
            return wrong_type(r, *v, "points", "a number");
    }
    if (const toml::node* v = t.get("hidden"); v && !get_bool(r, *v, "hidden", &tc.hidden))
        return false;
    if (const toml::node* v = t.get("stdin"); v && !get_string(r, *v, "stdin", &tc.stdin_text))
        return false;
    if (const toml::node* v = t.get("registers"); v && !get_registers(r, *v, "registers", &tc.registers))
        return false;
    if (const toml::node* v = t.get("memory"); v && !get_memory(r, *v, "memory", &tc.memory))
        return false;
    if (const toml::node* v = t.get("call")) {
        if (!get_string(r, *v, "call", &tc.call))
            return false;
        if (tc.call.empty())
            return r->fail(*v, "'call' is empty");
    }
    if (const toml::node* v = t.get("expect"); v && !read_expect(r, *v, &tc))
        return false;
    // Hidden cases count too: points of 2 and 0.5 give a max_score of 2.5 whether or not either
    // case is hidden.
    c->max_score += tc.points;
    c->cases.push_back(std::move(tc));
    return true;
}

// toml++ follows a dotted key part by part, recursively: a key of a hundred thousand parts
// overflows the stack. A key (and an inline table) stands on one line, so a line's dots outside
// strings and comments bound its parts; MaxDots more than any test file needs. Gives the line
// and column of the dot past the bound, or false.
constexpr int MaxDots = 256;

// Walks the text once, tracking just enough of TOML's syntax to know whether a dot stands inside a
// string or a comment. Dots of numbers such as 1.5 are counted as well. The 257th dot on a line is
// the one reported; line and column count from 1, the column in bytes.
bool too_many_dots(std::string_view text, long* line, size_t* column)
{
    enum { PLAIN, BASIC, LITERAL, MULTI_BASIC, MULTI_LITERAL, COMMENT } in = PLAIN;
    int dots = 0;
    *line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Newlines are handled before the states, so lines are counted inside multi-line strings
        // too. A comment or a one-line string ends here even when its quote is missing; a
        // multi-line string goes on.
        if (c == '\n') {
            ++*line;
            line_start = i + 1;
            dots = 0;
            if (in == COMMENT || in == BASIC || in == LITERAL)
                in = PLAIN;
            continue;
        }
        switch (in) {
        case PLAIN:
            if (c == '#') {
                in = COMMENT;
            } else if (c == '"' || c == '\'') {
                const bool triple = text.substr(i, 3) == (c == '"' ? "\"\"\"" : "\'\'\'");
                in = triple ? (c == '"' ? MULTI_BASIC : MULTI_LITERAL) : (c == '"' ? BASIC : LITERAL);
                // Steps over the other two opening quotes. Otherwise the empty string of six
                // quotes would seem to close at its second quote.
                i += triple ? 2 : 0;
            } else if (c == '.' && ++dots > MaxDots) {
                *column = i - line_start + 1;
                return true;
            }
            break;
        case BASIC:
        case MULTI_BASIC:
            // Skips the character after a backslash, so that an escaped quote does not end the
            // string. A newline is not skipped: it must reach the test at the top of the loop, or
            // the line count would fall behind.
            if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') {
                ++i;
            } else if (c == '"' && (in == BASIC || text.substr(i, 3) == "\"\"\"")) {
                i += in == BASIC ? 0 : 2;
                in = PLAIN;
            }
            break;
        case LITERAL:
        case MULTI_LITERAL:
            // Literal strings have no escapes, so a backslash is an ordinary character here and
            // the next quote, or three of them, closes the string.
            if (c == '\'' && (in == LITERAL || text.substr(i, 3) == "\'\'\'")) {
                i += in == LITERAL ? 0 : 2;
                in = PLAIN;
            }
            break;
        case COMMENT:
            break;
        }
    }
    return false;
}

}  // namespace

// On success *out is replaced by the new course; on failure *error holds one message and *out is
// left alone. The checks on the raw text come before the parser, and the sections are read before
// the cases.
bool read_course(std::string_view text, const std::string& path, course* out, std::string* error)
{
    reader r = {path, error};
    if (text.find('\0') != std::string_view::npos) {
        const size_t at = text.find('\0');
        long line = 1 + std::count(text.begin(), text.begin() + static_cast<long>(at), '\n');
        const size_t line_start = text.rfind('\n', at);
        const size_t column = at - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
        *error = path + ":" + std::to_string(line) + ":" + std::to_string(column) + ": a NUL byte (is this a TOML file?)";
        return false;
    }
    long line;
    size_t column;
    // This has to run before toml::parse, since the recursion it limits happens inside the parser.
    if (too_many_dots(text, &line, &column)) {
        *error = path + ":" + std::to_string(line) + ":" + std::to_string(column) + ": more than " + std::to_string(MaxDots) +
                 " dots on one line: a key of so many parts is refused";
        return false;
    }
    toml::parse_result parsed = toml::parse(text, path);
    if (!parsed) {
        const toml::parse_error& e = parsed.error();
        return r.fail(e.source(), std::string(e.description()));
    }
    const toml::table& top = parsed.table();
    if (!only_keys(&r, top, {"program", "limits", "rules", "case"}, "the test file"))
        return false;
    // Everything is gathered in this local course and moved to *out at the end, so a file refused
    // halfway leaves no partial result with the caller.
    course c;
    if (const toml::node* v = top.get("program"); v && !read_program(&r, *v, &c))
        return false;
    if (const toml::node* v = top.get("limits"); v && !read_limits(&r, *v, &c))
        return false;
    if (const toml::node* v = top.get("rules"); v && !read_rules(&r, *v, &c))
        return false;
    const toml::node* cases = top.get("case");
    if (!cases) {
        *error = path + ":1:1: the test file has no [[case]]";
        return false;
    }
    // A single [case] in place of [[case]] makes a table rather than an array and is refused here.
    if (!cases->is_array())
        return wrong_type(&r, *cases, "case", "an array of tables ([[case]])");
    for (const toml::node& n : *cases->as_array())
        if (!read_case(&r, n, &c))
            return false;
    // An array written out as case = [] passes the two tests above without holding a case.
    if (c.cases.empty())
        return r.fail(*cases, "the test file has no case");
    *out = std::move(c);
    return true;
}
