// The commands as the page calls them, against a service that answers with
// huge JSON, redirects whose bodies never end, Locations that cannot be
// parsed and names no title can carry.

#include "hostile_service.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/test_state.hpp"
#include "reader/handle_command.hpp"
#include "reader/protocol.hpp"
#include "support/fake_shell.hpp"
#include "support/process.hpp"

namespace ombrelite::reader {
namespace {

using nlohmann::json;
using testing::FakeApp;
using testing::FakeWindow;
using testing::make_call;

constexpr std::string_view null_body = R"({"status":200,"body":null})";

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    app_->state().manage(testing::make_state());
    app_->add_window(window_);
  }

  // Starts a call and waits for its one answer: the JSON text, or the
  // rejection's.
  std::string run(const std::string& command, const std::string& token) {
    auto call = make_call(command,
                          json{{"base", service_.base()},
                               {"token", token},
                               {"session", "s-1"},
                               {"page", 1},
                               {"name", token}},
                          window_);
    EXPECT_TRUE(handle_command(app_, std::move(call.invoke)));
    return testing::answer_text(call.responder->wait());
  }

  testing::HostileService service_;
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
  std::shared_ptr<FakeWindow> window_ = std::make_shared<FakeWindow>();
};

TEST_F(Hostile, JsonPastTheBoundIsUnreadableAndLeftUnsent) {
  for (const std::string token : {"huge-json", "huge-json-chunked", "past-bound"}) {
    for (const char* command : {"view_meta", "view_open", "view_session"}) {
      EXPECT_EQ(run(command, token), null_body) << token << " " << command;
    }
  }
  // The reader stopped reading: the service could not send these whole.
  for (const std::string token : {"huge-json", "huge-json-chunked"}) {
    EXPECT_EQ(service_.outcomes(token, 3).cut_short, 3) << token;
  }
  // A page's error text comes from a body within the same bound.
  EXPECT_EQ(run("view_meta", "huge-error"), R"({"status":404,"body":null})");
  EXPECT_EQ(run("view_page", "huge-error"), R"(rejected {"error":"","status":404})");
  // Up to the bound, the answer is read and parsed.
  const auto at_bound = json::parse(run("view_meta", "at-bound"));
  EXPECT_EQ(at_bound["status"], 200);
  EXPECT_EQ(at_bound["body"]["documentName"], "Rapport");
}

TEST_F(Hostile, ARedirectIsFollowedWithoutItsBody) {
  // One body comes a byte a second for longer than the whole-request
  // time-out, the other is 40 MiB: neither is waited for.
  for (const std::string token : {"slow-redirect", "huge-redirect"}) {
    EXPECT_EQ(run("view_meta", token),
              R"({"status":200,"body":{"appOnly":false,"documentName":"Rapport","pageCount":2}})")
        << token;
    EXPECT_EQ(run("view_open", token), R"({"status":200,"body":{"session":"s-1"}})") << token;
    EXPECT_EQ(run("view_session", token), R"({"status":200,"body":{"active":true}})") << token;
    EXPECT_EQ(run("view_page", token), std::string("RIFF\0\0\0\0WEBP", 12)) << token;
  }
  EXPECT_EQ(service_.outcomes("huge-redirect", 4).cut_short, 4);
}

TEST_F(Hostile, ARedirectWithALocationThatCannotBeParsedIsTheAnswer) {
  EXPECT_EQ(run("view_meta", "bad-location"), R"({"status":302,"body":{"error":"moved"}})");
  EXPECT_EQ(run("view_session", "bad-location"), R"({"status":302,"body":{"error":"moved"}})");
  EXPECT_EQ(run("view_page", "bad-location"), R"(rejected {"error":"moved","status":302})");
}

TEST_F(Hostile, ANameWithANulKeepsTheTitlesSuffix) {
  const auto meta = json::parse(run("view_meta", "nul-name"));
  const std::string name = meta["body"]["documentName"];
  ASSERT_EQ(name, std::string("Rap\0port", 8));
  auto call = make_call("set_document_title", json{{"name", name}}, window_);
  ASSERT_TRUE(handle_command(app_, std::move(call.invoke)));
  EXPECT_EQ(window_->title(), "Rapport \xE2\x80\x94 Ombrelite");
}

