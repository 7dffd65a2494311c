// Proxies: how they are read from the environment, and that requests take
// them (or not) on the wire. The proxy is a small server on 127.0.0.1 that
// answers for the target itself and records what it was asked.

#include "net/proxy.hpp"

#include <gtest/gtest.h>

#include <map>

#include "net/builtin_roots.hpp"
#include "net/http_client.hpp"
#include "raw_server.hpp"
#include "support/env.hpp"

namespace ombrelite::net {
namespace {

using namespace std::chrono_literals;
using ombrelite::test::ScopedEnv;
using testing::http_response;
using testing::RawRequest;
using testing::RawServer;
using Env = std::map<std::string, std::string>;

// Adapts an Env map to the lookup callback proxies_from_environment takes: a name missing from the
// map gives nullopt, while a name set to "" gives an empty string, so the table can tell an unset
// variable from an empty one.
ProxySettings read(const Env& env) {
  return proxies_from_environment([&](const char* name) -> std::optional<std::string> {
    auto found = env.find(name);
    if (found == env.end()) return std::nullopt;
    return found->second;
  });
}

TEST(Proxies, ReadFromTheEnvironmentAsTheTableSays) {
  struct Case {
    Env env;
    ProxySettings expected;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{{"http_proxy", "http://lower:1"}}, {"http://lower:1", "", ""}},
      {{{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:1"}},
       {"http://upper:1", "", ""}},
      {{{"https_proxy", "proxy.example:3128"}}, {"", "http://proxy.example:3128", ""}},
      {{{"ALL_PROXY", "socks5h://all:9"}, {"HTTPS_PROXY", "https://tls:2"}},
       {"socks5h://all:9", "https://tls:2", ""}},
      {{{"all_proxy", "http://all:9"}, {"HTTP_PROXY", ""}}, {"http://all:9", "http://all:9", ""}},
      // An upper-case name that gives no usable proxy leaves the pair to its
      // lower-case name.
      {{{"HTTP_PROXY", ""}, {"http_proxy", "http://lower:1"}, {"ALL_PROXY", "http://all:9"}},
       {"http://lower:1", "http://all:9", ""}},
      {{{"HTTPS_PROXY", "gopher://x:1"}, {"https_proxy", "https://lower:2"}},
       {"", "https://lower:2", ""}},
      {{{"ALL_PROXY", " "}, {"all_proxy", "socks5://all:9"}},
       {"socks5://all:9", "socks5://all:9", ""}},
      {{{"ALL_PROXY", "http://all:9"}, {"HTTP_PROXY", "ftp://nope:1"}},
       {"http://all:9", "http://all:9", ""}},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "localhost,.example"}, {"no_proxy", "x"}},
       {"http://p:1", "", "localhost,.example"}},
      {{{"HTTP_PROXY", "http://p:1"}, {"ALL_PROXY", "http://a:1"}, {"REQUEST_METHOD", "GET"}}, {}},
      {{{"HTTP_PROXY", "http://p:1"}, {"REQUEST_METHOD", ""}}, {}},
  };
  // PrintToString adds the failing row's environment to the message, since the rows have no names.
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.env), c.expected) << ::testing::PrintToString(c.env);
  }
}

// Every proxy choice comes from the argument rather than the environment; the body cap 1 << 20 is
// 1048576 bytes and the roots are the built-in bundle.
HttpClientOptions options_with(ProxySettings proxies) {
  return HttpClientOptions{
      .user_agent = "Ombrelite-Desktop/0.1.0",
      .connect_timeout = 5s,
      .overall_timeout = 20s,
      .trust_roots = std::string(builtin_trust_roots()),
      .proxies = std::move(proxies),
      .max_body_bytes = 1 << 20,
  };
}

// Both servers answer any request with 200 and their own body, so the body fetched tells whether
// the request went direct or through the proxy.
struct ProxyFixture : ::testing::Test {
  std::unique_ptr<RawServer> target =
      RawServer::http([](const RawRequest&) { return http_response(200, "direct"); });
  std::unique_ptr<RawServer> proxy =
      RawServer::http([](const RawRequest&) { return http_response(200, "via proxy"); });

  // Failures become the strings "no client" and "error", so an EXPECT_EQ on the result names the
  // stage that failed instead of touching an empty value.
  std::string fetch(const HttpClientOptions& options) {
    auto client = HttpClient::build(options);
    if (!client) return "no client";
    auto answer = (*client)->send((*client)->request(Method::get, target->url("/doc")));
    if (!answer) return "error";
    return std::string(answer->body->begin(), answer->body->end());
  }
};

TEST_F(ProxyFixture, HttpRequestsGoThroughTheHttpProxy) {
  EXPECT_EQ(fetch(options_with({proxy->url(""), "", ""})), "via proxy");
  ASSERT_EQ(proxy->requests().size(), 1u);
  EXPECT_EQ(proxy->requests()[0].target, target->url("/doc"));
  // Zero connections on the target prove the answer came from the proxy and no direct attempt was
  // made first.
  EXPECT_EQ(target->connections(), 0);
  // The https proxy is for https requests only.
  EXPECT_EQ(fetch(options_with({"", proxy->url(""), ""})), "direct");
}

