// velm-test's reader of a course's test file on any bytes: an error with its place, or a course
// whose every case has a name, and never a crash, whatever the TOML reader is handed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "course.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    course c;
    std::string error;
    if (read_course(text, "t.toml", &c, &error)) {
        if (c.cases.empty() || !error.empty())
            abort();
        for (const test_case& tc : c.cases)
            if (tc.name.empty() || (tc.expect.compare == COMPARE_REGEX && !tc.expect.pattern))
                abort();
    } else if (error.rfind("t.toml:", 0) != 0) {
        abort();
    }
    return 0;
}
