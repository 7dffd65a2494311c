/*
 * These tests send named calls through handle_command to a fake app and window and check what the
 * page gets back: one JSON answer or one rejection text, given through the call's responder. The
 * Dispatcher fixture manages an AppState with a fixed device identifier and one window. Its call
 * helper expects exactly one answer, and resolved also expects that answer to be JSON and returns
 * its text. The tests cover exact name matching, rejection wording, the pending link handed out by
 * take_link and check_link and put back when the page's process ends, title cleaning, cover
 * commands, and which thread reads a network command's arguments.
 */
#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "app/app_state.hpp"
#include "net/thread_pool.hpp"
#include "reader/handle_command.hpp"
#include "reader/link_commands.hpp"
#include "support/env.hpp"
#include "support/fake_shell.hpp"

namespace ombrelite::reader {
namespace {

using nlohmann::json;
using ombrelite::test::ScopedEnv;
using testing::FakeApp;
using testing::FakeResponder;
using testing::FakeWindow;
using testing::make_call;

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = std::make_shared<FakeApp>();
    // The state is managed before any call, because commands that need it are rejected without it
    // (see DispatcherWithoutState).
    app_->state().manage(app::AppState(nullptr, "desktop-0123456789abcdef0123456789abcdef"));
    window_ = std::make_shared<FakeWindow>();
    // Calls made from window_ come from a known web-view window, which title and cover commands
    // need.
    app_->add_window(window_);
  }

  // This is the same AppState the commands use, so tests can seed a pending link or inspect what a
  // command left behind.
  app::AppState& state() { return app_->state().get<app::AppState>(); }

  // Runs a call that answers at once and gives its one answer.
  FakeResponder::Answer call(std::string command, std::variant<json, shell::Bytes> payload,
                             bool from_window = true) {
    // With from_window false the call carries no window. Commands that act on the calling window
    // then reject with "current web view is not a web-view window".
    auto c = make_call(std::move(command), std::move(payload), from_window ? window_ : nullptr);
    // handle_command returns true when it recognises the command name, whether the call is then
    // answered or rejected.
    EXPECT_TRUE(handle_command(app_, std::move(c.invoke)));
    auto answers = c.responder->answers();
    EXPECT_EQ(answers.size(), 1u);
    // If no answer came, an empty Answer is returned so the test goes on after the recorded
    // failure.
    return answers.empty() ? FakeResponder::Answer{} : answers.front();
  }
  std::string resolved(std::string command, json args) {
    auto answer = call(std::move(command), std::move(args));
    // The rejection text is printed on failure, to show why the call was not answered with JSON.
    EXPECT_EQ(answer.kind, FakeResponder::Kind::json) << answer.rejection;
    return answer.json_text;
  }

  std::shared_ptr<FakeApp> app_;
  std::shared_ptr<FakeWindow> window_;
};

// Names must match byte for byte. A change of case, a space before or after, a hyphen, a trailing
// newline, an embedded NUL or a near name is not recognised: handle_command returns false and the
// responder gets no answer.
TEST_F(Dispatcher, NamesMatchExactly) {
  for (std::string name : std::vector<std::string>{
           "Take_link", "TAKE_LINK", "take_link ", " take_link", "take_lin", "take-link",
           "view_pages", "check_link\n", "", std::string("take_link\0", 10), "listen"}) {
    auto c = make_call(name, json::object(), window_);
    EXPECT_FALSE(handle_command(app_, std::move(c.invoke))) << name;
    EXPECT_TRUE(c.responder->answers().empty()) << name;
  }
}

