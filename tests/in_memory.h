// The assembler run in memory, as the unit tests and the fuzz targets use it.
#ifndef VELM_TESTS_IN_MEMORY_H
#define VELM_TESTS_IN_MEMORY_H

#include <string>
#include <string_view>

struct assembly {
    int         status = 0;
    std::string messages, image;
};

struct symbol_table;

// Both passes over text, with a fresh symbol table, or with `symbols` (empty) when given.
assembly assemble_in_memory(std::string_view text, symbol_table* symbols = nullptr);

#endif
