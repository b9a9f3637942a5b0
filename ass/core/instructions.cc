// The lookup of a statement's mnemonic in the instruction table.
#include "instruction-set.h"
#include "text.h"
#include "lookup.h"

namespace {

// Mnemonics are letters only and at most 7 long, so a mnemonic packs into one key. A run with a
// digit in it packs too, and then matches no row.
static_assert(keys_are_sound(TheInstructionSet), "a mnemonic is too long for its key, or two share a key");
constexpr auto Mnemonics = make_name_index<256>(TheInstructionSet);

}  // namespace

const instruction* mnemonic_row(uint64_t key) { return find_row(Mnemonics, TheInstructionSet, key); }

const instruction* parse_mnemonic(const char* s, const char** end)
{
    name_key key;
    const char* after = pack_name(s, &key);
    if (!after)
        return nullptr;
    *end = after;
    return find_row(Mnemonics, TheInstructionSet, key);
}

const instruction* parse_instruction(const char* s, const char** end)
{
    const char* after;
    const instruction* row = parse_mnemonic(s, &after);
    if (!row || (*after != '\0' && !is_white(*after)))
        return nullptr;
    if (end)
        *end = after;
    return row;
}
