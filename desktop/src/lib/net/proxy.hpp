#pragma once
// Proxy settings, read once from the environment when the client is built.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ombrelite::net {

struct ProxySettings {
  // Proxy URL for http and for https requests; empty: none.
  std::string http;
  std::string https;
  // Hosts reached without a proxy, in curl's NO_PROXY syntax; empty: none.
  std::string no_proxy;
  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

// Looks up one environment variable; nullopt when it is not set.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// HTTP_PROXY / HTTPS_PROXY per scheme (upper-case name first, then the
// lower-case one), ALL_PROXY where that gives no usable proxy, NO_PROXY for the
// exceptions; nothing at all while REQUEST_METHOD is set (a CGI environment,
// where HTTP_PROXY may come from a request header).
ProxySettings proxies_from_environment(const EnvLookup& lookup);
ProxySettings proxies_from_environment();

// A proxy URL curl can use, or nullopt: an empty value or an unknown scheme
// gives none; a value without a scheme is an http proxy.
std::optional<std::string> usable_proxy(std::string_view value);

}  // namespace ombrelite::net
