// The HTTP client against real servers on 127.0.0.1: the bytes it sends, the
// redirects, reuse of connections, time-outs and hostile answers.

#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "net/builtin_roots.hpp"
#include "raw_server.hpp"

namespace ombrelite::net {
namespace {

using namespace std::chrono_literals;
using testing::chunked_response;
using testing::Connection;
using testing::http_response;
using testing::RawRequest;
using testing::RawServer;
using testing::trickle;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Options every test starts from: a body limit of 1024 * 1024 = 1,048,576 bytes, a 5 s connect and
// 20 s overall bound, and the built-in trust roots. Tests copy the options and change one field
// before building a client.
HttpClientOptions test_options() {
  return HttpClientOptions{
      .user_agent = "Ombrelite-Desktop/0.1.0",
      .connect_timeout = 5s,
      .overall_timeout = 20s,
      .trust_roots = std::string(builtin_trust_roots()),
      .proxies = {},
      .max_body_bytes = 1024 * 1024,
  };
}

// The test fails if build returns no client. The client comes back as a shared pointer, so the
// thread tests can hand one client to several callers.
std::shared_ptr<HttpClient> make_client(HttpClientOptions options = test_options()) {
  auto client = HttpClient::build(std::move(options));
  EXPECT_TRUE(client.has_value());
  return *client;
}

// An unread body (nullopt) becomes the marker "<unread>". This keeps a body that was read and is
// empty ("") apart from one the client left unread.
std::string text(const std::optional<std::vector<std::uint8_t>>& body) {
  if (!body) return "<unread>";
  return std::string(body->begin(), body->end());
}

// The expected wire order is Host first, then the caller's headers in append order, then
// User-Agent and Accept from the client. A request with a body ends with Content-Length. Header
// names keep their case, and empty values are sent.
TEST(HttpClient, SendsHeadersInOrderBehindTheRequestsOwn) {
  auto server = RawServer::http([](const RawRequest&) { return http_response(200, "ok"); });
  auto client = make_client();
  // Host carries the port as well, because the test server listens on a port chosen at run time.
  const std::string host = "127.0.0.1:" + std::to_string(server->port());

  auto get = client->request(Method::get, server->url("/api/view/abc?x=1"));
  get.append_header("X-First", "1");
  get.append_header("X-Empty", "");
  // Bytes above 0x7F in a value go out unchanged, as the header comparison below checks.
  get.append_header("x-lower", "b\xC2\xB7t");
  auto answer = client->send(std::move(get));
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(text(answer->body), "ok");

  auto post = client->request(Method::post, server->url("/open"));
  post.append_header("X-First", "1");
  post.append_header("Content-Type", "application/json");
  post.set_body("{}");
  ASSERT_TRUE(client->send(std::move(post)).has_value());

  // requests() lists what the server received in arrival order, so index 0 is the GET and index 1
  // is the POST.
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_TRUE(requests[0].raw.starts_with("GET /api/view/abc?x=1 HTTP/1.1\r\n")) << requests[0].raw;
  EXPECT_EQ(requests[0].headers, (Headers{{"Host", host},
                                          {"X-First", "1"},
                                          {"X-Empty", ""},
                                          {"x-lower", "b\xC2\xB7t"},
                                          {"User-Agent", "Ombrelite-Desktop/0.1.0"},
                                          {"Accept", "*/*"}}));
  EXPECT_TRUE(requests[1].raw.starts_with("POST /open HTTP/1.1\r\n")) << requests[1].raw;
  // Content-Length is "2", the byte length of the body "{}". It comes after the client's own
  // User-Agent and Accept.
  EXPECT_EQ(requests[1].headers, (Headers{{"Host", host},
                                          {"X-First", "1"},
                                          {"Content-Type", "application/json"},
                                          {"User-Agent", "Ombrelite-Desktop/0.1.0"},
                                          {"Accept", "*/*"},
                                          {"Content-Length", "2"}}));
  EXPECT_EQ(requests[1].body, "{}");
}

// The client adds Accept only when the request has none. A body set with set_body carries no
// Content-Type and no Expect header unless the caller adds them.
TEST(HttpClient, KeepsARequestsOwnAcceptAndSendsNoContentTypeOfItsOwn) {
  auto server = RawServer::http([](const RawRequest&) { return http_response(200, ""); });
  auto client = make_client();
  auto get = client->request(Method::get, server->url());
  get.append_header("Accept", "image/webp");
  ASSERT_TRUE(client->send(std::move(get)).has_value());
  auto post = client->request(Method::post, server->url());
  post.set_body("x");
  ASSERT_TRUE(client->send(std::move(post)).has_value());

  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  int accepts = 0;
  // header() returns a single value, so only counting the names proves that just one Accept was
  // sent.
  for (const auto& [name, value] : requests[0].headers) accepts += name == "Accept";
  EXPECT_EQ(accepts, 1);
  EXPECT_EQ(requests[0].header("Accept"), "image/webp");
  EXPECT_EQ(requests[1].header("Content-Type"), std::nullopt);
  EXPECT_EQ(requests[1].header("Expect"), std::nullopt);
}

// A value holding CR, LF, another control byte, DEL or NUL marks the request as failed as soon as
// it is appended. Every later append_header and set_body is then ignored, and send returns the
// failure.
TEST(HttpClient, RefusedHeaderValueFailsAtSendWithoutContactingTheServer) {
  auto server = RawServer::http([](const RawRequest&) { return http_response(200, ""); });
  auto client = make_client();
  for (std::string_view value : std::initializer_list<std::string_view>{
           "a\nb", "a\rb", "\x01", "x\x7f", std::string_view("a\0b", 3)}) {
    auto request = client->request(Method::post, server->url());
    request.append_header("X-Session", value);
    request.append_header("X-After", "1");
    request.set_body("{}");
    EXPECT_TRUE(request.failure().has_value());
    EXPECT_EQ(request.headers().size(), 0u) << "headers after the refused one are skipped";
    EXPECT_FALSE(request.body().has_value());
    EXPECT_FALSE(client->send(std::move(request)).has_value());
  }
  // No connection was opened for any of the five refused requests, so the refusal happens before
  // contact.
  EXPECT_EQ(server->connections(), 0);

  auto accepted = client->request(Method::get, server->url());
  // Tab and the bytes 0x80 and 0xFF are accepted and sent as they are.
  accepted.append_header("X-Session", "tab\there \x80\xFF");
  EXPECT_FALSE(accepted.failure().has_value());
  ASSERT_TRUE(client->send(std::move(accepted)).has_value());
  EXPECT_EQ(server->requests().at(0).header("X-Session"), "tab\there \x80\xFF");
}

// A URL that does not parse, a scheme other than http(s), and an empty string all mark the request
// as failed at creation. No server is needed, since nothing is ever contacted.
TEST(HttpClient, UnusableUrlFailsAtSend) {
  auto client = make_client();
  for (std::string_view url : {"not a url", "ftp://127.0.0.1/x", "file:///etc/passwd", ""}) {
    auto request = client->request(Method::get, url);
    EXPECT_TRUE(request.failure().has_value()) << url;
    EXPECT_FALSE(client->send(std::move(request)).has_value()) << url;
  }
}

// Statuses other than 2xx are answers, not failures, and come back with their body. The handler
// takes the status from the path: "/404" gives stoi("404") = 404.
TEST(HttpClient, AnswersEveryStatusWithItsBody) {
  auto server = RawServer::http([](const RawRequest& request) {
    const int status = std::stoi(request.target.substr(1));
    // A 204 has no body and no Content-Length, so it is written out by hand. The client reads it
    // as an empty body "", not as unread.
    if (status == 204) return std::string("HTTP/1.1 204 No Content\r\n\r\n");
    return http_response(status, "<html>" + std::to_string(status) + "</html>");
  });
  auto client = make_client();
  for (int status : {200, 204, 206, 403, 404, 409, 410, 500}) {
    auto answer = client->send(
        client->request(Method::get, server->url(std::string("/").append(std::to_string(status)))));
    ASSERT_TRUE(answer.has_value()) << status;
    EXPECT_EQ(answer->status, status);
    EXPECT_EQ(text(answer->body),
              status == 204 ? "" : "<html>" + std::to_string(status) + "</html>");
  }
}

// /hop/N redirects to /hop/N-1; /hop/0 answers.
std::unique_ptr<RawServer> redirect_chain() {
  // substr(5) skips "/hop/", so "/hop/10" gives 10. Each reply points one step lower through a
  // relative Location.
  return RawServer::http([](const RawRequest& request) {
    const int left = std::stoi(request.target.substr(5));
    if (left == 0) return http_response(200, "arrived");
    return http_response(302, "redirect body",
                         "Location: /hop/" + std::to_string(left - 1) + "\r\n");
  });
}

// /hop/10 needs exactly ten redirects to reach /hop/0. /hop/11 needs eleven, and the client fails
// instead of returning the last 302.
TEST(HttpClient, FollowsTenRedirectsAndGivesUpOnTheEleventh) {
  auto server = redirect_chain();
  auto client = make_client();
  auto ten = client->send(client->request(Method::get, server->url("/hop/10")));
  ASSERT_TRUE(ten.has_value()) << ten.error().message;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(text(ten->body), "arrived");

  auto eleven = client->send(client->request(Method::get, server->url("/hop/11")));
  EXPECT_FALSE(eleven.has_value());
}

TEST(HttpClient, RedirectsChangeAPostToAGetAsHttpSays) {
  // /<status> redirects with that status to /landing.
  auto server = RawServer::http([](const RawRequest& request) {
    if (request.target == "/landing") return http_response(200, "landed");
    // substr(1) turns "/307" into status 307. Every such reply redirects to /landing with an empty
    // body.
    return http_response(std::stoi(request.target.substr(1)), "", "Location: /landing\r\n");
  });
  auto client = make_client();
  struct Case {
    int status;
    std::string method, body;
    std::optional<std::string> content_type;
  };
  // 301, 302 and 303 turn the POST into a GET, dropping the body and Content-Type. 307 and 308
  // repeat the method, body and Content-Type. X-Own follows in every case.
  const std::vector<Case> cases = {
      {301, "GET", "", std::nullopt},          {302, "GET", "", std::nullopt},
      {303, "GET", "", std::nullopt},          {307, "POST", "{}", "application/json"},
      {308, "POST", "{}", "application/json"},
  };
  for (const auto& c : cases) {
    auto post = client->request(Method::post,
                                server->url(std::string("/").append(std::to_string(c.status))));
    post.append_header("X-Own", "kept");
    post.append_header("Content-Type", "application/json");
    post.set_body("{}");
    auto answer = client->send(std::move(post));
    ASSERT_TRUE(answer.has_value()) << c.status << ": " << answer.error().message;
    EXPECT_EQ(text(answer->body), "landed");
    // back() is the latest request the server saw, which is the landing hop, because requests are
    // recorded in order.
    const auto landing = server->requests().back();
    EXPECT_EQ(landing.target, "/landing");
    EXPECT_EQ(landing.method, c.method) << c.status;
    EXPECT_EQ(landing.body, c.body) << c.status;
    EXPECT_EQ(landing.header("Content-Type"), c.content_type) << c.status;
    EXPECT_EQ(landing.header("X-Own"), "kept");
  }
  // Neither a 300 nor a 3xx without a Location is followed.
  for (const std::string& reply :
       {http_response(300, "choices", "Location: /landing\r\n"), http_response(302, "nowhere")}) {
    // The handler answers only the first request on each connection and then returns. The reply is
    // captured by reference from the loop.
    RawServer once([&](Connection& connection) {
      if (connection.read_request()) connection.write(reply);
    });
    auto answer = client->send(client->request(Method::get, once.url()));
    ASSERT_TRUE(answer.has_value());
    // The 300 keeps its status even though it has a Location. The 302 without a Location is
    // returned as it came.
    EXPECT_EQ(answer->status, reply.starts_with("HTTP/1.1 300") ? 300 : 302);
  }
}

// Own-origin headers stay with the request's origin (scheme, host, port): a
// hop to another host or another port goes without them, and so does every
// hop after it, back home included. Other headers go on.
TEST(HttpClient, OwnOriginHeadersNeverLeaveTheOrigin) {
  // home_port is read by the handlers while the test thread writes it, hence the atomic. It is set
  // once home exists, because only then is its port known.
  std::atomic<std::uint16_t> home_port = 0;
  auto away = RawServer::http(
      [&](const RawRequest& request) {
        if (request.target == "/home") {
          return http_response(
              302, "", "Location: http://127.0.0.1:" + std::to_string(home_port) + "/landing\r\n");
        }
        return http_response(200, "away");
      },
      "127.0.0.2");
  auto other_port = RawServer::http([](const RawRequest&) { return http_response(200, "port"); });
  // The URLs are copied before home's handler captures them by reference. Appending "landing"
  // relies on url() ending with a slash, as the expected "/landing" target shows.
  const std::string away_url = away->url(), port_url = other_port->url();
  auto home = RawServer::http([&](const RawRequest& request) {
    const auto to = [](const std::string& location) {
      return http_response(302, "", "Location: " + location + "\r\n");
    };
    if (request.target == "/to-away") return to(away_url + "landing");
    if (request.target == "/to-port") return to(port_url + "landing");
    // /round-trip goes to away's /home, which redirects back to home's /landing. The hop returns
    // to the origin, yet X-Secret stays dropped.
    if (request.target == "/round-trip") return to(away_url + "home");
    if (request.target == "/here") {
      // An absolute URL with the same scheme, host and port counts as the origin, so X-Secret is
      // kept on this hop.
      return to("http://127.0.0.1:" + std::to_string(home_port) + "/landing");
    }
    if (request.target == "/relative") return to("/landing");
    return http_response(200, "home");
  });
  home_port = home->port();
  auto client = make_client();
  struct Case {
    std::string path;
    RawServer* landing;
    bool credentials;
  };
  // credentials says whether X-Secret should reach the landing server.
  const std::vector<Case> cases = {
      {"/to-away", away.get(), false},    {"/to-port", other_port.get(), false},
      {"/round-trip", home.get(), false}, {"/here", home.get(), true},
      {"/relative", home.get(), true},
  };
  for (const auto& c : cases) {
    auto get = client->request(Method::get, home->url(c.path));
    get.append_header("X-Own", "kept");
    // HeaderReach::own_origin limits this header to the origin. X-Own, appended without a reach,
    // follows every hop.
    get.append_header("X-Secret", "s-1", HeaderReach::own_origin);
    auto answer = client->send(std::move(get));
    ASSERT_TRUE(answer.has_value()) << c.path << ": " << answer.error().message;
    EXPECT_EQ(answer->status, 200) << c.path;
    const auto landed = c.landing->requests().back();
    EXPECT_EQ(landed.target, "/landing") << c.path;
    EXPECT_EQ(landed.header("X-Own"), "kept") << c.path;
    EXPECT_EQ(landed.header("X-Secret"),
              c.credentials ? std::optional<std::string>("s-1") : std::nullopt)
        << c.path;
    // The first hop, at home, had it.
    EXPECT_EQ(home->requests().front().header("X-Secret"), "s-1");
  }
}

// A body goes to the request's own origin only: a 307 or 308 that would
// carry it elsewhere fails the request unsent; the redirects that change a
// POST to a GET go on without it.
TEST(HttpClient, ARequestBodyNeverLeavesTheOrigin) {
  auto away =
      RawServer::http([](const RawRequest&) { return http_response(200, "away"); }, "127.0.0.2");
  const std::string landing = away->url("/landing");
  auto home = RawServer::http([&](const RawRequest& request) {
    // The path picks the status. The Location is absolute and on the other host, so every redirect
    // leaves the origin.
    return http_response(std::stoi(request.target.substr(1)), "", "Location: " + landing + "\r\n");
  });
  auto client = make_client();
  for (const int status : {301, 302, 303, 307, 308}) {
    auto post = client->request(Method::post, home->url("/" + std::to_string(status)));
    post.append_header("Content-Type", "application/json");
    post.set_body(R"({"secret":1})");
    // The count taken before the send lets an unchanged count prove that a 307 or 308 hop never
    // reached away.
    const auto before = away->requests().size();
    auto answer = client->send(std::move(post));
    if (status == 307 || status == 308) {
      EXPECT_FALSE(answer.has_value()) << status;
      EXPECT_EQ(away->requests().size(), before) << status;
    } else {
      ASSERT_TRUE(answer.has_value()) << status << ": " << answer.error().message;
      const auto landed = away->requests().back();
      EXPECT_EQ(landed.method, "GET") << status;
      EXPECT_EQ(landed.body, "") << status;
    }
  }
}

TEST(HttpClient, FollowsARedirectAtTheEndOfItsHeaders) {
  // Each redirect's body is one the client must not wait for or read: one
  // that trickles for longer than the overall time-out, one far over the
  // size limit, one announced and never sent.
  auto options = test_options();
  // 3 s is shorter than the /trickle body takes to arrive, so the redirect must be followed
  // without reading that body.
  options.overall_timeout = 3s;
  RawServer server([](Connection& connection) {
    const auto request = connection.read_request();
    if (!request) return;
    if (request->target == "/landing") {
      connection.write(http_response(200, "landed"));
    } else if (request->target == "/trickle") {
      connection.write("HTTP/1.1 302 Found\r\nLocation: /landing\r\nContent-Length: 100\r\n\r\n");
      trickle(connection, std::string(100, 'x'), 200ms);
    } else if (request->target == "/huge") {
      connection.write(
          http_response(302, std::string(40 * 1024 * 1024, 'x'), "Location: /landing\r\n"));
    } else {
      // The else branch serves /silent. It announces a chunked body, writes no chunk and then only
      // reads.
      connection.write(
          "HTTP/1.1 307 Temporary Redirect\r\nLocation: /landing\r\n"
          "Transfer-Encoding: chunked\r\n\r\n");
      connection.read_some();
    }
  });
  auto client = make_client(options);
  // The handler serves one request per connection, so each landing hop arrives on a fresh
  // connection.
  for (const std::string path : {"/trickle", "/huge", "/silent"}) {
    auto answer = client->send(client->request(Method::get, server.url(path)));
    ASSERT_TRUE(answer.has_value()) << path << ": " << answer.error().message;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(text(answer->body), "landed") << path;
  }
}

TEST(HttpClient, ARedirectThatIsNotFollowedIsTheAnswer) {
  struct Case {
    std::string location;
    bool followed;
  };
  // An unclosed bracket, and a host with a space plus a port above 65535, cannot be parsed. The
  // client then returns the 302 with its JSON body. The relative "landing" resolves against
  // "/start" to "/landing".
  const std::vector<Case> cases = {
      {"http://[::1", false}, {"http://exa mple.com:99999999/", false}, {"/landing", true},
      {"landing", true},      {"http://127.0.0.1:PORT/landing", true},
  };
  for (const auto& c : cases) {
    std::atomic<std::uint16_t> port = 0;
    RawServer server([&](Connection& connection) {
      while (const auto request = connection.read_request()) {
        if (request->target == "/landing") {
          connection.write(http_response(200, "landed"));
          continue;
        }
        std::string location = c.location;
        // The placeholder becomes the server's own port, which is known only after construction,
        // hence the atomic set at 372.
        if (const auto at = location.find("PORT"); at != std::string::npos) {
          location.replace(at, 4, std::to_string(port.load()));
        }
        connection.write(
            http_response(302, R"({"error":"moved"})", "Location: " + location + "\r\n"));
      }
    });
    port = server.port();
    auto client = make_client();
    auto answer = client->send(client->request(Method::get, server.url("/start")));
    ASSERT_TRUE(answer.has_value()) << c.location << ": " << answer.error().message;
    EXPECT_EQ(answer->status, c.followed ? 200 : 302) << c.location;
    EXPECT_EQ(text(answer->body), c.followed ? "landed" : R"({"error":"moved"})") << c.location;
  }
}

TEST(HttpClient, OverallTimeOutSpansTheRedirects) {
  auto options = test_options();
  options.overall_timeout = 1500ms;
  // Each hop answers after 700 ms: three of them outlast the bound together.
  auto server = RawServer::http([](const RawRequest& request) {
    std::this_thread::sleep_for(700ms);
    const int left = std::stoi(request.target.substr(5));
    if (left == 0) return http_response(200, "arrived");
    return http_response(302, "", "Location: /hop/" + std::to_string(left - 1) + "\r\n");
  });
  auto client = make_client(options);
  EXPECT_FALSE(client->send(client->request(Method::get, server->url("/hop/2"))).has_value());
}

// Five GETs in sequence arrive on one connection, which is kept open and reused between them.
TEST(HttpClient, ReusesOneConnectionForSequentialRequests) {
  auto server = RawServer::http([](const RawRequest&) { return http_response(200, "x"); });
  auto client = make_client();
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(client->send(client->request(Method::get, server->url())).has_value());
  }
  EXPECT_EQ(server->connections(), 1);
  EXPECT_EQ(server->requests().size(), 5u);
}

TEST(HttpClient, SharesItsConnectionsAcrossThreads) {
  auto server = RawServer::http([](const RawRequest&) { return http_response(200, "x"); });
  auto client = make_client();
  // Each thread is joined before the next starts. The sends are therefore sequential but come from
  // four different threads, and one connection shows the client shares its connections between
  // them.
  for (int i = 0; i < 4; ++i) {
    std::thread([&] {
      EXPECT_TRUE(client->send(client->request(Method::get, server->url())).has_value());
    }).join();
  }
  EXPECT_EQ(server->connections(), 1);
}

TEST(HttpClient, ServesManyConcurrentCallers) {
  auto server = RawServer::http([](const RawRequest& request) {
    return http_response(200, "page " + request.target.substr(1));
  });
  auto client = make_client();
  std::vector<std::future<std::string>> answers;
  // The 48 callers run at once. Each checks the body against its own path, so an answer handed to
  // the wrong caller shows up as a mismatch.
  for (int i = 0; i < 48; ++i) {
    answers.push_back(std::async(std::launch::async, [&, i] {
      auto answer = client->send(
          client->request(Method::get, server->url(std::string("/").append(std::to_string(i)))));
      return answer ? text(answer->body) : "error: " + answer.error().message;
    }));
  }
  for (int i = 0; i < 48; ++i) EXPECT_EQ(answers[i].get(), "page " + std::to_string(i));
}

TEST(HttpClient, BodyOverTheLimitIsLeftUnread) {
  auto options = test_options();
  // The limit is inclusive: a body of exactly 1000 bytes is read. An answer over the limit still
  // returns, with its body left unread.
  options.max_body_bytes = 1000;
  RawServer server([](Connection& connection) {
    while (const auto request = connection.read_request()) {
      if (request->target == "/exact") {
        connection.write(http_response(200, std::string(1000, 'a')));
      } else if (request->target == "/small-error") {
        connection.write(http_response(404, std::string(100, 'e')));
      } else if (request->target == "/declared") {
        // Announced over the limit, and never sent: nobody waits for it.
        connection.write("HTTP/1.1 404 Not Found\r\nContent-Length: 1001\r\n\r\nab");
        connection.read_some();
        return;
      } else {
        // No length announced: the limit bites while reading.
        connection.write(chunked_response(500, std::string(1500, 'b'), 300));
      }
    }
  });
  auto client = make_client(options);
  auto exact = client->send(client->request(Method::get, server.url("/exact")));
  ASSERT_TRUE(exact.has_value());
  EXPECT_EQ(text(exact->body), std::string(1000, 'a'));
  for (const auto& [path, status] : {std::pair{"/declared", 404}, std::pair{"/chunked", 500}}) {
    auto answer = client->send(client->request(Method::get, server.url(path)));
    ASSERT_TRUE(answer.has_value()) << path << ": " << answer.error().message;
    EXPECT_EQ(answer->status, status);
    EXPECT_FALSE(answer->body.has_value()) << path;
  }
  // A request may lower the limit for its answer, never raise it.
  auto lowered = client->request(Method::get, server.url("/exact"));
  // 999 is one byte short of the 1000-byte /exact body, so even a 200 comes back unread.
  lowered.set_max_body_bytes(999);
  auto short_of_it = client->send(std::move(lowered));
  ASSERT_TRUE(short_of_it.has_value());
  EXPECT_EQ(short_of_it->status, 200);
  EXPECT_FALSE(short_of_it->body.has_value());
  // An answer other than 200 may be bounded lower still; a 200 keeps the
  // request's limit.
  for (const auto& [path, read] : {std::pair{"/exact", true}, std::pair{"/small-error", false}}) {
    auto request = client->request(Method::get, server.url(path));
    // The error limit of 99 applies only to statuses other than 200. /exact's 1000 bytes are read
    // under the request limit, while /small-error's 100 bytes exceed 99.
    request.set_max_error_body_bytes(99);
    auto answer = client->send(std::move(request));
    ASSERT_TRUE(answer.has_value()) << path;
    EXPECT_EQ(answer->body.has_value(), read) << path;
  }
  auto raised = client->request(Method::get, server.url("/chunked"));
  // 10000 is above the client's 1000, so the limit stays at 1000 and the 1500 chunked bytes stay
  // unread.
  raised.set_max_body_bytes(10000);
  auto still_bounded = client->send(std::move(raised));
  ASSERT_TRUE(still_bounded.has_value());
  EXPECT_FALSE(still_bounded->body.has_value());
}

// The status is curl's reading of the status line, however loosely the
// line is written: the lower bound on an error's body holds whenever curl
// reads an error, and a redirect that curl reads is followed.
TEST(HttpClient, TakesTheStatusAsCurlReadsIt) {
  // 1000 bytes is over the 99-byte error limit and well under the 1 MiB client limit. An error
  // body is therefore unread, and a 200 body is read.
  const std::string error_body(1000, 'e');
  struct Case {
    std::string head;  // up to the final answer's header lines
    int status;
    std::optional<std::string> body;  // nullopt: left unread
  };
  // The case index forms the path, so "/3/chunked" is case 3 with chunked framing. The 100
  // Continue case checks that the interim answer is skipped and the final 500 is taken.
  const std::vector<Case> cases = {
      {"HTTP/1.1 500 Oops\r\n", 500, std::nullopt},
      {"HTTP/1.1  500\r\n", 500, std::nullopt},
      {"HTTP/1.1   500 Oops\r\n", 500, std::nullopt},
      {"HTTP/1.1 \v500\r\n", 500, std::nullopt},
      {"HTTP/1.0  404\r\n", 404, std::nullopt},
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1  500\r\n", 500, std::nullopt},
      {"HTTP/1.1  200\r\n", 200, error_body},
      {"HTTP/1.1  302\r\nLocation: /landing\r\n", 200, "landed"},
  };
  // The body framed by its length, in chunks, or by the end of the
  // connection.
  const std::vector<std::string> framings = {"length", "chunked", "close"};
  RawServer server([&](Connection& connection) {
    while (const auto request = connection.read_request()) {
      if (request->target == "/landing") {
        connection.write(http_response(200, "landed"));
        continue;
      }
      const auto slash = request->target.rfind('/');
      // For "/3/chunked", slash is 2, so substr(1, 1) is "3".
      const Case& c = cases.at(std::stoul(request->target.substr(1, slash - 1)));
      const std::string framing = request->target.substr(slash + 1);
      if (framing == "length") {
        connection.write(c.head + "Content-Length: 1000\r\n\r\n" + error_body);
      } else if (framing == "chunked") {
        const std::string chunked = chunked_response(200, error_body, 300);
        // Cutting at Transfer-Encoding drops chunked_response's own status line, so the case's
        // head stands in its place.
        connection.write(c.head + chunked.substr(chunked.find("Transfer-Encoding")));
      } else {
        // The handler returns after writing, so the connection closes and that close ends the
        // body.
        connection.write(c.head + "Connection: close\r\n\r\n" + error_body);
        return;
      }
    }
  });
  auto client = make_client();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    for (const auto& framing : framings) {
      const std::string path = "/" + std::to_string(i) + "/" + framing;
      auto request = client->request(Method::get, server.url(path));
      request.set_max_error_body_bytes(99);
      auto answer = client->send(std::move(request));
      // Newer curl releases read the status line strictly and may refuse a
      // loose one outright: no answer, and nothing of the body read either.
      const bool loose = cases[i].head.find("  ") != std::string::npos ||
                         cases[i].head.find('\v') != std::string::npos;
      // For a loose head that was refused, nothing more is checked. Strict heads must always give
      // an answer.
      if (loose && !answer.has_value()) continue;
      ASSERT_TRUE(answer.has_value()) << cases[i].head << framing << ": " << answer.error().message;
      EXPECT_EQ(answer->status, cases[i].status) << cases[i].head << framing;
      EXPECT_EQ(text(answer->body), cases[i].body.value_or("<unread>")) << cases[i].head << framing;
    }
  }
}

