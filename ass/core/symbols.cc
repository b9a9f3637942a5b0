// The symbol table. Records stand in entry order: a record is the symbol's value and the length
// of its name, followed by the name, padded to 4 bytes. So a symbol takes its name plus 8 to 11
// bytes, and the look-up that has found a name's slot reads the value from the cache line that
// held the name.
//
// A record is known by its reference: its place in 4-byte units, counted over the chunks of
// memory as if they stood end to end. The name index finds the newest record of each name; the
// value index, built when an EQU first needs it (one whose record is not the one entered last),
// finds the newest record of each value.
//
// Nothing here ends the run: a failed allocation marks the table, and every call after it
// does nothing, so the pass that owns the table can stop and say so.
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

#include "memory.h"
#include "symbols.h"

namespace {

using ref_t = uint32_t;     // 0 stands for no record

// ---- Storage. Chunks grow from 64 KB to 4 MB; a window table finds the memory of every
// 64 KB of references, so a chunk of any size spans whole windows.

constexpr unsigned WindowBits = 14;
constexpr size_t   WindowUnits = size_t{1} << WindowBits;
constexpr size_t   WindowBytes = 4 * WindowUnits;
constexpr size_t   LargestChunk = 64 * WindowBytes;

struct chunk_span {
    char* memory;
    ref_t first, end;       // the references that the chunk's records take
};

// Large tables are read at random, so they ask for huge pages: one entry of the address
// cache then covers 2 MB of them instead of 4 KB.
constexpr size_t HugePage = 2 << 20;

void want_huge_pages(void* memory, size_t bytes)
{
#ifdef MADV_HUGEPAGE
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(memory) + HugePage - 1) & ~(HugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes) & ~(HugePage - 1);
    if (begin < end)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)memory;
    (void)bytes;
#endif
}

// Zeroed memory, or null.
void* zeroed(size_t bytes)
{
    void* memory = calloc(bytes, 1);
    if (memory && bytes >= HugePage)
        want_huge_pages(memory, bytes);
    return memory;
}

// A chunk of records, at a huge page when it is that large; null when there is no memory.
char* chunk_memory(size_t bytes)
{
    void* memory = nullptr;
    if (bytes < HugePage)
        return static_cast<char*>(malloc(bytes));
    if (posix_memalign(&memory, HugePage, bytes))
        return nullptr;
    want_huge_pages(memory, bytes);
    return static_cast<char*>(memory);
}

size_t units_of(size_t name_length) { return (sizeof(symrec) + name_length + 3) / 4; }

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

// Labels take increasing addresses, so neighbouring words keep neighbouring slots; the bits
// above are mixed, so values far apart do not pile up in one run.
uint32_t value_hash(int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    uint32_t high = (v >> 12) * 0x9E3779B1u;
    return (high ^ (high >> 15)) << 10 | ((v >> 2) & 1023);
}

constexpr size_t LongRun = 512;     // probes past this on entry place the names again

// ---- Open-addressing tables with linear probing, at most three quarters full.

// The name index. A slot is one word: the reference of the newest record of a name in the low
// ref_bits, and above it the same bits of the name's hash, so that a probe reads a record only
// when those agree (the slot's place holds the low bits). The index keeps no whole hashes, so
// it grows by placing every record again.
struct name_index {
    uint32_t* slots = nullptr;
    unsigned  bits = 0;         // capacity is 1 << bits
    unsigned  ref_bits = 0;
    size_t    count = 0;        // names
    size_t    mask() const { return (size_t{1} << bits) - 1; }
    bool      holds(size_t names) const { return slots && 4 * names <= 3 * (mask() + 1); }
    ref_t     ref(uint32_t slot) const { return ref_bits < 32 ? slot & ((uint32_t{1} << ref_bits) - 1) : slot; }
    uint32_t  tag(uint32_t hash) const { return ref_bits < 32 ? hash >> ref_bits << ref_bits : 0; }
};

// A value's slot: the value, and the top of the heap of its records (node + 1).
struct value_slot {
    int32_t  value;
    uint32_t top;
    bool     empty() const { return !top; }
    uint32_t home() const { return value_hash(value); }
};

template <class Slot>
struct table {
    Slot*    slots = nullptr;
    unsigned bits = 0;          // capacity is 1 << bits
    size_t   count = 0;
    size_t   mask() const { return (size_t{1} << bits) - 1; }
};

