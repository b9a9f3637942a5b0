// Looking ahead. With more symbols than the caches hold, every look-up of a name waits for
// memory twice: for the name's slot, then for its record. So a pass guesses the symbol of the
// lines ahead (the last word before any comment) and asks for the slot Far lines early and for
// the record Near lines early, so that both are at hand when the line comes. A wrong guess
// costs the guess and nothing else: only the timing of the pass depends on it.
//
// Looking ahead pays when the lines name symbols that stand far apart in memory; when the
// symbols they name are in the caches already, it only costs its guesses. So, once the symbols
// outgrow the caches, the pass times turns of Trial lines with it and without it, and keeps the
// faster way for the next Run lines.
#ifndef VELM_LOOK_AHEAD_H
#define VELM_LOOK_AHEAD_H

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "streams.h"
#include "symbols.h"

struct look_ahead {
    static constexpr long Far = 32, Near = 8;
    static constexpr long Trial = 1 << 14, Run = 1 << 19;
    uint64_t    next = 0;           // where the first line not yet guessed starts in the source
    long        line = 0;           // its number
    uint32_t    hashes[Far] = {};   // of the guesses, by line number

    bool on = false;
    int  turn = 2;                  // 0: trying with, 1: trying without, 2: keeping the faster
    long turn_ends = 0;             // at this line
    std::chrono::steady_clock::time_point turn_began{};    // set by the first turn, which times nothing
    std::chrono::steady_clock::duration   with = {};

    long last = 0;                  // the line of the last step

    // Line n is about to be read.
    void step(const Source* in, const symbol_table* symbols, long n)
    {
        if (n > last + Far && turn != 2) {
            // Lines went by that the pass read otherwise (pass 2 passing over known lines): the
            // turn being timed is timed afresh from here.
            turn_began = std::chrono::steady_clock::now();
            turn_ends = n + Trial;
        }
        last = n;
        if (n >= turn_ends)
            next_turn(symbols, n);
        if (!on)
            return;
        uint64_t at;
        const std::string_view ahead = source_ahead(in, &at);
        if (next < at || line < n) {
            next = at;
            line = n;
        }
        for (; line < n + Far && next < at + ahead.size(); ++line) {
            const char* start = ahead.data() + (next - at);
            const auto* nl = static_cast<const char*>(memchr(start, '\n', static_cast<size_t>(at + ahead.size() - next)));
            if (!nl)
                break;
            const std::string_view word = guess(start, nl);
            hashes[line % Far] = word.empty() ? 0 : prefetch_name(symbols, word);
            next += static_cast<uint64_t>(nl - start) + 1;
        }
        if (line > n + Near && hashes[(n + Near) % Far])
            prefetch_record(symbols, hashes[(n + Near) % Far]);
    }

    void next_turn(const symbol_table* symbols, long n)
    {
        const auto now = std::chrono::steady_clock::now();
        const auto took = now - turn_began;
        turn_began = now;
        if (!symbols_beyond_caches(symbols)) {
            on = false;
            turn = 2;
            turn_ends = n + Trial;
            return;
        }
        turn = (turn + 1) % 3;
        if (turn == 1)
            with = took;
        on = turn == 0 || (turn == 2 && took >= with);
        turn_ends = n + (turn == 2 ? Run : Trial);
    }

    // The last word before any comment of the line [start, end), when it may be a symbol.
    static std::string_view guess(const char* start, const char* end)
    {
        for (const char* c = start; c < end; ++c) {
            if (*c == ';' || *c == '#') {
                end = c;
                break;
            }
        }
        while (end > start && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
            --end;
        const char* word = end;
        while (word > start && word[-1] != ' ' && word[-1] != '\t' && word[-1] != ',')
            --word;
        if (const void* paren = memchr(word, '(', static_cast<size_t>(end - word)))
            end = static_cast<const char*>(paren);
        // Registers, numbers and labels are no symbols to look up, nor is a word with no other
        // before it but a label (a mnemonic with no operand).
        if (word == end || *word == '$' || *word == '-' || *word == '\'' || (*word >= '0' && *word <= '9') ||
            end[-1] == ':')
            return {};
        const char* before = word;
        while (before > start && (before[-1] == ' ' || before[-1] == '\t' || before[-1] == ','))
            --before;
        if (before == start || before[-1] == ':')
            return {};
        return {word, static_cast<size_t>(end - word)};
    }
};

#endif
