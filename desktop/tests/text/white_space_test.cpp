#include "text/white_space.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrelite::text {
namespace {

TEST(WhiteSpace, TrimsWholeCodePointsAtBothEnds) {
  const std::string all_white =
      "\t\n\v\f\r \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9"
      "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";
  struct Case {
    std::string name, input, trimmed;
  };
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"nothing to trim", "a b", "a b"},
      {"every kind at both ends", all_white + "a b" + all_white, "a b"},
      {"only white space", all_white, ""},
      {"not white space",
       "\xE2\x80\x8B"
       "a\xE1\xA0\x8E",
       "\xE2\x80\x8B"
       "a\xE1\xA0\x8E"},
      {"invalid bytes are content",
       " \xFF"
       "a\x80 ",
       "\xFF"
       "a\x80"},
      {"a cut sequence before white space", "a\xE2\x80\xE2\x80\x80", "a\xE2\x80"},
      {"a cut sequence after white space",
       "\xC2\xA0\x80"
       "a",
       "\x80"
       "a"},
      {"a cut sequence at the end",
       "\xE3\x80\x80"
       "a\xF0\x9F",
       "a\xF0\x9F"},
      {"a lone lead byte", " \xC2 ", "\xC2"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.input), c.trimmed) << c.name;
}

TEST(WhiteSpace, IsTheUnicodeProperty) {
  for (char32_t c : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                     0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x180E, 0x200B, 0x2060, 0xFEFF, 0xFFFD}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace ombrelite::text
