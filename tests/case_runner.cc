// Runs the golden cases of tests/cases, a folder for each program: a source (velm-ass/*.s), a
// velm-dump case (velm-dump/*.case), a disassembler case (velm-dis/*.dis) or a listing case
// (velm-list/*.list, whose source is the file without its ";; " lines), whose expectations stand
// in ";; key: value" lines. tests/README.md says which keys there are.
//
//   args: A B         the arguments (default "prog.s out.img", "in.img out.dump", or "in.img");
//                     empty: none
//   source-name: N    where the case's source is put (default prog.s)
//   source-hex: ..    the source is these bytes instead of the case file
//   input: ..         the lister's or disassembler's input bytes, put at in.img (lines add up)
//   times: N          the line before (input, image, listing) stands N times in all
//   stdin: input      the input bytes also come on standard input, through a pipe
//   before: N ..      a file N with these bytes exists before the run
//   link: N F         N is a hard link to F; symlink: N F, a symbolic link
//   stdout: text      a line of standard output; stdout-hex: bytes of it
//   stderr: text      a line of standard error
//   image: ..         bytes of the output file; listing: text, a line of it
//   output-file: N    the output file to compare (default out.img / out.dump, none for velm-dis);
//                     none: no file
//   absent: N         no file N exists after the run
//   exit: N           the exit status (default 0)
//
// Every run also checks that the source or input file is unchanged, and a disassembly that ends
// with status 0 on standard output is assembled again: it must give the input's bytes.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

namespace {

enum tool { ASSEMBLER, LISTER, DISASSEMBLER, LISTING };

struct golden {
    std::string name, path;
    tool program = ASSEMBLER;
};

std::vector<golden> find_cases()
{
    const struct { const char* folder; const char* ending; tool program; } kinds[] = {
        {"velm-ass", ".s", ASSEMBLER},
        {"velm-dump", ".case", LISTER},
        {"velm-dis", ".dis", DISASSEMBLER},
        {"velm-list", ".list", LISTING},
    };
    std::vector<golden> cases;
    for (const auto& k : kinds) {
        const std::string dir = std::string(VELM_CASES_DIR) + "/" + k.folder;
        DIR* d = opendir(dir.c_str());
        if (!d)
            continue;
        while (dirent* e = readdir(d)) {
            const std::string f = e->d_name;
            if (f.size() > strlen(k.ending) && f.ends_with(k.ending))
                cases.push_back({f, dir + "/" + f, k.program});
        }
        closedir(d);
    }
    std::sort(cases.begin(), cases.end(), [](auto& a, auto& b) { return a.name < b.name; });
    return cases;
}

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> w;
    for (std::string s; in >> s;)
        w.push_back(s);
    return w;
}

void PrintTo(const golden& g, std::ostream* os) { *os << g.name; }

class Golden : public ::testing::TestWithParam<golden> {};

