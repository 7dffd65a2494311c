#pragma once
// The URL-scheme facility: the schemes the program answers to, taken from the
// context's configuration, and the URL that launched the program. The program
// never registers the schemes with the system.

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ombrelite::app {

// The event that carries later URLs to the facility's subscribers, with the
// JSON text of an array of URL texts as its payload.
inline constexpr std::string_view new_url_event = "url-scheme://new-url";

class UrlScheme {
 public:
  // Reads the schemes from {"desktop": {"schemes": [...]}} and keeps the
  // launch URL: the only argument after the program name, when it is a URL
  // on one of them. A configuration of another shape is an error.
  std::expected<void, std::string> initialize(const nlohmann::json& config,
                                              std::span<const std::string> args);

  // The URLs that launched the program, as the URL parser writes them out;
  // empty when there is none.
  std::expected<std::vector<std::string>, std::string> current_urls() const;

  const std::vector<std::string>& schemes() const { return schemes_; }

 private:
  std::vector<std::string> schemes_;
  std::optional<std::string> launch_url_;
};

}  // namespace ombrelite::app
