// The document-service protocol as the reader speaks it: endpoints, the
// bytes of each request on the wire, how answers are read, and the network
// commands' results, against scripted servers on 127.0.0.1.

#include "reader/protocol.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "app/link.hpp"
#include "raw_server.hpp"
#include "reader/network_commands.hpp"
#include "test_state.hpp"

namespace ombrelite::reader {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::Connection;
using testing::http_response;
using testing::make_state;
using testing::RawRequest;
using testing::RawServer;
using testing::test_device;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Mixes upper and lower case, digits, an underscore and a hyphen, all characters that api_url
// accepts in a token.
constexpr const char* token = "abcDEF12_-";

TEST(ApiUrl, BuildsFromTheBaseInTheParsersForm) {
  struct Case {
    std::string base, token, suffix, expected;
  };
  // api_url writes the base, /api/view/, the token and the suffix; trailing slashes on the base
  // are dropped, so // and / give the same URL, and a port other than the scheme's default is
  // kept.
  const std::vector<Case> cases = {
      {"https://docs.example.com", "abcdefgh", "", "https://docs.example.com/api/view/abcdefgh"},
      {"https://docs.example.com//", "abcdefgh", "/open",
       "https://docs.example.com/api/view/abcdefgh/open"},
      {"https://docs.example.com/", "abcdefgh", "/page/0",
       "https://docs.example.com/api/view/abcdefgh/page/0"},
      {"https://docs.example.com:8443", "abcdefgh", "/session",
       "https://docs.example.com:8443/api/view/abcdefgh/session"},
      {"http://127.0.0.1:8080", "A-b_c123", "/audit",
       "http://127.0.0.1:8080/api/view/A-b_c123/audit"},
  };
  for (const auto& c : cases) {
    auto url = api_url(c.base, c.token, c.suffix);
    ASSERT_TRUE(url.has_value()) << c.base;
    EXPECT_EQ(*url, c.expected);
  }
}

TEST(ApiUrl, RefusesAnyOtherWritingOfTheServer) {
  // Each base must already be in the parser's form: lowercase host, no default port (443 for
  // https, 80 for http), no path, http or https only, and no spaces. The token is refused at seven
  // characters, where the eight-character tokens above pass, and also with a dot or when empty.
  // Status 0 marks a refusal made before any request.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://Docs.example.com", "abcdefgh"},
      {"https://docs.example.com:443", "abcdefgh"},
      {"http://docs.example.com:80", "abcdefgh"},
      {"https://docs.example.com/path", "abcdefgh"},
      {"ombrelite://docs.example.com", "abcdefgh"},
      {" https://docs.example.com", "abcdefgh"},
      {"https://docs.example.com ", "abcdefgh"},
      {"https://docs.example.com", "abcdefg"},
      {"https://docs.example.com", "abcd.efgh"},
      {"", "abcdefgh"},
      {"https://docs.example.com", ""},
  };
  for (const auto& [base, tok] : cases) {
    EXPECT_EQ(api_url(base, tok, "").error(), (ApiError{0, "invalid_link"})) << base << " " << tok;
  }
}

TEST(ApiUrl, CustomSchemeLinkWithACapitalLetterGivesALinkWhoseRequestsFail) {
  // parse_link maps the custom scheme to https and keeps the host as written, so a capital letter
  // survives parsing and api_url then refuses it.
  const auto upper = app::parse_link("ombrelite://Docs.example.com/v/abcdefgh");
  ASSERT_TRUE(upper.has_value());
  EXPECT_FALSE(api_url(upper->base, upper->token, "").has_value());
  const auto lower = app::parse_link("ombrelite://docs.example.com/v/abcdefgh");
  ASSERT_TRUE(lower.has_value());
  EXPECT_EQ(api_url(lower->base, lower->token, "").value(),
            "https://docs.example.com/api/view/abcdefgh");
}

TEST(Serialisation, KeepsDeclaredOrderForRecordsAndByteOrderForValues) {
  // Object keys come out in byte order at every level, with uppercase before lowercase, so B
  // precedes z; the answer writes status before body.
  EXPECT_EQ(serialize_api_response({200, json::parse(R"({"b":1,"a":{"z":[],"B":null}})")}),
            R"({"status":200,"body":{"a":{"B":null,"z":[]},"b":1}})");
  EXPECT_EQ(serialize_api_response({500, nullptr}), R"({"status":500,"body":null})");
  // make_api_error gives status 0; an error is written with error before status.
  EXPECT_EQ(serialize_api_error(make_api_error("invalid_link")).dump(),
            R"({"error":"invalid_link","status":0})");
  EXPECT_EQ(serialize_api_error({404, "This link has expired"}).dump(),
            R"({"error":"This link has expired","status":404})");
}

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

