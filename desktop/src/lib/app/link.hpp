#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace ombrelite::app {

// A document link reduced to what the reader needs: the service's origin
// ("http(s)://host[:port]") and the document's access token.
struct Link {
  std::string base;
  std::string token;

  friend bool operator==(const Link&, const Link&) = default;
};

// Decides whether `input` (any bytes, read as UTF-8) is a document link.
// Stateless and thread-safe; every text that is not a link gives none.
std::optional<Link> parse_link(std::string_view input);

// {"base": ..., "token": ...}, or null for no link.
nlohmann::json link_to_json(const std::optional<Link>& link);

}  // namespace ombrelite::app
