// What the newer programs share on their command lines: messages on standard error after the
// program's name, failures with the system's reason, and keeping messages out of the input.
// Everything they write goes through the core's writer, which waits on a full non-blocking stream.
#ifndef VELM_TOOL_H
#define VELM_TOOL_H

#include <cstdio>

struct stat;

// Set by each program.
extern const char* const ToolName;
void print_usage(FILE* to);

// Where messages go: standard error, unless that is the input file; -1: nowhere.
extern int message_fd;

// The statuses of fail(), of running out of memory and of usage_error(): 1 and 2 unless the
// program sets others.
extern int FailureStatus, UsageStatus;

// A message: the program's name, the text and a newline, in one write.
[[gnu::format(printf, 1, 2)]] void report(const char* format, ...);
// The text of the last message, without the program's name; "" before the first.
const char* last_message();
// The message, with ": " and the system's reason when error is not 0.
void report_failure(const char* format, const char* path, int error = 0);
// The same, and the end of the run with FailureStatus.
[[noreturn]] void fail(const char* format, const char* path, int error = 0);
// Answers -h, --help and --version on standard output and ends the run; returns on any other
// argument. The answer is refused when standard output is a file that the command line names.
void answer_help_or_version(const char* arg);
// A wrong command line: the message and the usage; UsageStatus.
[[noreturn]] void usage_error(const char* format, const char* what = "");

// When standard error is the input, messages go to standard output instead, or nowhere when
// that is the input too or carries the output; the run then ends with `refusal`. Returns
// otherwise.
void keep_messages_out_of(const struct stat& input, bool stdout_carries_output, const char* refusal, const char* path);

// True when descriptors a and b are one regular file.
bool same_file(int a, int b);

// Says "out of memory" and ends the run with FailureStatus at once; where threads get here
// together, one says it and the others wait for the end.
[[noreturn]] void end_out_of_memory();

// The program's main: run, with file-size limits turned into write failures and a failed
// allocation into "out of memory" and FailureStatus.
int tool_main(int (*run)(int argc, char** argv), int argc, char** argv);

#endif