TEST(HttpClient, GarbageAnswersAreNoAnswer) {
  // The replies are: no status line, a status that is not a number, binary bytes, a header line
  // with no colon, a body cut short after 2 of 5 bytes, and nothing at all before the connection
  // closes.
  for (std::string reply :
       {std::string("garbage\r\n\r\n"), std::string("HTTP/1.1 abc\r\n\r\n"),
        std::string("\x00\x01\x02\xff\r\n\r\n", 8),
        std::string("HTTP/1.1 200 OK\r\nno colon here\r\n\r\n"),
        std::string("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab"), std::string()}) {
    RawServer server([&](Connection& connection) {
      if (connection.read_request()) connection.write(reply);
    });
    // Each reply gets its own server and client, so no earlier connection is reused.
    auto client = make_client();
    auto answer = client->send(client->request(Method::get, server.url()));
    if (reply.ends_with("ab")) {
      // The headers came and the body broke off: an answer whose body is unread.
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->status, 200);
      EXPECT_FALSE(answer->body.has_value());
    } else {
      EXPECT_FALSE(answer.has_value()) << reply;
    }
  }
}

TEST(HttpClient, OverallTimeOutBoundsATricklingServer) {
  auto options = test_options();
  options.overall_timeout = 1500ms;
  RawServer server([](Connection& connection) {
    const auto request = connection.read_request();
    if (!request) return;
    if (request->target == "/head") {
      // /head drips even the header bytes, so no status arrives within 1500 ms and the send fails.
      trickle(connection, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 200ms);
    } else {
      // /body sends its headers at once and then trickles the body. The answer comes back with its
      // status and an unread body.
      connection.write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n");
      trickle(connection, std::string(100, 'x'), 1000ms);
    }
  });
  auto client = make_client(options);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(client->send(client->request(Method::get, server.url("/head"))).has_value());
  auto body = client->send(client->request(Method::get, server.url("/body")));
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->status, 200);
  EXPECT_FALSE(body->body.has_value());
  // Two sends of at most 1.5 s each fit well under 20 s, which is also test_options' own bound.
  // The check shows the lowered bound is the one that applies.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(HttpClient, NoReadTimeOutBesideTheOverallOne) {
  auto options = test_options();
  // The answer comes well after the connect time-out: only the overall one
  // bounds the wait.
  options.connect_timeout = 1s;
  RawServer server([](Connection& connection) {
    if (!connection.read_request()) return;
    // 2500 ms is past the 1 s connect bound but inside the 20 s overall one, so the late answer
    // still arrives.
    std::this_thread::sleep_for(2500ms);
    connection.write(http_response(200, "late"));
  });
  auto client = make_client(options);
  auto answer = client->send(client->request(Method::get, server.url()));
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(text(answer->body), "late");
}

