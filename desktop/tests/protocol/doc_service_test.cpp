// The fixture document service (build/doc-service, a real process) read
// through the reader's own commands: its session and reservation rules, its
// page images, its audit record and its request log.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "doc_service_process.hpp"
#include "reader/audit.hpp"
#include "reader/network_commands.hpp"
#include "test_state.hpp"

namespace ombrelite::reader {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::DocService;
using testing::make_state;

constexpr const char* token = "rapport-2024";

// Folds either outcome into one JSON value, an answer as its status and body and a rejection as
// its error text, so a whole result compares with one literal.
json body_of(const std::expected<ApiResponse, ApiError>& answer) {
  return answer ? json{{"status", answer->status}, {"body", answer->body}}
                : json{{"rejected", answer.error().error}};
}

// Empty unless the open was answered 200 with a session field, so ASSERT_FALSE(empty) checks that
// the open worked.
std::string session_of(const std::expected<ApiResponse, ApiError>& answer) {
  if (!answer || answer->status != 200) return "";
  return answer->body.value("session", "");
}

TEST(DocService, ServesADocumentPageByPage) {
  DocService service({std::string("token=") + token + ",name=Rapport annuel,pages=3,ratio=3:4"});
  auto state = make_state();
  EXPECT_EQ(body_of(view_meta(state, service.base(), token)),
            json::parse(R"({"status":200,"body":{"documentName":"Rapport annuel","pageCount":3,
                                                  "appOnly":false}})"));
  const std::string session = session_of(view_open(state, service.base(), token));
  ASSERT_FALSE(session.empty());
  std::vector<std::vector<std::uint8_t>> pages;
  // Pages are numbered from 1; below, page 4 of 3 is refused.
  for (std::uint32_t page = 1; page <= 3; ++page) {
    auto bytes = view_page(state, service.base(), token, session, page);
    ASSERT_TRUE(bytes.has_value()) << page << " " << bytes.error().error;
    // More than 12 bytes keeps the header slices in range; a WebP file starts with RIFF, a size,
    // then WEBP.
    ASSERT_GT(bytes->size(), 12u);
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 4), "RIFF");
    EXPECT_EQ(std::string(bytes->begin() + 8, bytes->begin() + 12), "WEBP");
    pages.push_back(std::move(*bytes));
  }
  EXPECT_NE(pages[0], pages[1]);
  EXPECT_NE(pages[1], pages[2]);
  // A page past the end is refused with 400, and a session the service never issued with 409, both
  // as errors rather than answers.
  EXPECT_EQ(view_page(state, service.base(), token, session, 4).error().status, 400);
  EXPECT_EQ(view_page(state, service.base(), token, "s-stale", 1).error().status, 409);
}

TEST(DocService, TheLastOpenHoldsTheSession) {
  DocService service({std::string("token=") + token + ",name=R,pages=2"});
  auto here = make_state();
  // A second state with another device id stands for another machine opening the same link.
  auto elsewhere = make_state(testing::test_client_options(), "desktop-elsewhere-0000000000000000");
  const std::string first = session_of(view_open(here, service.base(), token));
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(body_of(view_session(here, service.base(), token, first))["body"]["active"], true);

  // Opening from the other device gives it a new session and makes the first one inactive, so
  // pages asked with the first are refused with 409 session_inactive.
  const std::string other = session_of(view_open(elsewhere, service.base(), token));
  ASSERT_FALSE(other.empty());
  EXPECT_NE(other, first);
  EXPECT_EQ(body_of(view_session(here, service.base(), token, first))["body"]["active"], false);
  EXPECT_EQ(view_page(here, service.base(), token, first, 1).error(),
            (ApiError{409, "session_inactive"}));

  // Opening again here takes it back.
  const std::string again = session_of(view_open(here, service.base(), token));
  EXPECT_EQ(body_of(view_session(here, service.base(), token, again))["body"]["active"], true);
  // The control endpoint takes the session away without any reader opening, and the next check
  // reports it inactive.
  service.admin(net::Method::post, std::string("/_admin/") + token + "/takeover");
  EXPECT_EQ(body_of(view_session(here, service.base(), token, again))["body"]["active"], false);
}

