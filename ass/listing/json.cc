// The JSON writer.
#include "json.h"

namespace {

// The length of the well-formed UTF-8 sequence of two to four bytes at s[0] (a byte of 0x80 or
// more), or 0: overlong forms, surrogates and values past U+10FFFF are not well formed.
size_t utf8_length(std::string_view s)
{
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char c = b(0);
    size_t n;
    unsigned char low = 0x80, high = 0xbf;         // the bounds of the second byte
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3;
        if (c == 0xe0)
            low = 0xa0;
        else if (c == 0xed)
            high = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4;
        if (c == 0xf0)
            low = 0x90;
        else if (c == 0xf4)
            high = 0x8f;
    } else {
        return 0;
    }
    if (s.size() < n || b(1) < low || b(1) > high)
        return 0;
    for (size_t i = 2; i < n; ++i)
        if (b(i) < 0x80 || b(i) > 0xbf)
            return 0;
    return n;
}

}  // namespace

void json_string(std::string* out, std::string_view s)
{
    static constexpr char Hex[] = "0123456789abcdef";
    out->push_back('"');
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            out->append("\\u00");
            out->push_back(Hex[c >> 4]);
            out->push_back(Hex[c & 15]);
            ++i;
        } else if (c < 0x80) {
            out->push_back(static_cast<char>(c));
            ++i;
        } else if (const size_t n = utf8_length(s.substr(i))) {
            out->append(s.substr(i, n));
            i += n;
        } else {
            out->append("\xef\xbf\xbd");            // U+FFFD, the replacement character
            ++i;
        }
    }
    out->push_back('"');
}

std::string json_string(std::string_view s)
{
    std::string j;
    json_string(&j, s);
    return j;
}

void json_number(std::string* out, long long v)
{
    char digits[24];
    char* p = digits + sizeof digits;
    unsigned long long u = v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0)
        *--p = '-';
    out->append(p, static_cast<size_t>(digits + sizeof digits - p));
}
