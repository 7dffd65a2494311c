/*
 * Builds the whole-string conversions on Utf8Decoder and utf8_append: decoding puts U+FFFD in
 * place of each invalid sequence, and re-encoding gives well-formed text.
 */
#include "text/utf8.hpp"

namespace ombrelite::text {

std::u32string utf8_decode(std::string_view bytes) {
  std::u32string out;
  // Each code point, U+FFFD included, comes from at least one byte, so the byte count is an upper
  // bound.
  out.reserve(bytes.size());
  decode_utf8(bytes, [&](char32_t c) { out.push_back(c); });
  return out;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  decode_utf8(bytes, [&](char32_t c) { utf8_append(out, c); });
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  // Well-formed text is the only text that decoding leaves unchanged.
  return to_valid_utf8(bytes) == bytes;
}

void utf8_append(std::string& out, char32_t c) {
  // The lead byte's prefix bits give the length; e.g. U+00E9 gives 0xC3 0xA9.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // Four bytes for U+10000 to U+10FFFF, the most the header allows.
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string utf8_encode(std::u32string_view code_points) {
  std::string out;
  out.reserve(code_points.size());
  for (char32_t c : code_points) utf8_append(out, c);
  return out;
}

}  // namespace ombrelite::text