TEST_P(Golden, Matches)
{
    const golden& g = GetParam();
    const std::string text = read_file(g.path);

    const char* const programs[] = {VELM_ASS_PATH, VELM_DUMP_PATH, VELM_DIS_PATH, VELM_LIST_PATH};
    const char* const names[] = {"velm-ass", "velm-dump", "velm-dis", "velm-list"};
    const std::vector<std::string> default_args[] = {{"prog.s", "out.img"}, {"in.img", "out.dump"}, {"in.img"}, {"prog.s"}};
    std::vector<std::string> args = default_args[g.program];
    std::string source_name = g.program == ASSEMBLER || g.program == LISTING ? "prog.s" : "in.img";
    std::string source = g.program == ASSEMBLER ? text : "";
    if (g.program == LISTING) {
        std::istringstream all(text);
        for (std::string line; std::getline(all, line);)
            if (!line.starts_with(";; "))
                source += line + "\n";
    }
    const char* const default_output[] = {"out.img", "out.dump", "none", "none"};
    std::string output_file = default_output[g.program];
    std::string want_stdout, want_stderr, want_output;
    std::vector<std::pair<std::string, std::string>> before;
    std::vector<std::string> absent;
    std::vector<std::vector<std::string>> links;
    int want_exit = 0;
    bool hex_source = false, piped = false;
    std::string* last = nullptr;    // what the line before added to, for times
    std::string last_added;

    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(";; "))
            continue;
        size_t colon = line.find(':', 3);
        ASSERT_NE(colon, std::string::npos) << line;
        std::string key = line.substr(3, colon - 3);
        std::string value = colon + 1 < line.size() ? line.substr(colon + 2) : "";
        std::string* before_this = last;
        last = nullptr;
        if (key == "args")
            args = words(value);
        else if (key == "source-name")
            source_name = value;
        else if (key == "source-hex" || key == "input") {
            if (!hex_source)
                source.clear();
            hex_source = true;
            last = &source;
            last_added = from_hex(value);
            source += last_added;
        } else if (key == "times") {
            ASSERT_NE(before_this, nullptr) << "times follows input, image or listing";
            for (int i = 1; i < std::stoi(value); ++i)
                *before_this += last_added;
        } else if (key == "stdin") {
            piped = true;
        } else if (key == "before") {
            auto w = words(value);
            ASSERT_FALSE(w.empty()) << line;
            before.emplace_back(w[0], from_hex(value.substr(w[0].size())));
        } else if (key == "stdout")
            want_stdout += value + "\n";
        else if (key == "stdout-hex")
            want_stdout += from_hex(value);
        else if (key == "stderr")
            want_stderr += value + "\n";
        else if (key == "image" || key == "listing") {
            last = &want_output;
            last_added = key == "image" ? from_hex(value) : value + "\n";
            want_output += last_added;
        } else if (key == "link" || key == "symlink") {
            auto w = words(value);
            ASSERT_EQ(w.size(), 2u) << line;
            links.push_back({key, w[0], w[1]});
        } else if (key == "output-file")
            output_file = value;
        else if (key == "absent")
            absent.push_back(value);
        else if (key == "exit")
            want_exit = std::stoi(value);
        else
            FAIL() << "unknown key in " << line;
    }

    scratch_dir dir;
    dir.write(source_name, source);
    for (auto& [name, bytes] : before)
        dir.write(name, bytes);
    for (auto& l : links) {
        int made = l[0] == "link" ? link(dir.at(l[2]).c_str(), dir.at(l[1]).c_str())
                                  : symlink(l[2].c_str(), dir.at(l[1]).c_str());
        ASSERT_EQ(made, 0) << l[1];
    }

    run_result r = run_program(programs[g.program], names[g.program], args, dir.path, piped ? &source : nullptr);
    EXPECT_EQ(r.exit_status, want_exit);
    EXPECT_EQ(r.out, want_stdout);
    EXPECT_EQ(r.err, want_stderr);
    if (output_file != "none") {
        ASSERT_TRUE(dir.exists(output_file)) << output_file;
        EXPECT_EQ(to_hex(dir.read(output_file)), to_hex(want_output));
    }
    for (auto& name : absent)
        EXPECT_FALSE(dir.exists(name)) << name;
    EXPECT_EQ(dir.read(source_name), source) << "the input was changed";

    if (g.program == DISASSEMBLER && r.exit_status == 0 && !r.out.empty()) {
        dir.write("again.s", r.out);
        run_result again = run_program(VELM_ASS_PATH, "velm-ass", {"again.s", "again.img"}, dir.path);
        EXPECT_EQ(again.exit_status, 0) << again.out;
        EXPECT_EQ(to_hex(dir.read("again.img")), to_hex(source)) << "the disassembly assembles into other bytes";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Golden, ::testing::ValuesIn(find_cases()), [](const auto& param_info) {
    std::string n = param_info.param.name;
    std::replace_if(n.begin(), n.end(), [](char c) { return !isalnum(static_cast<unsigned char>(c)); }, '_');
    return n;
});

}  // namespace
