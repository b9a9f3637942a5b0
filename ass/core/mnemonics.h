// The index of the mnemonics: a statement's mnemonic, packed as lookup.h packs names, finds its
// row of TheInstructionSet.
#ifndef VELM_MNEMONICS_H
#define VELM_MNEMONICS_H

#include "instruction-set.h"
#include "lookup.h"

// Mnemonics are letters only and at most 7 long, so a mnemonic packs into one key. A run with a
// digit in it packs too, and then matches no row.
static_assert(keys_are_sound(TheInstructionSet), "a mnemonic is too long for its key, or two share a key");
inline constexpr auto Mnemonics = make_name_index<256>(TheInstructionSet);

// The row whose mnemonic packs into key; null when there is none.
inline const instruction* mnemonic_row(name_key key) { return find_row(Mnemonics, TheInstructionSet, key); }

#endif
