// The symbol table: names and their signed 32-bit values. A name entered again makes a new
// record, and a look-up finds the newest; EQU gives the newest record of a value a new one.
#ifndef VELM_SYMBOLS_H
#define VELM_SYMBOLS_H

#include <cstddef>
#include <cstdint>
#include <string_view>

// One symbol. Its name follows the record in memory.
struct symrec {
    int32_t          value;
    uint32_t         length;       // of the name
    std::string_view name() const { return {reinterpret_cast<const char*>(this + 1), length}; }
};

// One assembly's symbols. Records live as long as their table.
struct symbol_table;

// An empty table with a name key of its own; null when there is no memory.
symbol_table* make_symbol_table();
void          free_symbol_table(symbol_table* table);
// True once an allocation has failed; every call after that does nothing and finds nothing.
bool          out_of_memory(const symbol_table* table);

// Null when memory ran out.
symrec* putsym(symbol_table* table, std::string_view sym_name, int32_t sym_val);
symrec* getsym(symbol_table* table, std::string_view sym_name);
// The newest record whose value is old_val takes new_val; null when there is none.
symrec* setsym(symbol_table* table, int32_t old_val, int32_t new_val);

// Brings the name index up to date, so that getsym only reads the table and threads may look
// names up at once; false when there is no memory for it.
bool ready_for_readers(symbol_table* table);

// Whether no name has been entered twice (ready_for_readers is called first); false too when
// there is no memory for the index.
bool names_are_unique(symbol_table* table);

// The bytes that the records take (names and values, without the indexes).
size_t symbol_record_bytes(const symbol_table* table);

// For a pass that looks names up ahead of time: whether the name index has outgrown the caches
// (some 100,000 names); a name's hash, with its slot on its way from memory; its record too.
bool     symbols_beyond_caches(const symbol_table* table);
uint32_t prefetch_name(const symbol_table* table, std::string_view name);
void     prefetch_record(const symbol_table* table, uint32_t hash);

// Names looked up one item after another (lines, notes), asked for ahead where the symbols have
// outgrown the caches: at item i, the slots of the names up to 16 items ahead, and the record of
// the one 8 ahead. name(j) is item j's name, empty when the item names none.
struct names_ahead {
    static constexpr size_t Far = 16, Near = 8;
    uint32_t hashes[Far] = {};
    size_t   asked = 0;             // the items whose slots were asked for
    bool     on = false;

    explicit names_ahead(const symbol_table* table) : on(symbols_beyond_caches(table)) {}

    template <class Name>
    void step(const symbol_table* table, size_t i, size_t count, Name name)
    {
        if (!on)
            return;
        for (; asked < count && asked < i + Far; ++asked)
            if (const std::string_view n = name(asked); !n.empty())
                hashes[asked % Far] = prefetch_name(table, n);
        if (i + Near < asked && !name(i + Near).empty())
            prefetch_record(table, hashes[(i + Near) % Far]);
    }
};

// Fixes the key of the name hash, which is otherwise drawn for each table, and shows the hash
// (for tests).
void     set_name_key(symbol_table* table, uint64_t key);
uint32_t symbol_name_hash(const symbol_table* table, std::string_view name);

#endif
