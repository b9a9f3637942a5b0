// The interpreter. Every word of memory is predecoded once, from the assembler's own decoder,
// into a kind (the word's row of TheInstructionSet, or one of a few kinds of our own), the
// registers it names and its immediate already extended; the loop then runs the predecoded
// words with one dispatch each. What predecoding settles stays out of the loop: writes to $zero
// go to a register nobody reads, branch and jump targets are checked once, and running past the
// end of memory lands on an entry that faults. A store marks the predecoded word it touches as
// stale, and the loop decodes such a word again when it gets there.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "machine.h"
#include "codec.h"
#include "words.h"

const stop_kind StopKinds[NUM_STOP_REASONS] = {
    {"steps done", "running", -1},
    {"exited", "exit", -1},
    {"returned", "returned", -1},
    {"output limit", "output-limit", -1},
    {"interrupted", "interrupted", -1},
    {"breakpoint", "break", 128 + 5},
    {"illegal instruction", "illegal-instruction", 128 + 4},
    {"unknown system call", "unknown-syscall", 128 + 4},
    {"misaligned access", "misaligned-access", 128 + 7},
    {"misaligned jump target", "misaligned-target", 128 + 7},
    {"overflow", "overflow", 128 + 8},
    {"division by zero", "division-by-zero", 128 + 8},
    {"access outside memory", "access-outside-memory", 128 + 11},
    {"jump outside memory", "target-outside-memory", 128 + 11},
    {"fetch outside memory", "fetch-outside-memory", 128 + 11},
    {"break mark", "marked", -1},
    {"noticed", "noticed", -1},
};

machine::~machine()
{
    free(memory);
    free(code);
    free(break_marks);
    free(watch_marks);
    free(dirty);
}

