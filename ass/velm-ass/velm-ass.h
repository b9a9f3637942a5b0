// Declarations shared by the files of the assembler.
#ifndef VELM_ASS_H
#define VELM_ASS_H

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velm-opcodes.h"

// ---- Characters: the source language knows ASCII only, and blank and tab as white space.

constexpr bool is_white(char c)  { return c == ' ' || c == '\t'; }
constexpr bool is_digit(char c)  { return c >= '0' && c <= '9'; }
constexpr bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr char to_upper(char c)  { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// The white space that C's number conversions skip.
constexpr bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr char* skip_white(char* s) { while (is_white(*s)) ++s; return s; }

// ---- Instruction table

enum pseudo_opcode { ORG, EQU, DC, DS, DB, MOVE, NOP, LI, LA, B, BLT, BGT, BLE, BGE };

enum optype { T_NONE, T_REG, T_PTR, T_IMM, T_STR };

struct instruction {
    const char*   Name;
    opcode        Opcode  = {};
    funcode       Funcode = {};
    condcode      Cond    = {};
    pseudo_opcode Pseudo  = {};
    optype        op[3]   = {};
};

extern const instruction TheInstructionSet[72];

// The row whose mnemonic starts s and is followed by the end, a blank or a tab; null if none.
const instruction* parse_instruction(const char* s);
// The same, and where the mnemonic ends.
const instruction* find_mnemonic(const char* s, const char** end);

// ---- Registers

struct regname {
    const char* Name;
    int32_t     num;
};

extern const regname RegisterNames[65];

// ---- Operands. Parsers end their token with a NUL and return where the next operand starts,
// or null to reject; the value comes back through the pointer.

char* parse_reg(char* s, int32_t* num);
// In pass 1 a symbol is accepted without a lookup and num is left alone. When the operand is a
// symbol, *symbol (when given) receives its name.
char* parse_num(char* s, int32_t* num, int pass, std::string_view* symbol = nullptr);
char* parse_string(char* s, int32_t* len);

// ---- Symbols: newest entry wins; nothing is ever freed (reset_table is for tests).

struct symrec {
    const char* name;
    int32_t     value;
    uint32_t    length;       // of name, which is also NUL-terminated
    symrec*     next;         // the record entered before this one
    uint32_t    seq;          // entry order: 0 for the oldest
    uint32_t    child;        // heaps of records that share a value, newest on top:
    uint32_t    sibling;      // seq + 1 of a record, or 0
    char        short_name[20];  // where name points when it is short, beside the rest
};

extern symrec* sym_table;

void    init_table();
symrec* putsym(std::string_view sym_name, int32_t sym_val);
symrec* getsym(std::string_view sym_name);
symrec* setsym(int32_t old_val, int32_t new_val);
void    reset_table();

// ---- Byte streams: the source is read in large blocks and the image written in large blocks.

struct Source {
    int         fd = -1;            // -1: the text is `memory`
    const char* path = "";
    bool        keep = false;       // a pipe: keep what pass 1 reads, for pass 2
    std::string kept;
    const char* memory = nullptr;
    size_t      memory_size = 0;
    const char* data = nullptr;     // the bytes not yet taken are data[pos, end)
    size_t      pos = 0, end = 0;
    bool        at_eof = false;
    std::vector<char> block;
};

// A source that is a file already open for reading, or text in memory.
void   open_source(Source* in, int fd, const char* path);
void   memory_source(Source* in, std::string_view text);
// One read of at most 511 characters, up to and with a newline; 0 at the end of the source.
size_t read_line(Source* in, char line[512]);
void   rewind_source(Source* in);

struct Sink {
    int          fd = -1;           // -1: the bytes go to `memory`
    std::string* memory = nullptr;
    size_t       memory_limit = SIZE_MAX;   // memory keeps the first bytes only, up to this
    uint64_t     written = 0;       // bytes put, kept or not
    bool         failed = false;    // a write failed: later bytes are dropped
    size_t       used = 0;
    char         buffer[1 << 16] = {};
};

void put_bytes(Sink* out, const void* bytes, size_t n);
void put_zeros(Sink* out, int64_t n);
void put_word(Sink* out, VelmInst_t host_word);   // big-endian
bool flush_sink(Sink* out);                       // false when any write failed

// Where every message goes: standard output, or memory in tests.
extern Sink* messages;

constexpr VelmInst_t to_big_endian(VelmInst_t w) {
    const unsigned char b[4] = {static_cast<unsigned char>(w >> 24), static_cast<unsigned char>(w >> 16),
                                static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w)};
    return std::bit_cast<VelmInst_t>(b);
}

