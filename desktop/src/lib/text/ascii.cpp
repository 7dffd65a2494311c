/*
 * Byte-wise ASCII helpers: only 'A' to 'Z' are folded, so UTF-8 sequences and every other byte
 * pass through unchanged.
 */
#include "text/ascii.hpp"

#include <algorithm>

namespace ombrelite::text {
namespace {

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string to_ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Both sides are folded byte by byte as they are compared, and their lengths must match too.
  return std::ranges::equal(a, b, {}, ascii_lower, ascii_lower);
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

std::string_view trim_ascii_blanks(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  const auto first = text.find_first_not_of(blanks);
  // Empty or all blanks gives an empty view.
  if (first == std::string_view::npos) return {};
  // A non-blank exists here, so find_last_not_of cannot be npos; e.g. " ab\n" gives first 1, last
  // 2, length 2.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    // High nibble first: 0x3A gives "3a".
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 0x0F]);
  }
  return out;
}

}  // namespace ombrelite::text