namespace {

// ---- Kinds: 0 is NOP; a machine row r has kind r + 1; a few kinds of our own follow.

constexpr uint8_t K_NOP = 0;
constexpr uint8_t FirstRowKind = 1;
constexpr uint8_t K_STALE = FirstRowKind + 58;      // memory changed under it: decode it again
constexpr uint8_t K_ILLEGAL = K_STALE + 1;          // no row decodes the word
// K_STALE and K_ILLEGAL keep in imm the word index of the store that changed the word, plus 1
// (0: no store of the program's), so that a fault at a word a store wrote can say which.
constexpr uint8_t K_BAD_TARGET = K_STALE + 2;       // a branch or jump whose target faults
constexpr uint8_t K_FETCH_FAULT = K_STALE + 3;      // the entry past the end of memory
constexpr uint8_t K_RETURN = K_STALE + 4;           // the entry after it, where ReturnAddress leads
constexpr uint8_t K_MARK = K_STALE + 5;             // a break mark: the word is predecoded when passed
constexpr uint8_t K_ALWAYS = K_STALE + 6;           // B (a BEQ of a register with itself): a jump

// The kind of a mnemonic's row, at compile time.
consteval uint8_t K(std::string_view name)
{
    const int row = row_named(name);
    if (row < 0 || !is_machine_row(TheInstructionSet[row]))
        throw "no machine row has this name";       // not a constant: the build stops here
    return static_cast<uint8_t>(row + FirstRowKind);
}
static_assert(K("SWR") < K_STALE, "the kinds of our own overlap the rows");

constexpr uint32_t take(word_field f, uint32_t word)
{
    return (word & FieldPlaces[f].mask()) >> FieldPlaces[f].shift;
}

// The register that a row writes: rd, rt, $ra, or none (-1), as its form says.
constexpr int written_register(const instruction& row, uint32_t word)
{
    switch (row.Form.writes) {
    case WRITES_RD: return static_cast<int>(take(F_RD, word));
    case WRITES_RT: return static_cast<int>(take(F_RT, word));
    case WRITES_RA: return 31;
    default:        return -1;
    }
}

// Whether a branch of this kind is taken with these register values; folds to one compare where
// the kind is known.
constexpr bool taken(uint8_t kind, uint32_t s, uint32_t t)
{
    const auto v = static_cast<int32_t>(s);
    switch (kind) {
    case K("BLTZ"): case K("BLTZAL"): return v < 0;
    case K("BGEZ"): case K("BGEZAL"): return v >= 0;
    case K("BEQ"):                    return s == t;
    case K("BNE"):                    return s != t;
    case K("BLEZ"):                   return v <= 0;
    case K("BGTZ"):                   return v > 0;
    default:                          return true;      // J, JAL
    }
}

// Where a branch or jump word at address goes, when its row has a target.
bool target_of(const instruction& row, uint32_t word, uint32_t address, uint32_t* to)
{
    for (int slot = 0; slot < 3; ++slot) {
        const operand_role role = row.Form.role[slot];
        if (role != R_BRANCH && role != R_JUMP)
            continue;
        const auto value = static_cast<uint32_t>(operand_value(operand_place_of(row, slot), word, static_cast<int32_t>(address)));
        *to = role == R_JUMP ? (address & 0xF0000000u) | value : value;
        return true;
    }
    return false;
}

predecoded predecode(uint32_t word, uint32_t address, uint32_t size)
{
    if (word == 0)
        return {K_NOP, 0, 0, 0, 0};
    const int r = decode_row(word);
    if (r < 0)
        return {K_ILLEGAL, 0, 0, 0, 0};
    const instruction& row = TheInstructionSet[r];
    const int written = written_register(row, word);
    predecoded p = {static_cast<uint8_t>(r + FirstRowKind),
                    static_cast<uint8_t>(written <= 0 ? ZeroSink : static_cast<unsigned>(written)),
                    static_cast<uint8_t>(take(F_RS, word)), static_cast<uint8_t>(take(F_RT, word)), 0};
    uint32_t to;
    if (target_of(row, word, address, &to)) {
        p.imm = static_cast<int32_t>(to / 4);
        if (p.kind == K("BEQ") && p.s == p.t)
            p.kind = K_ALWAYS;                      // B: always taken, nothing to compare

        if (to % 4 != 0 || to >= size) {
            p.kind = K_BAD_TARGET;
            p.imm = static_cast<int32_t>(to);
        }
        return p;
    }
    // The immediate as the row's form reads it: arithmetic ones and offsets signed, logical ones not.
    for (int slot = 0; slot < 3; ++slot) {
        const operand_role role = row.Form.role[slot];
        if (role != R_NONE && role != R_REG && role != R_BASE)
            p.imm = operand_value(operand_place_of(row, slot), word, static_cast<int32_t>(address));
    }
    if (row.Opcode == LUI)
        p.imm = static_cast<int32_t>(static_cast<uint32_t>(p.imm) << 16);
    return p;
}

// ---- Memory, big-endian.

uint32_t load32(const uint8_t* p) { return big_endian_word(p); }
uint32_t load16(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }
void store32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// ---- The console.

bool write_out(console* io, const char* bytes, size_t n)
{
    if (!io->out_failed && !(io->host.write && io->host.write(io->host.context, bytes, n))) {
        io->out_failed = true;
        io->out_error = errno;
    }
    return !io->out_failed;
}

bool put_out(console* io, const char* bytes, size_t n)
{
    if (n > io->out_limit - io->out_total) {
        n = static_cast<size_t>(io->out_limit - io->out_total);
        io->out_limit_reached = true;
    }
    io->out_total += n;
    if (n)
        io->out_ends_line = bytes[n - 1] == '\n';
    if (n > sizeof io->out - io->out_used && !flush_console(io))
        return false;
    if (n >= sizeof io->out)
        return write_out(io, bytes, n);
    memcpy(io->out + io->out_used, bytes, n);
    io->out_used += n;
    return true;
}

// The next byte of input, or -1 at its end (or when it cannot be read).
int get_in(console* io)
{
    if (io->in_pos == io->in_end) {
        if (io->in_eof || io->interrupted)
            return -1;
        flush_console(io);          // a prompt shows before the program waits for its answer
        const long n = io->host.read ? io->host.read(io->host.context, io->in, sizeof io->in) : 0;
        if (n == -EINTR) {
            io->interrupted = true;
            return -1;
        }
        if (n <= 0) {
            if (n < 0)
                io->in_error = static_cast<int>(-n);
            io->in_eof = true;
            return -1;
        }
        io->in_pos = 0;
        io->in_end = static_cast<size_t>(n);
    }
    return static_cast<unsigned char>(io->in[io->in_pos++]);
}

// Memory [from, to) changed: its pages are cleared at the next load.
void mark_dirty(machine* m, uint32_t from, uint32_t to)
{
    for (uint32_t p = from / DirtyPage; p <= (to - 1) / DirtyPage && from < to; ++p)
        m->dirty[p] = 1;
}

void mark_stale(machine* m, uint32_t from, uint32_t to)
{
    for (uint32_t w = from / 4; w <= (to - 1) / 4 && from < to; ++w)
        m->code[w] = {K_STALE, 0, 0, 0, 0};
    mark_dirty(m, from, to);
}

// ---- The system calls, one handler each. STEPS_DONE: the program goes on.

constexpr int V0 = 2, A0 = 4, A1 = 5;

stop_reason print_int(machine* m)
{
    char text[16];
    const int n = snprintf(text, sizeof text, "%d", static_cast<int32_t>(m->r[A0]));
    put_out(m->io, text, static_cast<size_t>(n));
    return STEPS_DONE;
}

stop_reason print_string(machine* m)
{
    const uint32_t at = m->r[A0];
    const void* end = at < m->size ? memchr(m->memory + at, 0, m->size - at) : nullptr;
    if (!end) {
        m->fault_address = at < m->size ? m->size : at;
        return ACCESS_OUTSIDE_MEMORY;
    }
    put_out(m->io, reinterpret_cast<const char*>(m->memory + at), static_cast<size_t>(static_cast<const uint8_t*>(end) - (m->memory + at)));
    return STEPS_DONE;
}

// A line, with a decimal number at its start (blanks before it); 0 when it has none.
stop_reason read_int(machine* m)
{
    console* io = m->io;
    int c = get_in(io);
    while (c == ' ' || c == '\t')
        c = get_in(io);
    const bool negative = c == '-';
    if (c == '-' || c == '+')
        c = get_in(io);
    uint32_t value = 0;
    for (; c >= '0' && c <= '9'; c = get_in(io))
        value = value * 10 + static_cast<uint32_t>(c - '0');
    while (c != '\n' && c != -1)
        c = get_in(io);
    m->r[V0] = negative ? 0 - value : value;
    return STEPS_DONE;
}

stop_reason read_line(machine* m)
{
    const uint32_t at = m->r[A0];
    const auto room = static_cast<int32_t>(m->r[A1]);
    if (room <= 0)
        return STEPS_DONE;
    if (at >= m->size || static_cast<uint32_t>(room) > m->size - at) {
        m->fault_address = at >= m->size ? at : m->size;
        return ACCESS_OUTSIDE_MEMORY;
    }
    uint32_t n = 0;
    for (int c; n + 1 < static_cast<uint32_t>(room) && (c = get_in(m->io)) != -1;) {
        m->memory[at + n++] = static_cast<uint8_t>(c);
        if (c == '\n')
            break;
    }
    m->memory[at + n] = 0;
    mark_stale(m, at, at + n + 1);
    return STEPS_DONE;
}

stop_reason exit_zero(machine* m)
{
    m->status = 0;
    return EXITED;
}

stop_reason print_char(machine* m)
{
    const char c = static_cast<char>(m->r[A0]);
    put_out(m->io, &c, 1);
    return STEPS_DONE;
}

stop_reason read_char(machine* m)
{
    m->r[V0] = static_cast<uint32_t>(get_in(m->io));
    return STEPS_DONE;
}

stop_reason exit_with_status(machine* m)
{
    m->status = static_cast<int>(m->r[A0] & 255);
    return EXITED;
}

}  // namespace

