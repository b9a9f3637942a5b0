// The operand parsers on arbitrary lines. Each must stay inside the line, end its token in
// place, and answer the same for the same text.
#include <cstdlib>
#include <cstring>
#include <string>

#include "instruction-set.h"
#include "operands.h"
#include "registers.h"
#include "symbols.h"

namespace {

// The line as assemble would hand it over: at most 511 characters, ended by a NUL.
std::string line_of(const uint8_t* data, size_t size)
{
    std::string line(reinterpret_cast<const char*>(data), size < 511 ? size : 511);
    line.resize(strnlen(line.c_str(), line.size()));
    return line;
}

void inside(const std::string& buffer, const char* p)
{
    if (p && (p < buffer.data() || p > buffer.data() + buffer.size()))
        abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    symbol_table* table = make_symbol_table();
    if (!table)
        abort();
    putsym(table, "_start", 0);
    putsym(table, "x", 8);
    putsym(table, "", 4);

    const std::string line = line_of(data, size);
    for (int pass : {1, 2}) {
        std::string a = line, b = line;
        int32_t na = -1, nb = -1;
        const symbol_lookup lookup = {.table = table, .required = pass == 2};
        symbol_ref sa, sb;
        char* ra = parse_num(a.data(), &na, lookup, &sa);
        char* rb = parse_num(b.data(), &nb, lookup, &sb);
        inside(a, ra);
        if ((ra == nullptr) != (rb == nullptr) || na != nb || (ra && ra - a.data() != rb - b.data()))
            abort();
        if (pass == 1 && !ra)
            abort();                    // pass 1 never rejects
    }
    std::string r = line;
    int32_t reg = -1;
    char* rest = parse_reg(r.data(), &reg);
    inside(r, rest);
    if (rest && (reg < 0 || reg > 31))
        abort();

    std::string s = line;
    int32_t len = -1;
    char* decoded = parse_string(s.data(), &len);
    inside(s, decoded);
    if (decoded && (len < 0 || decoded + len > s.data() + s.size() || decoded[len] != '\0'))
        abort();

    if (const instruction* row = parse_instruction(line.c_str()))
        if (strncasecmp(line.c_str(), row->Name, strlen(row->Name)) != 0)
            abort();
    free_symbol_table(table);
    return 0;
}
