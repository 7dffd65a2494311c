// The five commands as the page calls them: through handle_command, with
// their answers and rejections as the responder receives them, against the
// fixture document service.

#include <gtest/gtest.h>

#include <thread>

#include "doc_service_process.hpp"
#include "net/thread_pool.hpp"
#include "raw_server.hpp"
#include "reader/audit.hpp"
#include "reader/handle_command.hpp"
#include "support/fake_shell.hpp"
#include "test_state.hpp"

namespace ombrelite::reader {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::FakeApp;
using testing::FakeResponder;
using testing::make_call;

// Token of the one document the service below is started with; args() adds it to every call.
constexpr const char* token = "livre-blanc";

class Commands : public ::testing::Test {
 protected:
  // Each test gets a fresh state in the fake app, because handle_command reads the state from the
  // app it is given.
  void SetUp() override { app_->state().manage(testing::make_state()); }

  // Starts a call and waits for its one answer.
  FakeResponder::Answer run(std::string command, json args) {
    // make_call pairs an invoke with a responder; handle_command must accept the call, and wait
    // blocks until the responder holds an answer.
    auto call = make_call(std::move(command), std::move(args));
    EXPECT_TRUE(handle_command(app_, std::move(call.invoke)));
    return call.responder->wait();
  }
  // Adds the fixture's base and token to the extra fields, replacing any base or token the caller
  // put in.
  json args(json more = json::object()) {
    more["base"] = service_.base();
    more["token"] = token;
    return more;
  }