const system_call SystemCalls[NumSystemCalls] = {
    {1, "print-int", print_int},
    {4, "print-string", print_string},
    {5, "read-int", read_int},
    {8, "read-line", read_line},
    {10, "exit", exit_zero},
    {11, "print-char", print_char},
    {12, "read-char", read_char},
    {17, "exit-status", exit_with_status},
};

namespace {

stop_reason call_system(machine* m, uint32_t code)
{
    for (const system_call& c : SystemCalls)
        if (c.code == code)
            return c.handler(m);
    return UNKNOWN_SYSCALL;
}

// Every machine row, by its mnemonic: the handlers of the loop.
#define MACHINE_ROWS(X)                                                                                      \
    X(SLL) X(SRL) X(SRA) X(SLLV) X(SRLV) X(SRAV) X(JR) X(JALR) X(SYSCALL) X(BREAK) X(MFHI) X(MTHI) X(MFLO)    \
    X(MTLO) X(MULT) X(MULTU) X(DIV) X(DIVU) X(ADD) X(ADDU) X(SUB) X(SUBU) X(AND) X(OR) X(XOR) X(NOR) X(SLT)  \
    X(SLTU) X(BLTZ) X(BGEZ) X(BLTZAL) X(BGEZAL) X(J) X(JAL) X(BEQ) X(BNE) X(BLEZ) X(BGTZ) X(ADDI) X(ADDIU)  \
    X(SUBI) X(SUBIU) X(ANDI) X(ORI) X(XORI) X(LUI) X(LB) X(LH) X(LWL) X(LW) X(LBU) X(LHU) X(LWR) X(SB)      \
    X(SH) X(SWL) X(SW) X(SWR)
#define COUNT_ROW(name) +1
static_assert(0 MACHINE_ROWS(COUNT_ROW) == K("SWR"), "a machine row has no handler");
#undef COUNT_ROW

// ---- The loop. Delay: the word after a branch runs before control moves. Observe: one step,
// telling what it changed.

// The handlers' addresses are taken and jumped to (a GCC and Clang extension, which measured
// about 1.4 times as fast as one switch).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"

bool marked(const uint64_t* bits, uint32_t word) { return bits && (bits[word / 64] >> (word % 64) & 1); }

template <bool Delay, bool Observe, bool Hooked>
stop_reason run_loop(machine* m, uint64_t n, bool pass_mark)
{
    uint32_t* const r = m->r;
    uint8_t* const mem = m->memory;
    predecoded* const code = m->code;
    uint8_t* const dirty = m->dirty;
    const uint32_t size = m->size;
    // Word indexes: size / 4 is the entry that faults, return_index the one ReturnAddress leads
    // to; an address outside memory (set from outside) lands on the first of them.
    const uint32_t return_index = size / 4 + 1;
    auto index_of = [&](uint32_t a) { return a == ReturnAddress ? return_index : a >= size ? size / 4 : a / 4; };
    auto address_of = [&](uint32_t i) { return i == return_index ? ReturnAddress : 4 * i; };
    uint32_t pc = index_of(m->pc), npc = index_of(m->npc);
    // With hooks: the counts, and whether the word just run asked to stop the run after it.
    run_hooks* const hooks = m->hooks;
    struct no_counts {
        uint64_t by_kind[1], taken;
    };
    std::conditional_t<Hooked, run_counts, no_counts> scratch;
    uint64_t* const counts = Hooked && hooks->counts ? hooks->counts->by_kind : scratch.by_kind;
    uint64_t* const taken_count = Hooked && hooks->counts ? &hooks->counts->taken : &scratch.taken;
    bool notice = false;
    auto watched_changed = [&] {
        for (int i = 0; i < hooks->nwatched; ++i)
            if (*hooks->watched[i] != hooks->values[i])
                return true;
        return false;
    };
    uint64_t left = n;
    stop_reason why = STEPS_DONE;
    uint32_t fault = 0;
    if constexpr (Observe)
        m->effect = {};

    // Each handler ends by starting the next step itself (NEXT), so every handler has a dispatch
    // of its own, which predicts far better than one shared by all.
    uint32_t next = 0;
    predecoded o = {};
    auto jump = [&](uint32_t to) {
        next = to;
        if constexpr (Observe)
            m->effect.branch_taken = true;
        if constexpr (Hooked)
            ++*taken_count;
    };
    auto stored = [&](uint32_t a, uint8_t bytes) {
        // The whole entry in one 8-byte write (the kind and zero registers a constant, the store's
        // word the immediate): GCC made the braced form a constant loaded and two writes, which
        // cost a loop that stores every sixth word about 4 per cent.
        const predecoded kind = {K_STALE, 0, 0, 0, 0}, by = {0, 0, 0, 0, static_cast<int32_t>(pc + 1)};
        uint64_t kind_bits, by_bits;
        static_assert(sizeof kind == sizeof kind_bits, "a predecoded word is 8 bytes");
        memcpy(&kind_bits, &kind, sizeof kind_bits);
        memcpy(&by_bits, &by, sizeof by_bits);
        const uint64_t entry = kind_bits | by_bits;
        memcpy(&code[a / 4], &entry, sizeof entry);
        dirty[a / DirtyPage] = 1;
        if constexpr (Observe)
            m->effect = {.stored = true, .address = a, .bytes = bytes, .branch_taken = false};
        if constexpr (Hooked)
            notice = notice || marked(m->watch_marks, a / 4);
    };
    auto called = [&](uint32_t to, uint32_t link) {
        if constexpr (Hooked)
            if (hooks->call)
                hooks->call(hooks->context, 4 * pc, to, link);
    };
    // The address of the word after the next one, with delay slots.
#define LINK (4 * (pc + (Delay ? 2 : 1)))
#define NEXT                                                                \
    do {                                                                    \
        if constexpr (Delay) {                                              \
            pc = npc;                                                       \
            npc = next;                                                     \
        } else {                                                            \
            pc = next;                                                      \
        }                                                                   \
        if constexpr (Hooked) {                                             \
            if (notice || watched_changed()) {                              \
                --left;                                                     \
                why = NOTICED;                                              \
                goto stopped;                                               \
            }                                                               \
        }                                                                   \
        if (--left == 0)                                                    \
            goto stopped;                                                   \
        next = Delay ? npc + 1 : pc + 1;                                    \
        o = code[pc];                                                       \
        if constexpr (Hooked)                                               \
            ++counts[o.kind];                                               \
        goto* handler[o.kind];                                              \
    } while (0)

    const void* handler[256];
    for (const void*& h : handler)
        h = &&h_unknown;
    handler[K_NOP] = &&h_NOP;
    handler[K_STALE] = &&h_STALE;
    handler[K_ILLEGAL] = &&h_ILLEGAL;
    handler[K_BAD_TARGET] = &&h_BAD_TARGET;
    handler[K_FETCH_FAULT] = &&h_FETCH_FAULT;
    handler[K_RETURN] = &&h_RETURN;
    handler[K_MARK] = &&h_MARK;
    handler[K_ALWAYS] = &&h_J;
#define SET_HANDLER(name) handler[K(#name)] = &&h_##name;
    MACHINE_ROWS(SET_HANDLER)
#undef SET_HANDLER

    if (!left)
        goto stopped;
    next = Delay ? npc + 1 : pc + 1;
    // A run that goes on from a breakpoint runs the marked word first.
    o = pass_mark && marked(m->break_marks, pc) ? predecode(load32(mem + 4 * pc), 4 * pc, size) : code[pc];
    if constexpr (Hooked)
        ++counts[o.kind];
    goto* handler[o.kind];

    {
        h_NOP: NEXT;
        h_SLL:  r[o.d] = r[o.t] << o.imm; NEXT;
        h_SRL:  r[o.d] = r[o.t] >> o.imm; NEXT;
        h_SRA:  r[o.d] = static_cast<uint32_t>(static_cast<int32_t>(r[o.t]) >> o.imm); NEXT;
        h_SLLV: r[o.d] = r[o.t] << (r[o.s] & 31); NEXT;
        h_SRLV: r[o.d] = r[o.t] >> (r[o.s] & 31); NEXT;
        h_SRAV: r[o.d] = static_cast<uint32_t>(static_cast<int32_t>(r[o.t]) >> (r[o.s] & 31)); NEXT;
        h_JR:
        h_JALR: {
            const uint32_t to = r[o.s];
            if (to >= size || to % 4 != 0) [[unlikely]] {
                if (to == ReturnAddress) {
                    if (o.kind == K("JALR")) {
                        called(to, LINK);
                        r[o.d] = LINK;
                    } else if constexpr (Hooked) {
                        notice = notice || (hooks->jump_register && hooks->jump_register(hooks->context, to));
                    }
                    jump(return_index);
                    NEXT;
                }
                why = to >= size ? TARGET_OUTSIDE_MEMORY : MISALIGNED_TARGET;
                fault = to;
                goto stopped;
            }
            if (o.kind == K("JALR")) {
                called(to, LINK);
                r[o.d] = LINK;
            } else if constexpr (Hooked) {
                notice = notice || (hooks->jump_register && hooks->jump_register(hooks->context, to));
            }
            jump(to / 4);
            NEXT;
        }
        h_SYSCALL:
        {
            const uint32_t v0 = r[2];
            why = call_system(m, static_cast<uint32_t>(o.imm));
            if (m->io && m->io->interrupted) [[unlikely]] {
                r[2] = v0;              // as before the call, which runs again
                why = INTERRUPTED;
                goto stopped;
            }
            if (why == STEPS_DONE && m->io && m->io->out_limit_reached) [[unlikely]]
                why = OUTPUT_LIMIT;
            if constexpr (Hooked)
                notice = notice || m->watch_count != 0;     // SYSCALL 8 writes memory
            if (why == EXITED || why == OUTPUT_LIMIT) {
                --left;
                goto stopped;
            }
            if (why != STEPS_DONE) {
                fault = m->fault_address;
                goto stopped;
            }
            NEXT;
        }
        h_BREAK: why = BREAKPOINT; goto stopped;
        h_MFHI: r[o.d] = m->hi; NEXT;
        h_MTHI: m->hi = r[o.s]; NEXT;
        h_MFLO: r[o.d] = m->lo; NEXT;
        h_MTLO: m->lo = r[o.s]; NEXT;
        h_MULT: {
            const int64_t p = int64_t{static_cast<int32_t>(r[o.s])} * static_cast<int32_t>(r[o.t]);
            m->hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
            m->lo = static_cast<uint32_t>(p);
            NEXT;
        }
        h_MULTU: {
            const uint64_t p = uint64_t{r[o.s]} * r[o.t];
            m->hi = static_cast<uint32_t>(p >> 32);
            m->lo = static_cast<uint32_t>(p);
            NEXT;
        }
        h_DIV: {
            const auto a = static_cast<int32_t>(r[o.s]), b = static_cast<int32_t>(r[o.t]);
            if (b == 0) [[unlikely]] {
                why = DIVISION_BY_ZERO;
                goto stopped;
            }
            if (a == INT32_MIN && b == -1) {
                m->lo = static_cast<uint32_t>(a);
                m->hi = 0;
            } else {
                m->lo = static_cast<uint32_t>(a / b);
                m->hi = static_cast<uint32_t>(a % b);
            }
            NEXT;
        }
        h_DIVU:
            if (r[o.t] == 0) [[unlikely]] {
                why = DIVISION_BY_ZERO;
                goto stopped;
            }
            m->lo = r[o.s] / r[o.t];
            m->hi = r[o.s] % r[o.t];
            NEXT;
        h_ADD:
        h_SUB:
        h_ADDI:
        h_SUBI: {
            const int64_t a = static_cast<int32_t>(r[o.s]);
            const int64_t b = o.kind == K("ADD") || o.kind == K("SUB") ? static_cast<int32_t>(r[o.t]) : o.imm;
            const int64_t v = o.kind == K("ADD") || o.kind == K("ADDI") ? a + b : a - b;
            if (v < INT32_MIN || v > INT32_MAX) [[unlikely]] {
                why = OVERFLOW;
                goto stopped;
            }
            r[o.d] = static_cast<uint32_t>(v);
            NEXT;
        }
        h_ADDU:  r[o.d] = r[o.s] + r[o.t]; NEXT;
        h_SUBU:  r[o.d] = r[o.s] - r[o.t]; NEXT;
        h_AND:   r[o.d] = r[o.s] & r[o.t]; NEXT;
        h_OR:    r[o.d] = r[o.s] | r[o.t]; NEXT;
        h_XOR:   r[o.d] = r[o.s] ^ r[o.t]; NEXT;
        h_NOR:   r[o.d] = ~(r[o.s] | r[o.t]); NEXT;
        h_SLT:   r[o.d] = static_cast<int32_t>(r[o.s]) < static_cast<int32_t>(r[o.t]); NEXT;
        h_SLTU:  r[o.d] = r[o.s] < r[o.t]; NEXT;
        h_BLTZ:  if (taken(K("BLTZ"), r[o.s], 0)) jump(static_cast<uint32_t>(o.imm)); NEXT;
        h_BGEZ:  if (taken(K("BGEZ"), r[o.s], 0)) jump(static_cast<uint32_t>(o.imm)); NEXT;
        h_BLTZAL: {
            const uint32_t s = r[o.s];
            r[o.d] = LINK;
            if (taken(K("BLTZAL"), s, 0)) {
                called(4 * static_cast<uint32_t>(o.imm), LINK);
                jump(static_cast<uint32_t>(o.imm));
            }
            NEXT;
        }
        h_BGEZAL: {
            const uint32_t s = r[o.s];
            r[o.d] = LINK;
            if (taken(K("BGEZAL"), s, 0)) {
                called(4 * static_cast<uint32_t>(o.imm), LINK);
                jump(static_cast<uint32_t>(o.imm));
            }
            NEXT;
        }
        h_J:     jump(static_cast<uint32_t>(o.imm)); NEXT;
        h_JAL:   called(4 * static_cast<uint32_t>(o.imm), LINK); r[o.d] = LINK; jump(static_cast<uint32_t>(o.imm)); NEXT;
        h_BEQ:   if (taken(K("BEQ"), r[o.s], r[o.t])) jump(static_cast<uint32_t>(o.imm)); NEXT;
        h_BNE:   if (taken(K("BNE"), r[o.s], r[o.t])) jump(static_cast<uint32_t>(o.imm)); NEXT;
        h_BLEZ:  if (taken(K("BLEZ"), r[o.s], 0)) jump(static_cast<uint32_t>(o.imm)); NEXT;
        h_BGTZ:  if (taken(K("BGTZ"), r[o.s], 0)) jump(static_cast<uint32_t>(o.imm)); NEXT;
        h_ADDIU: r[o.d] = r[o.s] + static_cast<uint32_t>(o.imm); NEXT;
        h_SUBIU: r[o.d] = r[o.s] - static_cast<uint32_t>(o.imm); NEXT;
        h_ANDI:  r[o.d] = r[o.s] & static_cast<uint32_t>(o.imm); NEXT;
        h_ORI:   r[o.d] = r[o.s] | static_cast<uint32_t>(o.imm); NEXT;
        h_XORI:  r[o.d] = r[o.s] ^ static_cast<uint32_t>(o.imm); NEXT;
        h_LUI:   r[o.d] = static_cast<uint32_t>(o.imm); NEXT;
        h_LB:
        h_LBU: {
            const uint32_t a = r[o.s] + static_cast<uint32_t>(o.imm);
            if (a >= size) [[unlikely]]
                goto data_fault;
            r[o.d] = o.kind == K("LB") ? static_cast<uint32_t>(static_cast<int8_t>(mem[a])) : mem[a];
            NEXT;
        }
        h_LH:
        h_LHU: {
            const uint32_t a = r[o.s] + static_cast<uint32_t>(o.imm);
            if (a >= size || a % 2 != 0) [[unlikely]]
                goto data_fault;
            const uint32_t v = load16(mem + a);
            r[o.d] = o.kind == K("LH") ? static_cast<uint32_t>(static_cast<int16_t>(v)) : v;
            NEXT;
        }
        h_LW: {
            const uint32_t a = r[o.s] + static_cast<uint32_t>(o.imm);
            if (a >= size || a % 4 != 0) [[unlikely]]
                goto data_fault;
            r[o.d] = load32(mem + a);
            NEXT;
        }
        h_LWL:
        h_LWR: {
            // The bytes from the address to the end of its word go to the left of the register
            // (LWL); those from the start of the word to the address, to its right (LWR).
            const uint32_t a = r[o.s] + static_cast<uint32_t>(o.imm);
            if (a >= size) [[unlikely]]
                goto data_fault;
            const uint32_t word = load32(mem + a / 4 * 4), k = a % 4;
            const uint32_t old = o.d == ZeroSink ? 0 : r[o.d];
            if (o.kind == K("LWL"))
                r[o.d] = k == 0 ? word : (word << 8 * k) | (old & ((1u << 8 * k) - 1));
            else
                r[o.d] = k == 3 ? word : (word >> 8 * (3 - k)) | (old & ~(0xFFFFFFFFu >> 8 * (3 - k)));
            NEXT;
        }
        h_SB: {
            const uint32_t a = r[o.s] + static_cast<uint32_t>(o.imm);
            if (a >= size) [[unlikely]]
                goto data_fault;
            mem[a] = static_cast<uint8_t>(r[o.t]);
            stored(a, 1);
            NEXT;
        }
        h_SH: {
            const uint32_t a = r[o.s] + static_cast<uint32_t>(o.imm);
            if (a >= size || a % 2 != 0) [[unlikely]]
                goto data_fault;
            mem[a] = static_cast<uint8_t>(r[o.t] >> 8);
            mem[a + 1] = static_cast<uint8_t>(r[o.t]);
            stored(a, 2);
            NEXT;
        }
        h_SW: {
            const uint32_t a = r[o.s] + static_cast<uint32_t>(o.imm);
            if (a >= size || a % 4 != 0) [[unlikely]]
                goto data_fault;
            store32(mem + a, r[o.t]);
            stored(a, 4);
            NEXT;
        }
        h_SWL:
        h_SWR: {
            // SWL: the left of the register to the bytes from the address to the end of its
            // word; SWR: the right of it to the bytes from the start of the word to the address.
            const uint32_t a = r[o.s] + static_cast<uint32_t>(o.imm);
            if (a >= size) [[unlikely]]
                goto data_fault;
            const uint32_t k = a % 4, v = r[o.t];
            uint8_t* w = mem + a / 4 * 4;
            if (o.kind == K("SWL"))
                for (uint32_t i = k; i < 4; ++i)
                    w[i] = static_cast<uint8_t>(v >> (24 - 8 * (i - k)));
            else
                for (uint32_t i = 0; i <= k; ++i)
                    w[i] = static_cast<uint8_t>(v >> (8 * (k - i)));
            stored(a / 4 * 4, 4);
            NEXT;
        }
        h_STALE:
            code[pc] = predecode(load32(mem + 4 * pc), 4 * pc, size);
            if (code[pc].kind == K_ILLEGAL)
                code[pc].imm = o.imm;           // who wrote it, for the fault's message
            if (marked(m->break_marks, pc)) [[unlikely]]
                code[pc].kind = K_MARK;
            o = code[pc];
            if constexpr (Hooked) {
                --counts[K_STALE];
                ++counts[o.kind];
            }
            goto* handler[o.kind];
        h_MARK:
            why = MARKED;
            goto stopped;
        h_BAD_TARGET: {
            // The target faults only when the branch is taken; one that is not taken still links.
            const uint32_t word = load32(mem + 4 * pc);
            const uint8_t kind = static_cast<uint8_t>(decode_row(word) + FirstRowKind);
            if (taken(kind, r[o.s], r[o.t])) {
                const auto to = static_cast<uint32_t>(o.imm);
                why = to >= size ? TARGET_OUTSIDE_MEMORY : MISALIGNED_TARGET;
                fault = to;
                goto stopped;
            }
            if (o.d != ZeroSink)
                r[o.d] = LINK;
            if constexpr (Hooked) {
                --counts[K_BAD_TARGET];
                ++counts[kind];
            }
            NEXT;
        }
        h_ILLEGAL: why = ILLEGAL_INSTRUCTION; goto stopped;
        h_FETCH_FAULT:
            why = FETCH_OUTSIDE_MEMORY;
            fault = 4 * pc;
            goto stopped;
        h_RETURN:
            goto stopped;           // told below, as when the return was the last step asked for
        h_unknown:              // no kind is left without a handler
            abort();

    data_fault: {
            const uint32_t a = r[o.s] + static_cast<uint32_t>(o.imm);
            why = a >= size ? ACCESS_OUTSIDE_MEMORY : MISALIGNED_ACCESS;
            fault = a;
            goto stopped;
        }
    }
#undef NEXT
#undef LINK
stopped:
    if (pc == return_index && why == STEPS_DONE) {
        why = RETURNED;
        m->status = 0;
    }
    // A word that stopped the run before it ended does not count.
    if constexpr (Hooked)
        if (why != STEPS_DONE && why != EXITED && why != RETURNED && why != NOTICED && why != OUTPUT_LIMIT)
            --counts[o.kind];
    m->steps += n - left;
    m->pc = address_of(pc);
    m->npc = Delay ? address_of(npc) : address_of(pc) + 4;
    m->stop = why;
    m->fault_address = fault;
    return why;
}

#pragma GCC diagnostic pop

}  // namespace

