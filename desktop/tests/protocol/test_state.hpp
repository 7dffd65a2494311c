#pragma once
// An application state with a real HTTP client, as the set-up step makes it,
// with short time-outs for tests.

#include <chrono>
#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "net/builtin_roots.hpp"
#include "net/http_client.hpp"

namespace ombrelite::testing {

inline constexpr const char* test_device = "desktop-0123456789abcdef0123456789abcdef";

inline net::HttpClientOptions test_client_options() {
  using namespace std::chrono_literals;
  // The reader's own overall bound: on a busy machine the fixture service,
  // which draws every page it serves, may take long over many at once.
  return net::HttpClientOptions{
      .user_agent = "Ombrelite-Desktop/0.1.0",
      .connect_timeout = 5s,
      .overall_timeout = 60s,
      .trust_roots = std::string(net::builtin_trust_roots()),
      .proxies = {},
      .max_body_bytes = net::default_max_body_bytes,
  };
}

inline app::AppState make_state(net::HttpClientOptions options = test_client_options(),
                                std::string device = test_device) {
  auto client = net::HttpClient::build(std::move(options));
  return app::AppState(client ? *client : nullptr, std::move(device));
}

}  // namespace ombrelite::testing