TEST_F(Dispatcher, RejectionTexts) {
  struct Case {
    std::string command;
    std::variant<json, shell::Bytes> payload;
    bool from_window;
    std::string rejection;
  };
  // A JSON array payload reads as having no keys, so it gives the missing-key text. For
  // set_document_title without a window, the window check comes before the argument: a name of 5
  // still gets the window rejection.
  const Case cases[] = {
      {"check_link", json::object(), true,
       "invalid args `input` for command `check_link`: command check_link missing required key "
       "input"},
      {"check_link", json{{"input", nullptr}}, true,
       "invalid args `input` for command `check_link`: invalid type: null, expected a string"},
      {"check_link", json{{"input", 5}}, true,
       "invalid args `input` for command `check_link`: invalid type: integer `5`, expected a "
       "string"},
      {"check_link", json{{"input", json::array({"https://x"})}}, true,
       "invalid args `input` for command `check_link`: invalid type: sequence, expected a string"},
      {"check_link", shell::Bytes{'{', '}'}, true,
       "invalid args `input` for command `check_link`: command check_link expected a value for "
       "key input but the IPC call used a bytes payload"},
      {"check_link", json::array(), true,
       "invalid args `input` for command `check_link`: command check_link missing required key "
       "input"},
      {"set_document_title", json{{"name", 5}}, true,
       "invalid args `name` for command `set_document_title`: invalid type: integer `5`, "
       "expected a string"},
      {"set_document_title", json{{"name", false}}, true,
       "invalid args `name` for command `set_document_title`: invalid type: boolean `false`, "
       "expected a string"},
      {"set_document_title", json{{"name", "Doc"}}, false,
       "current web view is not a web-view window"},
      {"set_document_title", json{{"name", 5}}, false, "current web view is not a web-view window"},
      {"set_document_title", shell::Bytes{}, true,
       "invalid args `name` for command `set_document_title`: command set_document_title "
       "expected a value for key name but the IPC call used a bytes payload"},
      {"report_state", json::object(), true,
       "invalid args `status` for command `report_state`: command report_state missing required "
       "key status"},
      {"report_state", json(nullptr), true,
       "invalid args `status` for command `report_state`: command report_state missing required "
       "key status"},
      {"report_state", shell::Bytes{1}, true,
       "invalid args `status` for command `report_state`: command report_state expected a value "
       "for key status but the IPC call used a bytes payload"},
  };
  for (const Case& c : cases) {
    // The title is reset before each case, so the check after the call shows that a rejected call
    // did not touch the window.
    window_->set_title("before");
    auto answer = call(c.command, c.payload, c.from_window);
    EXPECT_EQ(answer.kind, FakeResponder::Kind::rejected) << c.rejection;
    EXPECT_EQ(answer.rejection, json(c.rejection));
    EXPECT_EQ(window_->title(), "before");
  }
}

// handle_command still recognises these names without a managed AppState. It answers each call
// once, with a rejection that names the command, even when the arguments are empty or null.
TEST(DispatcherWithoutState, CommandsNeedingTheStateAreRejected) {
  auto app = std::make_shared<FakeApp>();
  for (auto [command, args] : {std::pair<std::string, json>{"take_link", json::object()},
                               {"report_state", json{{"status", nullptr}}}}) {
    auto c = make_call(command, args);
    EXPECT_TRUE(handle_command(app, std::move(c.invoke)));
    ASSERT_EQ(c.responder->answers().size(), 1u);
    EXPECT_EQ(c.responder->answers()[0].rejection,
              json("state not managed for argument `state` of command `" + command + "`"));
  }
}

