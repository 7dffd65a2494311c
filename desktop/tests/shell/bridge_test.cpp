// The GTK shell with a real web view under a private Xvfb: a test page, served through
// the asset protocol, drives the real page API script against a command
// handler of the test's own, and reports what it saw.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/url_scheme.hpp"
#include "app/window_events.hpp"
#include "shell/gtk/shell.hpp"
#include "support/brotli.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace {

namespace gtk = ombrelite::shell::gtk;
using nlohmann::json;
using ombrelite::shell::AppContext;
using ombrelite::shell::AppHandle;
using ombrelite::shell::Invoke;

using ombrelite::test::brotli;
using ombrelite::test::read_text;

// The script comes from the page's own origin, which the script-src 'self' rule in test_context
// allows; the body stays empty because the script reports through the bridge, not through the
// page.
const char* const test_page = R"(<!doctype html>
<html><head><meta charset="utf-8"><script src="/test.js"></script></head><body></body></html>)";

// The page's side of the scenario. Each step's outcome is recorded, then the
// whole record goes back through the bridge.
const char* const test_script = R"JS(
(async () => {
  const results = {};
  const record = async (name, step) => {
    try {
      results[name] = { resolved: await step() };
    } catch (error) {
      results[name] = { rejected: error instanceof Error ? error.name : error };
    }
  };
  const raw = (headers) =>
    fetch('ipc://localhost/echo', { method: 'POST', body: '{"a":1}', headers })
      .then((response) => response.status);

  await record('echo', () => shell.invoke('echo', { a: 1, text: 'é—ü' }));
  await record('bytes', async () => {
    const bytes = await shell.invoke('bytes');
    return { buffer: bytes instanceof ArrayBuffer, values: [...new Uint8Array(bytes)] };
  });
  await record('fail', () => shell.invoke('fail'));
  await record('unknown', () => shell.invoke('Echo', {}));
  await record('unknown_nul', () => shell.invoke('echo\0', {}));
  await record('worker', () => shell.invoke('worker', { n: 7 }));
  await record('no_key', () => raw({ 'Content-Type': 'application/json' }));
  await record('wrong_key', () =>
    raw({ 'Content-Type': 'application/json', 'Ombrelite-Ipc-Key': '0'.repeat(64) }));
  await record('key_hidden', () => typeof window.__shellIpcKey);
  await record('drawing', () => [shell.drawsBackdrops, typeof window.__shellDrawsBackdrops]);
  await record('emit_to_denied', () =>
    shell.invoke('emit_to', { event: 'x', target: 'main', payload: 1 }));
  await record('close_denied', () => shell.invoke('window_close', {}));
  await record('launch_urls', () => shell.urlScheme.getCurrent());
  await record('open_urls', async () => {
    let arrived;
    const urls = new Promise((resolve) => { arrived = resolve; });
    await shell.urlScheme.onOpenUrl(arrived);
    await shell.invoke('emit_new_url', {});
    return urls;
  });

  const seen = [];
  const unlisten = await shell.listen('test-event', (event) => seen.push(event));
  // Emits from a native thread and waits for the closing event.
  const emitAndWait = async () => {
    let done;
    const arrived = new Promise((resolve) => { done = resolve; });
    const off = await shell.listen('test-done', () => done());
    await shell.invoke('emit_from_thread', {});
    await arrived;
    await off();
  };
  await emitAndWait();
  await record('event', () => seen.slice());
  await unlisten();
  await emitAndWait();
  await record('after_unlisten', () => seen.length);

  // Emitted by the page: heard by the page, never by a native listener.
  await record('page_emits', async () => {
    const heard = [];
    let all;
    const arrived = new Promise((resolve) => { all = resolve; });
    const hear = (event) => {
      heard.push([event.event, event.payload]);
      if (heard.length === 2) all();
    };
    await shell.listen('page-event', hear);
    await shell.listen('url-scheme://new-url', hear);
    await shell.invoke('emit', { event: 'page-event', payload: 1 });
    await shell.invoke('emit', {
      event: 'url-scheme://new-url',
      payload: ['ombrelite://localhost/v/TokenPAGE0001'],
    });
    await arrived;
    return heard;
  });

  await shell.listen('where', async () => {
    await shell.invoke('location', { href: location.href });
  });
  await shell.invoke('report', results);
  // Not a port that browsers block on their own: the refusal must be ours.
  location.href = 'http://127.0.0.1:45678/elsewhere';
})();
)JS";

