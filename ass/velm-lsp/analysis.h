// One document's assembly, as the language server answers from it: every line's address and
// words, the tokens the passes read (labels, mnemonics, registers, symbols, numbers, strings)
// and the comments, the symbols with their definitions and values, and velm-list's diagnostics.
// Everything comes from one run of the listing, which runs the assembler's own passes.
#ifndef VELM_LSP_ANALYSIS_H
#define VELM_LSP_ANALYSIS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "instruction-set.h"
#include "listing.h"

enum token_kind : uint8_t { TK_LABEL, TK_MNEMONIC, TK_REGISTER, TK_SYMBOL, TK_NUMBER, TK_STRING, TK_COMMENT };

constexpr uint32_t NoSymbol = UINT32_MAX;

// A token of a line: its place in bytes of the file's line (lines from 0).
struct token {
    uint32_t   line;
    int32_t    column, width;
    token_kind kind;
    int16_t    what = -1;           // TK_MNEMONIC: its row; TK_REGISTER: its number
    uint32_t   symbol = NoSymbol;   // TK_LABEL, TK_SYMBOL: in analysis::symbols
};

// A label: where it stands, the address it takes, and for a label of EQU, the value it gets.
struct definition_place {
    uint32_t line;
    int32_t  column;
    int32_t  address;
    bool     equ = false;
    int32_t  value = 0;
    uint32_t symbol;
};

struct symbol_info {
    std::string name;
    int32_t     value = 0;          // the newest definition's, as the assembler uses it
    uint32_t    defined = NoSymbol; // the newest definition, in analysis::definitions; none: never defined
    uint32_t    definitions = 0;    // how many
};

// What the file's line came to: the address before it, and its words.
struct line_info {
    int32_t            address = 0;
    bool               statement = false;   // a statement or a label stands on it
    const instruction* row = nullptr;       // the statement of its first read
    uint32_t           first_word = 0, words = 0;   // in analysis::words
    int64_t            zero_words = 0;      // a gap too long to list word by word
};

struct name_hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct analysis {
    std::string                   text;
    std::vector<size_t>           line_starts;  // of each line of the text, as the protocol counts lines (LF)
    std::vector<line_info>        lines;
    std::vector<token>            tokens;       // in the order of their places
    std::vector<uint32_t>         words;
    std::vector<int16_t>          word_rows;    // the machine row of each word; -1: data
    std::vector<symbol_info>      symbols;
    std::vector<definition_place> definitions;  // in source order
    std::unordered_map<std::string, uint32_t, name_hash, std::equal_to<>> symbol_index;
    std::vector<diagnostic>       diagnostics;  // velm-list's, in line order
    bool                          stopped = false;  // out of memory: what came before it is here

    // The text of a line, without its line end.
    std::string_view line_text(size_t line) const;
    uint32_t         symbol_named(std::string_view name) const;
    // The token at a byte column of a line, or the one that ends there; null when none is.
    const token*     token_at(size_t line, int32_t column) const;
};

// Assembles text and gathers what the server tells about it.
void analyse(analysis* a, std::string text);

// Columns: bytes of a line as UTF-16 code units count them, and back.
int32_t utf16_column(std::string_view line, size_t bytes);
size_t  byte_column(std::string_view line, int64_t units);

// utf16_column for places in order along a line, which counts each byte once: a line read in
// pieces may hold a token every few hundred bytes over megabytes.
struct column_counter {
    const analysis* a;
    size_t          line = SIZE_MAX;
    size_t          bytes = 0;
    int32_t         units = 0;
    int32_t at(size_t at_line, size_t at_bytes);
};

#endif
