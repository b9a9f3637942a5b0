// The statements of image words, from the decoder of the assembler's own instruction table. The
// text is written forwards through a local pointer: each helper takes where to write and returns
// where it stopped.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "dis.h"
#include "codec.h"
#include "registers.h"
#include "streams.h"
#include "words.h"

bool target_map::reset(uint64_t image_bytes)
{
    free(bits);
    bits = nullptr;
    words = image_bytes / 4;
    const uint64_t count = (words + 63) / 64 + 1;
    if (count > SIZE_MAX / sizeof(uint64_t))
        return false;
    bits = static_cast<uint64_t*>(calloc(static_cast<size_t>(count), sizeof(uint64_t)));
    return bits != nullptr;
}

target_map::~target_map() { free(bits); }

namespace {

// Where a branch or a jump word sends execution, when it is one.
bool target_of(const decoded& d, uint64_t* to)
{
    for (int slot = 0; slot < 3; ++slot) {
        const operand_role role = d.row->Form.role[slot];
        if (role == R_BRANCH || role == R_JUMP) {
            *to = static_cast<uint32_t>(d.ops[slot]);
            return true;
        }
    }
    return false;
}

// The primary opcodes whose rows can branch or jump: only their words can make labels.
const std::array<bool, 64> MayTarget = [] {
    std::array<bool, 64> may{};
    for (const instruction& row : TheInstructionSet)
        for (int slot = 0; is_machine_row(row) && slot < 3; ++slot)
            if (row.Form.role[slot] == R_BRANCH || row.Form.role[slot] == R_JUMP)
                may[row.Opcode] = true;
    return may;
}();

// ---- Pieces of text.

// Fixed-width pieces are copied 8 bytes at a time; the buffer has room past the end of the text.
struct short_text {
    char    text[8];
    uint8_t length;
};

// Each mnemonic with the blanks that bring its operands to the next tab stop.
const std::array<short_text, std::size(TheInstructionSet)> MnemonicText = [] {
    std::array<short_text, std::size(TheInstructionSet)> names{};
    for (size_t r = 0; r < names.size(); ++r) {
        memset(names[r].text, ' ', sizeof names[r].text);
        memcpy(names[r].text, TheInstructionSet[r].Name, std::min<size_t>(strlen(TheInstructionSet[r].Name), 7));
        names[r].length = 8;
    }
    return names;
}();

// The conventional name of each register, "$zero" to "$ra": the first name the table has for it.
const std::array<short_text, 32> RegisterText = [] {
    std::array<short_text, 32> names{};
    for (const regname& r : RegisterNames) {
        short_text& t = names[static_cast<size_t>(r.num)];
        if (t.length)
            continue;
        t.text[t.length++] = '$';
        for (const char* c = r.Name; *c && t.length < sizeof t.text; ++c)
            t.text[t.length++] = static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    }
    return names;
}();

constexpr char HexDigits[] = "0123456789abcdef";

// Two characters for each byte value: its hexadecimal digits, and its decimal digits below 100.
struct digit_pairs {
    char hex[256][2];
    char decimal[100][2];
};

constexpr digit_pairs Pairs = [] {
    digit_pairs t{};
    for (int i = 0; i < 256; ++i) {
        t.hex[i][0] = HexDigits[i >> 4];
        t.hex[i][1] = HexDigits[i & 15];
    }
    for (int i = 0; i < 100; ++i) {
        t.decimal[i][0] = static_cast<char>('0' + i / 10);
        t.decimal[i][1] = static_cast<char>('0' + i % 10);
    }
    return t;
}();

char* put(char* p, const short_text& t)
{
    memcpy(p, t.text, 8);
    return p + t.length;
}

char* put(char* p, std::string_view s)
{
    memcpy(p, s.data(), s.size());
    return p + s.size();
}

char* put_decimal(char* p, int64_t v)
{
    uint64_t u = static_cast<uint64_t>(v);
    if (v < 0) {
        *p++ = '-';
        u = 0 - u;
    }
    int n = 1;
    for (uint64_t power = 10; n < 20 && u >= power; power *= 10)
        ++n;
    char* const end = p + n;
    char* q = end;
    for (; u >= 100; u /= 100) {
        q -= 2;
        memcpy(q, Pairs.decimal[u % 100], 2);
    }
    if (u >= 10)
        memcpy(q - 2, Pairs.decimal[u], 2);
    else
        q[-1] = static_cast<char>('0' + u);
    return end;
}

// A word as eight hexadecimal digits.
char* put_hex8(char* p, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8, p += 2)
        memcpy(p, Pairs.hex[(v >> shift) & 0xFF], 2);
    return p;
}