// Everything the native side saw during the single scenario run, written from handler threads and
// the main loop and read by the tests afterwards; every access takes mutex.
struct Observed {
  std::mutex mutex;
  json results;
  std::string location;
  int echo_calls = 0;
  // Set when any handler call ran on a thread other than the one that ran SetUp;
  // AnswersFromAnotherThreadReachThePage expects it to stay false.
  bool handled_off_main = false;
  std::vector<std::string> refused;
  // What the native listeners heard: event name and payload text.
  std::vector<std::pair<std::string, std::string>> native_heard;
};

// Global because the handler, the listeners and the navigation callback write it during SetUp, and
// the test bodies read it after run() has returned.
Observed observed;

// Keeps the streams alive for the context's spans.
std::vector<std::uint8_t> page_stream;
std::vector<std::uint8_t> script_stream;

// Builds the start-up context: an identifier, a content security policy, the page and the script
// stored brotli-compressed as assets, the permission list, and every .js file of the shell's
// scripts directory as page scripts.
AppContext test_context() {
  AppContext context;
  context.config.identifier = "app.ombrelite.bridge-test";
  context.config.csp = {{"connect-src", "ipc: http://ipc.localhost"},
                        {"default-src", "'self'"},
                        {"script-src", "'self'"}};
  page_stream = brotli(test_page);
  script_stream = brotli(test_script);
  context.assets.table = {{"/index.html", page_stream}, {"/test.js", script_stream}};
  // The page may listen and emit, not emit to a target: that call above must
  // be refused.
  context.permissions.allowed = {
      {"listen", {"main"}, true}, {"unlisten", {"main"}, true}, {"emit", {"main"}, true}};
  std::vector<std::filesystem::path> scripts;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(OMBRELITE_SOURCE_DIR) / "desktop/src/lib/shell/scripts")) {
    if (entry.path().extension() == ".js") scripts.push_back(entry.path());
  }
  // Sorting fixes the order in which the page scripts are injected, since directory iteration
  // order is unspecified.
  std::ranges::sort(scripts);
  for (const auto& path : scripts) context.page_scripts.push_back(read_text(path));
  return context;
}

// Answers the page's commands for the shell. Returning false marks the command as unknown, which
// the tests expect the page to see as a "Command … not found" rejection.
bool handle(const std::shared_ptr<AppHandle>& app, Invoke call, std::thread::id main_thread) {
  if (std::this_thread::get_id() != main_thread) {
    std::lock_guard lock(observed.mutex);
    observed.handled_off_main = true;
  }
  // args is null when the payload is not JSON; echo then answers with the text null.
  const json* args = std::get_if<json>(&call.payload);
  if (call.command == "echo") {
    {
      std::lock_guard lock(observed.mutex);
      // Counted so that a test can check that only the one genuine echo call got here, and not the
      // two raw fetches.
      ++observed.echo_calls;
    }
    call.responder->resolve_json(args ? args->dump() : "null");
  } else if (call.command == "bytes") {
    call.responder->resolve_bytes({0, 1, 2, 255});
  } else if (call.command == "fail") {
    // The page receives this JSON object unchanged as the rejection value, giving the fail step's
    // rejected object.
    call.responder->reject(json{{"status", 0}, {"error", "network"}});
  } else if (call.command == "worker") {
    // The answer comes from a detached thread after the handler has already returned true, so the
    // shell must keep the call open and carry the answer, 7 × 6 = 42, back to the page.
    std::thread([responder = call.responder, n = args->at("n").get<int>()] {
      responder->resolve_json(std::to_string(n * 6));
    }).detach();
  } else if (call.command == "emit_from_thread") {
    // The emitting thread is joined before the call resolves, so both events are sent before the
    // invoke returns; test-done tells the page that test-event was already sent.
    std::thread([app] {
      app->emit("test-event", json{{"n", 1}});
      app->emit("test-done", nullptr);
    }).join();
    call.responder->resolve_json("null");
  } else if (call.command == "emit_new_url") {
    // Emitted natively under the new URL event name, so both the page's onOpenUrl callback and the
    // native listener registered in setup receive it.
    app->emit(ombrelite::app::new_url_event, json::array({"ombrelite://localhost/v/TokenAAAA01"}));
    call.responder->resolve_json("null");
  } else if (call.command == "report") {
    {
      std::lock_guard lock(observed.mutex);
      observed.results = *args;
    }
    call.responder->resolve_json("null");
  } else if (call.command == "location") {
    {
      std::lock_guard lock(observed.mutex);
      observed.location = args->at("href").get<std::string>();
    }
    call.responder->resolve_json("null");
    // Closing the main window ends run(), which lets SetUp return and the tests read what was
    // observed; this is the last step, after the refused navigation.
    std::static_pointer_cast<gtk::WebviewWindow>(app->get_window("main"))->close();
  } else {
    return false;
  }
  return true;
}

