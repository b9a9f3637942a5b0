// Grading one submission against a course: the source assembled once as velm-run assembles it,
// the rules checked on it, then every case run on the reference machine of its thread, loaded
// afresh for it, with the console in memory. The result is data; the formats turn it into
// text, JSON or XML.
#ifndef VELM_GRADING_GRADE_H
#define VELM_GRADING_GRADE_H

#include <cstdint>
#include <string>
#include <vector>

#include "course.h"

enum class verdict : uint8_t { PASS, FAIL, STEP_LIMIT, OUTPUT_LIMIT, FAULT, ASSEMBLY_ERROR, RULE, PRESERVE, TIMEOUT, UNREADABLE };
// "pass", "fail", "step-limit", ...
const char* verdict_name(verdict v);

// One thing a case expects, held or not, with what was expected and what came (cut to
// ShownBytes for output).
struct check {
    std::string name;           // "status", "fault", "stdout", "$v0", "memory numbers", "max_steps"
    bool        passed = false;
    std::string expected, actual;
};
constexpr size_t ShownBytes = 4096;

struct case_result {
    verdict            v = verdict::FAIL;
    double             points = 0;
    uint64_t           steps = 0;
    std::vector<check> checks;
    std::string        message;     // why it did not pass, in a line or a few; empty for a pass
};

struct submission_result {
    std::string              path;
    std::string              error;     // what kept every case from running: unreadable, diagnostics
    double                   score = 0;
    std::vector<case_result> cases;     // one per case of the course, in its order
    bool passed() const
    {
        for (const case_result& c : cases)
            if (c.v != verdict::PASS)
                return false;
        return true;
    }
};

struct grade_options {
    double timeout = 0;         // seconds of wall clock per case; 0: none
};

submission_result grade_submission(const course& c, const std::string& path, const grade_options& o);

#endif
