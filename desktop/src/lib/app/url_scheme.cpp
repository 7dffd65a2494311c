/*
 * Reads the list of accepted URL schemes from the context configuration and keeps the launch URL.
 * The launch URL is kept only when there is exactly one argument after the program name and it
 * parses on one of those schemes. current_urls then reports that URL, or an empty list.
 */
#include "app/url_scheme.hpp"

#include <algorithm>

#include "url/url.hpp"

namespace ombrelite::app {

std::expected<void, std::string> UrlScheme::initialize(const nlohmann::json& config,
                                                       std::span<const std::string> args) {
  const nlohmann::json* schemes = nullptr;
  if (config.is_object()) {
    auto desktop = config.find("desktop");
    if (desktop != config.end() && desktop->is_object()) {
      auto found = desktop->find("schemes");
      if (found != desktop->end()) schemes = &*found;
    }
  }
  if (schemes == nullptr || !schemes->is_array()) {
    return std::unexpected("url-scheme: the configuration names no list of schemes");
  }
  // A repeated initialize starts from an empty list.
  schemes_.clear();
  for (const auto& scheme : *schemes) {
    if (!scheme.is_string()) return std::unexpected("url-scheme: a scheme is not a text");
    schemes_.push_back(scheme.get<std::string>());
  }

  launch_url_.reset();
  // Two or more arguments after the program name give no launch URL, even when one of them is a
  // URL.
  if (args.size() == 2) {
    if (auto parsed = url::parse(args[1]);
        parsed && std::ranges::find(schemes_, parsed->scheme) != schemes_.end()) {
      // The stored form is the parser's href, not the raw argument.
      launch_url_ = parsed->href();
    }
  }
  return {};
}

std::expected<std::vector<std::string>, std::string> UrlScheme::current_urls() const {
  // No launch URL gives an empty list, never an error.
  if (!launch_url_) return std::vector<std::string>{};
  return std::vector<std::string>{*launch_url_};
}

}  // namespace ombrelite::app
