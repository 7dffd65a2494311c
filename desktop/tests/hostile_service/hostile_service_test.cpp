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

bool sanitized_build() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#else
  return false;
#endif
}

// Unbounded, one such answer took the reader's process past a gigabyte.
TEST_F(Hostile, PeakMemoryStaysLowUnderHugeAnswers) {
  const auto out = std::filesystem::temp_directory_path() /
                   ("ombrelite-memory-probe-" + std::to_string(::getpid()));
  ASSERT_EQ(test::run({OMBRELITE_MEMORY_PROBE, service_.base(), "huge-json", "16", out.string()}),
            0);

  std::ifstream lines(out);
  std::vector<std::string> answers;
  for (std::string line; std::getline(lines, line);) answers.push_back(line);
  std::filesystem::remove(out);
  ASSERT_EQ(answers.size(), 2u + 16u + 1u);
  const long peak_mib = std::stol(answers.back()) / 1024;
  answers.pop_back();
  for (const auto& answer : answers) EXPECT_EQ(answer, null_body);
  EXPECT_EQ(service_.outcomes("huge-json", 18).cut_short, 18);
  std::cout << "peak resident memory of the probe: " << peak_mib << " MiB\n";
  // Sanitizers keep freed memory in quarantine: the figure means nothing there.
  if (!sanitized_build()) {
    EXPECT_LT(peak_mib, 128);
  }
}

}  // namespace
}  // namespace ombrelite::reader
