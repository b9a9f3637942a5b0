// The language reference names every mnemonic, every register name and every message text that
// the two programs can print.
#include <dirent.h>

#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "velm-ass.h"

namespace {

const std::string Reference = read_file(VELM_SOURCE_DIR "/docs/language.md");

TEST(Reference, NamesEveryMnemonicAndRegister)
{
    ASSERT_FALSE(Reference.empty());
    for (const instruction& row : TheInstructionSet)
        EXPECT_NE(Reference.find(std::string("`") + row.Name), std::string::npos) << row.Name;
    for (const regname& reg : RegisterNames)
        EXPECT_NE(Reference.find(std::string("`") + reg.Name + "`"), std::string::npos) << reg.Name;
}

// The format strings of every message-printing call in both programs, as the reader sees them.
std::set<std::string> printed_texts()
{
    const std::regex call(R"re((line_error\([^,]+,[^,]+,\s*|say\(|fatal\(|fail\(|fprintf\(stderr,\s*)"((?:[^"\\]|\\.)*)")re");
    std::set<std::string> texts;
    for (const char* dir : {VELM_SOURCE_DIR "/ass/velm-ass", VELM_SOURCE_DIR "/ass/velm-dump"}) {
        DIR* d = opendir(dir);
        if (!d)
            continue;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (!name.ends_with(".cc"))
                continue;
            const std::string code = read_file(std::string(dir) + "/" + name);
            for (std::sregex_iterator m(code.begin(), code.end(), call), end; m != end; ++m) {
                std::string text = (*m)[2];
                if (text.ends_with("\\n"))
                    text.resize(text.size() - 2);
                text = std::regex_replace(text, std::regex("%ld"), "%d");
                text = std::regex_replace(text, std::regex(R"(%\.\*s)"), "%s");
                if ((*m)[1].str().starts_with("line_error"))
                    text = "Line %d: " + text;
                texts.insert(text);
            }
        }
        closedir(d);
    }
    return texts;
}

TEST(Reference, ExplainsEveryMessage)
{
    const std::set<std::string> texts = printed_texts();
    EXPECT_GE(texts.size(), 20u) << "the message calls were not found";
    for (const std::string& text : texts)
        EXPECT_NE(Reference.find(text), std::string::npos) << text;
}

}  // namespace
