// The language reference names every mnemonic, every register name and every message text that
// the programs can print.
#include <dirent.h>

#include <algorithm>

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "instruction-set.h"
#include "registers.h"

namespace {

// Loaded once, before main runs, and shared by names_word and the tests below.
const std::string Reference = read_file(VELM_SOURCE_DIR "/docs/language.md");

// The text stands in the reference as a whole word: "`B" inside "`BEQ" does not count.
bool names_word(const std::string& text)
{
    // Only the character after a match is checked, because the caller's leading backquote already
    // fixes where the word starts. The end of the text counts as a space, and a rejected match
    // moves the search on by one character, so a later whole word is still found.
    for (size_t at = 0; (at = Reference.find(text, at)) != std::string::npos; ++at) {
        char after = at + text.size() < Reference.size() ? Reference[at + text.size()] : ' ';
        if (!isalnum(static_cast<unsigned char>(after)))
            return true;
    }
    return false;
}

TEST(Reference, TheLanguagePageNamesEveryMnemonicAndRegister)
{
    const std::string page = read_file(VELM_SOURCE_DIR "/docs/velm.7");
    ASSERT_FALSE(page.empty());
    // Names are searched for here without a backquote, so both neighbours must be checked: "ADD"
    // inside "ADDU" fails on the character after it. The casts keep isalnum defined for bytes
    // above 127.
    auto names = [&](const std::string& name) {
        for (size_t at = 0; (at = page.find(name, at)) != std::string::npos; ++at) {
            const bool start = at == 0 || !isalnum(static_cast<unsigned char>(page[at - 1]));
            const bool end = at + name.size() == page.size() || !isalnum(static_cast<unsigned char>(page[at + name.size()]));
            if (start && end)
                return true;
        }
        return false;
    };
    for (const instruction& row : TheInstructionSet)
        EXPECT_TRUE(names(row.Name)) << row.Name;
    for (const regname& reg : RegisterNames)
        EXPECT_TRUE(names(reg.Name)) << reg.Name;
}

TEST(Reference, NamesEveryMnemonicAndRegister)
{
    ASSERT_FALSE(Reference.empty());
    for (const instruction& row : TheInstructionSet)
        EXPECT_TRUE(names_word(std::string("`") + row.Name)) << row.Name;
    // A register needs its closing backquote right after the name, while a mnemonic above may be
    // followed by operands inside the same quotes.
    for (const regname& reg : RegisterNames)
        EXPECT_NE(Reference.find(std::string("`") + reg.Name + "`"), std::string::npos) << reg.Name;
}

void replace_all(std::string* text, const std::string& from, const std::string& to)
{
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not replaced again. The searched text must not be empty, since that would match at every
    // position.
    for (size_t at = 0; (at = text->find(from, at)) != std::string::npos; at += to.size())
        text->replace(at, from.size(), to);
}

// The format strings of every message-printing call in every program, as the reader sees them.
std::set<std::string> printed_texts()
{
    // These are matched as plain source text, so a new way of printing a message needs its
    // spelling added here before its texts are checked.
    const char* const calls[] = {"line_error(", "say(", "fatal(", "fail(", "report_failure(", "fprintf(stderr,", "report(", "usage_error(", "refuse(", "warn(", "keep_messages_out_of(", "message_text(", "add_warning(", "d.text = ", "d->text = ", "return \""};
    std::set<std::string> texts;
    for (const char* dir : {VELM_SOURCE_DIR "/ass/core", VELM_SOURCE_DIR "/ass/common", VELM_SOURCE_DIR "/ass/velm-ass", VELM_SOURCE_DIR "/ass/velm-dump", VELM_SOURCE_DIR "/ass/velm-dis",
                            VELM_SOURCE_DIR "/ass/velm-list", VELM_SOURCE_DIR "/ass/listing", VELM_SOURCE_DIR "/ass/disassembly"}) {
        DIR* d = opendir(dir);
        if (!d)
            continue;
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (!name.ends_with(".cc"))
                continue;
            const std::string code = read_file(std::string(dir) + "/" + name);
            for (const std::string call : calls) {
                for (size_t at = code.find(call); at != std::string::npos; at = code.find(call, at + 1)) {
                    // The format is the first string literal of the call, before its ';' (a
                    // definition, which opens a '{' first, has none).
                    size_t open = code.find('"', at), stop = std::min(code.find(';', at), code.find('{', at));
                    if (open == std::string::npos || open > stop)
                        continue;
                    std::string text;
                    // A backslash is copied together with the character after it, so an escaped
                    // quote does not end the literal and escapes stay as they are spelled in the
                    // source.
                    for (size_t i = open + 1; i < code.size() && code[i] != '"'; ++i)
                        text += code[i] == '\\' ? code.substr(i++, 2) : std::string(1, code[i]);
                    // The final newline is still a backslash and an n here, hence two characters.
                    if (text.ends_with("\\n"))
                        text.resize(text.size() - 2);
                    // Variants of a conversion are folded into one, so "%.*s" is looked up in the
                    // reference as "%s".
                    replace_all(&text, "%ld", "%d");
                    replace_all(&text, "%.*s", "%s");
                    if (call == "line_error(")
                        text = "Line %d: " + text;
                    texts.insert(text);
                }
            }
        }
        closedir(d);
    }
    return texts;
}

TEST(Reference, ExplainsEveryMessage)
{
    const std::set<std::string> texts = printed_texts();
    // With an empty set the loop below would pass without checking anything.
    EXPECT_GE(texts.size(), 20u) << "the message calls were not found";
    for (const std::string& text : texts)
        EXPECT_NE(Reference.find(text), std::string::npos) << text;
}

}  // namespace