TEST(ParseBody, OneJsonDocumentWithinTheDepthBound) {
  // Whitespace around a single document is allowed, and escaped quotes and brackets inside a
  // string stay part of the string.
  EXPECT_EQ(parse_body(bytes(R"( {"a":[1,2]} )")), json::parse(R"({"a":[1,2]})"));
  EXPECT_EQ(parse_body(bytes("\"}]\\\"{[\"")), json("}]\"{["));
  // Empty or blank input, two documents, HTML, a cut-off object, a string holding a byte that is
  // not UTF-8 and a partial literal all give null.
  for (std::string_view bad :
       {"", " ", "{} {}", "<html>oops</html>", "{\"a\":", "\"\xff\"", "nul"}) {
    EXPECT_TRUE(parse_body(bytes(bad)).is_null()) << bad;
  }
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  // Exactly max_body_depth nested arrays pass; one level more gives null.
  EXPECT_FALSE(parse_body(bytes(nested(max_body_depth))).is_null());
  EXPECT_TRUE(parse_body(bytes(nested(max_body_depth + 1))).is_null());
  // Far past the bound: refused before parsing, without cost.
  EXPECT_TRUE(parse_body(bytes(nested(5'000'000))).is_null());
  // Brackets inside strings do not count.
  EXPECT_FALSE(parse_body(bytes("[\"" + std::string(1000, '[') + "\"]")).is_null());
}

// The common headers, in order, as the service sees them.
Headers common(std::uint16_t port) {
  // Host carries the server's port; the client, device and device label headers identify the
  // reader, and Cache-Control asks for no-store.
  return {{"Host", "127.0.0.1:" + std::to_string(port)},
          {"X-Ombrelite-Client", "desktop-viewer"},
          {"X-Ombrelite-Device", test_device},
          {"X-Ombrelite-Device-Label", "App Ombrelite \xC2\xB7 Linux"},
          {"Cache-Control", "no-store"}};
}

// Takes the list by value and appends to the copy, so the shared lists passed in stay unchanged.
Headers with(Headers headers, const Headers& more) {
  headers.insert(headers.end(), more.begin(), more.end());
  return headers;
}

class Wire : public ::testing::Test {
 protected:
  // Answers each request with the reply set for its target, or with a 200 JSON object by default;
  // the mutex guards replies_ because the handler and reply() may run on different threads.
  std::unique_ptr<RawServer> server_ = RawServer::http([this](const RawRequest& request) {
    std::lock_guard lock(mutex_);
    auto found = replies_.find(request.target);
    return found == replies_.end() ? http_response(200, R"({"b":2,"a":1})") : found->second;
  });
  app::AppState state_ = make_state();
  std::string base_ = "http://127.0.0.1:" + std::to_string(server_->port());
  std::string path_ = std::string("/api/view/") + token;
  std::mutex mutex_;
  std::map<std::string, std::string> replies_;

  void reply(const std::string& target, std::string bytes) {
    std::lock_guard lock(mutex_);
    replies_[target] = std::move(bytes);
  }
  // Sent after every request-specific header.
  const Headers tail_ = {{"User-Agent", "Ombrelite-Desktop/0.1.0"}, {"Accept", "*/*"}};
};