// Makes room for `entries` at most three quarters of the capacity; false when there is no
// memory, with the table as it was.
template <class Slot>
bool make_room(table<Slot>* t, size_t entries)
{
    if (t->slots && 4 * entries <= 3 * (size_t{1} << t->bits))
        return true;
    table<Slot> bigger = {nullptr, t->bits ? t->bits + 1 : 10, t->count};
    while (4 * entries > 3 * (size_t{1} << bigger.bits))
        ++bigger.bits;
    bigger.slots = static_cast<Slot*>(zeroed((size_t{1} << bigger.bits) * sizeof(Slot)));
    if (!bigger.slots)
        return false;
    for (size_t i = 0; t->slots && i <= t->mask(); ++i) {
        if (!t->slots[i].empty()) {
            size_t j = t->slots[i].home() & bigger.mask();
            while (!bigger.slots[j].empty())
                j = (j + 1) & bigger.mask();
            bigger.slots[j] = t->slots[i];
        }
    }
    free(t->slots);
    *t = bigger;
    return true;
}

// Removes slot i and moves later entries of its probe run back, so no tombstones are needed.
template <class Slot>
void erase(table<Slot>* t, size_t i)
{
    t->slots[i] = {};
    --t->count;
    for (size_t j = (i + 1) & t->mask(); !t->slots[j].empty(); j = (j + 1) & t->mask()) {
        size_t h = t->slots[j].home() & t->mask();
        // Move the entry at j to the hole at i when its home is not in the cyclic range (i, j].
        if (((j - h) & t->mask()) >= ((j - i) & t->mask())) {
            t->slots[i] = t->slots[j];
            t->slots[j] = {};
            i = j;
        }
    }
}

// Pairing heaps of the records that share a value, newest on top. A node stands for a
// record; nodes are made in entry order, so the greater node is the newer record. Links are
// node + 1, 0 for none.
struct node {
    ref_t    ref;
    uint32_t child, sibling;
};

}  // namespace

struct symbol_table {
    growing<char*>      windows;
    growing<chunk_span> chunks;
    ref_t               next_ref = 0;       // where the next record goes, while below chunk_end
    ref_t               chunk_end = 0;
    ref_t               newest = 0;         // the record entered last
    size_t              record_units = 0;   // of every record, in 4-byte units
    size_t              chunk_windows = 0;  // the size of the last chunk
    uint32_t            entered = 0;
    bool                failed = false;     // an allocation failed

    // The name hash takes a key drawn for each table, so nobody can choose names that pile up
    // in one run of slots; should a run grow long all the same, the table draws a new key and
    // places every name again. The image and the messages never depend on the key.
    uint64_t name_key[2] = {0x243F6A8885A308D3u, 0x13198A2E03707344u};
    bool     key_fixed = false;         // a test chose the key; a new one then follows from it
    size_t   placed_again_at = 0;       // how many names the table held when it last did

    name_index        by_name;
    table<value_slot> by_value;
    growing<node>     nodes;

    // The name index takes in new records only when a look-up needs them: many at a time, with
    // the slot of each record a few records ahead already on its way from memory.
    uint32_t indexed = 0;               // how many records it has taken in, oldest first
    size_t   indexed_chunk = 0;         // where the next of them stands
    ref_t    indexed_to = 0;

    symbol_table() = default;
    symbol_table(const symbol_table&) = delete;
    symbol_table& operator=(const symbol_table&) = delete;
    ~symbol_table()
    {
        for (size_t c = 0; c < chunks.count; ++c)
            free(chunks.items[c].memory);
        free(by_name.slots);
        free(by_value.slots);
    }

    // ---- Records

    symrec* at(ref_t ref) const
    {
        return reinterpret_cast<symrec*>(windows.items[ref >> WindowBits] + (ref & (WindowUnits - 1)) * 4);
    }

    bool new_chunk(size_t units)
    {
        size_t grown = chunk_windows ? 2 * chunk_windows : 1;
        if (grown * WindowBytes > LargestChunk)
            grown = LargestChunk / WindowBytes;
        size_t count = grown;
        while (count * WindowUnits < units + 1)
            ++count;
        // References are 32 bits wide: 16 GB of records.
        if (count >= (size_t{1} << (32 - WindowBits)) - windows.count)
            return false;
        char* memory = chunk_memory(count * WindowBytes);
        if (!memory)
            return false;
        const size_t windows_before = windows.count;
        for (size_t w = 0; w < count; ++w) {
            char* window = memory + w * WindowBytes;
            if (!windows.append(&window, 1)) {
                windows.count = windows_before;
                free(memory);
                return false;
            }
        }
        const ref_t first = static_cast<ref_t>(windows_before * WindowUnits);
        const ref_t start = first ? first : 1;
        const chunk_span chunk = {memory, start, start};
        if (!chunks.append(&chunk, 1)) {
            windows.count = windows_before;
            free(memory);
            return false;
        }
        chunk_windows = grown;
        next_ref = start;
        chunk_end = static_cast<ref_t>(windows.count * WindowUnits);
        return true;
    }

