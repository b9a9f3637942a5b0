// Unit tests: the source that changes between the passes, and the byte hash.
#include <cstdio>
#include <random>
#include <string>
#include <unistd.h>
#include "streams.h"

#include "unit.h"

namespace {

// ---- A source file that changes between the passes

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
    for (const auto& c : cases) {
        char name[] = "/tmp/velm-source-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        Source in;
        ASSERT_TRUE(open_source(&in, fd, name));
        char line[LineBufferSize];
        while (read_line(&in, line) != 0) {
        }
        FILE* again = fopen(name, "w");
        ASSERT_NE(again, nullptr);
        fwrite(c.second.data(), 1, c.second.size(), again);
        fclose(again);
        rewind_source(&in);
        while (read_line(&in, line) != 0) {
        }
        EXPECT_EQ(source_changed(&in), c.changed) << c.change;
        close(fd);
        unlink(name);
    }
}

// The hash takes the bytes 32 at a time and the rest at the end: an edit in that rest counts too.
TEST(SourceChanged, SeesAnEditInTheLastPartOfTheHash)
{
    const std::string text = "        NOP\n        DC 12345\n";   // 29 bytes
    ASSERT_EQ(text.size(), 29u);
    for (size_t at : {0u, 16u, 28u}) {
        std::string edited = text;
        edited[at] = edited[at] == '1' ? '2' : '1';
        char name[] = "/tmp/velm-source-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        Source in;
        ASSERT_TRUE(open_source(&in, fd, name));
        char line[LineBufferSize];
        while (read_line(&in, line) != 0) {
        }
        ASSERT_EQ(pwrite(fd, edited.data(), edited.size(), 0), static_cast<ssize_t>(edited.size()));
        ASSERT_TRUE(rewind_source(&in));
        while (read_line(&in, line) != 0) {
        }
        EXPECT_TRUE(source_changed(&in)) << at;
        close(fd);
        unlink(name);
    }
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