// At least `digits` hexadecimal digits, two at a time.
char* put_hex(char* p, uint64_t v, int digits = 1)
{
    const int needed = (64 - std::countl_zero(v | 1) + 3) / 4;
    const int n = std::max(needed, digits);
    char* const end = p + n;
    char* q = end;
    for (int left = n; left >= 2; left -= 2, v >>= 8) {
        q -= 2;
        memcpy(q, Pairs.hex[v & 0xFF], 2);
    }
    if (q != p)
        *p = HexDigits[v & 15];
    return end;
}

char* put_number_hex(char* p, uint32_t v) { return put_hex(put(p, "0x"), v); }

char* put_label(char* p, uint64_t address, const dis_options& o)
{
    if (o.names.name) {
        const std::string_view name = o.names.name(o.names.context, address);
        if (!name.empty() && name.size() <= o.names.longest) {
            memcpy(p, name.data(), name.size());
            return p + name.size();
        }
    }
    *p++ = 'L';
    return put_hex(p, address, 8);      // 8 digits, or more past 4 GB
}

char* pad_to(char* p, const char* start, size_t column)
{
    while (static_cast<size_t>(p - start) < column)
        *p++ = ' ';
    return p;
}

// ---- Statements.

char* put_target(char* p, const target_map& targets, const dis_options& o, operand_role role, int32_t value)
{
    const uint64_t to = static_cast<uint32_t>(value);
    if (o.labels && targets.has(to))
        return put_label(p, to, o);
    return role == R_JUMP ? put_number_hex(p, static_cast<uint32_t>(value)) : put_decimal(p, value);
}

// One operand, by its role; with the role known at compile time only its own path remains.
template <operand_role Role>
char* put_operand(char* p, int32_t v, const target_map& targets, const dis_options& o)
{
    if constexpr (Role == R_REG) {
        return put(p, RegisterText[static_cast<size_t>(v & 31)]);
    } else if constexpr (Role == R_BASE) {
        *p = '(';
        p = put(p + 1, RegisterText[static_cast<size_t>(v & 31)]);
        *p = ')';
        return p + 1;
    } else if constexpr (Role == R_SIGNED || Role == R_SHIFT) {
        return put_decimal(p, v);
    } else if constexpr (Role == R_UNSIGNED || Role == R_CODE) {
        return put_number_hex(p, static_cast<uint32_t>(v));
    } else {
        return put_target(p, targets, o, Role, v);
    }
}

// Forms that place and read their operands alike share a writer.
constexpr bool same_operands(const form& a, const form& b)
{
    for (int k = 0; k < NUM_FIELDS; ++k)
        if ((a.from[k] >= FROM_OP1 || b.from[k] >= FROM_OP1) && a.from[k] != b.from[k])
            return false;
    return a.role[0] == b.role[0] && a.role[1] == b.role[1] && a.role[2] == b.role[2];
}

// The operand layouts of the machine rows, each once, gathered from the table.
struct form_list {
    form   forms[std::size(TheInstructionSet)] = {};
    size_t count = 0;
};

constexpr form_list Layouts = [] {
    form_list l;
    for (const instruction& row : TheInstructionSet) {
        bool known = !is_machine_row(row);
        for (size_t f = 0; f < l.count && !known; ++f)
            known = same_operands(row.Form, l.forms[f]);
        if (!known)
            l.forms[l.count++] = row.Form;
    }
    return l;
}();

// The operands of a word whose row has layout F, written by code made for that layout alone:
// where they lie and how each reads are known at compile time. Rows of one layout share the
// code, so the jump to it is the same for many rows.
template <size_t F>
char* put_form(char* p, uint32_t word, int32_t location, const target_map& targets, const dis_options& o)
{
    constexpr const form& f = Layouts.forms[F];
    constexpr const operand_role* role = f.role;
    constexpr instruction row = {.Name = "", .Form = f};
    constexpr operand_place place[3] = {operand_place_of(row, 0), operand_place_of(row, 1), operand_place_of(row, 2)};
    p = put_operand<role[0]>(p, operand_value(place[0], word, location), targets, o);
    if constexpr (role[1] != R_NONE) {
        p = put(p, ", ");
        p = put_operand<role[1]>(p, operand_value(place[1], word, location), targets, o);
    }
    if constexpr (role[2] == R_BASE) {          // no separator: -4($sp)
        p = put_operand<role[2]>(p, operand_value(place[2], word, location), targets, o);
    } else if constexpr (role[2] != R_NONE) {
        p = put(p, ", ");
        p = put_operand<role[2]>(p, operand_value(place[2], word, location), targets, o);
    }
    return p;
}

