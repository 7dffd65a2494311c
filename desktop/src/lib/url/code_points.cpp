/*
 * Appends one code point to a serialised URL part: as its raw ASCII byte, or as "%XX" escapes of
 * its UTF-8 bytes when the chosen encode set holds it. The sets nest: special_query and path
 * extend query, and userinfo extends path.
 */
#include "url/code_points.hpp"

#include "text/utf8.hpp"

namespace ombrelite::url::detail {
namespace {

bool in_set(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;  // the C0 control percent-encode set
  switch (set) {
    case EncodeSet::c0_control:
      return false;
    case EncodeSet::fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::query:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::special_query:
      return in_set(c, EncodeSet::query) || c == '\'';
    case EncodeSet::path:
      return in_set(c, EncodeSet::query) || c == '?' || c == '^' || c == '`' || c == '{' ||
             c == '}';
    case EncodeSet::userinfo:
      return in_set(c, EncodeSet::path) || c == '/' || c == ':' || c == ';' || c == '=' ||
             c == '@' || (c >= '[' && c <= '^') || c == '|';
  }
  return true;
}

constexpr char hex_upper[] = "0123456789ABCDEF";

}  // namespace

void percent_encode(std::string& out, char32_t c, EncodeSet set) {
  if (!in_set(c, set)) {
    // Reached only for 0x20 to 0x7E, so the narrowing cast keeps the value.
    out.push_back(static_cast<char>(c));
    return;
  }
  std::string bytes;
  text::utf8_append(bytes, c);
  // For example, U+00E9 becomes bytes C3 A9, giving "%C3%A9".
  for (unsigned char byte : bytes) {
    out.push_back('%');
    // High nibble first, in upper-case hex.
    out.push_back(hex_upper[byte >> 4]);
    out.push_back(hex_upper[byte & 0xF]);
  }
}

}  // namespace ombrelite::url::detail
