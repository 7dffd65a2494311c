#include "app/link.hpp"

#include <gtest/gtest.h>

namespace ombrelite::app {
namespace {

TEST(ParseLink, Smoke) {
  const auto link = parse_link("ombrelite://example.com/v/abcdefgh");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->base, "https://example.com");
  EXPECT_EQ(link->token, "abcdefgh");
}

}  // namespace
}  // namespace ombrelite::app
