#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrelite::url {

// An absolute URL as the WHATWG URL Standard's basic URL parser produces it.
// Every text field is already in its serialised (ASCII, percent-encoded) form.
struct Url {
  std::string scheme;  // lower case, without the ':'
  std::string username;
  std::string password;
  // The serialised host: a domain, dotted-decimal IPv4, "[...]" IPv6, an
  // opaque host or the empty host; none for a URL without a host.
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // none when absent or the scheme's default
  // A URL has either a list of path segments or an opaque path.
  std::vector<std::string> path;
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;     // without the '?'
  std::optional<std::string> fragment;  // without the '#'

  bool special() const;
  // The path as the Standard serialises it ("/a/b", or the opaque path).
  std::string pathname() const;
  // The whole URL serialised.
  std::string href() const;
};

// Parses `input` (any bytes, read as UTF-8 with invalid sequences replaced by
// U+FFFD) as an absolute URL, without a base URL. None on failure.
std::optional<Url> parse(std::string_view input);

// The default port of a special scheme; none for "file" and other schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

}  // namespace ombrelite::url
