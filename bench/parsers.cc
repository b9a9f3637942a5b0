// Google Benchmark of the hot parsers, per call, on typical operands.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "instruction-set.h"
#include "operands.h"
#include "passes.h"
#include "registers.h"
#include "symbols.h"

namespace {

// Each call works on a fresh copy, as the parsers end their tokens in place.
template <class F>
void on_copies(benchmark::State& state, const char* text, F parse)
{
    char buffer[64];
    // Counts the closing NUL, so a text may have at most 63 characters; the longest here, the one
    // for cut_line, takes 40 bytes.
    const size_t n = strlen(text) + 1;
    for (auto _ : state) {
        // The copy is inside the timed loop, so each figure includes it as well as the parse.
        memcpy(buffer, text, n);
        benchmark::DoNotOptimize(parse(buffer));
    }
}

void BM_parse_reg(benchmark::State& state)
{
    int32_t num;
    on_copies(state, "$t0, $t1", [&](char* s) { return parse_reg(s, &num); });
}

void BM_parse_num(benchmark::State& state)
{
    int32_t num;
    symbol_ref symbol;
    on_copies(state, "-1392", [&](char* s) { return parse_num(s, &num, {}, &symbol); });
}

void BM_parse_instruction(benchmark::State& state)
{
    on_copies(state, "ADDIU   $sp, $t1, 1158", [&](char* s) { return parse_instruction(s); });
}

void BM_cut_line(benchmark::State& state)
{
    char* colon;
    on_copies(state, "loop:   BNE     $v1, $zero, L3   ; test", [&](char* s) { return cut_line(s, &colon); });
}

void BM_getsym(benchmark::State& state)
{
    symbol_table* table = make_symbol_table();
    char name[16];
    // Labels L0 to L99999 stand one word apart: L3 gets 12. The length that snprintf returns
    // bounds the view over the reused buffer.
    for (int i = 0; i < 100000; ++i)
        putsym(table, std::string_view(name, static_cast<size_t>(snprintf(name, sizeof name, "L%d", i))), 4 * i);
    std::string names[64];
    int i = 0;
    // The step 7919 shares no factor with 100000, so the 64 names differ and lie scattered over
    // the table: L0, L7919, and for i = 13, 102947 wraps to L2947. They are built before the timed
    // loop, which leaves formatting out of the figure.
    for (auto& n : names)
        n.assign(name, static_cast<size_t>(snprintf(name, sizeof name, "L%d", (i++ * 7919) % 100000)));
    i = 0;
    // The mask works as a remainder because there are 64 names, a power of two.
    for (auto _ : state)
        benchmark::DoNotOptimize(getsym(table, names[i++ & 63]));
    free_symbol_table(table);
}

}  // namespace

BENCHMARK(BM_parse_reg);
BENCHMARK(BM_parse_num);
BENCHMARK(BM_parse_instruction);
BENCHMARK(BM_cut_line);
BENCHMARK(BM_getsym);
BENCHMARK_MAIN();
