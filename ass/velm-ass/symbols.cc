// The symbol table: a list of records, newest first, that is never freed. Two indexes find the
// newest record of a name and the newest record of a value in constant time on average.
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>

#include "velm-ass.h"

symrec* sym_table = nullptr;

namespace {

// ---- Storage. Records stand in blocks of a fixed size, so a record's entry number finds it;
// names are carved from larger blocks of bytes.

constexpr uint32_t RecordsPerBlock = 1024;
constexpr size_t   NameBlock = 1 << 16;

symrec** record_blocks = nullptr;
size_t   record_block_room = 0;
uint32_t entered = 0;

struct name_chunk {
    name_chunk* previous;
    size_t used, size;
};
name_chunk* names = nullptr;

void* checked(void* p)
{
    if (!p)
        fatal("Out of memory\n");
    return p;
}

symrec* record(uint32_t seq) { return &record_blocks[seq / RecordsPerBlock][seq % RecordsPerBlock]; }

symrec* new_record()
{
    if (entered == UINT32_MAX)
        fatal("Out of memory\n");
    size_t block = entered / RecordsPerBlock;
    if (entered % RecordsPerBlock == 0) {
        if (block == record_block_room) {
            record_block_room = record_block_room ? 2 * record_block_room : 64;
            record_blocks = static_cast<symrec**>(checked(realloc(record_blocks, record_block_room * sizeof(symrec*))));
        }
        record_blocks[block] = static_cast<symrec*>(checked(malloc(RecordsPerBlock * sizeof(symrec))));
    }
    symrec* r = record(entered);
    r->seq = entered++;
    return r;
}

char* copy_name(std::string_view name)
{
    size_t n = name.size() + 1;
    if (!names || names->size - names->used < n) {
        size_t size = sizeof(name_chunk) + (n > NameBlock ? n : NameBlock);
        auto* fresh = static_cast<name_chunk*>(checked(malloc(size)));
        *fresh = {names, sizeof(name_chunk), size};
        names = fresh;
    }
    char* copy = reinterpret_cast<char*>(names) + names->used;
    names->used += n;
    memcpy(copy, name.data(), name.size());
    copy[name.size()] = '\0';
    return copy;
}

// ---- Open-addressing tables with linear probing. A slot holds a record's entry number plus
// one (0: empty) and its key's hash, so probing and growing look at a record only when the
// hashes agree.

struct slot {
    uint32_t ref;
    uint32_t hash;
};

struct sym_index {
    slot*    slots = nullptr;
    unsigned bits = 0;          // capacity is 1 << bits
    size_t   count = 0;
};

sym_index by_name;              // the newest record of each name
sym_index by_value;             // each value's heap of records; built when EQU first needs it

// Names that differ only in their last character (L1, L2, L3 ...) get neighbouring slots, so
// a program that refers to labels near each other stays in the cache. The hash of the rest of
// the name takes a key drawn for each run, so nobody can choose names that pile up in one run
// of slots. Names that share their prefixes in great numbers can still make long runs: then
// the table changes to a hash that scatters every name, and places every name again. The image
// and the messages never depend on the key or the hash.
uint64_t name_key[2] = {0x243F6A8885A308D3u, 0x13198A2E03707344u};
bool     key_fixed = false;         // a test chose the key
bool     scatter = false;           // the hash that places every name on its own
size_t   placed_again_at = 0;       // how many names the table held when it last did

constexpr size_t LongRun = 512;     // probes past this on entry place the names again

// Every bit of x moves every bit of the result.
uint64_t mix(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDu;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53u;
    x ^= x >> 33;
    return x;
}

uint64_t keyed_hash(const char* p, size_t n)
{
    uint64_t h = name_key[0] ^ (n * 0x9E3779B97F4A7C15u);
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t chunk;
        memcpy(&chunk, p, 8);
        h = std::rotl((h ^ chunk) * 0x87C37B91114253D5u, 31) + name_key[1];
    }
    uint64_t last = 0;
    memcpy(&last, p, n);
    return mix(h ^ last ^ name_key[1]);
}