TEST(DocService, AReservedLinkWaitsForTheSendersDecision) {
  // reserve-device ties the link to the first device that opens it; every other device gets 403
  // device_pending, however often it asks, until the control endpoint admits or refuses it.
  DocService service({std::string("token=") + token + ",name=R,pages=1,reserve-device"});
  auto owner = make_state(testing::test_client_options(), "desktop-owner-000000000000000000");
  auto second = make_state(testing::test_client_options(), "desktop-second-00000000000000000");
  auto third = make_state(testing::test_client_options(), "desktop-third-000000000000000000");
  const auto pending = json::parse(R"({"status":403,"body":{"error":"device_pending"}})");
  EXPECT_FALSE(session_of(view_open(owner, service.base(), token)).empty());
  EXPECT_EQ(body_of(view_open(second, service.base(), token)), pending);
  EXPECT_EQ(body_of(view_open(second, service.base(), token)), pending);
  service.admin(net::Method::post, std::string("/_admin/") + token + "/admit");
  EXPECT_FALSE(session_of(view_open(second, service.base(), token)).empty());

  EXPECT_EQ(body_of(view_open(third, service.base(), token)), pending);
  service.admin(net::Method::post, std::string("/_admin/") + token + "/refuse");
  EXPECT_EQ(body_of(view_open(third, service.base(), token)),
            json::parse(R"({"status":403,"body":{"error":"device_refused"}})"));
  // Refusing the third device leaves the owner still able to open.
  EXPECT_FALSE(session_of(view_open(owner, service.base(), token)).empty());
}

TEST(DocService, AppOnlyExpiredAndDestroyedDocuments) {
  DocService service({"token=apponly-doc,name=A,pages=1,app-only",
                      "token=expired-doc,name=E,pages=1,expired",
                      "token=later-gone,name=L,pages=1"});
  auto state = make_state();
  EXPECT_EQ(body_of(view_meta(state, service.base(), "apponly-doc"))["body"]["appOnly"], true);
  // An app-only document still gives its metadata, marked appOnly, but refuses to open with 403
  // app_only.
  EXPECT_EQ(body_of(view_open(state, service.base(), "apponly-doc")),
            json::parse(R"({"status":403,"body":{"error":"app_only"}})"));
  // For metadata a 410 is an answer carrying status and body, while view_page turns the same
  // status into an error.
  EXPECT_EQ(body_of(view_meta(state, service.base(), "expired-doc")),
            json::parse(R"({"status":410,"body":{"error":"This link has expired"}})"));
  EXPECT_EQ(view_page(state, service.base(), "expired-doc", "s", 1).error(),
            (ApiError{410, "This link has expired"}));

  const std::string session = session_of(view_open(state, service.base(), "later-gone"));
  ASSERT_TRUE(view_page(state, service.base(), "later-gone", session, 1).has_value());
  // Destroying the document after a session was opened turns both its pages and its session check
  // into 404.
  service.admin(net::Method::post, "/_admin/later-gone/destroy");
  EXPECT_EQ(view_page(state, service.base(), "later-gone", session, 1).error().status, 404);
  EXPECT_EQ(body_of(view_session(state, service.base(), "later-gone", session))["status"], 404);
}

