// A course's test file, read: how to run a submission, its limits and rules, and its cases with
// what each expects. read_course checks everything that does not rest on a submission, so that a
// mistake of the test file stops the grading before any submission runs.
#ifndef VELM_GRADING_COURSE_H
#define VELM_GRADING_COURSE_H

#include <cstdint>
#include <memory>
#include <regex.h>
#include <string>
#include <vector>

// A register and the value it holds, as the test file names it.
struct register_value {
    std::string name;           // as written
    unsigned    reg;            // 0..31
    uint32_t    value;
};

// Words at a label of the submission, or at an address, and an offset in bytes from there.
struct word_block {
    std::string           at;   // as written: "numbers", "0x100"
    bool                  is_address = false;
    uint32_t              address = 0;
    std::vector<uint32_t> words;
};

enum compare_mode : uint8_t { COMPARE_EXACT, COMPARE_TRIM, COMPARE_WORDS, COMPARE_REGEX, COMPARE_CONTAINS };
extern const char* const CompareNames[5];

// The faults a case may expect, as the test file names them.
enum fault_kind : uint8_t { NO_FAULT, FAULT_OVERFLOW, FAULT_DIVISION_BY_ZERO, FAULT_MISALIGNED,
                            FAULT_OUTSIDE_MEMORY, FAULT_ILLEGAL, FAULT_BREAK };
extern const char* const FaultNames[7];

struct expectation {
    bool         has_status = false;
    int          status = 0;
    fault_kind   fault = NO_FAULT;
    bool         has_stdout = false;
    std::string  stdout_text;
    compare_mode compare = COMPARE_EXACT;
    // With COMPARE_REGEX: stdout as a POSIX extended regular expression, ^ and $ at line ends.
    std::shared_ptr<regex_t> pattern;
    std::vector<register_value> registers;
    std::vector<word_block>     memory;
    bool         has_max_steps = false;
    uint64_t     max_steps = 0;
};

struct test_case {
    std::string name;
    double      points = 1;
    bool        hidden = false;
    std::string stdin_text;
    std::vector<register_value> registers;
    std::vector<word_block>     memory;
    std::string call;           // empty: the run starts at the entry
    expectation expect;
};

struct course {
    std::string entry;          // a label or an address; empty: address 0
    uint64_t    memory = 16u << 20;
    bool        delay_slots = false;
    uint64_t    max_steps = 10'000'000;
    uint64_t    max_output = 65'536;
    std::vector<std::string> forbid;           // mnemonics, upper case
    std::vector<unsigned>    preserve;         // register numbers, each once, in order
    std::vector<test_case>   cases;
    double      max_score = 0;
};

// Reads the test file's text; false with the first error as "PATH:LINE:COLUMN: TEXT" in *error.
bool read_course(std::string_view text, const std::string& path, course* out, std::string* error);

// A register by any name velm-ass takes ("$a0", "a0", "$4", "R4"); -1 when none.
int register_named(std::string_view name);

#endif
