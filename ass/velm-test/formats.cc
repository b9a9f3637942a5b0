/*
 * Turns one graded submission into terminal text, a JSON object, a Gradescope result or a JUnit
 * suite, each built up in one string and returned. The four builders walk r.cases by index and
 * take c.cases at the same index for the name, the maximum points and the hidden flag, so both
 * lists must be in the same order and c.cases at least as long. A failed hidden case is reworded
 * in one helper that all four share, and points go through one number formatter. No state is kept
 * between calls: the caller puts junit_start and junit_end around the suites, and text_total after
 * the text blocks.
 */
#include "formats.h"

#include <charconv>
#include <cmath>

#include "json.h"

namespace {

// Text that a submission made may hold any bytes: what is not UTF-8 becomes U+FFFD, so that JSON
// and XML readers take every line.
std::string valid_utf8(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the sequence; 0 marks a byte that cannot start one,
        // such as a stray continuation byte.
        size_t n = c < 0x80 ? 1 : (c & 0xe0) == 0xc0 ? 2 : (c & 0xf0) == 0xe0 ? 3 : (c & 0xf8) == 0xf0 ? 4 : 0;
        // The length test has to come before the loop below, which reads s[i + k] without a bound
        // of its own; a sequence cut off by the end of the text fails here.
        bool ok = n > 0 && i + n <= s.size();
        // The lead byte's payload bits; each continuation byte then adds six. For C3 A9: 3, then 3
        // << 6 | 0x29 = 0xE9.
        uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1fu : n == 3 ? c & 0x0fu : c & 0x07u;
        for (size_t k = 1; ok && k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            ok = (d & 0xc0) == 0x80;
            cp = cp << 6 | (d & 0x3fu);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
        ok = ok && !(n == 2 && cp < 0x80) && !(n == 3 && cp < 0x800) && !(n == 4 && (cp < 0x10000 || cp > 0x10ffff)) &&
             !(cp >= 0xd800 && cp <= 0xdfff);
        if (ok) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            out.append("\xef\xbf\xbd");
            // Only one byte is skipped, so a good character right after a bad byte is kept. C0 AF
            // decodes to 0x2F, which is overlong in two bytes: C0 is replaced, then AF, which
            // cannot start a sequence, is replaced too.
            ++i;
        }
    }
    return out;
}

void put_string(std::string* out, std::string_view s) { json_string(out, s); }

// Text for a terminal: what a submission made may hold control characters (an escape sequence
// in a source line or in its output), which would drive the terminal; each is shown as '?'.
std::string printable(std::string_view s)
{
    // Decoding first means that a 0xC2 byte met below has its continuation byte after it, so the
    // pair can be judged as one character.
    const std::string text = valid_utf8(s);
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A newline counts as a control here, so callers cut their text into lines before they
        // pass it in. A tab is kept. ESC [31m comes out as ?[31m.
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            out.push_back('?');
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
            out.push_back('?');         // U+0080 to U+009F, the other controls
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Writes the comma before the key, not after the value, so an object needs no trailing comma
// removed. The first key of each object must pass first = true.
void put_key(std::string* out, const char* key, bool first = false)
{
    if (!first)
        out->push_back(',');
    json_string(out, key);
    out->push_back(':');
}

// The words of a case that a student sees: for a hidden case, its verdict and the checks that
// failed, never what was expected.
std::string case_words(const test_case& tc, const case_result& cr)
{
    if (cr.v == verdict::PASS)
        return "";
    // Only a plain FAIL of a hidden case is reworded; other verdicts keep their message whether
    // the case is hidden or not.
    if (!tc.hidden || cr.v != verdict::FAIL)
        return cr.message;
    std::string names;
    for (const check& k : cr.checks)
        if (!k.passed)
            names += (names.empty() ? "" : ", ") + k.name;
    // With checks "a" and "b" failed this reads "hidden case: a, b did not hold". When no check is
    // marked as failed there is nothing to name, and the message is used.
    return names.empty() ? cr.message : "hidden case: " + names + " did not hold";
}

// Terminal sequences are added around text that has already been through printable, which would
// otherwise turn their ESC into '?'.
const char* const Green = "\033[32m", *const Red = "\033[31m", *const Bold = "\033[1m", *const Plain = "\033[0m";

// Escapes for element text and for attribute values in double quotes alike; an apostrophe is left
// as it is, so an attribute written in single quotes could not use this.
void xml_text(std::string* out, std::string_view s)
{
    for (const char ch : valid_utf8(s)) {
        const auto c = static_cast<unsigned char>(ch);
        if (ch == '<')
            *out += "&lt;";
        else if (ch == '>')
            *out += "&gt;";
        else if (ch == '&')
            *out += "&amp;";
        else if (ch == '"')
            *out += "&quot;";
        else if (c < 0x20 && ch != '\n' && ch != '\t')
            *out += "\xef\xbf\xbd";         // not a character of XML 1.0
        else
            out->push_back(ch);
    }
}

}  // namespace

