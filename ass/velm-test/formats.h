// What velm-test writes of a submission's result, in each of its formats. Each submission's text
// stands alone (JSON Lines, one results.json per line for Gradescope), so that the outputs of
// shards joined in order are the output of one run; only text adds a total, and JUnit a frame.
#ifndef VELM_TEST_FORMATS_H
#define VELM_TEST_FORMATS_H

#include <string>

#include "course.h"
#include "grade.h"

enum output_format : uint8_t { FORMAT_TEXT, FORMAT_JSON, FORMAT_GRADESCOPE, FORMAT_JUNIT };

std::string text_submission(const course& c, const submission_result& r, bool colour);
std::string text_total(const course& c, size_t submissions, double score, size_t all_passed, bool colour);
std::string json_submission(const course& c, const submission_result& r);
std::string gradescope_submission(const course& c, const submission_result& r);
std::string junit_start();
std::string junit_submission(const course& c, const submission_result& r);
std::string junit_end();

// A number of points as the formats write it: an integer without a fraction, else the shortest
// decimal that reads back as the same double.
std::string points_text(double v);

#endif
