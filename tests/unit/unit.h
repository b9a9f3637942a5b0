// What the unit tests of the core share: a fresh symbol table for each test, and a way to show
// where a parser stopped.
#ifndef VELM_TESTS_UNIT_H
#define VELM_TESTS_UNIT_H

#include <string>

#include <gtest/gtest.h>

#include "symbols.h"

class Assembler : public ::testing::Test {
protected:
    void SetUp() override
    {
        table = make_symbol_table();
        ASSERT_NE(table, nullptr);
    }
    void TearDown() override { free_symbol_table(table); }
    symbol_table* table = nullptr;
};

inline std::string after(const char* rest) { return rest ? rest : "(rejected)"; }

#endif