    // 0 when there is no memory for it.
    ref_t new_record(std::string_view name, int32_t value)
    {
        const size_t units = units_of(name.size());
        if (entered == UINT32_MAX)
            return 0;
        if (units > chunk_end - next_ref && !new_chunk(units))
            return 0;
        const ref_t ref = next_ref;
        next_ref += static_cast<ref_t>(units);
        chunks.items[chunks.count - 1].end = next_ref;
        ++entered;
        newest = ref;
        record_units += units;
        char* place = reinterpret_cast<char*>(at(ref));
        memset(place, 0, units * 4);
        new (place) symrec{value, static_cast<uint32_t>(name.size())};
        if (!name.empty())      // an empty name may have no bytes at all
            memcpy(place + sizeof(symrec), name.data(), name.size());
        return ref;
    }

    ref_t after(ref_t ref) const { return ref + static_cast<ref_t>(units_of(at(ref)->length)); }

    // ---- The name hash

    uint32_t name_hash(std::string_view name) const
    {
        const char* p = name.data();
        size_t      n = name.size();
        uint64_t    h = name_key[0] ^ (n * 0x9E3779B97F4A7C15u);
        for (; n >= 8; p += 8, n -= 8) {
            uint64_t chunk;
            memcpy(&chunk, p, 8);
            h = mix(h ^ chunk) + name_key[1];
        }
        // The last 0 to 7 bytes, read in at most two loads that may overlap (the length is in h).
        uint64_t last = 0;
        if (n >= 4) {
            uint32_t low, high;
            memcpy(&low, p, 4);
            memcpy(&high, p + n - 4, 4);
            last = uint64_t{high} << 32 | low;
        } else if (n > 0) {
            const auto* b = reinterpret_cast<const unsigned char*>(p);
            last = uint64_t{b[0]} << 16 | uint64_t{b[n / 2]} << 8 | b[n - 1];
        }
        return static_cast<uint32_t>(mix(h ^ last ^ name_key[1]));
    }

    void draw_key()
    {
        if (key_fixed) {
            name_key[0] = mix(name_key[0] + 0x9E3779B97F4A7C15u);
            name_key[1] = mix(name_key[1] + 0x9E3779B97F4A7C15u);
            return;
        }
        uint64_t fresh[2] = {0, 0};
        if (getentropy(fresh, sizeof fresh) != 0) {
            // Without a source of randomness, the clock and the place of the stack still differ
            // from run to run.
            fresh[0] = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            fresh[1] = reinterpret_cast<uintptr_t>(&fresh) * 0x9E3779B97F4A7C15u;
        }
        name_key[0] ^= fresh[0];
        name_key[1] ^= fresh[1];
    }

    // ---- The name index

    // Whether the record holds the name: names of up to 8 bytes, most of them, are compared in
    // at most two loads a side, as the hash reads them, without a call.
    static bool same_name(const symrec* r, std::string_view name)
    {
        const size_t n = name.size();
        if (r->length != n)
            return false;
        const char* a = reinterpret_cast<const char*>(r + 1);
        const char* b = name.data();
        if (n >= 4 && n <= 8) {
            uint32_t a0, a1, b0, b1;
            memcpy(&a0, a, 4);
            memcpy(&b0, b, 4);
            memcpy(&a1, a + n - 4, 4);
            memcpy(&b1, b + n - 4, 4);
            return ((a0 ^ b0) | (a1 ^ b1)) == 0;
        }
        return n == 0 || memcmp(a, b, n) == 0;
    }

    size_t find_name(std::string_view name, uint32_t hash) const
    {
        const uint32_t tag = by_name.tag(hash);
        size_t         i = hash & by_name.mask();
        for (uint32_t slot; (slot = by_name.slots[i]); i = (i + 1) & by_name.mask())
            if (by_name.tag(slot) == tag && same_name(at(by_name.ref(slot)), name))
                break;
        return i;
    }