namespace {

void unload(machine* m)
{
    free(m->memory);
    free(m->code);
    free(m->dirty);
    m->memory = nullptr;
    m->code = nullptr;
    m->dirty = nullptr;
    m->size = 0;
}

}  // namespace

bool load_machine(machine* m, uint32_t size, const unsigned char* image, size_t image_size)
{
    if (size % 4 != 0 || size == 0 || size > MaxMemory || image_size > size)
        return false;
    free(m->break_marks);
    free(m->watch_marks);
    m->break_marks = m->watch_marks = nullptr;
    m->watch_count = 0;
    const uint32_t pages = (size - 1) / DirtyPage + 1;
    if (m->memory && m->size == size) {
        // The same memory again: only the pages the last run changed are not zero and NOP.
        for (uint32_t p = 0; p < pages; ++p)
            if (m->dirty[p]) {
                const uint32_t from = p * DirtyPage, n = std::min(DirtyPage, size - from);
                memset(m->memory + from, 0, n);
                memset(static_cast<void*>(m->code + from / 4), 0, n / 4 * sizeof(predecoded));
                m->dirty[p] = 0;
            }
    } else {
        unload(m);
        m->memory = static_cast<uint8_t*>(calloc(size, 1));
        // The predecoded form of a zero word is all zero bytes: fresh memory is NOP already.
        m->code = static_cast<predecoded*>(calloc(size / 4 + 2, sizeof(predecoded)));
        m->dirty = static_cast<uint8_t*>(calloc(pages, 1));
        if (!m->memory || !m->code || !m->dirty) {
            unload(m);
            return false;
        }
        m->size = size;
    }
    if (image_size) {
        memcpy(m->memory, image, image_size);
        mark_dirty(m, 0, static_cast<uint32_t>(image_size));
    }
    for (uint32_t a = 0; a < image_size; a += 4)
        m->code[a / 4] = predecode(load32(m->memory + a), a, size);
    m->code[size / 4] = {K_FETCH_FAULT, 0, 0, 0, 0};
    m->code[size / 4 + 1] = {K_RETURN, 0, 0, 0, 0};
    memset(m->r, 0, sizeof m->r);
    m->r[29] = size;
    m->r[31] = ReturnAddress;
    m->hi = m->lo = 0;
    m->pc = 0;
    m->npc = 4;
    m->steps = 0;
    m->stop = STEPS_DONE;
    m->fault_address = 0;
    m->status = 0;
    m->effect = {};
    return true;
}

