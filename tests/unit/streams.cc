// Unit tests: the source that changes between the passes, and the byte hash.
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include "streams.h"

#include "unit.h"

namespace {

// ---- A source file that changes between the passes

// Reads a file holding `text` to its end, puts `second` in its place (rewritten, or written over
// in place), reads it again, and says whether the source saw the change.
bool seen_changed(const std::string& text, const std::string& second, bool in_place)
{
    char name[] = "/tmp/velm-source-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(lseek(fd, 0, SEEK_SET), 0);
    Source in;
    EXPECT_TRUE(open_source(&in, fd, name));
    char line[LineBufferSize];
    while (read_line(&in, line) != 0) {
    }
    if (in_place) {
        EXPECT_EQ(pwrite(fd, second.data(), second.size(), 0), static_cast<ssize_t>(second.size()));
    } else {
        FILE* again = fopen(name, "w");
        EXPECT_NE(again, nullptr);
        fwrite(second.data(), 1, second.size(), again);
        fclose(again);
    }
    EXPECT_TRUE(rewind_source(&in));
    while (read_line(&in, line) != 0) {
    }
    close(fd);
    unlink(name);
    return source_changed(&in);
}

TEST(SourceChanged, TellsAFileRewrittenBetweenThePassesFromOneLeftAlone)
{
    const std::string text = "start:  J start\n" + std::string(100000, ';') + "\n        NOP\n";
    const struct { const char* change; std::string second; bool changed; } cases[] = {
        {"left alone", text, false},
        {"one byte other", "start:  J stark" + text.substr(15), true},
        {"truncated", text.substr(0, 70000), true},
        {"appended to", text + "        NOP\n", true},
        {"emptied", "", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(seen_changed(text, c.second, false), c.changed) << c.change;
}

// The hash takes the bytes 32 at a time and the rest at the end: an edit in that rest counts too.
TEST(SourceChanged, SeesAnEditInTheLastPartOfTheHash)
{
    const std::string text = "        NOP\n        DC 12345\n";   // 29 bytes
    ASSERT_EQ(text.size(), 29u);
    for (size_t at : {0u, 16u, 28u}) {
        std::string edited = text;
        edited[at] = edited[at] == '1' ? '2' : '1';
        EXPECT_TRUE(seen_changed(text, edited, true)) << at;
    }
    EXPECT_FALSE(seen_changed(text, text, true));
}

TEST(ByteHash, IsTheSameHoweverTheBytesAreCut)
{
    std::mt19937 random(3);
    std::string bytes(1000, '\0');
    for (char& b : bytes)
        b = static_cast<char>(random());
    byte_hash whole;
    hash_bytes(&whole, bytes.data(), bytes.size());
    for (size_t cut : {1, 7, 31, 32, 33, 500, 999}) {
        byte_hash parts;
        hash_bytes(&parts, bytes.data(), cut);
        hash_bytes(&parts, bytes.data() + cut, bytes.size() - cut);
        EXPECT_EQ(hash_value(parts), hash_value(whole)) << cut;
    }
    byte_hash other;
    bytes[500] ^= 1;
    hash_bytes(&other, bytes.data(), bytes.size());
    EXPECT_NE(hash_value(other), hash_value(whole));
}

}  // namespace
