#pragma once
#include <string>

// Text helpers shared by the URL parser's parts. Code points travel as
// std::u32string (decoded and encoded with text/utf8.hpp); serialised URL
// parts are ASCII std::string.
namespace ombrelite::url::detail {

// The percent-encode sets of the Standard, for code points below U+0080
// (every other code point is always encoded).
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

// UTF-8 percent-encodes `code_point` with `set` and appends the result.
void percent_encode(std::string& out, char32_t code_point, EncodeSet set);

inline bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
inline bool is_ascii_alpha(char32_t c) {
  return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}
inline bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
inline char32_t ascii_lower(char32_t c) {
  return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
}

}  // namespace ombrelite::url::detail
