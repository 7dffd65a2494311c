// Audit events: the cut of the type, the body's bytes, and the background
// sending whose outcome nobody sees.

#include "reader/audit.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "raw_server.hpp"
#include "test_state.hpp"

namespace ombrelite::reader {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::http_response;
using testing::make_state;
using testing::RawRequest;
using testing::RawServer;

// A count of zero or less gives an empty string.
std::string repeat(std::string_view text, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += text;
  return out;
}

TEST(AuditEvent, TypeIsCutTo64CodePoints) {
  const std::string four_bytes = "\xF0\x9F\x98\x80";  // U+1F600
  struct Case {
    std::string type, expected;
  };
  // The cut counts code points, not bytes: 64 four-byte sequences stay whole and a 65th is
  // dropped, and after 63 two-byte sequences only the x of xyz fits as the 64th.
  const std::vector<Case> cases = {
      {repeat("a", 70), repeat("a", 64)},
      {repeat("a", 64), repeat("a", 64)},
      {repeat(four_bytes, 64), repeat(four_bytes, 64)},
      {repeat(four_bytes, 65), repeat(four_bytes, 64)},
      {repeat("\xC3\xA9", 63) + "xyz", repeat("\xC3\xA9", 63) + "x"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_code_points(c.type, max_event_type_chars), c.expected) << c.type;
  }
}

TEST(AuditEvent, BodyIsCompactWithItsKeysInOrder) {
  EXPECT_EQ(serialize_audit_event({"copy_attempt", 3}),
            R"({"eventType":"copy_attempt","pageNumber":3})");
  EXPECT_EQ(serialize_audit_event({"", 0}), R"({"eventType":"","pageNumber":0})");
  // The quote, backslash and newline are escaped while the non-ASCII bytes pass through raw, and
  // 4294967295, the largest 32-bit unsigned value, prints in full.
  EXPECT_EQ(serialize_audit_event({"q\"\\\n\xC3\xA9", 4294967295u}),
            R"({"eventType":"q\"\\\n)"
            "\xC3\xA9"
            R"(","pageNumber":4294967295})");
}

// Waits (with a generous bound) until the server has recorded `count` requests.
std::vector<RawRequest> wait_for(const RawServer& server, std::size_t count) {
  // Polls every 10ms for up to 20 seconds and returns whatever was recorded, so a shortfall shows
  // up as a count in the caller's assertion.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (server.requests().size() < count && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(10ms);
  }
  return server.requests();
}

TEST(ViewAudit, SendsOnePostPerEventInTheBackground) {
  // Every request gets a 500, which the caller of view_audit never sees.
  auto server = RawServer::http([](const RawRequest&) { return http_response(500, "no"); });
  auto state = make_state();
  const std::string base = "http://127.0.0.1:" + std::to_string(server->port());
  view_audit(state, base + "/x", "abcdefgh", "ignored", 1);  // base differs: nothing
  // The 70-character type reaches the server cut to 64, and a base with a trailing slash still
  // yields the single-slash path checked below.
  view_audit(state, base, "abcdefgh", repeat("p", 70), 0);
  view_audit(state, base + "/", "abcdefgh", "print_attempt", 4294967295u);

  auto requests = wait_for(*server, 2);
  ASSERT_EQ(requests.size(), 2u);
  // The posts are sent in the background in no fixed order, so they are sorted by body before
  // comparing.
  std::ranges::sort(requests, {}, &RawRequest::body);
  const std::vector<std::string> bodies = {
      R"({"eventType":")" + repeat("p", 64) + R"(","pageNumber":0})",
      R"({"eventType":"print_attempt","pageNumber":4294967295})"};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(requests[i].raw.starts_with("POST /api/view/abcdefgh/audit HTTP/1.1\r\n"));
    EXPECT_EQ(requests[i].body, bodies[i]);
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Host", "127.0.0.1:" + std::to_string(server->port())},
        {"X-Ombrelite-Client", "desktop-viewer"},
        {"X-Ombrelite-Device", testing::test_device},
        {"X-Ombrelite-Device-Label", "App Ombrelite \xC2\xB7 Linux"},
        {"Cache-Control", "no-store"},
        {"Content-Type", "application/json"},
        {"User-Agent", "Ombrelite-Desktop/0.1.0"},
        {"Accept", "*/*"},
        {"Content-Length", std::to_string(bodies[i].size())}};
    EXPECT_EQ(requests[i].headers, headers);
  }
  // After a further pause the count is still 2: neither the 500 answers nor the first call lead to
  // more requests.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server->requests().size(), 2u);
}

TEST(ViewAudit, ReturnsAtOnceWhateverTheServiceDoes) {
  // A service that takes the request and never answers.
  RawServer server([](Connection& connection) {
    // read_some then blocks until the peer closes or the server's destructor shuts the socket
    // down, so this request is never answered.
    connection.read_request();
    connection.read_some();
  });
  auto options = testing::test_client_options();
  // With a 2-second overall timeout, a call that waited for the answer would take at least 2
  // seconds, beyond the 1-second bound checked below.
  options.overall_timeout = 2s;
  auto state = make_state(options);
  const auto start = std::chrono::steady_clock::now();
  view_audit(state, "http://127.0.0.1:" + std::to_string(server.port()), "abcdefgh", "x", 1);
  // A second call goes to port 1 on the loopback address, where the test expects nothing to
  // listen.
  view_audit(state, "http://127.0.0.1:1", "abcdefgh", "x", 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // A header value HTTP refuses: the task's sending fails at once.
  auto request = state.http_client->request(net::Method::post, "http://127.0.0.1:1/");
  request.append_header("X-Bad", "\n");
  // The test only requires that send_audit returns with this request.
  send_audit(state.http_client, std::move(request));
}

}  // namespace
}  // namespace ombrelite::reader