// ---- Diagnostics

[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);
[[gnu::format(printf, 3, 4)]] void line_error(long* errorcount, long linecount, const char* format, ...);
[[noreturn, gnu::format(printf, 1, 2)]] void fatal(const char* format, ...);
[[noreturn]] void internal_error();

// ---- Encoding

// Cut to the field's width, then shift into place. Nothing is range-checked.
constexpr VelmInst_t field(int32_t value, unsigned width, unsigned shift) {
    return (static_cast<VelmInst_t>(value) & ((VelmInst_t{1} << width) - 1)) << shift;
}
constexpr VelmInst_t op_field(int32_t o) { return field(o, OPCODE_BITS, OPCODE_SHIFT); }
constexpr VelmInst_t rs(int32_t r)       { return field(r, RS_BITS, RS_SHIFT); }
constexpr VelmInst_t rt(int32_t r)       { return field(r, RT_BITS, RT_SHIFT); }
constexpr VelmInst_t rd(int32_t r)       { return field(r, RD_BITS, RD_SHIFT); }
constexpr VelmInst_t shamt(int32_t s)    { return field(s, SHAMT_BITS, SHAMT_SHIFT); }
constexpr VelmInst_t funct(int32_t f)    { return field(f, FUNCT_BITS, FUNCT_SHIFT); }
constexpr VelmInst_t imm(int32_t i)      { return field(i, IMM_BITS, IMM_SHIFT); }
constexpr VelmInst_t target(int32_t t)   { return field(t >> 2, TARGET_BITS, TARGET_SHIFT); }
constexpr VelmInst_t code(int32_t c)     { return field(c, CODE_BITS, CODE_SHIFT); }

// Branch offset: the byte distance from the branch word itself, without overflow.
constexpr int32_t branch_offset(int32_t to, int32_t location) {
    return static_cast<int32_t>(static_cast<uint32_t>(to) - static_cast<uint32_t>(location));
}

static_assert((rs(1) | rt(2) | rd(3) | funct(ADD)) == 0x00221820);  // ADD R3, R1, R2

// The word of a machine instruction at location, already big-endian.
VelmInst_t make_opcode(const instruction* instr, const int32_t ops[3], int32_t location);

// The words of a synthetic instruction at location, in host order; returns how many (1 or 2).
int synth_opcodes(const instruction* instr, const int32_t ops[3], int32_t location, VelmInst_t uCode[10]);

// ---- Passes

// What one pass carries from line to line.
struct pass_state {
    int     pass;
    Sink*   out;                    // the image; null in pass 1
    int32_t location   = 0;
    long    linecount  = 0;
    long    errorcount = 0;
    // Sizes of the lines whose size rests on a symbol's value, as pass 1 counted them.
    std::vector<int32_t>* sizes;
    size_t  next_size  = 0;
};

// Moves the location counter by size, or reports that it would pass 2^31 - 1 and returns false.
bool advance(pass_state* ps, int64_t size);
// Pass 1 records the size of a line that rests on a symbol (for ORG, the address it moves to);
// pass 2 reports a line where it comes out different.
void check_size(pass_state* ps, int64_t size);

// The directive of a PSEUDO row, after its operands were parsed.
// symbol names the operand when it is a symbol.
void directive(pass_state* ps, const instruction* instr, const int32_t ops[3], std::string_view symbol,
               const char* string, int32_t stringlen);
int32_t emit_string(const char* sep, int32_t num, int pass, Sink* out);

// One pass over the source; returns the number of errors it reported.
long assemble(Source* in, pass_state* ps);
// Both passes and the summary line; returns the exit status. outfile names out in messages.
// *image_end, when given, receives the location counter at the end of the last pass run.
int assemble_program(Source* in, Sink* out, const char* outfile, int32_t* image_end = nullptr);

// Ends the text at its comment (or line end) and returns that end; *colon receives the colon
// that ends the line's label, or null.
char* cut_line(char* s, char** colon);
// Position of the colon that ends the label of a comment-free text, or null.
char* extract_label(char* s);

#endif