TEST_F(Dispatcher, TakeLinkAnswersTheWaitingLinkOnce) {
  // A second replace_pending_link drops the first link, so only the docs.example link is handed
  // out.
  state().replace_pending_link({"https://old.example", "old-token"});
  state().replace_pending_link({"https://docs.example:8443", "Ab-_0123456789"});
  EXPECT_EQ(resolved("take_link", json::object()),
            R"({"base":"https://docs.example:8443","token":"Ab-_0123456789"})");
  // take_link consumes the link: the second call answers null.
  EXPECT_EQ(resolved("take_link", json::object()), "null");
}

TEST_F(Dispatcher, TakeLinkIgnoresItsPayload) {
  state().replace_pending_link({"https://docs.example", "token-123"});
  // take_link reads no arguments, so a bytes payload is not rejected.
  auto answer = call("take_link", shell::Bytes{1, 2});
  EXPECT_EQ(answer.json_text, R"({"base":"https://docs.example","token":"token-123"})");
}

TEST_F(Dispatcher, CheckLinkAnswersTheParsedLinkAndStoresNothing) {
  // check_link trims white space around the input, lowercases the host and drops the default port
  // 443 but keeps 8080. A string it cannot parse answers null instead of a rejection, and so does
  // a link whose token is too short.
  const std::pair<std::string, std::string> cases[] = {
      {"  https://Docs.Example.com:443/v/abcdefgh12  ",
       R"({"base":"https://docs.example.com","token":"abcdefgh12"})"},
      {"\thttp://127.0.0.1:8080/v/Token_-123\n",
       R"({"base":"http://127.0.0.1:8080","token":"Token_-123"})"},
      {"", "null"},
      {"not a link", "null"},
      {"https://docs.example.com/v/short", "null"},
  };
  for (const auto& [input, expected] : cases) {
    // The extra "session" key is ignored.
    EXPECT_EQ(resolved("check_link", json{{"input", input}, {"session", 5}}), expected) << input;
  }
  // No case stores a pending link.
  EXPECT_EQ(state().take_pending_link(), std::nullopt);
}

// The page opens every link that take_link or check_link gives it, and
// reports its phase: that is the document to put back should the page's
// process end, until the page reports the home screen.
TEST_F(Dispatcher, TheLinksThePageOpensAreNotedUntilItIsHomeAgain) {
  const app::Link taken{"https://docs.example", "token-taken"};
  const app::Link checked{"http://127.0.0.1:8080", "Token_-123"};
  // Ends far enough apart never to count as a loop.
  app::AppState::Clock::time_point now{};
  // Each call ends the page's process one crash_window later than the last, then takes what that
  // ending put back.
  auto reopened = [&] {
    now += app::crash_window;
    state().page_process_ended(now);
    return state().take_pending_link();
  };
  // Before the page has opened anything, an ending puts back nothing.
  EXPECT_EQ(reopened(), std::nullopt);

  state().replace_pending_link(taken);
  resolved("take_link", json::object());
  // The link handed out by take_link is noted. Taking it back after an ending does not clear the
  // note, because the next ending puts it back again.
  EXPECT_EQ(reopened(), taken);
  resolved("check_link", json{{"input", "not a link"}});
  // A check_link that finds no link leaves the noted link in place.
  EXPECT_EQ(reopened(), taken);
  resolved("check_link", json{{"input", "http://127.0.0.1:8080/v/Token_-123"}});
  // A check_link that finds a link replaces the note.
  EXPECT_EQ(reopened(), checked);

  // The reported phase is stored with the noted link and comes back as its screen.
  resolved("report_state", json{{"status", {{"phase", "ended"}}}});
  // Each of these statuses lacks a string phase, so the stored screen stays "ended".
  for (const json& status : {json(nullptr), json::array({"home"}), json{{"phase", 3}},
                             json{{"phase", json::array({"home"})}}}) {
    resolved("report_state", json{{"status", status}});
    EXPECT_EQ(reopened(), app::PendingLink(checked, "ended")) << status;
  }
  // A phase of "home" clears the note whatever other keys come with it, so an ending puts nothing
  // back.
  resolved("report_state", json{{"status", {{"phase", "home"}, {"totalPages", 0}}}});
  EXPECT_EQ(reopened(), std::nullopt);
}

// A link put back on a screen comes with that screen; the page opens no
// other.
TEST_F(Dispatcher, TakeLinkNamesTheScreenOfALinkPutBack) {
  // The link is noted, its screen is set by the report, and a process ending at time zero puts
  // both back.
  state().note_open_link(app::Link{"https://docs.example", "token-123"});
  resolved("report_state", json{{"status", {{"phase", "ended"}}}});
  state().page_process_ended(app::AppState::Clock::time_point{});
  // The screen is sent with the link, and the keys come out in alphabetical order.
  EXPECT_EQ(resolved("take_link", json::object()),
            R"({"base":"https://docs.example","screen":"ended","token":"token-123"})");
  EXPECT_EQ(resolved("take_link", json::object()), "null");
  // Taken on its screen, it is put back there again.
  state().page_process_ended(app::AppState::Clock::time_point{});
  // Handing the link out notes it again with its screen, so the next ending puts back the same
  // answer.
  EXPECT_EQ(resolved("take_link", json::object()),
            R"({"base":"https://docs.example","screen":"ended","token":"token-123"})");
}

TEST_F(Dispatcher, SetDocumentTitle) {
  struct Case {
    json args;
    std::string title;
  };
  // A 100000-character name is kept whole; no case below truncates.
  const std::string long_name(100000, 'n');
  // With no name, or a null or empty one, the title is just "Ombrelite"; otherwise the name is
  // followed by the separator and "Ombrelite". Line ends and tabs become spaces one for one
  // ("\r\n" gives two). NUL, escape and direction-override characters are dropped. A name left
  // empty after this, such as a lone NUL, gives the bare program name.
  const Case cases[] = {
      {json::object(), "Ombrelite"},
      {json{{"name", nullptr}}, "Ombrelite"},
      {json{{"name", ""}}, "Ombrelite"},
      {json{{"name", "Rapport annuel"}}, "Rapport annuel \xE2\x80\x94 Ombrelite"},
      {json{{"name", " "}}, "  \xE2\x80\x94 Ombrelite"},
      {json{{"name", " <b>x</b>\n"}}, " <b>x</b>  \xE2\x80\x94 Ombrelite"},
      {json{{"name", long_name}}, long_name + " \xE2\x80\x94 Ombrelite"},
      // What a window title cannot carry never cuts the program's name off.
      {json{{"name", std::string("Rap\0port", 8)}}, "Rapport \xE2\x80\x94 Ombrelite"},
      {json{{"name", std::string("\0", 1)}}, "Ombrelite"},
      {json{{"name", "Rapport\r\nannuel\t2025"}}, "Rapport  annuel 2025 \xE2\x80\x94 Ombrelite"},
      {json{{"name",
             "a\x1B[2Jb\x7F\xC2\x85"
             "c\xC2\x9F"
             "d"}},
       "a[2Jb cd \xE2\x80\x94 Ombrelite"},
      {json{{"name", "\xE2\x80\xAEtxt.exe"}}, "txt.exe \xE2\x80\x94 Ombrelite"},
      {json{{"name",
             "a\xE2\x81\xA7"
             "b\xE2\x80\xAA"
             "c\xE2\x80\xA8"
             "d"}},
       "abc d \xE2\x80\x94 Ombrelite"},
      // Letters of any script, and plain direction marks, are kept.
      {json{{"name", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE2\x80\x8F\xF0\x9F\x93\x84"}},
       "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xE2\x80\x8F\xF0\x9F\x93\x84 \xE2\x80\x94 Ombrelite"},
  };
  for (const Case& c : cases) {
    window_->set_title("before");
    // Every case resolves to null, and only the window title tells the cases apart.
    EXPECT_EQ(resolved("set_document_title", c.args), "null");
    EXPECT_EQ(window_->title(), c.title) << c.args;
  }
}

TEST(TitleText, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  // Each byte that starts no valid sequence becomes one replacement character: here a stray byte
  // and a sequence cut off at the end.
  EXPECT_EQ(title_text("a\xFF"
                       "b\xC3"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // An encoded surrogate is not accepted as one character: each of its three bytes gets its own
  // replacement.
  EXPECT_EQ(title_text("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  // An overlong two-byte encoding gives two replacements, one per byte.
  EXPECT_EQ(title_text("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST_F(Dispatcher, SetDocumentTitleAnswersNullWhenTheWindowIsGone) {
  // Once the window is closed, the call still resolves to null instead of a rejection.
  window_->close();
  EXPECT_EQ(resolved("set_document_title", json{{"name", "Doc"}}), "null");
}

TEST_F(Dispatcher, TheCoverCommandsReachTheCallingWindow) {
  EXPECT_EQ(resolved("set_cover_color", json{{"color", "#1c1c1e"}}), "null");
  EXPECT_EQ(window_->cover_color(), "#1c1c1e");
  // A null color clears the stored one, which then reads as nullopt.
  EXPECT_EQ(resolved("set_cover_color", json{{"color", nullptr}}), "null");
  EXPECT_EQ(window_->cover_color(), std::nullopt);
  EXPECT_EQ(resolved("cover_drawn", json::object()), "null");
  EXPECT_EQ(window_->covers_drawn(), 1);

  // Both cover commands need the calling window and reject without one, whatever their arguments.
  for (const char* command : {"set_cover_color", "cover_drawn"}) {
    auto answer = call(command, json{{"color", "#f2f2f7"}}, false);
    EXPECT_EQ(answer.rejection, json("current web view is not a web-view window")) << command;
  }
  // A color of the wrong type is rejected. It neither sets a color nor counts as a drawing: the
  // count stays 1 and the color stays cleared.
  auto wrong = call("set_cover_color", json{{"color", 5}});
  EXPECT_EQ(wrong.kind, FakeResponder::Kind::rejected);
  EXPECT_EQ(window_->covers_drawn(), 1);
  EXPECT_EQ(window_->cover_color(), std::nullopt);
}

TEST_F(Dispatcher, ReportStateAcceptsNullWithTheVariableUnset) {
  // With the status-file variable unset, report_state of null still resolves to null.
  ScopedEnv status_file("OMBRELITE_STATUS_FILE", nullptr);
  EXPECT_EQ(resolved("report_state", json{{"status", nullptr}}), "null");
}

// view_audit rejects a bad pageNumber on the thread that made the call, unlike the network
// commands below.
TEST_F(Dispatcher, ViewAuditReadsItsArgumentsOnTheCallingThread) {
  auto answer = call("view_audit", json{{"base", "https://docs.example"},
                                        {"token", "abcdefgh12"},
                                        {"eventType", "copy_attempt"},
                                        {"pageNumber", -1}});
  EXPECT_EQ(answer.rejection,
            "invalid args `pageNumber` for command `view_audit`: invalid value: "
            "integer `-1`, expected u32");
  EXPECT_EQ(answer.thread, std::this_thread::get_id());
}

// A network command returns at once and reads its arguments in its task:
// with every worker of the runtime held, nothing has answered yet.
TEST_F(Dispatcher, NetworkCommandsReadTheirArgumentsInATask) {
  struct Case {
    std::string command;
    json args;
    std::string rejection;
  };
  const Case cases[] = {
      {"view_page",
       {{"base", "https://x"}, {"token", "t"}, {"session", "s"}, {"page", -1}},
       "invalid args `page` for command `view_page`: invalid value: integer `-1`, expected u32"},
      {"view_page",
       {{"base", "https://x"}, {"token", "t"}, {"session", "s"}, {"page", 1.5}},
       "invalid args `page` for command `view_page`: invalid type: floating point `1.5`, "
       "expected u32"},
      {"view_page",
       {{"base", "https://x"}, {"token", "t"}, {"session", "s"}, {"page", 4294967296}},
       "invalid args `page` for command `view_page`: invalid value: integer `4294967296`, "
       "expected u32"},
      {"view_meta",
       {{"base", "https://x"}},
       "invalid args `token` for command `view_meta`: command view_meta missing required key "
       "token"},
      {"view_open",
       {{"base", 1}, {"token", "t"}},
       "invalid args `base` for command `view_open`: invalid type: integer `1`, expected a "
       "string"},
      {"view_session",
       {{"base", "https://x"}, {"token", "t"}},
       "invalid args `session` for command `view_session`: command view_session missing "
       "required key session"},
  };
  // Each case blocks every runtime worker: one task per worker counts the latch down and then
  // waits for the release. After held.wait() no worker is free. An answer present right after
  // handle_command could therefore only have come from the calling thread.
  for (const Case& c : cases) {
    // A promise can be fulfilled only once, so each case makes its own.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const unsigned workers = net::runtime().workers();
    std::latch held(workers);
    for (unsigned i = 0; i < workers; ++i) {
      net::runtime().spawn([&held, released] {
        held.count_down();
        released.wait();
      });
    }
    held.wait();
    auto pending = make_call(c.command, c.args, window_);
    EXPECT_TRUE(handle_command(app_, std::move(pending.invoke)));
    // No answer yet means the arguments were not read on the calling thread.
    EXPECT_TRUE(pending.responder->answers().empty()) << c.command;
    release.set_value();
    // Once the workers are released, the command's task reads the arguments and rejects; the
    // answer comes from a worker thread.
    auto answer = pending.responder->wait();
    EXPECT_EQ(answer.rejection, json(c.rejection));
    EXPECT_NE(answer.thread, std::this_thread::get_id());
    EXPECT_EQ(pending.responder->answers().size(), 1u);
  }
}

// Whatever the page sends, each recognised call is answered exactly once,
// with a JSON answer or a rejection text. (Deep values are moved, never
// copied: copying a JSON value recurses.)
TEST_F(Dispatcher, AnyArgumentShapeIsAnsweredOnce) {
  // The variable is unset so that report_state does not depend on an outside status file.
  ScopedEnv status_file("OMBRELITE_STATUS_FILE", nullptr);
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string huge(2 * 1024 * 1024, 'x');
  // payloads() builds a new list for each command, because every payload is moved into its call
  // and is gone afterwards.
  auto payloads = [&] {
    std::vector<std::variant<json, shell::Bytes>> all;
    for (const char* args : {"null", "0", "-1", "1.5", "\"text\"", "[]", "{}"}) {
      all.emplace_back(json::parse(args));
    }
    all.emplace_back(json::parse(deep));
    all.emplace_back(shell::Bytes{});
    all.emplace_back(shell::Bytes(1000, 0xFF));
    for (const char* key : {"input", "name", "status"}) {
      json nested = json::object();
      nested[key] = json::parse(deep);
      all.emplace_back(std::move(nested));
      // A 2 MB string under each key tests size apart from depth.
      all.emplace_back(json{{key, huge}});
      all.emplace_back(json{{key, json{{key, json::array({1, "x", nullptr})}}}});
    }
    return all;
  };
  for (const char* command : {"take_link", "check_link", "set_document_title", "report_state"}) {
    for (auto& payload : payloads()) {
      // Moving avoids a recursive copy of the 100000-level value. call itself checks that exactly
      // one answer came.
      auto answer = call(command, std::move(payload));
      // A rejection must carry a string; anything else must be a JSON answer.
      if (answer.kind == FakeResponder::Kind::rejected) {
        EXPECT_TRUE(answer.rejection.is_string());
      } else {
        EXPECT_EQ(answer.kind, FakeResponder::Kind::json);
      }
    }
  }
}

}  // namespace
}  // namespace ombrelite::reader