// Runs the scenario once for every test of this executable: one GTK
// application per process.
class BridgeScenario : public testing::Environment {
 public:
  // Runs the whole scenario synchronously: the view loads, the page runs its script, and run()
  // returns once the main window closes, either after the location report or after the 60 second
  // guard.
  void SetUp() override {
    start_xvfb();
    std::thread::id main_thread = std::this_thread::get_id();
    gtk::Builder builder;
    builder
        .command_handler([main_thread](const std::shared_ptr<AppHandle>& app, Invoke call) {
          return handle(app, std::move(call), main_thread);
        })
        .setup([](const std::shared_ptr<gtk::App>& app) -> std::expected<void, std::string> {
          for (std::string event :
               {std::string(ombrelite::app::new_url_event), std::string("page-event")}) {
            // Each native delivery of these two events is logged, so a test can check that a
            // page's emits under the same names never reach native code.
            app->listen(event, [event](const std::string& payload) {
              std::lock_guard lock(observed.mutex);
              observed.native_heard.emplace_back(event, payload);
            });
          }
          auto window = app->create_window({
              .label = "main",
              .title = "bridge test",
              .width = 400,
              .height = 300,
              .allow_navigation =
                  [app](std::string_view url) {
                    // Allowed URLs pass silently. Any other URL is logged and refused, and the
                    // page is asked for its location so the test can confirm that it stayed on the
                    // asset page.
                    if (ombrelite::app::allow_navigation_text(url)) return true;
                    {
                      std::lock_guard lock(observed.mutex);
                      observed.refused.emplace_back(url);
                    }
                    // Asked once the refusal has taken effect.
                    std::thread([app] { app->emit("where", nullptr); }).detach();
                    return false;
                  },
          });
          if (!window) return std::unexpected(window.error());
          // Should the scenario stall, the loop still ends and the tests fail.
          std::thread([window = *window] {
            std::this_thread::sleep_for(std::chrono::seconds(60));
            window->close();
          }).detach();
          return {};
        });
    auto app = builder.build(test_context(), {"bridge_test"});
    // A failed build leaves SetUp at this assertion, so run is never called.
    ASSERT_TRUE(app.has_value()) << app.error();
    (*app)->run();
  }

  // Stops the private X server started in SetUp and reaps it, but only when start_xvfb produced a
  // process id.
  void TearDown() override {
    if (xvfb_ > 0) {
      kill(xvfb_, SIGTERM);
      waitpid(xvfb_, nullptr, 0);
    }
  }

 private:
  void start_xvfb() {
    // The helper stores the server's process id in xvfb_ and returns its display name. That name
    // is exported as DISPLAY before GTK starts, so the window opens on the private server.
    const std::string display = ombrelite::test::start_xvfb(xvfb_, "1024x768x24");
    ASSERT_GT(xvfb_, 0);
    ASSERT_FALSE(display.empty());
    setenv("DISPLAY", display.c_str(), 1);
  }

  pid_t xvfb_ = 0;
};

// Registered during static initialisation, so gtest runs SetUp once before any test and TearDown
// after all of them.
const auto* const scenario = testing::AddGlobalTestEnvironment(new BridgeScenario);

// Returns the page's recorded outcome for one step, or a null JSON value when the report holds no
// such step, so a missing step fails the comparison.
json result(const char* name) {
  std::lock_guard lock(observed.mutex);
  return observed.results.value(name, json());
}

TEST(Bridge, JsonArgumentsAndAnswersMakeTheRoundTrip) {
  // The non-ASCII text must come through both legs, page to native and native to page, unchanged.
  EXPECT_EQ(result("echo"), json::parse(R"({"resolved":{"a":1,"text":"é—ü"}})"));
}

TEST(Bridge, RawBytesArriveAsAnArrayBuffer) {
  EXPECT_EQ(result("bytes"), json::parse(R"({"resolved":{"buffer":true,"values":[0,1,2,255]}})"));
}

