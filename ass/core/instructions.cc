// The lookup of a statement's mnemonic in the instruction table.
#include "mnemonics.h"
#include "text.h"

// Mnemonics are packed into a key that finds their row; parse_instruction adds a check on what
// follows.
const instruction* parse_mnemonic(const char* s, const char** end)
{
    name_key key;
    const char* after = pack_name(s, &key);
    if (!after)
        return nullptr;
    *end = after;
    return mnemonic_row(key);
}

const instruction* parse_instruction(const char* s, const char** end)
{
    const char* after;
    const instruction* row = parse_mnemonic(s, &after);
    // Test row first: after stays unset when the run exceeds eight characters.
    if (!row || (*after != '\0' && !is_white(*after)))
        return nullptr;
    if (end)
        *end = after;
    return row;
}
