#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrelite::text {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

// Each maximal invalid subsequence gives one U+FFFD; a byte that cannot
// continue a sequence starts the next one.
TEST(Utf8, InvalidSequencesBecomeOneReplacementEach) {
  struct Case {
    std::string name, bytes;
    std::u32string code_points;
  };
  const std::vector<Case> cases = {
      {"empty", "", U""},
      {"ASCII and NUL", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
      {"every length", "\x7F\xC2\x80\xE0\xA0\x80\xF0\x90\x80\x80\xF4\x8F\xBF\xBF",
       U"\x7F\x80\x800\x10000\x10FFFF"},
      {"lone continuation bytes", "\x80\xBF", U"\uFFFD\uFFFD"},
      {"bytes that never start a sequence", "\xC0\xC1\xF5\xFF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"overlong two bytes", "\xC0\xAF", U"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
      {"overlong four bytes", "\xF0\x8F\xBF\xBF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"cut sequence then ASCII",
       "\xE2\x82"
       "A",
       U"\uFFFDA"},
      {"cut sequence then a lead", "\xF0\x9F\x98\xC3\xA9", U"\uFFFD\u00E9"},
      {"cut sequence at the end", "a\xF0\x9F\x98", U"a\uFFFD"},
      {"valid U+FFFD stays", fffd, U"\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_decode(c.bytes), c.code_points);
    EXPECT_EQ(to_valid_utf8(c.bytes), utf8_encode(c.code_points));
  }
}

TEST(Utf8, TellsWellFormedTextFromAnythingElse) {
  for (const std::string& valid :
       std::vector<std::string>{"", "plain", "\x7F\xC2\x80\xE0\xA0\x80\xF4\x8F\xBF\xBF",
                                "\xEF\xBF\xBD", std::string("a\0b", 3)}) {
    EXPECT_TRUE(is_valid_utf8(valid)) << valid;
  }
  for (const std::string& invalid :
       std::vector<std::string>{"http://host/v/TOKEN?\xFF", "\x80", "\xC0\xAF", "\xED\xA0\x80",
                                "\xF4\x90\x80\x80", "cut \xE2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(invalid)) << invalid;
  }
}

TEST(Utf8, EncodesEachLengthAtItsBoundaries) {
  const std::vector<std::pair<char32_t, std::string>> cases = {
      {0x0, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& [code_point, bytes] : cases) {
    std::string out = "x";
    utf8_append(out, code_point);
    EXPECT_EQ(out, "x" + bytes) << std::hex << static_cast<unsigned>(code_point);
    EXPECT_EQ(utf8_decode(bytes), std::u32string(1, code_point));
  }
}

// Fed in pieces, the decoder gives what it gives for the whole input,
// wherever the cuts fall.
TEST(Utf8, PiecesDecodeLikeTheWhole) {
  const std::string input =
      "a\xC3\xA9\xF0\x9F\x98\x80\xE2\x82\xFF"
      "b\xED\xA0\x80\xF0\x9F";
  const std::u32string whole = utf8_decode(input);
  for (std::size_t cut = 0; cut <= input.size(); ++cut) {
    std::u32string out;
    auto emit = [&out](char32_t c) { out.push_back(c); };
    Utf8Decoder decoder;
    for (char byte : input.substr(0, cut)) decoder.feed(static_cast<unsigned char>(byte), emit);
    for (char byte : input.substr(cut)) decoder.feed(static_cast<unsigned char>(byte), emit);
    decoder.finish(emit);
    EXPECT_EQ(out, whole) << "cut at " << cut;
  }
}

}  // namespace
}  // namespace ombrelite::text