TEST(Bridge, RejectionsCarryTheRejectionValue) {
  EXPECT_EQ(result("fail"), json::parse(R"({"rejected":{"error":"network","status":0}})"));
  // Command names must match exactly: Echo differs from echo in case, and echo followed by a NUL
  // must not be cut short at the NUL.
  EXPECT_EQ(result("unknown"), json::parse(R"({"rejected":"Command Echo not found"})"));
  EXPECT_EQ(result("unknown_nul"), json::parse(R"({"rejected":"Command echo\u0000 not found"})"));
}

TEST(Bridge, AnswersFromAnotherThreadReachThePage) {
  // The page sent n as 7, and the detached thread multiplied it by 6.
  EXPECT_EQ(result("worker"), json::parse(R"({"resolved":42})"));
  std::lock_guard lock(observed.mutex);
  EXPECT_FALSE(observed.handled_off_main);
}

TEST(Bridge, CallsWithoutTheRunsKeyGetNoAnswerAndRunNothing) {
  // The fetch fails as a network error: no status, no value.
  EXPECT_EQ(result("no_key"), json::parse(R"({"rejected":"TypeError"})"));
  EXPECT_EQ(result("wrong_key"), json::parse(R"({"rejected":"TypeError"})"));
  // The page cannot read the bridge key from window.__shellIpcKey.
  EXPECT_EQ(result("key_hidden"), json::parse(R"({"resolved":"undefined"})"));
  // The web view draws without compositing, so no backdrop filter.
  EXPECT_EQ(result("drawing"), json::parse(R"({"resolved":[false,"undefined"]})"));
  std::lock_guard lock(observed.mutex);
  // Only the bridge's echo reached the handler; a count of 3 would mean that the two raw fetches
  // ran the command.
  EXPECT_EQ(observed.echo_calls, 1);
}

TEST(Bridge, ShellOperationsPassThePermissionCheck) {
  // The permission list allows emit but not emit_to, so the targeted emit is refused before it
  // reaches the handler.
  EXPECT_EQ(result("emit_to_denied"),
            json::parse(R"({"rejected":"Command emit_to not allowed by ACL"})"));
  // Not a command of the handler's either: the shell refuses it first.
  EXPECT_EQ(result("close_denied"),
            json::parse(R"({"rejected":"Command window_close not allowed by ACL"})"));
}

TEST(Bridge, TheUrlSchemePageFunctionsListenButReachNothingElse) {
  // The URL scheme script may listen for new URLs, but asking for the launch URLs is a command the
  // permission list does not grant.
  EXPECT_EQ(result("launch_urls"),
            json::parse(R"({"rejected":"Command url_scheme_get_current not allowed by ACL"})"));
  EXPECT_EQ(result("open_urls"),
            json::parse(R"({"resolved":["ombrelite://localhost/v/TokenAAAA01"]})"));
}

TEST(Bridge, EventsEmittedFromAnyThreadReachListenersUntilTheyUnlisten) {
  EXPECT_EQ(result("event"),
            json::parse(R"({"resolved":[{"event":"test-event","id":2,"payload":{"n":1}}]})"));
  // The second emitAndWait ran after unlisten, so seen still holds only the first test-event.
  EXPECT_EQ(result("after_unlisten"), json::parse(R"({"resolved":1})"));
}

TEST(Bridge, APagesEmitsReachPagesButNoNativeListener) {
  // Both events the page emitted came back to its own listeners in order, including one under the
  // URL event name that carries a URL the page supplied.
  EXPECT_EQ(result("page_emits"), json::parse(R"({"resolved":[["page-event",1],)"
                                              R"(["url-scheme://new-url",)"
                                              R"(["ombrelite://localhost/v/TokenPAGE0001"]]]})"));
  // Only the program's own emit of a later URL came through.
  std::lock_guard lock(observed.mutex);
  EXPECT_EQ(observed.native_heard,
            (std::vector<std::pair<std::string, std::string>>{
                {"url-scheme://new-url", R"(["ombrelite://localhost/v/TokenAAAA01"])"}}));
}

TEST(Bridge, NavigationToAnotherOriginIsRefused) {
  std::lock_guard lock(observed.mutex);
  // There is exactly one refusal, and the location reported afterwards is still the asset page, so
  // the refused load never replaced it.
  EXPECT_EQ(observed.refused, std::vector<std::string>{"http://127.0.0.1:45678/elsewhere"});
  EXPECT_EQ(observed.location, "app://localhost/index.html");
}

}  // namespace
