// JSON text for the page: strings escaped, numbers written without the locale.
#ifndef VELM_WASM_JSON_H
#define VELM_WASM_JSON_H

#include <cstdio>
#include <string>
#include <string_view>

inline void json_string(std::string* out, std::string_view s)
{
    out->push_back('"');
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            out->append(esc);
        } else {
            out->push_back(static_cast<char>(c));
        }
    }
    out->push_back('"');
}

inline void json_number(std::string* out, long long v)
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

#endif