std::string points_text(double v)
{
    // The bound keeps the cast to long long within range. 3.0 gives "3" and -0.0 gives "0"; 2.5
    // fails the first test and goes to to_chars.
    if (v == std::floor(v) && std::fabs(v) < 1e15)
        return std::to_string(static_cast<long long>(v));
    // The shortest form of a double takes at most 24 characters, so 32 hold it. to_chars writes no
    // terminating zero, hence the string is cut at r.ptr.
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    return std::string(text, r.ptr);
}

std::string text_submission(const course& c, const submission_result& r, bool colour)
{
    std::string out;
    out += (colour ? Bold : "") + printable(r.path) + (colour ? Plain : "") + "\n";
    if (!r.error.empty()) {
        std::string_view e = r.error;
        while (!e.empty()) {
            // A last line without a newline ends at the end of the text, as find then returns
            // npos. For "a\nb" the first round takes "a" and drops two characters, the second
            // takes "b" and drops one; the clamp on the drop keeps it within the view.
            const size_t end = std::min(e.find('\n'), e.size());
            out += "    " + printable(e.substr(0, end)) + "\n";
            e.remove_prefix(std::min(end + 1, e.size()));
        }
    }
    size_t passed = 0;
    for (size_t i = 0; i < r.cases.size(); ++i) {
        const test_case& tc = c.cases[i];
        const case_result& cr = r.cases[i];
        passed += cr.v == verdict::PASS;
        char label[32];
        // The padding is done before the colour is added, so that the invisible escape bytes do
        // not count towards the 16 columns.
        snprintf(label, sizeof label, "%-16s", verdict_name(cr.v));
        out += "  ";
        out += colour ? (cr.v == verdict::PASS ? Green : Red) : "";
        out += label;
        out += colour ? Plain : "";
        out += printable(tc.name) + "  " + points_text(cr.points) + "/" + points_text(tc.points) + "\n";
        if (cr.v == verdict::ASSEMBLY_ERROR || cr.v == verdict::UNREADABLE)
            continue;                   // said once above
        // This string owns the characters that the view below walks over, so it has to live until
        // the loop ends.
        const std::string said = case_words(tc, cr);
        std::string_view words = said;
        if (cr.v == verdict::RULE && i > 0)
            continue;                   // the rule's lines, once
        while (!words.empty()) {
            const size_t end = std::min(words.find('\n'), words.size());
            out += "      " + printable(words.substr(0, end)) + "\n";
            words.remove_prefix(std::min(end + 1, words.size()));
        }
    }
    out += printable(r.path) + ": " + points_text(r.score) + "/" + points_text(c.max_score) + " points, " +
           std::to_string(passed) + " of " + std::to_string(r.cases.size()) + " cases pass\n";
    return out;
}

// The score is a sum over the submissions, so the maximum is scaled the same way: 3 submissions of
// 10 points are shown out of 30.
std::string text_total(const course& c, size_t submissions, double score, size_t all_passed, bool colour)
{
    std::string out = colour ? Bold : "";
    out += "total: " + std::to_string(submissions) + (submissions == 1 ? " submission, " : " submissions, ") +
           points_text(score) + "/" + points_text(c.max_score * static_cast<double>(submissions)) + " points, " +
           std::to_string(all_passed) + " of " + std::to_string(submissions) + " pass every case";
    out += colour ? Plain : "";
    return out + "\n";
}