    // Empties the index, with room for `entries` names and references below chunk_end, so that
    // every record is taken in again. False when there is no memory for it.
    bool start_over(size_t entries)
    {
        if (!by_name.holds(entries)) {
            unsigned bits = by_name.bits ? by_name.bits + 1 : 10;
            while (4 * entries > 3 * (size_t{1} << bits))
                ++bits;
            auto* slots = static_cast<uint32_t*>(zeroed((size_t{1} << bits) * sizeof(uint32_t)));
            if (!slots)
                return false;
            free(by_name.slots);
            by_name.slots = slots;
            by_name.bits = bits;
        } else {
            memset(by_name.slots, 0, (by_name.mask() + 1) * sizeof(uint32_t));
        }
        by_name.ref_bits = static_cast<unsigned>(std::bit_width(chunk_end - 1));
        by_name.count = 0;
        indexed = 0;
        indexed_chunk = 0;
        indexed_to = 0;
        return true;
    }

    // Makes ref the newest record of its name, unless the probe run has grown too long.
    bool index_name(ref_t ref, uint32_t hash)
    {
        const symrec* r = at(ref);
        const size_t  i = find_name(r->name(), hash);
        // At most once for each doubling of the names, so placing them again stays linear.
        if (((i - hash) & by_name.mask()) > LongRun && by_name.count >= 2 * placed_again_at)
            return false;
        if (!by_name.slots[i])
            ++by_name.count;
        by_name.slots[i] = by_name.tag(hash) | ref;
        return true;
    }

    // Takes the records that the name index has not yet taken in. When the names outgrow the
    // index or the references outgrow their bits, or a run of slots has grown too long (which
    // draws a new key), every record is taken in again: each at most once per doubling.
    // False when there is no memory for it.
    bool catch_up()
    {
        if (indexed == entered)
            return true;
        const size_t entries = by_name.count + (entered - indexed);
        if ((!by_name.holds(entries) || by_name.ref(chunk_end - 1) != chunk_end - 1) && !start_over(entries))
            return false;
        constexpr unsigned Ahead = 32;
        struct pending {
            ref_t    ref;
            uint32_t hash;
        } ahead[Ahead];
        unsigned waiting = 0;
        bool     long_run = false;
        for (; indexed_chunk < chunks.count && !long_run; ++indexed_chunk) {
            const chunk_span& c = chunks.items[indexed_chunk];
            const bool        last = indexed_chunk + 1 == chunks.count;
            for (ref_t ref = indexed_to > c.first ? indexed_to : c.first; ref < c.end; ref = after(ref)) {
                const symrec* r = at(ref);
                const uint32_t hash = name_hash(r->name());
                __builtin_prefetch(&by_name.slots[hash & by_name.mask()]);
                if (waiting == Ahead) {
                    const pending& oldest = ahead[indexed % Ahead];
                    if (!index_name(oldest.ref, oldest.hash)) {
                        long_run = true;
                        break;
                    }
                    ++indexed;
                    --waiting;
                }
                ahead[(indexed + waiting++) % Ahead] = {ref, hash};
                indexed_to = after(ref);
            }
            if (last)
                break;      // the last chunk takes the records still to come
        }
        for (; waiting && !long_run; --waiting, ++indexed)
            long_run = !index_name(ahead[indexed % Ahead].ref, ahead[indexed % Ahead].hash);
        if (long_run) {
            draw_key();
            placed_again_at = by_name.count;
            return start_over(by_name.count + (entered - indexed)) && catch_up();
        }
        return true;
    }

    // ---- The value index

    node& N(uint32_t link) { return nodes.items[link - 1]; }

    uint32_t meld(uint32_t a, uint32_t b)
    {
        if (!a)
            return b;
        if (!b)
            return a;
        if (a < b) {
            uint32_t t = a;
            a = b;
            b = t;
        }
        N(b).sibling = N(a).child;
        N(a).child = b;
        return a;
    }

    // The heap that remains when its top is taken away: pair the children from the left, then
    // meld the pairs from the right.
    uint32_t pop(uint32_t top)
    {
        uint32_t list = N(top).child;
        N(top).child = 0;
        uint32_t pairs = 0;
        while (list) {
            uint32_t a = list;
            uint32_t b = N(a).sibling;
            list = b ? N(b).sibling : 0;
            N(a).sibling = 0;
            if (b)
                N(b).sibling = 0;
            uint32_t m = meld(a, b);
            N(m).sibling = pairs;
            pairs = m;
        }
        uint32_t heap = 0;
        while (pairs) {
            uint32_t next = N(pairs).sibling;
            N(pairs).sibling = 0;
            heap = meld(heap, pairs);
            pairs = next;
        }
        return heap;
    }

    size_t find_value(int32_t value) const
    {
        size_t i = value_hash(value) & by_value.mask();
        while (by_value.slots[i].top && by_value.slots[i].value != value)
            i = (i + 1) & by_value.mask();
        return i;
    }

