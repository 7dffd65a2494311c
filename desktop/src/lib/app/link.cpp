#include "app/link.hpp"

#include <string>
#include <vector>

#include "text/white_space.hpp"
#include "url/url.hpp"

namespace ombrelite::app {
namespace {

bool is_wrapping(char c) {
  return c == '"' || c == '\'' || c == '<' || c == '>';
}

bool is_token_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

bool is_valid_token(std::string_view token) {
  if (token.size() < 8 || token.size() > 128) return false;
  for (char c : token) {
    if (!is_token_byte(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<Link> parse_link(std::string_view input) {
  // Unicode white space at both ends.
  input = text::trim_white_space(input);
  // Quotes and angle brackets at both ends: first the start, then the end.
  while (!input.empty() && is_wrapping(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_wrapping(input.back())) input.remove_suffix(1);

  // As an absolute URL, else (no URL, or one without a host) as
  // "https://" followed by the text. A URL with a host is never reparsed.
  auto url = url::parse(input);
  if (!url || !url->host) {
    std::string with_scheme = "https://";
    with_scheme += input;
    url = url::parse(with_scheme);
    if (!url) return std::nullopt;
  }

  // The serialised host. The empty host (as in "ombrelite:///v/...") names
  // no service, so it is no link either.
  if (!url->host || url->host->empty()) return std::nullopt;
  const std::string& host = *url->host;

  // Only these two exact texts are local.
  const bool local = host == "localhost" || host == "127.0.0.1";

  // The accepted schemes.
  std::string scheme;
  if (url->scheme == "http" || url->scheme == "https") {
    scheme = url->scheme;
  } else if (url->scheme == "ombrelite") {
    scheme = local ? "http" : "https";
  } else {
    return std::nullopt;
  }

  // Exactly two non-empty path segments: "v" and the token.
  if (url->opaque_path) return std::nullopt;
  std::vector<std::string_view> segments;
  const std::string pathname = url->pathname();
  for (std::string_view rest = pathname; !rest.empty();) {
    const auto slash = rest.find('/');
    const auto segment = rest.substr(0, slash);
    if (!segment.empty()) {
      if (segments.size() == 2) return std::nullopt;
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (segments.size() != 2 || segments[0] != "v") return std::nullopt;

  // The token: 8 to 128 bytes of [A-Za-z0-9_-], taken as written.
  if (!is_valid_token(segments[1])) return std::nullopt;

  // The parser already dropped the default port of http and https;
  // the own scheme has no default port, so any port it names stays.
  Link link;
  link.base = scheme + "://" + host;
  if (url->port) link.base += ":" + std::to_string(*url->port);
  link.token = std::string(segments[1]);
  return link;
}

nlohmann::json link_to_json(const std::optional<Link>& link) {
  if (!link) return nullptr;
  return nlohmann::json{{"base", link->base}, {"token", link->token}};
}

}  // namespace ombrelite::app
