// Unit tests: the symbol table and its name key.
#include <random>
#include <string>
#include <unordered_map>
#include <vector>
#include "in_memory.h"
#include "symbols.h"

#include "unit.h"

namespace {

// ---- The symbol table

TEST_F(Assembler, SymbolsNewestEntryWins)
{
    putsym(table, "_start", 0);
    symrec* first = putsym(table, "x", 1);
    symrec* second = putsym(table, "x", 2);
    EXPECT_EQ(getsym(table, "x"), second);
    EXPECT_EQ(first->value, 1);
    EXPECT_EQ(getsym(table, "X"), nullptr);
    EXPECT_EQ(getsym(table, ""), nullptr);
    putsym(table, "", 9);
    EXPECT_EQ(getsym(table, "")->value, 9);
    EXPECT_EQ(getsym(table, "_start")->value, 0);
    EXPECT_EQ(getsym(table, "_start")->name(), "_start");
    EXPECT_EQ(first->name(), "x");
}

TEST_F(Assembler, SetsymChangesTheNewestRecordOfAValue)
{
    putsym(table, "_start", 0);
    symrec* a = putsym(table, "a", 4);
    symrec* b = putsym(table, "b", 4);
    EXPECT_EQ(setsym(table, 4, 7), b);
    EXPECT_EQ(a->value, 4);
    EXPECT_EQ(setsym(table, 4, 7), a);
    EXPECT_EQ(setsym(table, 7, 1), b);          // b is newer than a, though it got the value first
    EXPECT_EQ(setsym(table, 4, 1), nullptr);
    EXPECT_EQ(setsym(table, 0, 5), getsym(table, "_start"));
    EXPECT_EQ(getsym(table, "_start")->value, 5);
}

// The indexes must answer exactly as a walk of the records from the newest would. Names of
// many lengths, the empty one, and two longer than a chunk of records (the second longer than
// the largest chunk).
TEST_F(Assembler, SymbolIndexesAgreeWithAWalkOfTheRecords)
{
    putsym(table, "_start", 0);
    // Two names longer than a chunk come in along the way, so references outgrow their bits
    // while the index holds names.
    std::vector<std::string> names = {std::string(70000, 'a'), std::string(5 << 20, 'b')};
    std::vector<symrec*> entered = {getsym(table, "_start")};
    for (size_t length : {0, 1, 2, 3, 4, 5, 7, 8, 9, 300})
        for (char c : {'a', 'b', 'c', 'd'})
            names.push_back(std::string(length, c));
    std::mt19937 random(12345);
    for (int step = 0; step < 40000; ++step) {
        if (step == 10000 || step == 20000)
            entered.push_back(putsym(table, names[step / 10000 - 1], 3));
        int32_t v = static_cast<int32_t>(random() % 16);
        const std::string& name = names[random() % names.size()];
        switch (random() % 3) {
        case 0:
            if (name.size() > 300)
                break;
            entered.push_back(putsym(table, name, v));
            ASSERT_EQ(entered.back()->name(), name);
            break;
        case 1: {
            symrec* expect = nullptr;
            for (auto r = entered.rbegin(); r != entered.rend() && !expect; ++r)
                if ((*r)->name() == name)
                    expect = *r;
            ASSERT_EQ(getsym(table, name), expect) << step;
            break;
        }
        case 2: {
            symrec* expect = nullptr;
            for (auto r = entered.rbegin(); r != entered.rend() && !expect; ++r)
                if ((*r)->value == v)
                    expect = *r;
            int32_t to = static_cast<int32_t>(random() % 16);
            ASSERT_EQ(setsym(table, v, to), expect) << step;
            if (expect) {
                ASSERT_EQ(expect->value, to);
            }
            break;
        }
        }
    }
}

// Two names of one length whose hashes agree in every bit and whose text differs only past the
// first four bytes (or in the first only): the compare of the text tells them apart.
TEST_F(Assembler, NamesOfOneHashAndLengthAreToldApartByEveryByte)
{
    set_name_key(table, 7);
    putsym(table, "_start", 0);
    for (const std::string stem : {"abcd", "abcdxy", "b"}) {
        std::unordered_map<uint32_t, std::string> seen;
        std::string a, b;
        for (uint32_t i = 0; b.empty() && i < (1u << 22); ++i) {
            std::string name = stem;
            for (int k = 0; k < 4; ++k)
                name += static_cast<char>('a' + (i >> (5 * k) & 31));
            if (stem == "b")
                std::swap(name.front(), name.back());   // the bytes that differ come first
            auto [it, fresh] = seen.emplace(symbol_name_hash(table, name), name);
            if (!fresh) {
                a = it->second;
                b = name;
            }
        }
        ASSERT_FALSE(b.empty()) << stem;
        ASSERT_EQ(a.size(), b.size());
        putsym(table, a, 1);
        EXPECT_EQ(getsym(table, b), nullptr) << a << " " << b;
        putsym(table, b, 2);
        ASSERT_NE(getsym(table, a), nullptr);
        EXPECT_EQ(getsym(table, a)->value, 1) << a << " " << b;
        EXPECT_EQ(getsym(table, b)->value, 2) << a << " " << b;
    }
}

// ---- The name hash's key

// Two names whose hashes agree in every bit: only their text tells them apart.
TEST_F(Assembler, NamesOfOneHashAreToldApartByTheirText)
{
    set_name_key(table, 1);
    std::unordered_map<uint32_t, std::string> seen;
    std::string a, b;
    for (int i = 0; b.empty(); ++i) {
        std::string name = "x" + std::to_string(i);
        auto [it, fresh] = seen.emplace(symbol_name_hash(table, name), name);
        if (!fresh) {
            a = it->second;
            b = name;
        }
    }
    putsym(table, "_start", 0);
    putsym(table, a, 1);
    EXPECT_EQ(getsym(table, b), nullptr);
    putsym(table, b, 2);
    putsym(table, a, 3);
    ASSERT_NE(getsym(table, a), nullptr);
    ASSERT_NE(getsym(table, b), nullptr);
    EXPECT_EQ(getsym(table, a)->value, 3);
    EXPECT_EQ(getsym(table, b)->value, 2);
}

TEST(NameKey, NeitherTheImageNorTheMessagesDependOnIt)
{
    // Names that all land in one slot of a table of 1024 under key 1, more of them than a run
    // may take before the table places every name again; under the other keys they do not.
    symbol_table* probe = make_symbol_table();
    set_name_key(probe, 1);
    std::vector<std::string> names;
    for (int i = 0; names.size() < 700; ++i) {
        const std::string name = "n" + std::to_string(i);
        if ((symbol_name_hash(probe, name) & 1023) == 777)
            names.push_back(name);
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i)
        text += names[i] + ": DC " + names[(i * 7) % names.size()] + "\n";
    text += names[5] + ": EQU 9\n        J " + names[5] + "\n        J missing\n";
    const uint32_t hash_before = symbol_name_hash(probe, names[0]);
    const assembly first = assemble_in_memory(text, probe);
    EXPECT_NE(symbol_name_hash(probe, names[0]), hash_before) << "the names were not placed again";
    free_symbol_table(probe);
    EXPECT_NE(first.messages.find("Unknown symbol: 'missing'"), std::string::npos);
    for (uint64_t key : {2u, 3u, 0xFFFFFFFFu}) {
        symbol_table* table = make_symbol_table();
        set_name_key(table, key);
        const assembly again = assemble_in_memory(text, table);
        free_symbol_table(table);
        EXPECT_EQ(again.messages, first.messages) << key;
        EXPECT_EQ(again.image, first.image) << key;
    }
}

}  // namespace
