// The editor support reads every mnemonic and register name of the tables: the VS Code grammar
// is valid JSON whose patterns compile and match each name and end a string where the language
// does, its problem matcher reads velm-list's lines, and its example task runs velm-list.
#include <algorithm>
#include <regex>
#include <utility>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"
#include "instruction-set.h"
#include "registers.h"

namespace {

// A strict reader of JSON text that keeps the strings standing under a given key.
struct json_reader {
    // Held by reference, so the text must outlive the reader. strings_under keeps to this by
    // building the reader inside the call and returning a copy of what it found.
    const std::string& text;
    const std::string key;
    // While parsing goes on, this stays at or below text.size(). Indexing a std::string at its
    // size yields '\0', so the checks below that don't test for the end simply mismatch and the
    // parse fails.
    size_t at = 0;
    // Kept in document order with duplicates, so callers can check how many times a key's string
    // occurs.
    std::vector<std::string> found;

    void blank()
    {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\t' || text[at] == '\r'))
            ++at;
    }
    // Expects at to stand on the opening quote and appends the decoded characters to out. A
    // backslash escape other than n, t or u yields the character after the backslash, so an
    // escaped quote doesn't end the string.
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
        // Steps past the closing quote, or fails if the text ran out before one was found.
        return at++ < text.size();
    }
    // Recursive descent over one value; under is the object key it belongs to, and at is left just
    // after the value on success.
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
            // An empty object or array must be taken here, since the loop below demands a member
            // first. That same demand rejects a trailing comma: in [1,] the value after the comma
            // starts at the bracket and is empty.
            if (text[at] == close)
                return ++at, true;
            for (;;) {
                // Array elements inherit the key of their array, so "args": ["a", "b"] yields both
                // strings under args. Object members replace it with their own key.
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
                // Without a comma the container has to end here, and with its own kind of bracket,
                // so [1} fails.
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
        // Numbers, true, false and null are taken as one run of characters; an empty run means
        // that no value stands here.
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
    // Blanks such as a final newline may follow the value; anything else leaves at short of the
    // end.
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
        // ECMAScript in std::regex has no inline flags, so the four-character prefix is cut off
        // and becomes icase. A pattern that doesn't compile throws std::regex_error, which fails
        // the calling test.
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
        // regex_search is used because regex_match would backtrack until the whole text fits. With
        // ADD|ADDIU on ADDIU, the search stops at length 3 of 5 and the name counts as unmatched,
        // as it would be when highlighted.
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
    // Guards against a grammar whose patterns were not found at all.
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

TEST(Editors, TheGrammarEndsAStringAtItsQuoteTheLineEndOrAComment)
{
    const std::string grammar = read_file(VELM_SOURCE_DIR "/editors/vscode/syntaxes/velm.tmLanguage.json");
    const std::vector<std::string> ends = strings_under(grammar, "end");
    ASSERT_EQ(ends.size(), 1u);
    const std::regex end(ends[0]);
    // at is the offset where the end pattern must first match. For abc without a quote it is 3,
    // the length of the text, so the pattern has to match at the line's end.
    struct { const char* rest; long at; } cases[] = {   // the text after the opening quote
        {"abc\" x", 3},
        {"abc", 3},         // no closing quote: the line's end
        {"a;b\"", 1},       // the comment begins inside the string
        {"a#b", 1},
    };
    for (const auto& c : cases) {
        std::smatch m;
        // The smatch refers into the searched string, so that string needs a name and must live
        // until the position is read.
        const std::string rest = c.rest;
        ASSERT_TRUE(std::regex_search(rest, m, end)) << c.rest;
        EXPECT_EQ(m.position(0), c.at) << c.rest;
    }
}

TEST(Editors, TheProblemMatcherReadsTheListingToolsLines)
{
    const std::string package = read_file(VELM_SOURCE_DIR "/editors/vscode/package.json");
    const std::vector<std::string> regexps = strings_under(package, "regexp");
    ASSERT_EQ(regexps.size(), 1u);
    const std::regex matcher(regexps[0]);
    // An empty column stands for a message without one: a capture group that took no part in the
    // match compares equal to "".
    struct { const char* line; const char* file; const char* number; const char* column; const char* severity; } cases[] = {
        {"p.s:12: warning: shift amount 40 outside 0..31: kept as 8 [-Wshift]", "p.s", "12", "", "warning"},
        {"dir/p.s:3: error: Unknown assembly instruction!", "dir/p.s", "3", "", "error"},
        {"/abs/p.s:7:9: error: '$t10' is not a register", "/abs/p.s", "7", "9", "error"},
        {"p.s:2:1: warning: a: defined again [-Wredefined]", "p.s", "2", "1", "warning"},
    };
    for (const auto& c : cases) {
        std::smatch m;
        const std::string line = c.line;
        ASSERT_TRUE(std::regex_match(line, m, matcher)) << c.line;
        EXPECT_EQ(m[1], c.file) << c.line;
        EXPECT_EQ(m[2], c.number) << c.line;
        EXPECT_EQ(m[3], c.column) << c.line;
        EXPECT_EQ(m[4], c.severity) << c.line;
    }
    // The source line and the caret under a message are not problems.
    for (const char* other : {"        FROB", "        ^~~~", "loop:   J start"})
        EXPECT_FALSE(std::regex_match(other, matcher)) << other;
    EXPECT_EQ(strings_under(read_file(VELM_SOURCE_DIR "/editors/vscode/language-configuration.json"), "lineComment"),
              std::vector<std::string>{";"});
}

// The example build task runs velm-list, with the problem matcher the extension names, and its
// command line assembles a source into the image and the listing it promises.
TEST(Editors, TheExampleTaskRunsTheListingToolWithItsMatcher)
{
    const std::string tasks = read_file(VELM_SOURCE_DIR "/editors/vscode/tasks.example.json");
    ASSERT_FALSE(tasks.empty());
    EXPECT_EQ(strings_under(tasks, "command"), std::vector<std::string>{"velm-list"});
    // Collects the strings under "name" at any depth, so the matcher's name only has to be among
    // them.
    const std::vector<std::string> names = strings_under(read_file(VELM_SOURCE_DIR "/editors/vscode/package.json"), "name");
    const std::vector<std::string> matchers = strings_under(tasks, "problemMatcher");
    ASSERT_EQ(matchers.size(), 1u);
    // A task refers to a contributed matcher with a leading $, which the declared name lacks;
    // substr(1) drops it.
    EXPECT_NE(std::find(names.begin(), names.end(), matchers[0].substr(1)), names.end()) << matchers[0];

    scratch_dir dir;
    dir.write("prog.s", read_file(VELM_EXAMPLES_DIR "/sum.s"));
    std::vector<std::string> args;
    for (std::string a : strings_under(tasks, "args")) {
        // Stands in for the editor's variable expansion, replacing one occurrence of a placeholder
        // per argument. An argument ${fileBasenameNoExtension}.lst would become prog.lst.
        for (auto [from, to] : {std::pair{"${fileDirname}", dir.path}, {"${fileBasenameNoExtension}", "prog"}, {"${file}", dir.at("prog.s")}})
            if (const size_t at = a.find(from); at != std::string::npos)
                a.replace(at, std::string(from).size(), to);
        // A variable not expanded above would otherwise reach the program as literal text.
        ASSERT_EQ(a.find("${"), std::string::npos) << a;
        args.push_back(a);
    }
    const run_result r = run_program(VELM_LIST_PATH, "velm-list", args, dir.path);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The assembler's own image of the same source is the reference for the one the task writes.
    const run_result ass = run_program(VELM_ASS_PATH, "velm-ass", {"prog.s", "ass.img"}, dir.path);
    ASSERT_EQ(ass.exit_status, 0);
    EXPECT_EQ(dir.read("prog.img"), dir.read("ass.img"));
    EXPECT_NE(dir.read("prog.lst").find("_start:"), std::string::npos);
}

}  // namespace
