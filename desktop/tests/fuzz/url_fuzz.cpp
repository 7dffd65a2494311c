// Feeds arbitrary bytes to the URL parser and the link parser and checks the
// invariants that must hold for every input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/link.hpp"
#include "url/url.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

bool is_token_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto url = ombrelite::url::parse(input)) {
    const std::string href = url->href();
    // A serialised URL is ASCII and parses to itself.
    check(is_ascii(href));
    const auto again = ombrelite::url::parse(href);
    check(again.has_value());
    check(again->href() == href);
    check(again->host == url->host);
    check(again->port == url->port);
    check(again->pathname() == url->pathname());
    check(!url->port || url->port != ombrelite::url::default_port(url->scheme));
  }

  if (const auto link = ombrelite::app::parse_link(input)) {
    check(link->base.starts_with("http://") || link->base.starts_with("https://"));
    check(link->token.size() >= 8 && link->token.size() <= 128);
    for (char c : link->token) check(is_token_byte(c));
    // The base and token rebuilt into a link text give the same link back
    // whenever the base is already in the URL Standard's form (always, for
    // http and https links; an own-scheme link keeps its host as written).
    const auto base_url = ombrelite::url::parse(link->base);
    if (base_url && base_url->href() == link->base + "/") {
      check(ombrelite::app::parse_link(link->base + "/v/" + link->token) == link);
    }
    const auto json = ombrelite::app::link_to_json(link);
    check(json["base"] == link->base && json["token"] == link->token);
  }
  return 0;
}