TEST_F(Wire, EachEndpointsRequestOnTheWire) {
  // A base with a trailing slash, an empty session and page numbers 0 and 4294967295 must each
  // reach the wire exactly as listed below.
  ASSERT_TRUE(view_meta(state_, base_, token).has_value());
  ASSERT_TRUE(view_open(state_, base_ + "/", token).has_value());
  ASSERT_TRUE(view_session(state_, base_, token, "s-1").has_value());
  ASSERT_TRUE(view_session(state_, base_, token, "").has_value());
  ASSERT_TRUE(view_page(state_, base_, token, "s-1", 0).has_value());
  ASSERT_TRUE(view_page(state_, base_, token, "s-1", 4294967295u).has_value());

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 6u);
  const auto port = server_->port();
  struct Expected {
    std::string line;
    Headers headers;
    std::string body;
  };
  const std::vector<Expected> expected = {
      {"GET " + path_ + " HTTP/1.1", with(common(port), tail_), ""},
      {"POST " + path_ + "/open HTTP/1.1",
       with(with(common(port), {{"Content-Type", "application/json"}}),
            with(tail_, {{"Content-Length", "2"}})),
       "{}"},
      {"GET " + path_ + "/session HTTP/1.1",
       with(with(common(port), {{"X-Ombrelite-Session", "s-1"}}), tail_), ""},
      {"GET " + path_ + "/session HTTP/1.1",
       with(with(common(port), {{"X-Ombrelite-Session", ""}}), tail_), ""},
      {"GET " + path_ + "/page/0 HTTP/1.1",
       with(with(common(port), {{"X-Ombrelite-Session", "s-1"}}), tail_), ""},
      {"GET " + path_ + "/page/4294967295 HTTP/1.1",
       with(with(common(port), {{"X-Ombrelite-Session", "s-1"}}), tail_), ""},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_TRUE(requests[i].raw.starts_with(expected[i].line + "\r\n")) << requests[i].raw;
    EXPECT_EQ(requests[i].headers, expected[i].headers) << requests[i].raw;
    EXPECT_EQ(requests[i].body, expected[i].body);
    // No Accept-Encoding header is offered on any request.
    EXPECT_FALSE(requests[i].header("Accept-Encoding").has_value());
  }
}

TEST_F(Wire, InvalidLinksAndRefusedSessionsSendNothing) {
  // LOCALHOST, and a base with a path, are refused as invalid links before any request.
  const std::string upper = "http://LOCALHOST:" + std::to_string(server_->port());
  const ApiError invalid{0, "invalid_link"};
  EXPECT_EQ(view_meta(state_, upper, token).error(), invalid);
  EXPECT_EQ(view_open(state_, upper, token).error(), invalid);
  EXPECT_EQ(view_session(state_, upper, token, "s").error(), invalid);
  EXPECT_EQ(view_page(state_, upper, token, "s", 1).error(), invalid);
  EXPECT_EQ(view_meta(state_, base_ + "/x", token).error(), invalid);

  const ApiError network{0, "network"};
  // A newline, a carriage return or a NUL byte in the session cannot go into a header, so the call
  // fails as network with status 0; connections() being 0 shows that nothing was sent.
  EXPECT_EQ(view_session(state_, base_, token, "s\n1").error(), network);
  EXPECT_EQ(view_page(state_, base_, token, "s\r", 1).error(), network);
  EXPECT_EQ(view_page(state_, base_, token, std::string("s\0", 2), 1).error(), network);
  EXPECT_EQ(server_->connections(), 0);
}

TEST_F(Wire, MetadataOpenAndSessionAnswerEveryStatus) {
  // Metadata, open and session turn any status into an answer: a JSON body is kept, and a body
  // that is not JSON, or absent as with 204, becomes null.
  reply(path_, http_response(404, R"({"error":"This link has expired"})"));
  reply(path_ + "/open", http_response(500, "<html>broken</html>"));
  reply(path_ + "/session", "HTTP/1.1 204 No Content\r\n\r\n");
  auto meta = view_meta(state_, base_, token);
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(serialize_api_response(*meta),
            R"({"status":404,"body":{"error":"This link has expired"}})");
  auto open = view_open(state_, base_, token);
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(serialize_api_response(*open), R"({"status":500,"body":null})");
  auto session = view_session(state_, base_, token, "s");
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(serialize_api_response(*session), R"({"status":204,"body":null})");

  reply(path_, http_response(200, ""));
  EXPECT_EQ(serialize_api_response(*view_meta(state_, base_, token)),
            R"({"status":200,"body":null})");
  // 20000 levels of nested arrays also give a null body.
  reply(path_, http_response(200, std::string(20000, '[') + std::string(20000, ']')));
  EXPECT_EQ(serialize_api_response(*view_meta(state_, base_, token)),
            R"({"status":200,"body":null})");
  reply(path_, http_response(200, R"({"pageCount":3,"documentName":"Rapport","appOnly":false})"));
  EXPECT_EQ(serialize_api_response(*view_meta(state_, base_, token)),
            R"({"status":200,"body":{"appOnly":false,"documentName":"Rapport","pageCount":3}})");
}