TEST(HttpClient, ConnectTimeOutBoundsTheTlsHandshake) {
  auto options = test_options();
  options.connect_timeout = 500ms;
  options.overall_timeout = 30s;
  // Accepts the connection and never answers the TLS hello.
  RawServer server([](Connection& connection) {
    connection.read_some();
    connection.read_some();
  });
  auto client = make_client(options);
  const auto start = std::chrono::steady_clock::now();
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port()) + "/";
  EXPECT_FALSE(client->send(client->request(Method::get, url)).has_value());
  // Under 15 s against a 30 s overall bound shows that the 500 ms connect bound covers the
  // handshake.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

TEST(HttpClient, DiscardStopsAtTheHeaders) {
  RawServer server([](Connection& connection) {
    if (!connection.read_request()) return;
    connection.write("HTTP/1.1 500 Oops\r\nContent-Length: 10\r\n\r\n");
    // The body never comes; the caller must not wait for it.
    connection.read_some();
  });
  auto client = make_client();
  const auto start = std::chrono::steady_clock::now();
  // BodyHandling::discard returns after the status and headers. Without it, the 10 bytes that
  // never arrive would hold the send until the 20 s bound, past the 15 s check.
  auto answer = client->send(client->request(Method::post, server.url()), BodyHandling::discard);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, 500);
  EXPECT_FALSE(answer->body.has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
}

}  // namespace
}  // namespace ombrelite::net
