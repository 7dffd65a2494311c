/*
 * Decodes percent escapes in one pass, copying every byte that is not part of a valid escape as it
 * is.
 */
#include "text/percent.hpp"

namespace ombrelite::text {
namespace {

// The value of an ASCII hex digit, or -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The check needs two bytes after the '%': a trailing "%" or "%4" is copied unchanged.
    const int high = bytes[i] == '%' && i + 2 < bytes.size() ? hex_value(bytes[i + 1]) : -1;
    const int low = high >= 0 ? hex_value(bytes[i + 2]) : -1;
    if (low >= 0) {
      out.push_back(static_cast<char>(high * 16 + low));
      // Skips both digits; e.g. "%41%zz" gives "A%zz".
      i += 2;
    } else {
      out.push_back(bytes[i]);
    }
  }
  return out;
}

}  // namespace ombrelite::text