TEST_F(Wire, PageAnswersBytesOnlyFor200) {
  struct Case {
    std::string reply;
    std::optional<ApiError> rejection;
    std::string body;
  };
  // Only 200 gives bytes, even empty ones. Any other status becomes an error carrying that status
  // and the body's error text, when the body is a JSON object whose error is a string, and an
  // empty text otherwise. So 206 with {"error":"range"} gives {206, "range"}, but {"error":5}
  // gives {500, ""}.
  const std::vector<Case> cases = {
      {http_response(200, "RIFF\0\0WEBP"), std::nullopt, "RIFF\0\0WEBP"},
      {http_response(200, ""), std::nullopt, ""},
      {"HTTP/1.1 204 No Content\r\n\r\n", ApiError{204, ""}, ""},
      {http_response(206, "partial"), ApiError{206, ""}, ""},
      {http_response(206, R"({"error":"range"})"), ApiError{206, "range"}, ""},
      {http_response(409, "not json"), ApiError{409, ""}, ""},
      {http_response(404, R"({"error":"This link has expired"})"),
       ApiError{404, "This link has expired"}, ""},
      {http_response(410, R"({"error":""})"), ApiError{410, ""}, ""},
      {http_response(500, R"({"error":5})"), ApiError{500, ""}, ""},
      {http_response(500, R"(["error"])"), ApiError{500, ""}, ""},
      {http_response(302, ""), ApiError{302, ""}, ""},
  };
  for (const auto& c : cases) {
    reply(path_ + "/page/1", c.reply);
    auto page = view_page(state_, base_, token, "s", 1);
    if (c.rejection) {
      ASSERT_FALSE(page.has_value()) << c.reply;
      EXPECT_EQ(page.error(), *c.rejection) << c.reply;
    } else {
      ASSERT_TRUE(page.has_value()) << c.reply;
      EXPECT_EQ(std::string(page->begin(), page->end()), c.body);
    }
  }
}

TEST_F(Wire, RedirectsAreFollowedToTheFinalAnswer) {
  // The relative Location is followed on the same server, and view_meta returns the final 200.
  reply(path_, http_response(301, "", "Location: /moved\r\n"));
  reply("/moved", http_response(200, R"({"documentName":"Moved"})"));
  auto meta = view_meta(state_, base_, token);
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->status, 200);
  EXPECT_EQ(meta->body["documentName"], "Moved");
}

TEST(HostileService, NoAnswerIsNetworkAndABrokenBodyIsNull) {
  auto options = testing::test_client_options();
  // A 1.5 s overall bound and a 4096-byte body limit make each hostile reply fail quickly.
  options.overall_timeout = 1500ms;
  options.max_body_bytes = 4096;
  auto state = make_state(options);
  RawServer server([](Connection& connection) {
    const auto request = connection.read_request();
    if (!request) return;
    if (request->target.ends_with("/session")) {
      connection.write("HTTP/9 what\r\n\r\n");
    } else if (request->target.ends_with("/open") || request->target.ends_with("/page/1")) {
      // 5000 bytes is over the 4096-byte limit.
      connection.write(http_response(200, std::string(5000, 'x')));
    } else if (request->target.ends_with("/page/3")) {
      // An error body that is also over the limit.
      connection.write(http_response(500, "{\"error\":\"" + std::string(5000, 'x') + "\"}"));
    } else {
      // Headers, then one byte a second: the overall bound cuts the body.
      connection.write("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n");
      // 50 bytes at one a second would take 50 s; the loop stops as soon as a write fails.
      for (int i = 0; i < 50 && connection.write("x"); ++i) std::this_thread::sleep_for(1s);
    }
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const ApiError network{0, "network"};
  const auto start = std::chrono::steady_clock::now();
  // The malformed status line gives no readable answer, so the call fails as network.
  EXPECT_EQ(view_session(state, base, token, "s").error(), network);
  // A body over the size limit is one that cannot be read.
  auto open = view_open(state, base, token);
  // An oversized body on open still gives the status, with a null body.
  ASSERT_TRUE(open.has_value());
  EXPECT_EQ(serialize_api_response(*open), R"({"status":200,"body":null})");
  // The same oversized body on a page is a network error, not an answer.
  EXPECT_EQ(view_page(state, base, token, "s", 1).error(), network);
  // An error body over the limit keeps the 500, with empty error text.
  EXPECT_EQ(view_page(state, base, token, "s", 3).error(), (ApiError{500, ""}));
  // Page 2 falls to the trickle branch and is cut off by the 1.5 s bound as a network error.
  EXPECT_EQ(view_page(state, base, token, "s", 2).error(), network);
  // Metadata from the trickle keeps its 200, with a null body.
  auto trickled = view_meta(state, base, token);
  ASSERT_TRUE(trickled.has_value());
  EXPECT_EQ(serialize_api_response(*trickled), R"({"status":200,"body":null})");
  // Well under the 50 s that the trickle alone would need for each call.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
}  // namespace ombrelite::reader