uint32_t name_hash(std::string_view name)
{
    if (scatter)
        return static_cast<uint32_t>(keyed_hash(name.data(), name.size()));
    if (name.empty())
        return 0;
    const uint64_t h = keyed_hash(name.data(), name.size() - 1);
    return static_cast<uint32_t>(h) + static_cast<unsigned char>(name.back());
}

void draw_key()
{
    uint64_t fresh[2] = {0, 0};
    try {
        std::random_device device;
        for (uint64_t& k : fresh)
            k = (uint64_t{device()} << 32) ^ device();
    } catch (...) {
        // Without a source of randomness, the clock and the place of the stack still differ
        // from run to run.
        fresh[0] = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        fresh[1] = reinterpret_cast<uintptr_t>(&fresh) * 0x9E3779B97F4A7C15u;
    }
    name_key[0] ^= fresh[0];
    name_key[1] ^= fresh[1];
}

// Labels take increasing addresses, so neighbouring words keep neighbouring slots; the bits
// above are mixed, so values far apart do not pile up in one run.
uint32_t value_hash(int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    uint32_t high = (v >> 12) * 0x9E3779B1u;
    return (high ^ (high >> 15)) << 10 | ((v >> 2) & 1023);
}

size_t mask(const sym_index& t) { return (size_t{1} << t.bits) - 1; }

void index_name(symrec* r);

size_t find_name(const sym_index& t, std::string_view name, uint32_t hash)
{
    size_t i = hash & mask(t);
    for (; t.slots[i].ref; i = (i + 1) & mask(t)) {
        if (t.slots[i].hash == hash) {
            const symrec* r = record(t.slots[i].ref - 1);
            if (std::string_view(r->name, r->length) == name)
                break;
        }
    }
    return i;
}

size_t find_value(const sym_index& t, int32_t value, uint32_t hash)
{
    size_t i = hash & mask(t);
    while (t.slots[i].ref && !(t.slots[i].hash == hash && record(t.slots[i].ref - 1)->value == value))
        i = (i + 1) & mask(t);
    return i;
}

// Keeps the table at most half full.
void make_room(sym_index* t)
{
    if (t->slots && 2 * (t->count + 1) <= (size_t{1} << t->bits))
        return;
    sym_index bigger = {nullptr, t->bits ? t->bits + 1 : 10, t->count};
    bigger.slots = static_cast<slot*>(checked(calloc(size_t{1} << bigger.bits, sizeof(slot))));
    for (size_t i = 0; t->slots && i <= mask(*t); ++i) {
        if (t->slots[i].ref) {
            size_t j = t->slots[i].hash & mask(bigger);
            while (bigger.slots[j].ref)
                j = (j + 1) & mask(bigger);
            bigger.slots[j] = t->slots[i];
        }
    }
    free(t->slots);
    *t = bigger;
}

// Removes slot i and moves later entries of its probe run back, so no tombstones are needed.
void erase(sym_index* t, size_t i)
{
    t->slots[i] = {};
    --t->count;
    for (size_t j = (i + 1) & mask(*t); t->slots[j].ref; j = (j + 1) & mask(*t)) {
        size_t h = t->slots[j].hash & mask(*t);
        // Move the entry at j to the hole at i when its home is not in the cyclic range (i, j].
        if (((j - h) & mask(*t)) >= ((j - i) & mask(*t))) {
            t->slots[i] = t->slots[j];
            t->slots[j] = {};
            i = j;
        }
    }
}

// ---- Pairing heaps ordered by entry, newest on top. Links are entry numbers plus one.

symrec* at(uint32_t ref) { return ref ? record(ref - 1) : nullptr; }
uint32_t ref_of(const symrec* r) { return r ? r->seq + 1 : 0; }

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
    a->child = ref_of(b);
    return a;
}