TEST(DocService, AnOfflineDocumentLosesEveryConnectionUntilOnlineAgain) {
  DocService service(
      {std::string("token=") + token + ",name=R,pages=1", "token=other-doc,name=O,pages=1"});
  auto state = make_state();
  const std::string session = session_of(view_open(state, service.base(), token));
  ASSERT_FALSE(session.empty());
  // Once offline, each command for this token fails with status 0, the status the reader gives
  // when no HTTP answer is read.
  service.admin(net::Method::post, std::string("/_admin/") + token + "/offline");

  const auto meta = view_meta(state, service.base(), token);
  ASSERT_FALSE(meta.has_value());
  EXPECT_EQ(meta.error().status, 0);
  EXPECT_FALSE(view_open(state, service.base(), token).has_value());
  EXPECT_FALSE(view_session(state, service.base(), token, session).has_value());
  EXPECT_EQ(view_page(state, service.base(), token, session, 1).error().status, 0);
  // Only that document is cut off.
  EXPECT_EQ(body_of(view_meta(state, service.base(), "other-doc"))["status"], 200);

  service.admin(net::Method::post, std::string("/_admin/") + token + "/online");
  // Back online, the session opened before is still active, so going offline did not end it.
  EXPECT_EQ(body_of(view_session(state, service.base(), token, session))["body"]["active"], true);
  EXPECT_TRUE(view_page(state, service.base(), token, session, 1).has_value());
}

TEST(DocService, RecordsAuditEventsAndEveryRequest) {
  DocService service({std::string("token=") + token + ",name=R,pages=1"});
  auto state = make_state();
  // The result of view_audit is not checked; the event is looked for in the service's record
  // instead, polled every 10 ms for up to 20 s.
  view_audit(state, service.base(), token, "copy_attempt", 3);
  json audit;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  do {
    std::this_thread::sleep_for(10ms);
    audit = service.admin(net::Method::get, std::string("/_admin/") + token + "/audit");
  } while (audit.empty() && std::chrono::steady_clock::now() < give_up);
  EXPECT_EQ(audit, json::parse(R"([{"eventType":"copy_attempt","pageNumber":3,
      "device":"desktop-0123456789abcdef0123456789abcdef","client":"desktop-viewer"}])"));

  ASSERT_TRUE(view_session(state, service.base(), token, "s-9").has_value());
  const json requests = service.admin(net::Method::get, "/_admin/requests");
  ASSERT_TRUE(requests.is_array());
  // The listing request is itself logged last, so the session check is second to last.
  const json& last = requests[requests.size() - 2];  // the one before this listing
  EXPECT_EQ(last["method"], "GET");
  EXPECT_EQ(last["path"], std::string("/api/view/") + token + "/session");
  std::vector<std::string> names;
  for (const auto& header : last["headers"]) names.push_back(header[0]);
  // Header names in send order: the common ones, the session header, then User-Agent and Accept.
  EXPECT_EQ(names, (std::vector<std::string>{"Host", "X-Ombrelite-Client", "X-Ombrelite-Device",
                                             "X-Ombrelite-Device-Label", "Cache-Control",
                                             "X-Ombrelite-Session", "User-Agent", "Accept"}));
}

// --help gives the usage on standard output; a command line it cannot read
// fails with status 2.
TEST(DocService, HelpGivesTheUsage) {
  FILE* help = popen(OMBRELITE_BUILD_DIR "/doc-service --help", "r");
  ASSERT_NE(help, nullptr);
  std::string out;
  char buffer[256];
  while (const std::size_t got = fread(buffer, 1, sizeof buffer, help)) out.append(buffer, got);
  EXPECT_EQ(test::exit_code(pclose(help)), 0);
  EXPECT_TRUE(out.starts_with("usage: doc-service [--port N]")) << out;
  EXPECT_NE(out.find("--doc token=T,name=NAME,pages=N"), std::string::npos) << out;

  // Error text goes to /dev/null; a missing value for --port and an unknown flag each end with
  // exit status 2.
  const test::SpawnOptions quiet{.cwd = std::nullopt, .stderr_to = "/dev/null"};
  EXPECT_EQ(test::run({OMBRELITE_BUILD_DIR "/doc-service", "--port"}, quiet), 2);
  EXPECT_EQ(test::run({OMBRELITE_BUILD_DIR "/doc-service", "--what"}, quiet), 2);
}

}  // namespace
}  // namespace ombrelite::reader
