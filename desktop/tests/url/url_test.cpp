#include "url/url.hpp"

#include <gtest/gtest.h>
#include <unicode/uidna.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ombrelite::url {
namespace {

struct HrefCase {
  std::string input;
  std::optional<std::string> href;  // none: the input must not parse
};

// Test names show the input escaped to ASCII: no raw control or UTF-8 bytes.
std::ostream& operator<<(std::ostream& out, const HrefCase& c) {
  return out << nlohmann::json(c.input).dump(-1, ' ', true,
                                             nlohmann::json::error_handler_t::replace);
}

class Href : public ::testing::TestWithParam<HrefCase> {};

TEST_P(Href, SerialisesAsTheStandardSays) {
  const auto& c = GetParam();
  const auto url = parse(c.input);
  ASSERT_EQ(url.has_value(), c.href.has_value()) << (url ? url->href() : "failure");
  if (url) {
    EXPECT_EQ(url->href(), *c.href);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Schemes, Href, ::testing::Values(
    HrefCase{"HTTP://EXAMPLE.COM", "http://example.com/"},
    HrefCase{"https:example.com/a", "https://example.com/a"},            // slashes optional
    HrefCase{"http:\\\\h\\a\\b", "http://h/a/b"},                       // backslash = slash
    HrefCase{"https://////h/x", "https://h/x"},
    HrefCase{"a+b-c.d://h/", "a+b-c.d://h/"},
    HrefCase{"1http://h/", std::nullopt},                              // scheme starts with a letter
    HrefCase{"http//h", std::nullopt},                                 // no scheme, no base
    HrefCase{"", std::nullopt},
    HrefCase{":", std::nullopt},
    HrefCase{"\x01\x1f http://h/ \x7f", "http://h/%20%7F"},              // DEL is not stripped
    HrefCase{"\x01\x1f http://h/\x1f ", "http://h/"},
    HrefCase{"ht\ttp://h\n/p\r", "http://h/p"},                        // tabs and newlines dropped
    HrefCase{"javascript:alert(1)", "javascript:alert(1)"},
    HrefCase{"mailto:User@Example.COM", "mailto:User@Example.COM"},
    HrefCase{"sc:", "sc:"},
    HrefCase{"sc://", "sc://"},                                        // empty opaque host
    HrefCase{"sc:///x", "sc:///x"},
    HrefCase{"sc:/.//x", "sc:/.//x"},                                  // "/." keeps "//x" a path
    HrefCase{"sc:/a/..//x", "sc:/.//x"}));

INSTANTIATE_TEST_SUITE_P(UserInfo, Href, ::testing::Values(
    HrefCase{"http://user:pass@h/", "http://user:pass@h/"},
    HrefCase{"http://:@h/", "http://h/"},
    HrefCase{"http://:p@h/", "http://:p@h/"},
    HrefCase{"http://a@b@c/", "http://a%40b@c/"},                      // the last '@' ends it
    HrefCase{"http://a:b:c@h/", "http://a:b%3Ac@h/"},
    HrefCase{"http://a b<\xC3\xBC>@h/", "http://a%20b%3C%C3%BC%3E@h/"},
    HrefCase{"http://user@/", std::nullopt},                           // user info without host
    HrefCase{"sc://user@", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(Ports, Href, ::testing::Values(
    HrefCase{"http://h:80/", "http://h/"},
    HrefCase{"http://h:0080/", "http://h/"},
    HrefCase{"https://h:80/", "https://h:80/"},
    HrefCase{"ws://h:80/", "ws://h/"},
    HrefCase{"wss://h:443/", "wss://h/"},
    HrefCase{"ftp://h:21/", "ftp://h/"},
    HrefCase{"sc://h:80/", "sc://h:80/"},                              // no default port
    HrefCase{"http://h:/", "http://h/"},
    HrefCase{"http://h:0/", "http://h:0/"},
    HrefCase{"http://h:65535/", "http://h:65535/"},
    HrefCase{"http://h:65536/", std::nullopt},
    HrefCase{"http://h:000000000000000000000000080/", "http://h/"},
    HrefCase{"http://h:8a/", std::nullopt},
    HrefCase{"http://:80/", std::nullopt},
    HrefCase{"file://h:80/", std::nullopt}));                          // "h:80" is no host

INSTANTIATE_TEST_SUITE_P(Domains, Href, ::testing::Values(
    HrefCase{"http://B\xC3\x9C" "CHER.de/", "http://xn--bcher-kva.de/"},
    HrefCase{"http://XN--BCHER-KVA.de/", "http://xn--bcher-kva.de/"},
    HrefCase{"http://fa\xC3\x9F.de/", "http://xn--fa-hia.de/"},        // nontransitional
    HrefCase{"http://%C3%BC.com/", "http://xn--tda.com/"},             // decoded before IDNA
    HrefCase{"http://%41.com/", "http://a.com/"},
    HrefCase{"http://\xEF\xBC\xA1\xE3\x80\x82" "com/", "http://a.com/"},  // fullwidth, ideographic dot
    HrefCase{"http://a..b/", "http://a..b/"},                          // no DNS length rules
    HrefCase{"http://-a-/", "http://-a-/"},                            // no hyphen rules
    HrefCase{"http://ab--c/", "http://ab--c/"},
    HrefCase{"http://a_b*/", "http://a_b*/"},                          // no STD3 rules
    HrefCase{"http://xn--/", std::nullopt},                            // bad Punycode
    HrefCase{"http://xn--a/", std::nullopt},
    HrefCase{"http://a\xE2\x80\x8D" "b/", std::nullopt},               // ZWJ out of context
    HrefCase{"http://\xC2\xAD/", std::nullopt},                        // maps to nothing: empty
    HrefCase{"http://a<b/", std::nullopt},                             // forbidden host code points
    HrefCase{"http://a^b/", std::nullopt},
    HrefCase{"http://a|b/", std::nullopt},
    HrefCase{"http://a%7Cb/", std::nullopt},                           // also after decoding
    HrefCase{"http://a%25/", std::nullopt},
    HrefCase{"http://a%00b/", std::nullopt},
    HrefCase{"http://a b/", std::nullopt},
    HrefCase{"http://a\x7F" "b/", std::nullopt},
    HrefCase{"http://%zz/", std::nullopt}));                           // '%' stays: forbidden

INSTANTIATE_TEST_SUITE_P(Ipv4, Href, ::testing::Values(
    HrefCase{"http://127.0.0.1/", "http://127.0.0.1/"},
    HrefCase{"http://127.1/", "http://127.0.0.1/"},
    HrefCase{"http://127.0.1/", "http://127.0.0.1/"},
    HrefCase{"http://2130706433/", "http://127.0.0.1/"},
    HrefCase{"http://0x7F.1/", "http://127.0.0.1/"},
    HrefCase{"http://0177.0.0.01/", "http://127.0.0.1/"},
    HrefCase{"http://0x/", "http://0.0.0.0/"},
    HrefCase{"http://1.2.3.4./", "http://1.2.3.4/"},
    HrefCase{"http://4294967295/", "http://255.255.255.255/"},
    HrefCase{"http://0x0000000000000000000001/", "http://0.0.0.1/"},
    HrefCase{"http://%31.%32.%33.%34/", "http://1.2.3.4/"},
    HrefCase{"http://\xEF\xBC\x91.2.3.4/", "http://1.2.3.4/"},           // fullwidth digit
    HrefCase{"http://4294967296/", std::nullopt},
    HrefCase{"http://256.0.0.1/", std::nullopt},
    HrefCase{"http://1.2.65536/", std::nullopt},
    HrefCase{"http://1.2.3.4.5/", std::nullopt},
    HrefCase{"http://1.2.3.4../", "http://1.2.3.4../"},                // last label empty: a domain
    HrefCase{"http://08/", std::nullopt},                              // not octal
    HrefCase{"http://foo.09/", std::nullopt},                          // ends in a number
    HrefCase{"http://foo.0x/", std::nullopt},
    HrefCase{"http://foo.1a/", "http://foo.1a/"},                      // does not
    HrefCase{"http://1.foo/", "http://1.foo/"},
    HrefCase{"sc://127.1/", "sc://127.1/"},                            // opaque: as written
    HrefCase{"http://999999999999999999999999999999/", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(Ipv6, Href, ::testing::Values(
    HrefCase{"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/"},
    HrefCase{"http://[::]/", "http://[::]/"},
    HrefCase{"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/"},       // longest run
    HrefCase{"http://[1:0:0:2:0:0:3:4]/", "http://[1::2:0:0:3:4]/"},     // first of equal runs
    HrefCase{"http://[1:0:2:3:4:5:6:7]/", "http://[1:0:2:3:4:5:6:7]/"},  // no run of one
    HrefCase{"http://[ABCD:0001::]/", "http://[abcd:1::]/"},
    HrefCase{"http://[::127.0.0.1]/", "http://[::7f00:1]/"},
    HrefCase{"http://[::ffff:1.2.3.4]:80/", "http://[::ffff:102:304]/"},
    HrefCase{"sc://[::1]/", "sc://[::1]/"},
    HrefCase{"http://[1:2:3:4:5:6:7:8:9]/", std::nullopt},
    HrefCase{"http://[1::2::3]/", std::nullopt},
    HrefCase{"http://[:1]/", std::nullopt},
    HrefCase{"http://[1:]/", std::nullopt},
    HrefCase{"http://[12345::]/", std::nullopt},
    HrefCase{"http://[::1.2.3]/", std::nullopt},
    HrefCase{"http://[::01.2.3.4]/", std::nullopt},
    HrefCase{"http://[::1.2.3.256]/", std::nullopt},
    HrefCase{"http://[1:2:3:4:5:6:7:1.2.3.4]/", std::nullopt},
    HrefCase{"http://[::1/", std::nullopt},
    HrefCase{"http://[::1]x/", std::nullopt},
    HrefCase{"http://[::%31]/", std::nullopt},
    HrefCase{"sc://[x]/", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(OpaqueHosts, Href, ::testing::Values(
    HrefCase{"sc://\xC3\x9CX/", "sc://%C3%9CX/"},                       // case kept, encoded
    HrefCase{"sc://a%zz\x01/", "sc://a%zz%01/"},
    HrefCase{"sc://a\"{}`/", "sc://a\"{}`/"},
    HrefCase{"sc://a b/", std::nullopt},
    HrefCase{"sc://a<b/", std::nullopt},
    HrefCase{"sc://a^b/", std::nullopt}));

INSTANTIATE_TEST_SUITE_P(Paths, Href, ::testing::Values(
    HrefCase{"http://h/a/./b/../c", "http://h/a/c"},
    HrefCase{"http://h/a/%2e/b/%2E%2e/c", "http://h/a/c"},
    HrefCase{"http://h/a/.%2E", "http://h/"},
    HrefCase{"http://h/a/..", "http://h/"},
    HrefCase{"http://h/a/.", "http://h/a/"},
    HrefCase{"http://h/../../x", "http://h/x"},
    HrefCase{"http://h/.../x", "http://h/.../x"},
    HrefCase{"http://h/%2e%2e%2f", "http://h/%2e%2e%2f"},
    HrefCase{"http://h/a\\..\\b", "http://h/b"},
    HrefCase{"sc://h/a\\..\\b", "sc://h/a\\..\\b"},                     // not special: no backslash
    HrefCase{"http://h//a//b/", "http://h//a//b/"},
    HrefCase{"http://h/a b\"<>`{}|\xC3\xBC", "http://h/a%20b%22%3C%3E%60%7B%7D|%C3%BC"},
    HrefCase{"http://h/%zz%41", "http://h/%zz%41"},                     // no decoding
    HrefCase{"sc:a b/../c", "sc:a b/../c"},                             // opaque path as written
    HrefCase{"sc:\xC3\xBC\x01" "b", "sc:%C3%BC%01b"}));

INSTANTIATE_TEST_SUITE_P(QueryAndFragment, Href, ::testing::Values(
    HrefCase{"http://h/?a b'\"<>#c d`\"<>", "http://h/?a%20b%27%22%3C%3E#c%20d%60%22%3C%3E"},
    HrefCase{"sc://h/?a b'", "sc://h/?a%20b'"},                         // ' only for special
    HrefCase{"http://h/?\xC3\xBC#\xC3\xBC", "http://h/?%C3%BC#%C3%BC"},
    HrefCase{"http://h?#", "http://h/?#"},
    HrefCase{"http://h/??##", "http://h/??##"},
    HrefCase{"sc:x?y#z", "sc:x?y#z"}));

INSTANTIATE_TEST_SUITE_P(Files, Href, ::testing::Values(
    HrefCase{"file:", "file:///"},
    HrefCase{"file:x", "file:///x"},
    HrefCase{"file://x", "file://x/"},
    HrefCase{"file://localhost/x", "file:///x"},
    HrefCase{"file://LOCALHOST/x", "file:///x"},
    HrefCase{"file:////x", "file:////x"},
    HrefCase{"file:C:/x", "file:///C:/x"},
    HrefCase{"file://C|/x", "file:///C:/x"},                            // drive letter, not a host
    HrefCase{"file:///C|/x", "file:///C:/x"},
    HrefCase{"file:///C:/../..", "file:///C:/"},                        // the drive stays
    HrefCase{"file:///ab:/../x", "file:///x"},
    HrefCase{"file://host/C:/x", "file://host/C:/x"},
    HrefCase{"file:\\\\h\\x", "file://h/x"},
    HrefCase{"file://1.2.3/", "file://1.2.0.3/"},
    HrefCase{"file://h%20/", std::nullopt}));
// clang-format on

// Where Node 20 (the differential test's oracle) departs from the current
// Standard, these pin the Standard's answer.
// clang-format off
INSTANTIATE_TEST_SUITE_P(StandardOverNode20, Href, ::testing::Values(
    // '^' joined the path percent-encode set; Node 20 leaves it bare.
    HrefCase{"http://h/a^b", "http://h/a%5Eb"},
    // An opaque path cannot end in a bare space; Node 20 keeps it.
    HrefCase{"data:text/plain,a ?x", "data:text/plain,a%20?x"},
    HrefCase{"sc:a #f", "sc:a%20#f"},
    // UTS #46 CheckBidi is on; Node 20 accepts a label mixing directions.
    HrefCase{"http://a\xD8\xA7/", std::nullopt},
    HrefCase{"http://xn--br-kve/", std::nullopt},                      // "br" + N'Ko letter
    // RFC 3492: with nothing before it, a leading '-' is no delimiter, so
    // "-bcheva" is not Punycode; Node 20 decodes it anyway.
    HrefCase{"http://xn---bcheva/", std::nullopt},
    // Node 20 drops the whole path here; ".." at the end leaves one empty segment.
    HrefCase{"sc://h/a/../..", "sc://h/"},
    HrefCase{"sc:/C|/../..", "sc:/"},
    // Node 20 keeps dot segments that follow a segment starting with '.'.
    HrefCase{"http://p///.a//.", "http://p///.a//"},
    HrefCase{"file:///x/.*/../y", "file:///x/y"},
    // Node 20 keeps "C:f" as if it were a drive letter; only "C:" is one.
    HrefCase{"file:///C:f/a/../..", "file:///"},
    HrefCase{"file:e:../..//", "file:////"},
    // A Punycode label that decodes to ASCII only is an error in UTS #46
    // since Unicode 15.1; Node 20 accepts it.
    HrefCase{"http://xn--bcher-.de/", std::nullopt}));
// clang-format on

TEST(Url, Components) {
  auto url = parse("HTTPS://us%20er:p%40ss@EXAMPLE.com:8443/a/./b/../c?q=1#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%20er");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host, "example.com");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->pathname(), "/a/c");
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_TRUE(url->special());

  url = parse("https://example.com:443");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->port, std::nullopt);  // the default port is none
  EXPECT_EQ(url->pathname(), "/");
  EXPECT_EQ(url->query, std::nullopt);
  EXPECT_EQ(url->fragment, std::nullopt);

  url = parse("http://h/?#");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->query, "");  // empty, not absent
  EXPECT_EQ(url->fragment, "");

  url = parse("sc:/x");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host, std::nullopt);  // no host ...
  url = parse("sc:///x");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host, "");  // ... is not the empty host

  url = parse("mailto:a@b");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->opaque_path, "a@b");
  EXPECT_EQ(url->pathname(), "a@b");
  EXPECT_EQ(url->host, std::nullopt);
}

TEST(Url, AnyBytesParseWithoutHarm) {
  // Invalid UTF-8 reads as U+FFFD (one per maximal bad sequence); NUL and
  // controls are ordinary code points.
  struct Case {
    std::string input;
    std::optional<std::string> href;
  };
  const std::vector<Case> cases = {
      {std::string("http://h/\xFF\xC3", 11), "http://h/%EF%BF%BD%EF%BF%BD"},
      {std::string("http://h/\xE2\x82?\xED\xA0\x80", 16),
       "http://h/%EF%BF%BD?%EF%BF%BD%EF%BF%BD%EF%BF%BD"},  // a surrogate is three bad bytes
      {std::string("http://h/\0a#\0b", 14), "http://h/%00a#%00b"},
      {std::string("http://\xFF/", 9), std::nullopt},  // U+FFFD is no domain code point
      {std::string("sc://a\0b/", 9), std::nullopt},
      {std::string("\0http://h/", 10), "http://h/"},
  };
  for (const auto& c : cases) {
    const auto url = parse(c.input);
    ASSERT_EQ(url.has_value(), c.href.has_value()) << c.input;
    if (url) {
      EXPECT_EQ(url->href(), *c.href);
    }
  }
  for (int byte = 0; byte < 256; ++byte) {
    const std::string one(1, static_cast<char>(byte));
    EXPECT_FALSE(parse(one));
    if (const auto url = parse("http://h/" + one + "?" + one + "#" + one)) {
      EXPECT_EQ(parse(url->href())->href(), url->href());
    }
  }
}

TEST(Url, MegabyteInputsComplete) {
  const auto repeat = [](std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return out;
  };
  constexpr std::size_t mb = 1 << 20;
  EXPECT_TRUE(parse("http://" + repeat("a", mb)));
  EXPECT_TRUE(parse("http://" + repeat("\xE4\xB8\x80.", mb)));  // many IDNA labels
  // The same, separated by ideographic, fullwidth and halfwidth full stops.
  EXPECT_TRUE(parse("http://" + repeat("\xE4\xB8\x80\xE3\x80\x82", mb)));
  EXPECT_TRUE(parse("http://" + repeat("\xE4\xB8\x80\xEF\xBC\x8E", mb)));
  EXPECT_TRUE(parse("http://" + repeat("\xE4\xB8\x80\xEF\xBD\xA1", mb)));
  EXPECT_FALSE(parse("http://" + repeat("\xC3\xBC", mb)));  // one huge label (ICU limit)
  EXPECT_FALSE(parse("http://" + repeat("1.", mb)));
  EXPECT_FALSE(parse("http://[" + repeat("1:", mb) + "]"));
  EXPECT_TRUE(parse("http://h:" + repeat("0", mb) + "1/"));
  EXPECT_TRUE(parse("http://" + repeat("a@", mb) + "h/"));
  EXPECT_EQ(parse("http://h/" + repeat("../", mb))->href(), "http://h/");
  EXPECT_TRUE(parse("http://h/?" + repeat("\xC3\xBC", mb) + "#" + repeat(" ", mb)));
  EXPECT_TRUE(parse("sc:" + repeat(" a", mb)));
  EXPECT_TRUE(parse(repeat("\t", mb) + "http://h/" + repeat(" ", mb)));
  EXPECT_FALSE(parse(repeat("\xFF", mb)));
}

// A departure from the Standard that Node does not share: ICU refuses to
// Punycode a label of more than 1000 code points (its guard against
// quadratic time). Such a label is far beyond any DNS name.
TEST(Url, IcuRefusesLabelsOfOverAThousandCodePoints) {
  std::string label;
  for (int i = 0; i < 1000; ++i) label += "\xC3\xBC";
  EXPECT_TRUE(parse("http://" + label + "/"));
  EXPECT_FALSE(parse("http://" + label + "\xC3\xBC/"));
  EXPECT_TRUE(parse("http://" + label + ".\xC3\xBC/"));
}

// Long domains go through ICU in groups of labels; the answer must be the
// one ICU gives for the whole domain at once.
std::optional<std::string> icu_whole(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna =
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                      &status);
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const auto length =
      uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                             out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  const std::uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  if (U_FAILURE(status) || (info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

TEST(Url, LongDomainsMatchIcuOnTheWholeDomain) {
  std::string filler;
  for (int i = 0; i < 1500; ++i)
    filler +=
        "b\xC3\xBC"
        "c.";
  std::string ideographic;
  for (int i = 0; i < 1500; ++i) ideographic += "\xC3\xBC\xE3\x80\x82";
  const std::vector<std::string> domains = {
      filler + "example",
      "Xn--Bcher-Kva." + filler +
          "\xEF\xBC\xA1\xE3\x80\x82"
          "b",
      // A right-to-left label anywhere binds every label to the Bidi rule:
      // "1a" (starts with a digit) breaks it.
      "1a." + filler + "\xD7\x90",
      "1a." + filler + "x",
      filler + "1a." + filler + "\xD8\xA7\xD9\x84",
      filler + "a\xD8\xA7",
      filler + "a\xE2\x80\x8D",
      filler + "xn--",
      std::string(5000, 'x') + "\xC3\xBC." + filler,
      // Groups also end at the other full stops that UTS #46 maps to '.'.
      ideographic + "1a\xEF\xBD\xA1" + ideographic + "\xD7\x90",
      ideographic + "\xEF\xBC\x8E" + ideographic + "xn--bcher-kva",
  };
  for (std::size_t i = 0; i < domains.size(); ++i) {
    const auto& domain = domains[i];
    const auto expected = icu_whole(domain);
    const auto url = parse("http://" + domain + "/");
    ASSERT_EQ(url.has_value(), expected.has_value()) << "domain " << i;
    if (url) {
      EXPECT_EQ(*url->host, *expected);
    }
  }
}

}  // namespace
}  // namespace ombrelite::url