  // Declared before app_, so the service process starts before the app exists and stops only after
  // the app is gone.
  testing::DocService service_{{std::string("token=") + token + ",name=Livre blanc,pages=4"}};
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
};

TEST_F(Commands, AnswerAsThePageReceivesThem) {
  auto meta = run("view_meta", args());
  ASSERT_EQ(meta.kind, FakeResponder::Kind::json) << meta.rejection;
  // Body keys come out in byte order (appOnly, documentName, pageCount), not in the order the
  // service wrote them.
  EXPECT_EQ(
      meta.json_text,
      R"({"status":200,"body":{"appOnly":false,"documentName":"Livre blanc","pageCount":4}})");

  auto open = run("view_open", args());
  ASSERT_EQ(open.kind, FakeResponder::Kind::json);
  const std::string session = json::parse(open.json_text)["body"]["session"];

  auto check = run("view_session", args({{"session", session}}));
  EXPECT_EQ(check.json_text, R"({"status":200,"body":{"active":true}})");

  // A page answers raw bytes, not JSON; in a WebP file, bytes 8 to 11 read WEBP after RIFF and the
  // size.
  auto page = run("view_page", args({{"session", session}, {"page", 2}}));
  ASSERT_EQ(page.kind, FakeResponder::Kind::bytes) << page.rejection;
  EXPECT_EQ(std::string(page.bytes.begin() + 8, page.bytes.begin() + 12), "WEBP");

  // A session the service never gave out comes back as a rejection with status 409, not as a JSON
  // answer carrying that status.
  auto stale = run("view_page", args({{"session", "s-old"}, {"page", 2}}));
  ASSERT_EQ(stale.kind, FakeResponder::Kind::rejected);
  EXPECT_EQ(stale.rejection.dump(), R"({"error":"session_inactive","status":409})");

  // The capital letter in the host makes the link invalid before any request is made, hence status
  // 0.
  auto invalid = run("view_meta", {{"base", "http://Example.com"}, {"token", token}});
  ASSERT_EQ(invalid.kind, FakeResponder::Kind::rejected);
  EXPECT_EQ(invalid.rejection.dump(), R"({"error":"invalid_link","status":0})");
}

TEST_F(Commands, ManyPagesAtOnce) {
  auto open = run("view_open", args());
  const std::string session = json::parse(open.json_text)["body"]["session"];
  std::vector<testing::FakeCall> calls;
  // All 40 calls start before any answer is awaited; page 1 + i % 4 cycles through 1 to 4, so i =
  // 5 asks for page 2.
  for (int i = 0; i < 40; ++i) {
    calls.push_back(make_call("view_page", args({{"session", session}, {"page", 1 + i % 4}})));
    EXPECT_TRUE(handle_command(app_, calls.back().invoke));
  }
  std::vector<std::vector<std::uint8_t>> first_of_each(4);
  for (int i = 0; i < 40; ++i) {
    auto answer = calls[static_cast<std::size_t>(i)].responder->wait();
    ASSERT_EQ(answer.kind, FakeResponder::Kind::bytes) << answer.rejection;
    // The first answer for each page becomes the reference; the fixture draws differing pages, so
    // an answer sent to the wrong call would not match.
    auto& expected = first_of_each[static_cast<std::size_t>(i % 4)];
    if (expected.empty()) expected = answer.bytes;
    EXPECT_EQ(answer.bytes, expected) << "each answer goes to the call that asked";
    EXPECT_EQ(calls[static_cast<std::size_t>(i)].responder->answers().size(), 1u);
  }
}

TEST_F(Commands, CallsWaitingOnAHungServiceHoldNoWorker) {
  // Takes every request and answers none while the test runs.
  testing::RawServer hung([](testing::Connection& connection) {
    if (connection.read_request()) connection.read_some();
  });
  const std::string hung_base = "http://127.0.0.1:" + std::to_string(hung.port());
  std::vector<testing::FakeCall> waiting;
  // Twice the worker count plus two, so if each waiting call held a worker, none would be left for
  // the view_meta below.
  const unsigned count = 2 * net::runtime().workers() + 2;
  for (unsigned i = 0; i < count; ++i) {
    json call_args = {{"base", hung_base}, {"token", token}, {"session", "s"}, {"page", i}};
    // Odd i asks for a page and even i checks the session; page numbers start at 0.
    waiting.push_back(make_call(i % 2 ? "view_page" : "view_session", std::move(call_args)));
    ASSERT_TRUE(handle_command(app_, waiting.back().invoke));
  }
  // Three audits to the same hung service, made directly with the app's state, must not hold up
  // what follows.
  for (int i = 0; i < 3; ++i) {
    view_audit(*app_->state().try_get<app::AppState>(), hung_base, token, "print_attempt", 1);
  }
  // A call to a service that answers is answered meanwhile.
  auto meta = run("view_meta", args());
  EXPECT_EQ(meta.kind, FakeResponder::Kind::json) << meta.rejection;
  for (const auto& call : waiting) EXPECT_TRUE(call.responder->answers().empty());
}

TEST_F(Commands, AuditAnswersNullAtOnceAndTheEventReachesTheService) {
  auto call = make_call("view_audit",
                        args({{"eventType", "print_attempt"}, {"pageNumber", 2}, {"session", 1}}));
  ASSERT_TRUE(handle_command(app_, std::move(call.invoke)));
  // answers() is read right after handle_command, without wait, so the null answer must come
  // before the event is sent.
  const auto answers = call.responder->answers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].json_text, "null");

  json audit;
  // The event goes out afterwards; poll the service's audit record every 10 ms for up to 20 s.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  do {
    std::this_thread::sleep_for(10ms);
    audit = service_.admin(net::Method::get, std::string("/_admin/") + token + "/audit");
  } while (audit.empty() && std::chrono::steady_clock::now() < give_up);
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0]["eventType"], "print_attempt");
  EXPECT_EQ(audit[0]["pageNumber"], 2);
}

TEST(CommandArguments, ABadPageNumberSendsNothing) {
  auto server = testing::RawServer::http(
      [](const testing::RawRequest&) { return testing::http_response(200, "x"); });
  auto app = std::make_shared<FakeApp>();
  app->state().manage(testing::make_state());
  const std::string base = "http://127.0.0.1:" + std::to_string(server->port());
  // -1 is negative, 1.5 is not whole, "1" is a string, and 4294967296 is 2^32, one past
  // 4294967295, which the wire tests send as a page.
  for (json page : {json(-1), json(1.5), json("1"), json(4294967296)}) {
    auto call = make_call("view_page",
                          json{{"base", base}, {"token", token}, {"session", "s"}, {"page", page}});
    ASSERT_TRUE(handle_command(app, std::move(call.invoke)));
    EXPECT_EQ(call.responder->wait().kind, FakeResponder::Kind::rejected) << page;
  }
  // The server answers anything, so zero connections shows that each bad page was refused before
  // any request.
  EXPECT_EQ(server->connections(), 0);
}

}  // namespace
}  // namespace ombrelite::reader
