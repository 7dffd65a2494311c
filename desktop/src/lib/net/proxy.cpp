/*
 * Builds curl-ready proxy settings from environment variables. proxies_from_environment asks an
 * EnvLookup for each name, and proxy_from_pair passes every candidate through usable_proxy.
 * ALL_PROXY then fills whichever of http and https found none. Because the lookup can be injected,
 * a caller can supply a fixed environment; the no-argument overload reads the process's own.
 */
#include "net/proxy.hpp"

#include <array>
#include <cstdlib>

#include "text/ascii.hpp"

namespace ombrelite::net {
namespace {

// Unlike proxy_from_pair, a set upper-case name wins here even when empty, so NO_PROXY="" hides
// no_proxy.
std::optional<std::string> lookup_pair(const EnvLookup& lookup, const char* upper,
                                       const char* lower) {
  if (auto value = lookup(upper)) return value;
  return lookup(lower);
}

// The upper-case name first; the lower-case one when the first is unset or
// names no usable proxy.
std::optional<std::string> proxy_from_pair(const EnvLookup& lookup, const char* upper,
                                           const char* lower) {
  for (const char* name : {upper, lower}) {
    if (auto value = lookup(name)) {
      if (auto proxy = usable_proxy(*value)) return proxy;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> usable_proxy(std::string_view value) {
  value = text::trim_ascii_blanks(value);
  if (value.empty()) return std::nullopt;
  const auto separator = value.find("://");
  if (separator == std::string_view::npos) return "http://" + std::string(value);
  static constexpr std::array<std::string_view, 6> schemes = {"http",    "https",  "socks4",
                                                              "socks4a", "socks5", "socks5h"};
  const std::string scheme = text::to_ascii_lowercase(value.substr(0, separator));
  for (auto known : schemes) {
    if (scheme == known && value.size() > separator + 3) return std::string(value);
  }
  return std::nullopt;
}

ProxySettings proxies_from_environment(const EnvLookup& lookup) {
  // A set REQUEST_METHOD, even an empty one, makes every setting empty.
  if (lookup("REQUEST_METHOD")) return {};
  const auto all = proxy_from_pair(lookup, "ALL_PROXY", "all_proxy");
  ProxySettings settings;
  settings.http =
      proxy_from_pair(lookup, "HTTP_PROXY", "http_proxy").or_else([&] { return all; }).value_or("");
  settings.https = proxy_from_pair(lookup, "HTTPS_PROXY", "https_proxy")
                       .or_else([&] { return all; })
                       .value_or("");
  settings.no_proxy = lookup_pair(lookup, "NO_PROXY", "no_proxy").value_or("");
  return settings;
}

ProxySettings proxies_from_environment() {
  return proxies_from_environment([](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace ombrelite::net
