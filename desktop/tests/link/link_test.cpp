#include "app/link.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace ombrelite::app {
namespace {

const std::string token = "AbC-_09xyZ";

struct LinkCase {
  std::string input;
  std::optional<Link> link;
};

// Test names show the input escaped to ASCII: no raw control or UTF-8 bytes.
std::ostream& operator<<(std::ostream& out, const LinkCase& c) {
  return out << nlohmann::json(c.input).dump(-1, ' ', true,
                                             nlohmann::json::error_handler_t::replace);
}

std::optional<Link> link(std::string base, std::string with_token = token) {
  return Link{std::move(base), std::move(with_token)};
}

class ParseLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(ParseLink, GivesTheExpectedLink) {
  const auto& c = GetParam();
  const auto parsed = parse_link(c.input);
  EXPECT_EQ(link_to_json(parsed), link_to_json(c.link));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(OwnScheme, ParseLink, ::testing::Values(
    LinkCase{"ombrelite://example.com/v/" + token, link("https://example.com")},
    LinkCase{"OmbreLite://example.com/v/" + token, link("https://example.com")},
    LinkCase{"ombrelite://localhost:5173/v/" + token, link("http://localhost:5173")},
    LinkCase{"ombrelite://127.0.0.1/v/" + token, link("http://127.0.0.1")},
    LinkCase{"ombrelite://[::1]/v/" + token, link("https://[::1]")},       // not local
    LinkCase{"ombrelite://[0:0::1]/v/" + token, link("https://[::1]")},    // IPv6 still normalised
    // The opaque host: as written, letter case kept, no IDNA, no IPv4 rewriting.
    LinkCase{"ombrelite://Example.COM/v/" + token, link("https://Example.COM")},
    LinkCase{"ombrelite://LOCALHOST/v/" + token, link("https://LOCALHOST")},
    LinkCase{"ombrelite://127.1/v/" + token, link("https://127.1")},
    LinkCase{"ombrelite://b\xC3\xBC" "cher.de/v/" + token, link("https://b%C3%BCcher.de")},
    LinkCase{"ombrelite://a b/v/" + token, std::nullopt},                 // forbidden in hosts
    LinkCase{"ombrelite:///v/" + token, std::nullopt},                    // empty host
    // Every port stays: the own scheme has no default port.
    LinkCase{"ombrelite://example.com:443/v/" + token, link("https://example.com:443")},
    LinkCase{"ombrelite://localhost:80/v/" + token, link("http://localhost:80")},
    LinkCase{"ombrelite://localhost:0080/v/" + token, link("http://localhost:80")},
    // No host in the first parse: the second parse reads "ombrelite" as the host.
    LinkCase{"ombrelite:/v/" + token, link("https://ombrelite")},
    LinkCase{"ombrelite:v/" + token, std::nullopt}));

INSTANTIATE_TEST_SUITE_P(HttpAndHttps, ParseLink, ::testing::Values(
    LinkCase{"https://example.com/v/" + token, link("https://example.com")},
    LinkCase{"https://example.com:443/v/" + token, link("https://example.com")},
    LinkCase{"https://example.com:80/v/" + token, link("https://example.com:80")},
    LinkCase{"http://example.com:443/v/" + token, link("http://example.com:443")},
    LinkCase{"http://example.com:80/v/" + token, link("http://example.com")},
    LinkCase{"http://localhost:8080/v/" + token, link("http://localhost:8080")},
    LinkCase{"HTTPS://EXAMPLE.Com/v/" + token, link("https://example.com")},
    LinkCase{"https://B\xC3\x9C" "CHER.de/v/" + token, link("https://xn--bcher-kva.de")},
    LinkCase{"http://0x7f.1/v/" + token, link("http://127.0.0.1")},
    LinkCase{"https://[0:0::1]:8443/v/" + token, link("https://[::1]:8443")},
    LinkCase{"https://user:secret@example.com/v/" + token, link("https://example.com")},
    LinkCase{"https://example.com/v/" + token + "?x=1#part", link("https://example.com")},
    LinkCase{"https:\\\\example.com\\v\\" + token, link("https://example.com")}));

INSTANTIATE_TEST_SUITE_P(OtherSchemes, ParseLink, ::testing::Values(
    LinkCase{"ftp://example.com/v/" + token, std::nullopt},                // not parsed again
    LinkCase{"ws://example.com/v/" + token, std::nullopt},
    LinkCase{"file://example.com/v/" + token, std::nullopt},
    LinkCase{"sc://example.com/v/" + token, std::nullopt},
    LinkCase{"mailto:someone", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(WithoutScheme, ParseLink, ::testing::Values(
    LinkCase{"example.com/v/" + token, link("https://example.com")},
    LinkCase{"localhost:8080/v/" + token, link("https://localhost:8080")},  // always https
    LinkCase{"example.com:443/v/" + token, link("https://example.com")},
    LinkCase{"127.0.0.1:8080/v/" + token, link("https://127.0.0.1:8080")},
    LinkCase{"example.com:x/v/" + token, std::nullopt}));

INSTANTIATE_TEST_SUITE_P(Paths, ParseLink, ::testing::Values(
    LinkCase{"https://h/v/" + token + "/", link("https://h")},
    LinkCase{"https://h//v//" + token + "//", link("https://h")},
    LinkCase{"https://h/x/../v/" + token, link("https://h")},
    LinkCase{"https://h/v/./" + token, link("https://h")},
    LinkCase{"https://h/v/" + token + "/more", std::nullopt},
    LinkCase{"https://h/api/v/" + token, std::nullopt},
    LinkCase{"https://h/V/" + token, std::nullopt},
    LinkCase{"https://h/%76/" + token, std::nullopt},
    LinkCase{"https://h/v", std::nullopt},
    LinkCase{"https://h/v/", std::nullopt},
    LinkCase{"https://h/", std::nullopt},
    LinkCase{"https://h", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(Tokens, ParseLink, ::testing::Values(
    LinkCase{"https://h/v/" + std::string(8, 'a'), link("https://h", std::string(8, 'a'))},
    LinkCase{"https://h/v/" + std::string(128, 'Z'), link("https://h", std::string(128, 'Z'))},
    LinkCase{"https://h/v/" + std::string(7, 'a'), std::nullopt},
    LinkCase{"https://h/v/" + std::string(129, 'a'), std::nullopt},
    LinkCase{"https://h/v/abcd.efgh", std::nullopt},
    LinkCase{"https://h/v/abcd~efgh", std::nullopt},
    LinkCase{"https://h/v/abcd%41efgh", std::nullopt},                    // taken as written
    LinkCase{"https://h/v/abcd\xC3\xA9" "efgh", std::nullopt},
    LinkCase{"https://h/v/abcd efgh", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(Wrapping, ParseLink, ::testing::Values(
    LinkCase{"\"https://h/v/" + token + "\"", link("https://h")},
    LinkCase{"'https://h/v/" + token + "'", link("https://h")},
    LinkCase{"<https://h/v/" + token + ">", link("https://h")},
    LinkCase{"\"<'h/v/" + token + "'>\"'", link("https://h")},
    LinkCase{" \t\n<https://h/v/" + token + ">\r\n ", link("https://h")},
    LinkCase{"\xC2\xA0\xE3\x80\x80https://h/v/" + token + "\xE2\x80\xA8", link("https://h")},
    LinkCase{"\" https://h/v/" + token + " \"", link("https://h")},      // the URL parser strips
    LinkCase{"\" h/v/" + token + "\"", std::nullopt},                    // "https:// h/..."
    LinkCase{"\xE2\x80\x9Chttps://h/v/" + token + "\xE2\x80\x9D", std::nullopt},
    LinkCase{"(https://h/v/" + token + ")", std::nullopt},
    LinkCase{"", std::nullopt},
    LinkCase{" \t\xC2\xA0\xE2\x80\x83 ", std::nullopt},
    LinkCase{"\"'<>><'\"", std::nullopt}));
// clang-format on

TEST(Link, RoundTripsThroughBaseAndToken) {
  for (const std::string& input : std::vector<std::string>{
           "https://Example.com:443/x/../v/" + token + "?q#f",
           "http://user@EXAMPLE.com:8080/v/" + token,
           "b\xC3\xBC"
           "cher.de/v/" +
               token,
           "http://0x7f.1:80/v/" + token,
           "https://[0::1]:444/v/" + token,
           "ombrelite://localhost:5173/v/" + token,
           "ombrelite://example.com/v/" + token,
       }) {
    const auto first = parse_link(input);
    ASSERT_TRUE(first) << input;
    EXPECT_EQ(parse_link(first->base + "/v/" + first->token), first) << input;
  }
  // An own-scheme link keeps what the URL Standard would rewrite: its base
  // no longer reads back the same.
  const auto upper = parse_link("ombrelite://Example.com:443/v/" + token);
  ASSERT_TRUE(upper);
  EXPECT_EQ(parse_link(upper->base + "/v/" + upper->token), link("https://example.com"));
}

TEST(Link, Json) {
  EXPECT_EQ(link_to_json(Link{"https://h", token}).dump(),
            R"({"base":"https://h","token":")" + token + R"("})");
  EXPECT_EQ(link_to_json(std::nullopt).dump(), "null");
}

TEST(Link, AnyBytesGiveNoLinkWithoutHarm) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    EXPECT_FALSE(parse_link(one));
    // Inside the token only its alphabet passes; tabs and newlines are
    // dropped by the URL parser before anything else.
    const bool alphabet = std::isalnum(byte) || byte == '-' || byte == '_';
    const bool dropped = byte == '\t' || byte == '\n' || byte == '\r';
    const auto in_token = parse_link("https://h/v/abcd" + one + "efgh");
    if (alphabet) {
      EXPECT_EQ(in_token, link("https://h", "abcd" + one + "efgh"));
    } else if (dropped) {
      EXPECT_EQ(in_token, link("https://h", "abcdefgh"));
    } else {
      EXPECT_FALSE(in_token) << byte;
    }
    // Outside the token a stray byte is stripped, encoded or refused, never kept.
    if (const auto found = parse_link("https://h" + one + "/v/" + token)) {
      EXPECT_EQ(found->token, token);
    }
  }
  EXPECT_FALSE(parse_link(std::string("https://h/v/\0abcdefgh", 21)));
  EXPECT_EQ(parse_link(std::string("\0https://h/v/", 13) + token), link("https://h"));
  EXPECT_FALSE(parse_link("https://\xFF\xFE/v/" + token));
  EXPECT_FALSE(parse_link("\xED\xA0\x80https://h/v/" + token));  // a surrogate: U+FFFD
  EXPECT_EQ(parse_link("https://h/v/" + token + "?\xFF#\xC3"), link("https://h"));
}

TEST(Link, MegabyteInputsComplete) {
  constexpr std::size_t mb = 1 << 20;
  EXPECT_FALSE(parse_link(std::string(mb, ' ')));
  EXPECT_FALSE(parse_link(std::string(mb, '"')));
  EXPECT_FALSE(parse_link(std::string(mb, 'a')));
  EXPECT_FALSE(parse_link("https://h/v/" + std::string(mb, 'a')));
  EXPECT_FALSE(parse_link("https://h/" + std::string(mb, '/') + "x"));
  std::string spaced;
  while (spaced.size() < mb) spaced += "\xE3\x80\x80";
  EXPECT_EQ(parse_link(spaced + "https://h/v/" + token + "?" + std::string(mb, 'q') + spaced),
            link("https://h"));
}

TEST(Link, ParsesOnManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(parse_link("https://b\xC3\xBC"
                             "cher.de/v/" +
                             token),
                  link("https://xn--bcher-kva.de"));
      }
    });
  }
  for (auto& thread : threads) thread.join();
}

}  // namespace
}  // namespace ombrelite::app
