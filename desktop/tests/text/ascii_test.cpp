#include "text/ascii.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrelite::text {
namespace {

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(to_ascii_lowercase("HTTPS://Ex.AMPLE-09_@[`{"), "https://ex.ample-09_@[`{");
  // Bytes above 0x7F stay, whatever the locale would say of them.
  EXPECT_EQ(to_ascii_lowercase("\xC3\x89\xC0\xDE"), "\xC3\x89\xC0\xDE");
}

TEST(AsciiCase, ComparesIgnoringOnlyAsciiCase) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"", "", true},        {"Content-Type", "content-type", true},
      {"%2E", "%2e", true},  {"<!DocType html", "<!DOCTYPE HTML", true},
      {"abc", "abd", false}, {"abc", "ab", false},
      {"@", "`", false},  // 0x40 and 0x60 differ only in the case bit
      {"[", "{", false},     {"\xC3\xA9", "\xC3\x89", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equals_ignoring_ascii_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
  EXPECT_TRUE(starts_with_ignoring_ascii_case("Location: /x", "location:"));
  EXPECT_FALSE(starts_with_ignoring_ascii_case("Locat", "location:"));
}

TEST(AsciiBlanks, TrimsSpacesTabsAndLineEndsAtBothEnds) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\r\n", ""},
      {" \t a b \r\n", "a b"},
      {"\va\f", "\va\f"},
      {"a\xC2\xA0", "a\xC2\xA0"},
  };
  for (const auto& [input, trimmed] : cases) EXPECT_EQ(trim_ascii_blanks(input), trimmed) << input;
}

TEST(LowerHex, TwoLowerCaseDigitsPerByte) {
  const std::vector<std::uint8_t> bytes{0x00, 0x09, 0x0A, 0x7F, 0xA5, 0xFF};
  EXPECT_EQ(lower_hex(bytes), "00090a7fa5ff");
  EXPECT_EQ(lower_hex({}), "");
}

}  // namespace
}  // namespace ombrelite::text