std::string json_submission(const course& c, const submission_result& r)
{
    std::string out = "{";
    put_key(&out, "submission", true);
    put_string(&out, r.path);
    put_key(&out, "score");
    out += points_text(r.score);
    put_key(&out, "max_score");
    out += points_text(c.max_score);
    if (!r.error.empty()) {
        put_key(&out, "error");
        put_string(&out, r.error);
    }
    put_key(&out, "cases");
    out += "[";
    for (size_t i = 0; i < r.cases.size(); ++i) {
        const test_case& tc = c.cases[i];
        const case_result& cr = r.cases[i];
        out += i ? ",{" : "{";
        put_key(&out, "name", true);
        put_string(&out, tc.name);
        put_key(&out, "verdict");
        put_string(&out, verdict_name(cr.v));
        put_key(&out, "points");
        out += points_text(cr.points);
        put_key(&out, "max_points");
        out += points_text(tc.points);
        put_key(&out, "checks");
        out += "[";
        for (size_t k = 0; k < cr.checks.size(); ++k) {
            const check& ch = cr.checks[k];
            out += k ? ",{" : "{";
            put_key(&out, "check", true);
            put_string(&out, ch.name);
            put_key(&out, "passed");
            out += ch.passed ? "true" : "false";
            // A hidden case still lists its checks with their outcome, but the keys "expected" and
            // "actual" are left out altogether, since either could give the answer away.
            if (!tc.hidden) {
                put_key(&out, "expected");
                put_string(&out, ch.expected);
                put_key(&out, "actual");
                put_string(&out, ch.actual);
            }
            out += "}";
        }
        out += "]";
        put_key(&out, "steps");
        json_number(&out, static_cast<long long>(cr.steps));
        const std::string words = case_words(tc, cr);
        // For these two verdicts the reason belongs to the whole submission and stands once under
        // "error", so it is not repeated in each case.
        if (!words.empty() && cr.v != verdict::ASSEMBLY_ERROR && cr.v != verdict::UNREADABLE) {
            put_key(&out, "message");
            put_string(&out, words);
        }
        out += "}";
    }
    out += "]}\n";
    return out;
}

std::string gradescope_submission(const course& c, const submission_result& r)
{
    std::string out = "{";
    put_key(&out, "score", true);
    out += points_text(r.score);
    put_key(&out, "max_score");
    out += points_text(c.max_score);
    if (!r.error.empty()) {
        put_key(&out, "output");
        put_string(&out, r.error);
    }
    put_key(&out, "tests");
    out += "[";
    for (size_t i = 0; i < r.cases.size(); ++i) {
        const test_case& tc = c.cases[i];
        const case_result& cr = r.cases[i];
        out += i ? ",{" : "{";
        put_key(&out, "name", true);
        put_string(&out, tc.name);
        put_key(&out, "score");
        out += points_text(cr.points);
        put_key(&out, "max_score");
        out += points_text(tc.points);
        put_key(&out, "output");
        // The verdict's name comes first, so the output is not empty even for a passed case, for
        // which case_words returns nothing.
        std::string words = verdict_name(cr.v);
        if (const std::string more = case_words(tc, cr); !more.empty() && cr.v != verdict::ASSEMBLY_ERROR && cr.v != verdict::UNREADABLE)
            words += "\n" + more;
        put_string(&out, words);
        put_key(&out, "visibility");
        // Hidden cases are shown as well; what must stay secret has been taken out by case_words.
        put_string(&out, "visible");
        out += "}";
    }
    out += "]}\n";
    return out;
}

std::string junit_start() { return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n"; }

std::string junit_submission(const course& c, const submission_result& r)
{
    size_t failures = 0;
    // Counts each verdict other than PASS, the same test that decides below whether a testcase
    // gets a failure element, so the attribute and the elements agree.
    for (const case_result& cr : r.cases)
        failures += cr.v != verdict::PASS;
    std::string out = "  <testsuite name=\"";
    xml_text(&out, r.path);
    out += "\" tests=\"" + std::to_string(r.cases.size()) + "\" failures=\"" + std::to_string(failures) + "\">\n";
    for (size_t i = 0; i < r.cases.size(); ++i) {
        const test_case& tc = c.cases[i];
        const case_result& cr = r.cases[i];
        out += "    <testcase name=\"";
        xml_text(&out, tc.name);
        out += "\" classname=\"";
        xml_text(&out, r.path);
        out += "\"";
        if (cr.v == verdict::PASS) {
            out += "/>\n";
            continue;
        }
        out += ">\n      <failure type=\"" + std::string(verdict_name(cr.v)) + "\" message=\"" + verdict_name(cr.v) + "\">";
        // JUnit has no place here for an error of the whole submission, so each case carries
        // r.error in full when the source could not be read or assembled.
        xml_text(&out, cr.v == verdict::ASSEMBLY_ERROR || cr.v == verdict::UNREADABLE ? r.error : case_words(tc, cr));
        out += "</failure>\n    </testcase>\n";
    }
    out += "  </testsuite>\n";
    return out;
}

std::string junit_end() { return "</testsuites>\n"; }