using form_writer = char* (*)(char*, uint32_t, int32_t, const target_map&, const dis_options&);

template <size_t... F>
constexpr std::array<form_writer, sizeof...(F)> writers_of(std::index_sequence<F...>)
{
    return {&put_form<F>...};
}

constexpr auto FormWriters = writers_of(std::make_index_sequence<Layouts.count>());

// Each machine row's writer: every one has one, since the layouts come from the rows.
constexpr auto RowWriters = [] {
    std::array<form_writer, std::size(TheInstructionSet)> writers{};
    for (size_t r = 0; r < writers.size(); ++r)
        for (size_t f = 0; f < Layouts.count && is_machine_row(TheInstructionSet[r]); ++f)
            if (same_operands(TheInstructionSet[r].Form, Layouts.forms[f])) {
                writers[r] = FormWriters[f];
                break;
            }
    return writers;
}();

char* put_machine_word(char* p, size_t row, uint32_t word, int32_t location, const target_map& targets,
                       const dis_options& o)
{
    return RowWriters[row](put(p, MnemonicText[row]), word, location, targets, o);
}

// Why no row reproduces a word.
char* put_reason(char* p, uint32_t word, const decoded& d)
{
    switch (d.why) {
    case NO_ROW_FOR_OPCODE:
        return put_decimal(put(p, "no instruction has primary opcode "), word >> OPCODE_SHIFT);
    case NO_ROW_FOR_FUNCTION:
        return put_decimal(put(p, "no instruction has function code "), word & ((1u << FUNCT_BITS) - 1));
    case NO_ROW_FOR_CONDITION:
        return put_decimal(put(p, "no branch has condition "), word >> RT_SHIFT & ((1u << RT_BITS) - 1));
    case UNUSED_FIELD_NOT_ZERO:
        p = put(put(p, d.near->Name), " does not use its ");
        return put(put(p, FieldPlaces[d.field].Name), " field, and it is not zero");
    }
    return p;
}

// The comment of --addresses, which the reason of a DC joins.
char* put_address_comment(char* p, const char* line, uint64_t address, uint32_t word)
{
    p = put(pad_to(p, line, 40), " ; ");
    return put_hex8(put(put_hex(p, address, 8), ": "), word);
}

// A run of zero words: one DS, or NOPs when it is short.
char* put_zero_run(char* p, const zero_run& run, const dis_options& o)
{
    if (run.words >= ZeroRunForDS) {
        const char* line = p;
        p = put_decimal(put(p, "\tDS      "), static_cast<int64_t>(run.words));
        if (o.addresses) {
            p = put(pad_to(p, line, 40), " ; ");
            p = put(put_decimal(put(put_hex(p, run.start, 8), ": "), static_cast<int64_t>(run.words)), " zero words");
        }
        *p++ = '\n';
        return p;
    }
    for (uint64_t i = 0; i < run.words; ++i) {
        const char* line = p;
        p = put(p, "\tNOP");
        if (o.addresses)
            p = put_address_comment(p, line, run.start + 4 * i, 0);
        *p++ = '\n';
    }
    return p;
}

}  // namespace

void mark_targets(const unsigned char* bytes, size_t n, uint64_t address, target_map* targets)
{
    for (size_t i = 0; i + 4 <= n; i += 4, address += 4) {
        if (!MayTarget[bytes[i] >> 2])
            continue;
        const decoded d = decode_word(big_endian_word(bytes + i), static_cast<int32_t>(address));
        uint64_t to;
        if (d.row && target_of(d, &to) && to % 4 == 0 && to / 4 < targets->words)
            targets->bits[to / 4 / 64] |= uint64_t{1} << (to / 4 % 64);
    }
}

