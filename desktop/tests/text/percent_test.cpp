#include "text/percent.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ombrelite::text {
namespace {

TEST(PercentDecode, OnlyAPercentWithTwoHexDigitsIsDecoded) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"%41%62", "Ab"},
      {"%e9%C3%a9", "\xE9\xC3\xA9"},
      {"%00", std::string(1, '\0')},
      {"%", "%"},
      {"%4", "%4"},
      {"a%4", "a%4"},
      {"%4G%G4", "%4G%G4"},
      {"%%41", "%A"},
      {"%2541", "%41"},
      {"100%", "100%"},
  };
  for (const auto& [input, output] : cases) EXPECT_EQ(percent_decode(input), output) << input;
}

}  // namespace
}  // namespace ombrelite::text
