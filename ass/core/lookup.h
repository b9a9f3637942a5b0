// Finding a row of a constant table by a short name, without comparing against every row: the
// name is packed, upper-cased, into one 64-bit key, and a hash index built at compile time finds
// the one row with that key.
#ifndef VELM_LOOKUP_H
#define VELM_LOOKUP_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "text.h"

using name_key = uint64_t;

constexpr size_t MaxKeyLength = 8;

constexpr name_key key_of(const char* name)
{
    name_key key = 0;
    for (size_t i = 0; name[i]; ++i)
        key = key << 8 | static_cast<unsigned char>(to_upper(name[i]));
    return key;
}

// For each byte: its upper-case form when it is a letter or a digit, else 0.
constexpr std::array<unsigned char, 256> NameChar = [] {
    std::array<unsigned char, 256> t{};
    for (unsigned c = 0; c < 256; ++c)
        if (is_letter(static_cast<char>(c)) || is_digit(static_cast<char>(c)))
            t[c] = static_cast<unsigned char>(to_upper(static_cast<char>(c)));
    return t;
}();

// Packs the run of letters and digits at s and returns where the run ends; null when the run is
// longer than any name can be.
inline const char* pack_name(const char* s, name_key* key)
{
    name_key k = 0;
    size_t n = 0;
    for (unsigned char u; (u = NameChar[static_cast<unsigned char>(s[n])]) != 0; ++n) {
        if (n == MaxKeyLength)
            return nullptr;
        k = k << 8 | u;
    }
    *key = k;
    return s + n;
}

struct index_slot {
    name_key key = 0;
    int16_t  row = -1;          // -1: empty
};

template <size_t N>
constexpr size_t slot_of(name_key key)
{
    static_assert(N && (N & (N - 1)) == 0, "a power of two");
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> 40) & (N - 1);
}

constexpr size_t name_length(const char* name)
{
    size_t n = 0;
    while (name[n])
        ++n;
    return n;
}

// Every name fits its key, and no two names give the same key.
template <class Row, size_t M>
constexpr bool keys_are_sound(const Row (&rows)[M])
{
    for (size_t r = 0; r < M; ++r) {
        if (name_length(rows[r].Name) == 0 || name_length(rows[r].Name) > MaxKeyLength)
            return false;
        for (size_t q = 0; q < r; ++q)
            if (key_of(rows[q].Name) == key_of(rows[r].Name))
                return false;
    }
    return true;
}

template <size_t N, class Row, size_t M>
constexpr std::array<index_slot, N> make_name_index(const Row (&rows)[M])
{
    static_assert(2 * M <= N, "at most half full");
    std::array<index_slot, N> slots{};
    for (size_t r = 0; r < M; ++r) {
        size_t i = slot_of<N>(key_of(rows[r].Name));
        while (slots[i].row >= 0)
            i = (i + 1) & (N - 1);
        slots[i] = {key_of(rows[r].Name), static_cast<int16_t>(r)};
    }
    return slots;
}

template <size_t N, class Row, size_t M>
const Row* find_row(const std::array<index_slot, N>& slots, const Row (&rows)[M], name_key key)
{
    for (size_t i = slot_of<N>(key); slots[i].row >= 0; i = (i + 1) & (N - 1))
        if (slots[i].key == key)
            return &rows[slots[i].row];
    return nullptr;
}

#endif
