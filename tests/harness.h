// What the end-to-end tests share: a scratch folder, running a program in it, and hex text.
#ifndef VELM_TESTS_HARNESS_H
#define VELM_TESTS_HARNESS_H

#include <string>
#include <vector>

std::string read_file(const std::string& path);
void        write_file(const std::string& path, const std::string& bytes);

// "25 08 ff ff" and back; white space between the bytes is free.
std::string from_hex(const std::string& hex);
std::string to_hex(const std::string& bytes);

// A fresh folder, removed with everything in it at the end of the test.
struct scratch_dir {
    std::string path;
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    std::string at(const std::string& name) const { return path + "/" + name; }
    void        write(const std::string& name, const std::string& bytes) const { write_file(at(name), bytes); }
    std::string read(const std::string& name) const { return read_file(at(name)); }
    bool        exists(const std::string& name) const;
};

struct run_result {
    int         exit_status = -1;   // -1: killed by a signal
    std::string out, err;
};

// Runs program with argv[0] = name in folder dir. Standard input is `input` when given through
// a pipe, else /dev/null; stdout_path, when given, receives standard output instead of a capture
// ("closed": the program starts with standard input and output closed).
run_result run_program(const std::string& program, const std::string& name, const std::vector<std::string>& args,
                       const std::string& dir, const std::string* input = nullptr,
                       const std::string& stdout_path = "");

#endif