statements write_statements(const unsigned char* bytes, size_t n, uint64_t address, const target_map& targets,
                            const dis_options& o, char* text)
{
    statements s;
    char* p = text;
    zero_run run;
    bool leading = true;            // no word but zeros yet, and no label
    auto end_run = [&] {
        if (leading)
            s.leading = run.words;
        else
            p = put_zero_run(p, run, o);
        run.words = 0;
        leading = false;
    };
    for (size_t i = 0; i + 4 <= n; i += 4, address += 4) {
        if (o.labels && targets.has_word(address / 4)) {
            end_run();
            p = put(put_label(p, address, o), ":\n");
        }
        const uint32_t word = big_endian_word(bytes + i);
        if (word == 0) {
            if (run.words++ == 0)
                run.start = address;
            continue;
        }
        if (run.words || leading)
            end_run();
        const char* line = p;
        *p++ = '\t';
        const int row = decode_row(word);
        if (row >= 0) {
            p = put_machine_word(p, static_cast<size_t>(row), word, static_cast<int32_t>(address), targets, o);
            if (o.addresses)
                p = put_address_comment(p, line, address, word);
        } else {
            p = put_hex8(put(p, "DC      0x"), word);
            p = o.addresses ? put(put_address_comment(p, line, address, word), ", ") : put(p, "  ; ");
            p = put_reason(p, word, decode_word(word));
        }
        *p++ = '\n';
    }
    if (leading)
        s.leading = run.words;
    else
        s.trailing = run;
    s.length = static_cast<size_t>(p - text);
    return s;
}

size_t run_joiner::before(const statements& piece, uint64_t address, const dis_options& o, char* text)
{
    if (piece.leading) {
        if (pending.words == 0)
            pending.start = address;
        pending.words += piece.leading;
    }
    if (piece.length == 0)
        return 0;
    const size_t length = static_cast<size_t>(put_zero_run(text, pending, o) - text);
    pending = piece.trailing;
    return length;
}

size_t run_joiner::finish(const dis_options& o, char* text)
{
    const size_t length = static_cast<size_t>(put_zero_run(text, pending, o) - text);
    pending = {};
    return length;
}

size_t write_header(std::string_view name, uint64_t size, char* text)
{
    static_assert(MaxHeader <= LineMax, "the assembler must read the header line whole");
    char end[80];
    char* e = put_decimal(put(end, ": "), static_cast<int64_t>(size));
    e = put(e, size == 1 ? " byte, " : " bytes, ");
    e = put_decimal(e, static_cast<int64_t>(size / 4));
    e = put(e, size / 4 == 1 ? " word\n" : " words\n");
    const size_t end_length = static_cast<size_t>(e - end);

    // A newline in a name must not end the comment: control characters are written \xNN.
    auto shown = [](char c) -> size_t {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f ? 4 : 1;
    };
    size_t room = MaxHeader - 2 - end_length, needed = 0;
    for (char c : name)
        needed += shown(c);
    size_t from = 0;
    char* p = put(text, "; ");
    if (needed > room) {
        // The end of a path says the most: keep it, after "...", from a character's first byte.
        p = put(p, "...");
        room -= 3;
        for (from = name.size(); from > 0 && shown(name[from - 1]) <= room; --from)
            room -= shown(name[from - 1]);
        while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80)
            ++from;
    }
    for (char c : name.substr(from)) {
        if (shown(c) == 4)
            p = put_hex(put(p, "\\x"), static_cast<unsigned char>(c), 2);
        else
            *p++ = c;
    }
    return static_cast<size_t>(put(p, std::string_view(end, end_length)) - text);
}

size_t write_trailing(const unsigned char* bytes, size_t n, char* text)
{
    char* p = put_decimal(put(text, "; the last "), static_cast<int64_t>(n));
    p = put(p, n == 1 ? " byte, which no statement can hold:" : " bytes, which no statement can hold:");
    for (size_t i = 0; i < n; ++i)
        p = put_hex(put(p, " "), bytes[i], 2);
    *p++ = '\n';
    return static_cast<size_t>(p - text);
}

std::string disassemble(std::string_view name, const unsigned char* image, size_t n, const dis_options& options)
{
    target_map targets;
    if (!targets.reset(n))
        throw std::bad_alloc();
    mark_targets(image, n, 0, &targets);
    std::string text(MaxHeader + n / 4 * MaxStatement + 2 * MaxZeroRun + 64, '\0');
    char* p = text.data();
    p += write_header(name, n, p);
    // The statements go after the room for the run that comes before them, and move down.
    char* body = p + MaxZeroRun;
    const statements s = write_statements(image, n, 0, targets, options, body);
    run_joiner runs;
    p += runs.before(s, 0, options, p);
    memmove(p, body, s.length);
    p += s.length;
    p += runs.finish(options, p);
    if (n % 4)
        p += write_trailing(image + n - n % 4, n % 4, p);
    text.resize(static_cast<size_t>(p - text.data()));
    return text;
}
