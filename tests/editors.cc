// The editor support reads every mnemonic and register name of the tables: the VS Code grammar
// is valid JSON whose patterns compile and match each name, and its problem matcher reads
// velm-list's lines.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "instruction-set.h"
#include "registers.h"

namespace {

// A strict reader of JSON text that keeps the strings standing under a given key.
struct json_reader {
    const std::string& text;
    const std::string key;
    size_t at = 0;
    std::vector<std::string> found;

    void blank()
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\t' || text[at] == '\r'))
            ++at;
    }
    bool string(std::string* out)
    {
        if (text[at] != '"')
            return false;
        for (++at; at < text.size() && text[at] != '"'; ++at) {
            char c = text[at];
            if (c == '\\') {
                c = text[++at];
                if (c == 'n')
                    c = '\n';
                else if (c == 't')
                    c = '\t';
                else if (c == 'u')
                    return false;       // not used here
            }
            *out += c;
        }
        return at++ < text.size();
    }
    bool value(const std::string& under)
    {
        blank();
        if (at >= text.size())
            return false;
        const char c = text[at];
        if (c == '{' || c == '[') {
            ++at;
            blank();
            const char close = c == '{' ? '}' : ']';
            if (text[at] == close)
                return ++at, true;
            for (;;) {
                std::string name = under;
                if (c == '{') {
                    blank();
                    name.clear();
                    if (!string(&name))
                        return false;
                    blank();
                    if (text[at++] != ':')
                        return false;
                }
                if (!value(name))
                    return false;
                blank();
                if (text[at] == ',') {
                    ++at;
                    continue;
                }
                return text[at++] == close;
            }
        }
        if (c == '"') {
            std::string s;
            if (!string(&s))
                return false;
            if (under == key)
                found.push_back(s);
            return true;
        }
        const size_t start = at;
        while (at < text.size() && (isalnum(static_cast<unsigned char>(text[at])) || text[at] == '-' || text[at] == '.'))
            ++at;
        return at > start;
    }
};

std::vector<std::string> strings_under(const std::string& text, const std::string& key)
{
    json_reader r{text, key, 0, {}};
    EXPECT_TRUE(r.value("")) << "not valid JSON near byte " << r.at;
    r.blank();
    EXPECT_EQ(r.at, text.size()) << "text after the JSON value";
    return r.found;
}

// The patterns, compiled as the grammar's "(?i)" asks.
std::vector<std::regex> compiled(const std::vector<std::string>& patterns)
{
    std::vector<std::regex> out;
    for (std::string p : patterns) {
        auto flags = std::regex::ECMAScript;
        if (p.starts_with("(?i)")) {
            p = p.substr(4);
            flags |= std::regex::icase;
        }
        out.emplace_back(p, flags);
    }
    return out;
}

bool matched_whole(const std::vector<std::regex>& patterns, const std::string& text)
{
    for (const std::regex& r : patterns) {
        std::smatch m;
        if (std::regex_search(text, m, r) && m.position(0) == 0 && static_cast<size_t>(m.length(0)) == text.size())
            return true;
    }
    return false;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(Editors, TheGrammarMatchesEveryMnemonicAndRegisterName)
{
    const std::string grammar = read_file(VELM_SOURCE_DIR "/editors/vscode/syntaxes/velm.tmLanguage.json");
    ASSERT_FALSE(grammar.empty());
    const std::vector<std::regex> patterns = compiled(strings_under(grammar, "match"));
    ASSERT_GE(patterns.size(), 5u);
    for (const instruction& row : TheInstructionSet) {
        EXPECT_TRUE(matched_whole(patterns, row.Name)) << row.Name;
        EXPECT_TRUE(matched_whole(patterns, lower(row.Name))) << row.Name;
    }
    for (const regname& r : RegisterNames) {
        EXPECT_TRUE(matched_whole(patterns, std::string("$") + lower(r.Name))) << r.Name;
        EXPECT_TRUE(matched_whole(patterns, r.Name)) << r.Name;
    }
    for (int n = 0; n < 16; ++n)
        EXPECT_TRUE(matched_whole(patterns, "$" + std::to_string(n))) << n;
}

TEST(Editors, TheProblemMatcherReadsTheListingToolsLines)
{
    const std::string package = read_file(VELM_SOURCE_DIR "/editors/vscode/package.json");
    const std::vector<std::string> regexps = strings_under(package, "regexp");
    ASSERT_EQ(regexps.size(), 1u);
    const std::regex matcher(regexps[0]);
    std::smatch m;
    const std::string warning = "p.s:12: warning: shift amount 40 outside 0..31: kept as 8 [-Wshift]";
    ASSERT_TRUE(std::regex_match(warning, m, matcher));
    EXPECT_EQ(m[1], "p.s");
    EXPECT_EQ(m[2], "12");
    EXPECT_EQ(m[3], "warning");
    const std::string error = "dir/p.s:3: error: Unknown assembly instruction!";
    ASSERT_TRUE(std::regex_match(error, m, matcher));
    EXPECT_EQ(m[1], "dir/p.s");
    EXPECT_EQ(m[3], "error");
    EXPECT_EQ(strings_under(read_file(VELM_SOURCE_DIR "/editors/vscode/language-configuration.json"), "lineComment"),
              std::vector<std::string>{";"});
}

}  // namespace