void call_at(machine* m, uint32_t entry)
{
    m->pc = entry;
    m->npc = entry + 4;
    m->r[31] = ReturnAddress;
    m->stop = STEPS_DONE;
    m->status = 0;
}

namespace {

stop_reason run_from(machine* m, uint64_t n, bool pass_mark)
{
    if (m->hooks)
        return m->delay_slots ? run_loop<true, false, true>(m, n, pass_mark) : run_loop<false, false, true>(m, n, pass_mark);
    return m->delay_slots ? run_loop<true, false, false>(m, n, pass_mark) : run_loop<false, false, false>(m, n, pass_mark);
}

// The bits of a kind of mark, had on their first use.
bool set_mark(machine* m, uint64_t** bits, uint32_t address, bool on, bool* changed)
{
    *changed = false;
    if (address % 4 != 0 || address >= m->size)
        return false;
    if (!*bits) {
        if (!on)
            return true;
        *bits = static_cast<uint64_t*>(calloc(m->size / 4 / 64 + 1, sizeof(uint64_t)));
        if (!*bits)
            return false;
    }
    const uint32_t w = address / 4;
    const uint64_t bit = uint64_t{1} << (w % 64);
    *changed = (((*bits)[w / 64] & bit) != 0) != on;
    (*bits)[w / 64] = on ? (*bits)[w / 64] | bit : (*bits)[w / 64] & ~bit;
    return true;
}

}  // namespace