// The heap that remains when its top is taken away: pair the children from the left, then
// meld the pairs from the right.
symrec* pop(symrec* top)
{
    symrec* list = at(top->child);
    top->child = 0;
    symrec* pairs = nullptr;
    while (list) {
        symrec* a = list;
        symrec* b = at(a->sibling);
        list = b ? at(b->sibling) : nullptr;
        a->sibling = 0;
        if (b)
            b->sibling = 0;
        symrec* m = meld(a, b);
        m->sibling = ref_of(pairs);
        pairs = m;
    }
    symrec* heap = nullptr;
    while (pairs) {
        symrec* next = at(pairs->sibling);
        pairs->sibling = 0;
        heap = meld(heap, pairs);
        pairs = next;
    }
    return heap;
}

void add_by_value(symrec* r)
{
    make_room(&by_value);
    uint32_t hash = value_hash(r->value);
    slot& s = by_value.slots[find_value(by_value, r->value, hash)];
    if (!s.ref)
        ++by_value.count;
    s = {ref_of(meld(at(s.ref), r)), hash};
}

}  // namespace

namespace {

// Makes r the newest record of its name; a run of slots grown too long draws a new key and
// places every name again.
void index_name(symrec* r)
{
    make_room(&by_name);
    const std::string_view name(r->name, r->length);
    uint32_t hash = name_hash(name);
    size_t i = find_name(by_name, name, hash);
    // At most once for each doubling of the names, so placing them again stays linear.
    if (((i - hash) & mask(by_name)) > LongRun && by_name.count >= 2 * placed_again_at) {
        if (scatter && !key_fixed)
            draw_key();
        scatter = true;
        placed_again_at = by_name.count;
        for (size_t k = 0; k <= mask(by_name); ++k)
            by_name.slots[k] = {};
        by_name.count = 0;
        for (uint32_t seq = 0; seq < r->seq; ++seq)
            index_name(record(seq));
        hash = name_hash(name);
        i = find_name(by_name, name, hash);
    }
    if (!by_name.slots[i].ref)
        ++by_name.count;
    by_name.slots[i] = {ref_of(r), hash};
}

}  // namespace

void init_table()
{
    if (!key_fixed)
        draw_key();
    putsym("_start", 0);
}

uint32_t symbol_name_hash(std::string_view name) { return name_hash(name); }

void set_name_key(uint64_t key)
{
    name_key[0] = key;
    name_key[1] = ~key * 0x9E3779B97F4A7C15u;
    key_fixed = true;
}

symrec* putsym(std::string_view sym_name, int32_t sym_val)
{
    symrec* r = new_record();
    if (sym_name.size() < sizeof r->short_name) {
        memcpy(r->short_name, sym_name.data(), sym_name.size());
        r->short_name[sym_name.size()] = '\0';
        r->name = r->short_name;
    } else {
        r->name = copy_name(sym_name);
    }
    r->length = static_cast<uint32_t>(sym_name.size());
    r->value = sym_val;
    r->next = sym_table;
    r->child = r->sibling = 0;
    sym_table = r;

    index_name(r);
    if (by_value.slots)
        add_by_value(r);
    return r;
}

symrec* getsym(std::string_view sym_name)
{
    if (!by_name.slots)
        return nullptr;
    return at(by_name.slots[find_name(by_name, sym_name, name_hash(sym_name))].ref);
}

symrec* setsym(int32_t old_val, int32_t new_val)
{
    if (!by_value.slots) {
        make_room(&by_value);
        for (uint32_t seq = 0; seq < entered; ++seq)
            add_by_value(record(seq));
    }
    size_t i = find_value(by_value, old_val, value_hash(old_val));
    symrec* r = at(by_value.slots[i].ref);
    if (!r)
        return nullptr;
    if (symrec* rest = pop(r))
        by_value.slots[i].ref = ref_of(rest);
    else
        erase(&by_value, i);
    r->value = new_val;
    add_by_value(r);
    return r;
}

void reset_table()
{
    for (size_t b = 0; b * RecordsPerBlock < entered; ++b)
        free(record_blocks[b]);
    free(record_blocks);
    record_blocks = nullptr;
    record_block_room = 0;
    entered = 0;
    while (names) {
        name_chunk* previous = names->previous;
        free(names);
        names = previous;
    }
    for (sym_index* t : {&by_name, &by_value}) {
        free(t->slots);
        *t = {};
    }
    sym_table = nullptr;
    scatter = false;
    placed_again_at = 0;
}
