// The one JSON writer of the newer programs and the page: strings escaped alike everywhere, and
// always valid UTF-8, numbers written without the locale.
#ifndef VELM_JSON_H
#define VELM_JSON_H

#include <string>
#include <string_view>

// s as a JSON string, quotes included, appended to out: '"' and '\' escaped, control characters
// (and DEL) as \u00XX, well-formed UTF-8 kept as it is, and each byte that is not part of a
// well-formed UTF-8 sequence (a name or a source in another encoding) as U+FFFD, so that the
// document stays valid UTF-8 whatever the bytes.
void json_string(std::string* out, std::string_view s);
std::string json_string(std::string_view s);

void json_number(std::string* out, long long v);

#endif
