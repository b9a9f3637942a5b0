// Declarations shared by the files of the assembler.
#ifndef VELM_ASS_H
#define VELM_ASS_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "velm-opcodes.h"
#include "instruction-set.h"

// ---- Characters: the source language knows ASCII only, and blank and tab as white space.

constexpr bool is_white(char c)  { return c == ' ' || c == '\t'; }
constexpr bool is_digit(char c)  { return c >= '0' && c <= '9'; }
constexpr bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr char to_upper(char c)  { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// The white space that C's number conversions skip.
constexpr bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr char* skip_white(char* s) { while (is_white(*s)) ++s; return s; }

// ---- Instruction table: instruction-set.h

// The row whose mnemonic starts s and is followed by the end, a blank or a tab; null if none.
// *end, when given, receives where the mnemonic ends.
const instruction* parse_instruction(const char* s, const char** end = nullptr);

// ---- Registers

struct regname {
    const char* Name;
    int32_t     num;
};

extern const regname RegisterNames[65];

// ---- Operands. Parsers end their token with a NUL and return where the next operand starts,
// or null to reject; the value comes back through the pointer.

char* parse_reg(char* s, int32_t* num);

// An immediate operand that is a symbol: its name, and whether the table held it.
struct symbol_ref {
    bool             is_symbol = false;
    bool             defined   = false;
    std::string_view name;
};

// A number, or a symbol's value. Pass 1 looks a symbol up only when pass1_value asks for it, and
// otherwise leaves num alone; a symbol that pass 1 does not find is accepted with num left alone.
// *symbol (when given) tells whether the operand was a symbol.
char* parse_num(char* s, int32_t* num, int pass, symbol_ref* symbol = nullptr, bool pass1_value = false);
char* parse_string(char* s, int32_t* len);
// How parse_num reads a number: its value, whether it needed more than 32 bits, and where it ends
// (null: no number).
const char* scan_number(const char* s, int32_t* num, bool* wide);

// ---- Symbols: newest entry wins; nothing is ever freed (reset_table is for tests).

// One symbol. Its name follows the record in memory.
struct symrec {
    int32_t          value;
    uint32_t         length;       // of the name
    std::string_view name() const { return {reinterpret_cast<const char*>(this + 1), length}; }
};

// The newest record.
extern symrec* sym_table;

void    init_table();
symrec* putsym(std::string_view sym_name, int32_t sym_val);
symrec* getsym(std::string_view sym_name);
symrec* setsym(int32_t old_val, int32_t new_val);
// For a pass that looks names up ahead of time: whether the name index has outgrown the caches
// (some 100,000 names); a name's hash, with its slot on its way from memory; its record too.
bool     symbols_beyond_caches();
uint32_t prefetch_name(std::string_view name);
void     prefetch_record(uint32_t hash);
void    reset_table();
// Fixes the key of the name hash, which is otherwise drawn for each run, and shows the hash (for
// tests).
void     set_name_key(uint64_t key);
uint32_t symbol_name_hash(std::string_view name);

// ---- Memory. Nothing here throws: when memory runs out, the run ends with "Out of memory".

[[noreturn, gnu::format(printf, 1, 2)]] void fatal(const char* format, ...);

// malloc, or the end of the run.
void* checked_malloc(size_t size);

// A growing array of plain values, freed with its owner.
template <class T>
struct growing {
    T*     items = nullptr;
    size_t count = 0, room = 0;

    growing() = default;
    growing(const growing&) = delete;
    growing& operator=(const growing&) = delete;
    ~growing() { free(items); }

    void append(const T* values, size_t n)
    {
        if (n > room - count) {
            size_t bigger = room ? room : 64;
            while (bigger - count < n) {
                if (bigger > SIZE_MAX / 2 / sizeof(T))
                    fatal("Out of memory\n");
                bigger *= 2;
            }
            T* moved = static_cast<T*>(realloc(items, bigger * sizeof(T)));
            if (!moved)
                fatal("Out of memory\n");
            items = moved;
            room = bigger;
        }
        memcpy(items + count, values, n * sizeof(T));
        count += n;
    }
};

// ---- Byte streams: the source is read in large blocks and the image written in large blocks.

// A 64-bit hash of a stream of bytes, the same however the stream is cut into pieces.
struct byte_hash {
    uint64_t      lane[4] = {0x243F6A8885A308D3u, 0x13198A2E03707344u, 0xA4093822299F31D0u, 0x082EFA98EC4E6C89u};
    unsigned char carry[32] = {};
    size_t        carried = 0;
    uint64_t      total = 0;        // bytes added
};
void     hash_bytes(byte_hash* h, const char* bytes, size_t n);
uint64_t hash_value(const byte_hash& h);

struct Source {
    int         fd = -1;            // -1: the text is `memory`
    const char* path = "";
    bool        keep = false;       // a pipe: keep what pass 1 reads, for pass 2
    growing<char> kept;
    const char* memory = nullptr;
    size_t      memory_size = 0;
    const char* data = nullptr;     // the bytes not yet taken are data[pos, end)
    size_t      pos = 0, end = 0;
    uint64_t    offset = 0;         // where data[0] stands in the source
    bool        at_eof = false;
    char*       block = nullptr;    // BlockSize bytes, for a file
    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() { free(block); }
    // A file is read once in each pass: what each pass read, to tell whether it changed between.
    byte_hash   seen, first_pass;
    bool        rewound = false;
};

// A source that is a file already open for reading, or text in memory.
void   open_source(Source* in, int fd, const char* path);
void   memory_source(Source* in, std::string_view text);
// The longest read of the source; a longer line is read in pieces of this size.
constexpr size_t LineMax = 511;
constexpr size_t LineBufferSize = LineMax + 1;

// One read of at most LineMax characters, up to and with a newline; 0 at the end of the source.
size_t read_line(Source* in, char line[LineBufferSize]);
void   rewind_source(Source* in);
// True when the file read in the second pass is not the one read in the first.
bool   source_changed(const Source* in);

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
// Writes everything, waiting while a non-blocking descriptor is full; false (errno set) when a
// write fails.
bool write_all(int fd, const char* bytes, size_t n);
void put_zeros(Sink* out, int64_t n);
// The one place where a word leaves host order: most significant byte first.
inline void put_word(Sink* out, VelmInst_t host_word)
{
    const unsigned char bytes[4] = {static_cast<unsigned char>(host_word >> 24), static_cast<unsigned char>(host_word >> 16),
                                    static_cast<unsigned char>(host_word >> 8), static_cast<unsigned char>(host_word)};
    put_bytes(out, bytes, 4);
}
bool flush_sink(Sink* out);                       // false when any write failed

// ---- Encoding and decoding: both read only the row and its form.

// The word of a machine instruction at location, in host order.
VelmInst_t make_opcode(const instruction* instr, const int32_t ops[3], int32_t location);

// Why no row reproduces a word.
enum decode_failure : uint8_t {
    NO_ROW_FOR_OPCODE,          // no row has the word's primary opcode
    NO_ROW_FOR_FUNCTION,        // no register-layout row has its function code
    NO_ROW_FOR_CONDITION,       // no branch row has its condition
    UNUSED_FIELD_NOT_ZERO,      // the row of the word leaves `field` unused, and it is not 0
};

struct decoded {
    const instruction* row = nullptr;   // null: no row reproduces the word
    int32_t            ops[3] = {0, 0, 0};
    decode_failure     why = NO_ROW_FOR_OPCODE;
    const instruction* near = nullptr;  // with UNUSED_FIELD_NOT_ZERO: the row whose fixed fields match
    word_field         field = F_OPCODE;
};

// The one machine row whose fixed fields match word, with the operand values that re-encode at
// location to exactly that word: make_opcode(row, ops, location) == word.
decoded decode_word(VelmInst_t word, int32_t location = 0);
// The same row's place in TheInstructionSet, or -1, without the operands or the reason: its
// operands are operand_value(operand_place_of(row, slot), word, location).
int decode_row(VelmInst_t word);

// The expansion that a synthetic instruction with these operands takes, and the operands of one
// of its machine words.
const expansion* choose_expansion(const instruction* instr, const int32_t ops[3]);
void step_operands(const synth_step& step, const int32_t ops[3], int32_t row_ops[3]);

// The words of a synthetic instruction at location, in host order; returns how many (1 or 2).
// With uCode null it only counts them.
int synth_opcodes(const instruction* instr, const int32_t ops[3], int32_t location, VelmInst_t uCode[2]);

// ---- Passes

struct pass_watch;

// What one pass carries from line to line.
struct pass_state {
    int     pass;
    Sink*   out;                    // the image; null in pass 1
    int32_t location   = 0;
    long    linecount  = 0;
    long    errorcount = 0;
    // Sizes of the lines whose size rests on a symbol's value, as pass 1 counted them.
    growing<int32_t>* sizes;
    size_t  next_size  = 0;
    const pass_watch* watch = nullptr;  // a listing that is told about every line
};

// The operands of one line, in source order.
struct operands {
    int32_t     value[3] = {0, 0, 0};   // a rejected or absent operand holds 0
    symbol_ref  symbol;                 // the immediate operand, when it is a symbol
    int         symbol_slot = 0;
    const char* string = "";            // DB's decoded bytes
    int32_t     stringlen = 0;
    const char* text[3] = {nullptr, nullptr, nullptr};  // where each operand's text starts
};

// What a line puts into the image, in this order: words, bytes, zero bytes.
struct line_output {
    VelmInst_t  words[2] = {0, 0};
    int         nwords = 0;
    const char* bytes = nullptr;
    int32_t     nbytes = 0;
    int64_t     zeros = 0;
};

// What one line came to, as a listing sees it after the line.
struct line_report {
    const char*        text;            // the line as read, NUL-terminated
    size_t             length;
    int32_t            address;         // the location counter before the line
    const instruction* instr = nullptr; // null: no statement, or an unknown one
    const operands*    ops = nullptr;   // with instr: its operands, their text still in place
    const char*        rest = nullptr;  // with instr: what follows the last operand, never read
    line_output        out;             // what the line put into the image
};

// The calls a listing gets from the passes; each may be null. context is handed back.
struct pass_watch {
    void* context = nullptr;
    void (*line)(void* context, const pass_state* ps, const line_report& report) = nullptr;
    // Pass 1: a label entered, and the symbol that an EQU gave a new value (and its old one).
    void (*label)(void* context, const pass_state* ps, std::string_view name) = nullptr;
    void (*equ)(void* context, const pass_state* ps, const symrec* changed, int32_t old_value) = nullptr;
    // A line's message, without its "Line N: "; when set, it is not printed.
    void (*error)(void* context, const pass_state* ps, const char* text) = nullptr;
};

// Pass 1 records the size of a line that rests on a symbol (for ORG, the address it moves to);
// pass 2 reports a line where it comes out different.
void check_size(pass_state* ps, int64_t size);

// What the directive of a PSEUDO row puts into the image.
line_output directive(pass_state* ps, const instruction* instr, const operands* line);

// One pass over the source; returns the number of errors it reported.
long assemble(Source* in, pass_state* ps);
// Both passes and the summary line; returns the exit status. outfile names out in messages.
// *image_end, when given, receives the location counter at the end of the last pass run.
int assemble_program(Source* in, Sink* out, const char* outfile, int32_t* image_end = nullptr,
                     const pass_watch* watch = nullptr);

// Ends the text at its comment (or line end) and returns that end; *colon receives the colon
// that ends the line's label, or null.
char* cut_line(char* s, char** colon);

// ---- Files

struct stat;
// With standard streams closed, a file opened now could take one of their descriptors, and
// messages would land in it: files keep descriptors above 2.
int  above_standard(int fd);
// True when descriptor fd, or path, is the very regular file that `in` describes.
bool is_file(int fd, const struct stat& in);
bool names_file(const char* path, const struct stat& in);

// ---- Diagnostics: every message goes to `messages`, standard output unless a test says otherwise.

extern Sink* messages;

[[gnu::format(printf, 1, 2)]] void say(const char* format, ...);
// "Line N: " and the message, counted as an error of the pass.
[[gnu::format(printf, 2, 3)]] void line_error(pass_state* ps, const char* format, ...);
[[noreturn]] void internal_error();

#endif