    // Puts a node into the heap of its record's value.
    bool add_by_value(uint32_t link)
    {
        if (!make_room(&by_value, by_value.count + 1))
            return false;
        const int32_t value = at(N(link).ref)->value;
        value_slot&   s = by_value.slots[find_value(value)];
        if (!s.top)
            ++by_value.count;
        s = {value, meld(s.top, link)};
        return true;
    }

    bool new_node(ref_t ref)
    {
        const node n = {ref, 0, 0};
        return nodes.append(&n, 1) && add_by_value(static_cast<uint32_t>(nodes.count));
    }

    // The value index, from every record entered so far.
    bool index_values()
    {
        if (!make_room(&by_value, by_value.count + 1))
            return false;
        for (size_t c = 0; c < chunks.count; ++c)
            for (ref_t ref = chunks.items[c].first; ref < chunks.items[c].end; ref = after(ref))
                if (!new_node(ref))
                    return false;
        return true;
    }
};

symbol_table* make_symbol_table()
{
    auto* t = new (std::nothrow) symbol_table;
    if (t)
        t->draw_key();
    return t;
}

void free_symbol_table(symbol_table* table) { delete table; }

bool out_of_memory(const symbol_table* table) { return table->failed; }

uint32_t symbol_name_hash(const symbol_table* table, std::string_view name) { return table->name_hash(name); }

void set_name_key(symbol_table* table, uint64_t key)
{
    table->name_key[0] = key;
    table->name_key[1] = ~key * 0x9E3779B97F4A7C15u;
    table->key_fixed = true;
}

symrec* putsym(symbol_table* table, std::string_view sym_name, int32_t sym_val)
{
    if (table->failed)
        return nullptr;
    const ref_t ref = table->new_record(sym_name, sym_val);
    if (!ref || (table->by_value.slots && !table->new_node(ref))) {
        table->failed = true;
        return nullptr;
    }
    return table->at(ref);
}

symrec* getsym(symbol_table* table, std::string_view sym_name)
{
    if (table->failed)
        return nullptr;
    if (table->indexed != table->entered && !table->catch_up()) {
        table->failed = true;
        return nullptr;
    }
    if (!table->by_name.slots)
        return nullptr;
    const uint32_t slot = table->by_name.slots[table->find_name(sym_name, table->name_hash(sym_name))];
    return slot ? table->at(table->by_name.ref(slot)) : nullptr;
}

bool ready_for_readers(symbol_table* table)
{
    if (!table->failed && !table->catch_up())
        table->failed = true;
    return !table->failed;
}

bool names_are_unique(symbol_table* table)
{
    return ready_for_readers(table) && table->by_name.count == table->entered;
}

size_t symbol_record_bytes(const symbol_table* table) { return 4 * table->record_units; }

bool symbols_beyond_caches(const symbol_table* table) { return table->by_name.bits >= 17; }

uint32_t prefetch_name(const symbol_table* table, std::string_view name)
{
    const uint32_t hash = table->name_hash(name);
    if (table->by_name.slots)
        __builtin_prefetch(&table->by_name.slots[hash & table->by_name.mask()]);
    return hash;
}

void prefetch_record(const symbol_table* table, uint32_t hash)
{
    const name_index& by_name = table->by_name;
    if (!by_name.slots)
        return;
    const uint32_t tag = by_name.tag(hash);
    for (size_t i = hash & by_name.mask(); by_name.slots[i]; i = (i + 1) & by_name.mask()) {
        if (by_name.tag(by_name.slots[i]) == tag) {
            __builtin_prefetch(table->at(by_name.ref(by_name.slots[i])));
            return;
        }
    }
}

symrec* setsym(symbol_table* table, int32_t old_val, int32_t new_val)
{
    if (table->failed)
        return nullptr;
    // Mostly the label of the EQU's own line: the record entered last is the newest of its
    // value, and until the value index is built nothing else knows the value.
    if (!table->by_value.slots && table->newest && table->at(table->newest)->value == old_val) {
        symrec* r = table->at(table->newest);
        r->value = new_val;
        return r;
    }
    if (!table->by_value.slots && !table->index_values()) {
        table->failed = true;
        return nullptr;
    }
    const size_t   i = table->find_value(old_val);
    const uint32_t top = table->by_value.slots[i].top;
    if (!top)
        return nullptr;
    if (uint32_t rest = table->pop(top))
        table->by_value.slots[i].top = rest;
    else
        erase(&table->by_value, i);
    symrec* r = table->at(table->N(top).ref);
    r->value = new_val;
    if (!table->add_by_value(top)) {
        table->failed = true;
        return nullptr;
    }
    return r;
}
