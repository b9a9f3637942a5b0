// Every bundled example assembles cleanly, its listing is the committed one, and its disassembly
// assembles back into the same image.
#include <dirent.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness.h"

TEST(Examples, AssembleToTheirCommittedListings)
{
    const std::string dir = VELM_EXAMPLES_DIR;
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string f = e->d_name;
            if (f.size() > 2 && f.ends_with(".s"))
                names.push_back(f.substr(0, f.size() - 2));
        }
        closedir(d);
    }
    ASSERT_GE(names.size(), 5u);
    for (const std::string& name : names) {
        scratch_dir work;
        run_result a = run_program(VELM_ASS_PATH, "velm-ass", {dir + "/" + name + ".s", "prog.img"}, work.path);
        EXPECT_EQ(a.exit_status, 0) << name;
        EXPECT_EQ(a.out, "") << name;
        run_result d = run_program(VELM_DUMP_PATH, "velm-dump", {"prog.img", "-"}, work.path);
        EXPECT_EQ(d.exit_status, 0) << name;
        EXPECT_EQ(d.out, read_file(dir + "/" + name + ".dump")) << name;

        // The disassembly assembles into the very same image, with labels and without.
        for (const char* labels : {"--addresses", "--no-labels"}) {
            run_result dis = run_program(VELM_DIS_PATH, "velm-dis", {labels, "-o", "again.s", "prog.img"}, work.path);
            EXPECT_EQ(dis.exit_status, 0) << name << " " << dis.err;
            run_result again = run_program(VELM_ASS_PATH, "velm-ass", {"again.s", "again.img"}, work.path);
            EXPECT_EQ(again.exit_status, 0) << name << " " << again.out;
            EXPECT_EQ(work.read("again.img"), work.read("prog.img")) << name << " " << labels;
        }
    }
}