// The session and the device identifier stay with the link's service: a
// redirect to another host gets neither, and a POST body is not carried
// there, the open failing as a network failure instead.
TEST_F(Hostile, ARedirectElsewhereGoesWithoutTheCredentials) {
  EXPECT_EQ(run("view_meta", "elsewhere"),
            R"({"status":200,"body":{"appOnly":false,"documentName":"Rapport","pageCount":2}})");
  EXPECT_EQ(run("view_session", "elsewhere"), R"({"status":200,"body":{"active":true}})");
  EXPECT_EQ(run("view_page", "elsewhere"), std::string("RIFF\0\0\0\0WEBP", 12));
  EXPECT_EQ(run("view_open", "elsewhere"), R"(rejected {"error":"network","status":0})");
  const auto received = service_.elsewhere_requests();
  ASSERT_EQ(received.size(), 3u);
  for (const auto& request : received) {
    EXPECT_EQ(request.method, "GET") << request.target;
    EXPECT_EQ(request.header("X-Ombrelite-Session"), std::nullopt) << request.target;
    EXPECT_EQ(request.header("X-Ombrelite-Device"), std::nullopt) << request.target;
    EXPECT_EQ(request.header("X-Ombrelite-Client"), "desktop-viewer") << request.target;
    EXPECT_EQ(request.body, "") << request.target;
  }
}

bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

struct Probe {
  std::vector<std::string> answers;
  long peak_mib = 0;
};

// The memory probe's answers and peak, for 16 calls of `command` at once
// after the metadata and the open.
Probe run_probe(const std::string& base, const std::string& token, const std::string& command) {
  const auto out = std::filesystem::temp_directory_path() /
                   ("ombrelite-memory-probe-" + std::to_string(::getpid()));
  Probe probe;
  EXPECT_EQ(test::run({OMBRELITE_MEMORY_PROBE, base, token, "16", out.string(), command}), 0);
  std::ifstream lines(out);
  for (std::string line; std::getline(lines, line);) probe.answers.push_back(line);
  std::filesystem::remove(out);
  if (probe.answers.size() != 2u + 16u + 1u) {
    ADD_FAILURE() << "the probe gave " << probe.answers.size() << " lines";
    return probe;
  }
  probe.peak_mib = std::stol(probe.answers.back()) / 1024;
  probe.answers.pop_back();
  std::cout << "peak resident memory of the probe (" << token << ", " << command
            << "): " << probe.peak_mib << " MiB\n";
  return probe;
}

// Unbounded, one such answer took the reader's process past a gigabyte.
TEST_F(Hostile, PeakMemoryStaysLowUnderHugeAnswers) {
  const auto probe = run_probe(service_.base(), "huge-json", "view_session");
  for (const auto& answer : probe.answers) EXPECT_EQ(answer, null_body);
  EXPECT_EQ(service_.outcomes("huge-json", 18).cut_short, 18);
  // Sanitizers keep freed memory in quarantine: the figure means nothing there.
  if (!sanitized_build()) {
    EXPECT_LT(probe.peak_mib, 128);
  }
}

// A page's error answer is read only for its error text, within the JSON
// bound: 16 pages answering 500 with 31 MiB each were read whole before.
TEST_F(Hostile, PeakMemoryStaysLowUnderHugePageErrors) {
  for (const std::string token : {"huge-page-error", "huge-page-error-chunked",
                                  "two-space-page-error", "two-space-page-error-chunked"}) {
    const auto probe = run_probe(service_.base(), token, "view_page");
    ASSERT_EQ(probe.answers.size(), 18u) << token;
    // Newer curl releases refuse the loose status line outright, which
    // leaves the body unread just the same.
    const bool loose = token.starts_with("two-space");
    for (std::size_t i = 2; i < probe.answers.size(); ++i) {
      if (loose && probe.answers[i] == R"(rejected {"error":"network","status":0})") continue;
      EXPECT_EQ(probe.answers[i], R"(rejected {"error":"","status":500})") << token;
    }
    EXPECT_EQ(service_.outcomes(token, 18).cut_short, 16) << token;
    if (!sanitized_build()) {
      EXPECT_LT(probe.peak_mib, 128) << token;
    }
  }
}

}  // namespace
}  // namespace ombrelite::reader
