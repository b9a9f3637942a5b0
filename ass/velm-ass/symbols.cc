// The symbol table: a list of records, newest first, that is never freed. Two indexes find the
// newest record of a name and the newest record of a value in constant time on average.
#include <cstdlib>
#include <cstring>

#include "velm-ass.h"

symrec* sym_table = nullptr;

namespace {

// ---- Storage: records and their names are carved from large blocks.

constexpr size_t ChunkSize = 1 << 16;

struct chunk {
    chunk* previous;
    size_t used, size;
};

chunk* chunks = nullptr;

void* allocate(size_t n)
{
    n = (n + 7) & ~size_t{7};
    if (!chunks || chunks->size - chunks->used < n) {
        size_t size = n + sizeof(chunk) > ChunkSize ? n + sizeof(chunk) : ChunkSize;
        auto* fresh = static_cast<chunk*>(malloc(size));
        if (!fresh)
            fatal("Out of memory\n");
        *fresh = {chunks, sizeof(chunk), size};
        chunks = fresh;
    }
    void* p = reinterpret_cast<char*>(chunks) + chunks->used;
    chunks->used += n;
    return p;
}

// ---- Open-addressing tables of records, with linear probing.

struct sym_index {
    symrec** slots = nullptr;
    unsigned bits = 0;          // capacity is 1 << bits
    size_t   count = 0;
};

sym_index by_name;                  // the newest record of each name
sym_index by_value;                 // for each value, the heap of the records that hold it

uint64_t name_hash(std::string_view name)
{
    uint64_t h = 14695981039346656037u;                 // FNV-1a
    for (char c : name)
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
    return h;
}

uint64_t value_hash(int32_t value)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(value)) + 1) * 0x9E3779B97F4A7C15u;
}

size_t home(const sym_index& t, uint64_t hash) { return static_cast<size_t>(hash >> (64 - t.bits)); }
size_t mask(const sym_index& t) { return (size_t{1} << t.bits) - 1; }

std::string_view name_of(const symrec* r) { return {r->name, r->length}; }

size_t find_name(const sym_index& t, std::string_view name)
{
    size_t i = home(t, name_hash(name));
    while (t.slots[i] && name_of(t.slots[i]) != name)
        i = (i + 1) & mask(t);
    return i;
}

size_t find_value(const sym_index& t, int32_t value)
{
    size_t i = home(t, value_hash(value));
    while (t.slots[i] && t.slots[i]->value != value)
        i = (i + 1) & mask(t);
    return i;
}

uint64_t hash_of(const sym_index& t, const symrec* r)
{
    return &t == &by_name ? name_hash(name_of(r)) : value_hash(r->value);
}

// Keeps the table at most half full.
void make_room(sym_index* t)
{
    if (t->slots && 2 * (t->count + 1) <= (size_t{1} << t->bits))
        return;
    sym_index bigger = {nullptr, t->bits ? t->bits + 1 : 10, t->count};
    bigger.slots = static_cast<symrec**>(calloc(size_t{1} << bigger.bits, sizeof(symrec*)));
    if (!bigger.slots)
        fatal("Out of memory\n");
    for (size_t i = 0; t->slots && i <= mask(*t); ++i) {
        if (symrec* r = t->slots[i]) {
            size_t j = home(bigger, hash_of(*t, r));
            while (bigger.slots[j])
                j = (j + 1) & mask(bigger);
            bigger.slots[j] = r;
        }
    }
    free(t->slots);
    *t = bigger;
}

// Removes slot i and moves later entries of its probe run back, so no tombstones are needed.
void erase(sym_index* t, size_t i)
{
    t->slots[i] = nullptr;
    --t->count;
    for (size_t j = (i + 1) & mask(*t); t->slots[j]; j = (j + 1) & mask(*t)) {
        size_t h = home(*t, hash_of(*t, t->slots[j]));
        // Move the entry at j to the hole at i when its home is not in the cyclic range (i, j].
        if (((j - h) & mask(*t)) >= ((j - i) & mask(*t))) {
            t->slots[i] = t->slots[j];
            t->slots[j] = nullptr;
            i = j;
        }
    }
}

// ---- Pairing heaps ordered by entry, newest on top.

symrec* meld(symrec* a, symrec* b)
{
    if (!a)
        return b;
    if (!b)
        return a;
    if (a->seq < b->seq) {
        symrec* t = a;
        a = b;
        b = t;
    }
    b->sibling = a->child;
    a->child = b;
    return a;
}

// The heap that remains when its top is taken away.
symrec* pop(symrec* top)
{
    symrec* list = top->child;
    top->child = nullptr;
    symrec* pairs = nullptr;
    while (list) {
        symrec* a = list;
        symrec* b = a->sibling;
        list = b ? b->sibling : nullptr;
        a->sibling = nullptr;
        if (b)
            b->sibling = nullptr;
        symrec* m = meld(a, b);
        m->sibling = pairs;
        pairs = m;
    }
    symrec* heap = nullptr;
    while (pairs) {
        symrec* next = pairs->sibling;
        pairs->sibling = nullptr;
        heap = meld(heap, pairs);
        pairs = next;
    }
    return heap;
}

void add_by_value(symrec* r)
{
    make_room(&by_value);
    size_t i = find_value(by_value, r->value);
    if (!by_value.slots[i])
        ++by_value.count;
    by_value.slots[i] = meld(by_value.slots[i], r);
}

uint32_t entered = 0;

}  // namespace

void init_table()
{
    putsym("_start", 0);
}

symrec* putsym(std::string_view sym_name, int32_t sym_val)
{
    auto* r = static_cast<symrec*>(allocate(sizeof(symrec)));
    auto* name = static_cast<char*>(allocate(sym_name.size() + 1));
    memcpy(name, sym_name.data(), sym_name.size());
    name[sym_name.size()] = '\0';
    *r = {name, static_cast<uint32_t>(sym_name.size()), sym_val, sym_table, entered++, nullptr, nullptr};
    sym_table = r;

    make_room(&by_name);
    size_t i = find_name(by_name, sym_name);
    if (!by_name.slots[i])
        ++by_name.count;
    by_name.slots[i] = r;
    add_by_value(r);
    return r;
}

symrec* getsym(std::string_view sym_name)
{
    if (!by_name.slots)
        return nullptr;
    return by_name.slots[find_name(by_name, sym_name)];
}

symrec* setsym(int32_t old_val, int32_t new_val)
{
    if (!by_value.slots)
        return nullptr;
    size_t i = find_value(by_value, old_val);
    symrec* r = by_value.slots[i];
    if (!r)
        return nullptr;
    if (symrec* rest = pop(r))
        by_value.slots[i] = rest;
    else
        erase(&by_value, i);
    r->value = new_val;
    add_by_value(r);
    return r;
}

void reset_table()
{
    while (chunks) {
        chunk* previous = chunks->previous;
        free(chunks);
        chunks = previous;
    }
    for (sym_index* t : {&by_name, &by_value}) {
        free(t->slots);
        *t = {};
    }
    sym_table = nullptr;
    entered = 0;
}