stop_reason run(machine* m, uint64_t n) { return run_from(m, n, false); }

stop_reason run_on(machine* m, uint64_t n) { return run_from(m, n, true); }

stop_reason step(machine* m)
{
    if (m->hooks)
        return m->delay_slots ? run_loop<true, true, true>(m, 1, true) : run_loop<false, true, true>(m, 1, true);
    return m->delay_slots ? run_loop<true, true, false>(m, 1, true) : run_loop<false, true, false>(m, 1, true);
}

bool set_break_mark(machine* m, uint32_t address, bool on)
{
    bool changed;
    if (!set_mark(m, &m->break_marks, address, on, &changed))
        return false;
    // Decoded again when passed or met; a word that no row decodes keeps the store that wrote it.
    mark_dirty(m, address, address + 4);
    predecoded& p = m->code[address / 4];
    const bool keeps = (p.kind == K_STALE || p.kind == K_ILLEGAL || p.kind == K_MARK) && decode_row(load32(m->memory + address)) < 0;
    if (changed)
        p = {on ? K_MARK : K_STALE, 0, 0, 0, keeps ? p.imm : 0};
    return true;
}

bool set_watch_mark(machine* m, uint32_t address, bool on)
{
    bool changed;
    if (!set_mark(m, &m->watch_marks, address, on, &changed))
        return false;
    if (changed)
        m->watch_count = on ? m->watch_count + 1 : m->watch_count - 1;
    return true;
}

