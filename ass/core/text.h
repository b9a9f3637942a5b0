// Characters: the source language knows ASCII only, and blank and tab as white space. No
// locale is consulted anywhere.
#ifndef VELM_TEXT_H
#define VELM_TEXT_H

constexpr bool is_white(char c)  { return c == ' ' || c == '\t'; }
constexpr bool is_digit(char c)  { return c >= '0' && c <= '9'; }
constexpr bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr char to_upper(char c)  { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
// The white space that C's number conversions skip.
constexpr bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr char*       skip_white(char* s)       { while (is_white(*s)) ++s; return s; }
constexpr const char* skip_white(const char* s) { while (is_white(*s)) ++s; return s; }

#endif