TEST_F(ProxyFixture, HttpsRequestsTunnelThroughTheHttpsProxy) {
  auto client = HttpClient::build(options_with({"", proxy->url(""), ""}));
  ASSERT_TRUE(client.has_value());
  const std::string target_host = "127.0.0.1:" + std::to_string(target->port());
  // The proxy answers the tunnel request itself, so nothing reaches the target.
  EXPECT_FALSE((*client)->send((*client)->request(Method::get, "https://" + target_host + "/doc")));
  ASSERT_EQ(proxy->requests().size(), 1u);
  EXPECT_EQ(proxy->requests()[0].method, "CONNECT");
  // CONNECT names the target in host:port form, without scheme or path.
  EXPECT_EQ(proxy->requests()[0].target, target_host);
  // The client's User-Agent goes on the CONNECT request too.
  EXPECT_EQ(proxy->requests()[0].header("User-Agent"), "Ombrelite-Desktop/0.1.0");
  EXPECT_EQ(target->connections(), 0);
}

TEST_F(ProxyFixture, TheServersHeadersGoToAProxyOnce) {
  auto client = HttpClient::build(options_with({proxy->url(""), "", ""}));
  ASSERT_TRUE(client.has_value());
  auto request = (*client)->request(Method::get, target->url("/doc"));
  request.append_header("X-Own", "1");
  ASSERT_TRUE((*client)->send(std::move(request)).has_value());
  ASSERT_EQ(proxy->requests().size(), 1u);
  const std::string host = "127.0.0.1:" + std::to_string(target->port());
  // Comparing the whole vector checks the order as well as that each header, the caller's X-Own
  // included, appears exactly once.
  EXPECT_EQ(proxy->requests()[0].headers, (std::vector<std::pair<std::string, std::string>>{
                                              {"Host", host},
                                              {"Proxy-Connection", "Keep-Alive"},
                                              {"X-Own", "1"},
                                              {"User-Agent", "Ombrelite-Desktop/0.1.0"},
                                              {"Accept", "*/*"}}));
}

TEST_F(ProxyFixture, EachRedirectHopTakesTheProxyOfItsOwnScheme) {
  // An http answer that sends the client on to https on the same host.
  auto start = RawServer::http([&](const RawRequest&) {
    return http_response(
        302, "", "Location: https://127.0.0.1:" + std::to_string(target->port()) + "/doc\r\n");
  });
  // Only the https slot is set, so the first hop to start goes direct and only the https hop named
  // by Location uses the proxy.
  auto client = HttpClient::build(options_with({"", proxy->url(""), ""}));
  ASSERT_TRUE(client.has_value());
  // The proxy answers the tunnel request itself, so the https hop fails.
  EXPECT_FALSE((*client)->send((*client)->request(Method::get, start->url("/start"))));
  // One request on start shows the redirect was followed once and not retried.
  EXPECT_EQ(start->requests().size(), 1u);
  ASSERT_EQ(proxy->requests().size(), 1u);
  EXPECT_EQ(proxy->requests()[0].method, "CONNECT");
  EXPECT_EQ(proxy->requests()[0].target, "127.0.0.1:" + std::to_string(target->port()));
  EXPECT_EQ(target->connections(), 0);
}

TEST_F(ProxyFixture, NoProxyListsTheExceptions) {
  EXPECT_EQ(fetch(options_with({proxy->url(""), "", "127.0.0.1"})), "direct");
  EXPECT_EQ(fetch(options_with({proxy->url(""), "", "*"})), "direct");
  EXPECT_EQ(fetch(options_with({proxy->url(""), "", "example.com"})), "via proxy");
}

TEST_F(ProxyFixture, TheEnvironmentIsReadOnceWhenTheClientIsBuilt) {
  const std::string proxy_url = proxy->url("");
  ScopedEnv http_proxy("HTTP_PROXY", proxy_url.c_str());
  // default_client_options reads the variables at the moment it is called and keeps them in the
  // options it returns.
  const auto built_with_proxy = default_client_options();
  EXPECT_EQ(built_with_proxy.proxies.http, proxy->url(""));

  {
    ScopedEnv request_method("REQUEST_METHOD", "POST");
    // While REQUEST_METHOD is set the same call yields empty settings, although HTTP_PROXY is
    // still set.
    EXPECT_EQ(default_client_options().proxies, ProxySettings{});
  }

  // A client built without proxies stays direct although the environment now
  // names one: curl must not read the variables itself.
  ScopedEnv lower_http_proxy("http_proxy", proxy_url.c_str());
  ScopedEnv all_proxy("ALL_PROXY", proxy_url.c_str());
  auto options = options_with({});
  EXPECT_EQ(fetch(options), "direct");
  // No connection at all reached the proxy, not merely no request.
  EXPECT_EQ(proxy->connections(), 0);
  // Nor do exceptions that only the environment names apply.
  ScopedEnv no_proxy("NO_PROXY", "127.0.0.1");
  ScopedEnv lower_no_proxy("no_proxy", "127.0.0.1");
  // The proxy comes from the options and their no-proxy list is empty, so the request still goes
  // through the proxy although NO_PROXY and no_proxy name 127.0.0.1.
  EXPECT_EQ(fetch(options_with({proxy->url(""), "", ""})), "via proxy");
}

}  // namespace
}  // namespace ombrelite::net