bool has_break_mark(const machine& m, uint32_t address)
{
    return address % 4 == 0 && address < m.size && marked(m.break_marks, address / 4);
}

void add_counts_by_row(const run_counts& counts, uint64_t* by_row)
{
    for (unsigned k = FirstRowKind; k < K_STALE; ++k)
        by_row[k - FirstRowKind] += counts.by_kind[k];
    by_row[K("SLL") - FirstRowKind] += counts.by_kind[K_NOP];          // the zero word
    by_row[K("BEQ") - FirstRowKind] += counts.by_kind[K_ALWAYS];
}

uint32_t word_at(const machine& m, uint32_t address) { return load32(m.memory + address); }

int read_console(console* io) { return get_in(io); }

bool written_by_store(const machine& m, uint32_t address, uint32_t* store)
{
    if (address >= m.size)
        return false;
    const predecoded& p = m.code[address / 4];
    if ((p.kind != K_STALE && p.kind != K_ILLEGAL && p.kind != K_MARK) || p.imm <= 0 || decode_row(load32(m.memory + address / 4 * 4)) >= 0)
        return false;
    *store = 4 * static_cast<uint32_t>(p.imm - 1);
    return true;
}

void set_word(machine* m, uint32_t address, uint32_t value)
{
    store32(m->memory + address, value);
    mark_stale(m, address, address + 4);
}

void skip_word(machine* m)
{
    m->pc = m->delay_slots ? m->npc : m->pc + 4;
    m->npc = m->pc + 4;
    ++m->steps;
    m->stop = STEPS_DONE;
}

bool flush_console(console* io)
{
    if (io->out_used)
        write_out(io, io->out, io->out_used);
    io->out_used = 0;
    return !io->out_failed;
}
