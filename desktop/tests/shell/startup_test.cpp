// Start-up, set-up and link delivery against a fake shell: the program's own
// rules, without a display.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app/device_id.hpp"
#include "app/hand_over.hpp"
#include "app/setup.hpp"
#include "app/url_scheme.hpp"
#include "app/window_events.hpp"
#include "support/env.hpp"

namespace {

using namespace ombrelite;
using app::Link;
using nlohmann::json;
using ombrelite::test::ScopedEnv;

class FakeWindow : public shell::Window {
 public:
  explicit FakeWindow(bool works) : works_(works) {}
  // The label is always main, the only label FakeApp::get_window answers to.
  std::string label() const override { return "main"; }
  bool set_title(const std::string&) override { return record("set_title"); }
  bool unminimize() override { return record("unminimize"); }
  bool show() override { return record("show"); }
  bool set_focus() override { return record("set_focus"); }
  bool set_cover_color(const std::optional<std::string>&) override {
    return record("set_cover_color");
  }
  bool cover_drawn() override { return record("cover_drawn"); }
  std::vector<std::string> calls;

 private:
  bool record(const char* call) {
    calls.emplace_back(call);
    return works_;
  }
  bool works_;
};

class FakeApp : public shell::AppHandle {
 public:
  shell::StateStore& state() override { return state_; }
  std::shared_ptr<shell::Window> get_window(std::string_view label) override {
    // Any other label, or main while window is unset, gives null, which is how tests model a
    // missing main window.
    return label == "main" ? window : nullptr;
  }
  bool emit(std::string_view event, const json& payload) override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), payload});
    return true;
  }
  std::vector<std::pair<std::string, json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  app::AppState& app_state() { return state_.get<app::AppState>(); }
  std::shared_ptr<FakeWindow> window;

 private:
  shell::StateStore state_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, json>> events_;
};

// Returns a fake that already manages an AppState, built with a null first argument and a fixed
// device id, for tests that bypass setup_app.
std::shared_ptr<FakeApp> app_with_state() {
  auto fake = std::make_shared<FakeApp>();
  fake->state().manage(app::AppState(nullptr, "desktop-test-device-0001"));
  return fake;
}

const std::string link_a = "http://127.0.0.1:8080/v/TokenAAAA01";
const std::string link_b = "ombrelite://localhost:9000/v/TokenBBBB02";
// The pair shows that a link on the own scheme becomes an http origin with the same host and port,
// while an http link keeps its origin as it is.
const Link parsed_a{"http://127.0.0.1:8080", "TokenAAAA01"};
const Link parsed_b{"http://localhost:9000", "TokenBBBB02"};

TEST(AllowNavigation, OnlyTheAssetSchemeOrTheAssetHost) {
  // Near misses are refused: a host that only begins with the asset host, plain localhost, a
  // loopback address, file, about and javascript URLs, and text that does not parse.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"app://localhost/index.html", true},
      {"app://anything/else", true},
      {"APP://localhost/", true},
      {"http://app.localhost/index.html", true},
      {"https://app.localhost:8443/x", true},
      {"http://APP.localhost/", true},  // the parser lowers special hosts
      {"ftp://app.localhost/", true},
      {"custom://app.localhost/", true},
      {"custom://APP.localhost/", false},  // opaque hosts keep their case
      {"http://127.0.0.1:8080/", false},
      {"https://example.org/", false},
      {"https://app.localhost.example.org/", false},
      {"http://localhost/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) {
    EXPECT_EQ(app::allow_navigation_text(url), allowed) << url;
  }
}

TEST(UrlScheme, KeepsTheOnlyArgumentWhenItIsAUrlOnAConfiguredScheme) {
  const json config = json::parse(R"({"desktop": {"schemes": ["ombrelite"]}})");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> urls;
  };
  // A URL is kept only when it is the sole argument after the program name, so even a flag before
  // it drops it. The scheme is lowercased but the host keeps its case, and a URL with no slashes
  // after the colon still counts.
  const std::vector<Case> cases = {
      {{"ombrelite", "ombrelite://localhost:9000/v/TokenBBBB02"},
       {"ombrelite://localhost:9000/v/TokenBBBB02"}},
      {{"ombrelite", "OMBRELITE://Host/v/TokenBBBB02"}, {"ombrelite://Host/v/TokenBBBB02"}},
      {{"ombrelite", link_a}, {}},
      {{"ombrelite", "--flag", "ombrelite://localhost/v/TokenBBBB02"}, {}},
      {{"ombrelite", "ombrelite:nothing-else"}, {"ombrelite:nothing-else"}},
      {{"ombrelite", "not a url"}, {}},
      {{"ombrelite"}, {}},
  };
  for (const auto& c : cases) {
    // A new facility for each case, so URLs from one case cannot leak into the next.
    app::UrlScheme facility;
    ASSERT_TRUE(facility.initialize(config, c.args).has_value());
    EXPECT_EQ(facility.current_urls().value(), c.urls) << c.args.back();
  }
}

TEST(UrlScheme, AConfigurationWithoutASchemeListIsAnError) {
  // initialize fails unless desktop.schemes is an array of strings: null, missing keys, a string
  // in place of the array and a number element are each refused.
  for (const char* text :
       {R"(null)", R"({})", R"({"desktop": {}})", R"({"desktop": {"schemes": "x"}})",
        R"({"desktop": {"schemes": [1]}})"}) {
    app::UrlScheme facility;
    EXPECT_FALSE(facility.initialize(json::parse(text), {}).has_value()) << text;
  }
}

TEST(DeliverLink, ReplacesThePendingLinkAnnouncesItAndBringsTheWindowForward) {
  auto fake = app_with_state();
  // FakeWindow(false) makes unminimize, show and set_focus all report failure.
  fake->window = std::make_shared<FakeWindow>(false);
  app::deliver_link(*fake, parsed_a);
  app::deliver_link(*fake, parsed_b);
  // The newest wins; each delivery is announced once.
  EXPECT_EQ(fake->app_state().take_pending_link(), parsed_b);
  // Two deliveries give two link-available events, each with a null payload; the event carries no
  // link itself.
  EXPECT_EQ(fake->events().size(), 2u);
  EXPECT_EQ(fake->events()[0], (std::pair<std::string, json>{"link-available", nullptr}));
  // Every window step is tried, in order, though each one fails.
  EXPECT_EQ(fake->window->calls, (std::vector<std::string>{"unminimize", "show", "set_focus",
                                                           "unminimize", "show", "set_focus"}));
}

TEST(DeliverLink, WithoutAMainWindowTheLinkWaits) {
  // No window is set, so get_window returns null; the link is still stored and announced, and
  // nothing else happens.
  auto fake = app_with_state();
  app::deliver_link(*fake, parsed_a);
  EXPECT_EQ(fake->app_state().take_pending_link(), parsed_a);
  EXPECT_EQ(fake->events().size(), 1u);
}

TEST(OnOpenUrls, DeliversTheFirstLinkOfAWellFormedList) {
  struct Case {
    std::string payload;
    std::optional<Link> delivered;
  };
  // The payload must be exactly a JSON array whose first element is a link. A non-link or
  // non-string first element, trailing text, an object, an empty array or invalid JSON delivers
  // nothing, even when a later element is a valid link.
  const std::vector<Case> cases = {
      {R"(["https://example.org/", ")" + link_a + R"("])", parsed_a},
      {R"( [ ")" + link_b + R"(", ")" + link_a + R"(" ] )", parsed_b},
      {R"(["relative/path", ")" + link_a + R"("])", std::nullopt},
      {R"([1, ")" + link_a + R"("])", std::nullopt},
      {R"([")" + link_a + R"("] trailing)", std::nullopt},
      {R"({"url": ")" + link_a + R"("})", std::nullopt},
      {R"(["https://example.org/"])", std::nullopt},
      {R"([])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& c : cases) {
    auto fake = app_with_state();
    fake->window = std::make_shared<FakeWindow>(true);
    app::on_open_urls(*fake, c.payload);
    EXPECT_EQ(fake->app_state().take_pending_link(), c.delivered) << c.payload;
    EXPECT_EQ(fake->events().size(), c.delivered ? 1u : 0u) << c.payload;
    // Nothing delivered: the window is not brought forward either.
    EXPECT_EQ(fake->window->calls.empty(), !c.delivered) << c.payload;
  }
}

class FakeMainWindow : public app::MainWindow {
 public:
  std::optional<bool> is_minimized() override { return minimized; }
  std::optional<std::uint64_t> native_handle() override { return handle; }
  bool on_window_event(std::function<void(const shell::WindowEvent&)> handler) override {
    handlers.push_back(std::move(handler));
    return true;
  }
  std::optional<bool> minimized = false;
  std::optional<std::uint64_t> handle = 42;
  std::vector<std::function<void(const shell::WindowEvent&)>> handlers;
};

TEST(MainWindowEvents, FocusAndMinimisingReachThePage) {
  using Kind = shell::WindowEvent::Kind;
  struct Case {
    shell::WindowEvent event;
    std::optional<bool> minimized;
    std::vector<std::pair<std::string, json>> emitted;
  };
  // Only a focus change or a resize while minimised emits anything. A focus change sends its
  // boolean; a resize sends window-minimized with null only when is_minimized returns true, and an
  // unknown state sends nothing.
  const std::vector<Case> cases = {
      {{Kind::focus_changed, true}, false, {{"window-focus", true}}},
      {{Kind::focus_changed, false}, false, {{"window-focus", false}}},
      {{Kind::resized}, true, {{"window-minimized", nullptr}}},
      {{Kind::resized}, false, {}},
      {{Kind::resized}, std::nullopt, {}},
      {{Kind::moved}, true, {}},
      {{Kind::close_requested}, true, {}},
      {{Kind::destroyed}, true, {}},
      {{Kind::scale_factor_changed}, true, {}},
      {{Kind::drag_drop}, true, {}},
      {{Kind::theme_changed}, true, {}},
      {{Kind::content_process_ended}, true, {}},
  };
  for (const auto& c : cases) {
    // A fresh FakeApp for each case, so events() holds only what this one event produced.
    FakeApp fake;
    FakeMainWindow window;
    window.minimized = c.minimized;
    app::on_main_window_event(fake, window, c.event);
    EXPECT_EQ(fake.events(), c.emitted) << static_cast<int>(c.event.kind);
  }
}

TEST(MainWindowEvents, AnEndedContentProcessMakesTheOpenDocumentPendingAgain) {
  auto fake = app_with_state();
  FakeMainWindow window;
  // note_open_link records the document on screen; when the content process ends, that link
  // becomes pending again.
  fake->app_state().note_open_link(parsed_a);
  app::on_main_window_event(*fake, window, {shell::WindowEvent::Kind::content_process_ended});
  EXPECT_EQ(fake->app_state().take_pending_link(), parsed_a);
  // The page that loads again takes it; nothing is announced.
  EXPECT_TRUE(fake->events().empty());
}

class FakeHost : public app::SetupHost {
 public:
  explicit FakeHost(std::shared_ptr<FakeApp> fake) : fake_(std::move(fake)) {}
  std::string identifier() override { return "app.ombrelite.desktop"; }
  std::vector<std::string> args() override { return arguments; }
  std::expected<std::vector<std::string>, std::string> current_urls() override { return urls; }
  void on_new_urls(std::function<void(std::string_view)> handler) override {
    steps.push_back("subscribe");
    new_urls = std::move(handler);
  }
  std::expected<std::shared_ptr<app::MainWindow>, std::string> create_window(
      shell::WindowConfig attributes) override {
    steps.push_back("window");
    // The state and the pending link exist before the window does.
    state_before_window = fake_->state().try_get<app::AppState>() != nullptr;
    created = attributes;
    // Setting window to null makes creation fail with this message, and setup_app is expected to
    // pass it on unchanged.
    if (!window) return std::unexpected("no window today");
    return window;
  }

  std::vector<std::string> arguments{"ombrelite"};
  std::expected<std::vector<std::string>, std::string> urls = std::vector<std::string>{};
  std::shared_ptr<FakeMainWindow> window = std::make_shared<FakeMainWindow>();
  std::function<void(std::string_view)> new_urls;
  std::vector<std::string> steps;
  bool state_before_window = false;
  shell::WindowConfig created;

 private:
  std::shared_ptr<FakeApp> fake_;
};

// Points XDG_DATA_HOME at a temporary directory for this process during each test, so anything
// setup_app writes under the data home lands there and is removed in TearDown.
class SetupApp : public testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(data_home_); }
  void TearDown() override {
    // The registered handler holds the window, as a real window's does until
    // it is destroyed.
    if (host_.window) host_.window->handlers.clear();
    std::filesystem::remove_all(data_home_);
  }

  const std::filesystem::path data_home_ =
      std::filesystem::temp_directory_path() / ("ombrelite-setup-test-" + std::to_string(getpid()));
  // Member order matters: data_home_ is initialised before this member reads its c_str.
  ScopedEnv data_home_env_{"XDG_DATA_HOME", data_home_.c_str()};
  std::shared_ptr<FakeApp> fake_ = std::make_shared<FakeApp>();
  FakeHost host_{fake_};
};

TEST_F(SetupApp, BuildsStateLinkSubscriptionAndWindowInOrder) {
  // The first argument after the program name that parses as a link becomes pending, skipping the
  // flag, so link_a wins over link_b.
  host_.arguments = {"ombrelite", "--verbose", link_a, link_b};
  ASSERT_TRUE(app::setup_app(fake_, host_).has_value());

  EXPECT_EQ(host_.steps, (std::vector<std::string>{"subscribe", "window"}));
  EXPECT_TRUE(host_.state_before_window);
  auto& state = fake_->app_state();
  EXPECT_EQ(state.take_pending_link(), parsed_a);
  EXPECT_TRUE(state.http_client);
  // The test expects the device id to equal what get_device_id returns for the identifier the host
  // reports.
  EXPECT_EQ(state.device_id, app::get_device_id("app.ombrelite.desktop"));
  // The stand-in reports that no affinity is in force.
  EXPECT_EQ(state.display_affinity(), std::optional<std::uint32_t>(0));

  const auto& window = host_.created;
  EXPECT_EQ(window.label, "main");
  EXPECT_EQ(window.url, "index.html");
  EXPECT_EQ(window.title, "Ombrelite");
  // Fixed window geometry: 880 by 700 at start, never smaller than 420 by 360.
  EXPECT_EQ(std::tuple(window.width, window.height, window.min_width, window.min_height),
            std::tuple(880, 700, 420, 360));
  EXPECT_TRUE(window.centered);
  EXPECT_TRUE(window.content_protected);
  EXPECT_TRUE(window.allow_navigation("app://localhost/index.html"));
  EXPECT_FALSE(window.allow_navigation("https://example.org/"));

  // The registered handler reaches the page; later URLs are delivered.
  ASSERT_EQ(host_.window->handlers.size(), 1u);
  // Calling the stored handler stands in for the window reporting lost focus, which must emit
  // window-focus false.
  host_.window->handlers[0]({shell::WindowEvent::Kind::focus_changed, false});
  // A later URL delivered through the subscribed handler replaces the pending link with parsed_b
  // and emits link-available.
  host_.new_urls(R"([")" + link_b + R"("])");
  EXPECT_EQ(fake_->events(), (std::vector<std::pair<std::string, json>>{
                                 {"window-focus", false}, {"link-available", nullptr}}));
  EXPECT_EQ(state.take_pending_link(), parsed_b);
}

TEST_F(SetupApp, TheLaunchUrlWinsOverTheCommandLine) {
  host_.arguments = {"ombrelite", link_a};
  // Among the launch URLs the first link is taken even though it is not the first element, and it
  // wins over the command line's link_a.
  host_.urls = std::vector<std::string>{"https://example.org/", link_b};
  ASSERT_TRUE(app::setup_app(fake_, host_).has_value());
  EXPECT_EQ(fake_->app_state().take_pending_link(), parsed_b);
}

TEST_F(SetupApp, AFailingUrlFacilityLeavesTheCommandLineLink) {
  host_.arguments = {"ombrelite", link_a};
  // An error from current_urls is not fatal: setup goes on and uses the command-line link.
  host_.urls = std::unexpected("no launch URL today");
  ASSERT_TRUE(app::setup_app(fake_, host_).has_value());
  EXPECT_EQ(fake_->app_state().take_pending_link(), parsed_a);
}

TEST_F(SetupApp, TheProgramNameIsNeverALink) {
  // Argument zero is skipped even when it is a valid link, and no later argument parses as one.
  host_.arguments = {link_a, "--flag"};
  ASSERT_TRUE(app::setup_app(fake_, host_).has_value());
  EXPECT_EQ(fake_->app_state().take_pending_link(), std::nullopt);
}

// An argument that is not UTF-8 never becomes the link, not even the text
// that replacing its bad bytes would make of it; it keeps its place, so it is
// not taken for a launch URL either.
TEST_F(SetupApp, AnArgumentThatIsNotUtf8IsNeverALink) {
  std::string program = "ombrelite";
  std::string bad = "http://127.0.0.1:8080/v/TokenAAAA01?\xFF";
  std::string bad_own_scheme = "ombrelite://localhost:9000/v/TokenBBBB02#\xC3";
  std::string good = link_b;
  // The raw text still parses as a link, so only the conversion to text keeps it out.
  ASSERT_TRUE(app::parse_link(bad));

  std::vector<char*> argv = {program.data(), bad.data(), bad_own_scheme.data(), good.data()};
  // Each invalid argument becomes an empty string in its own position, so the number and order of
  // arguments stay as given.
  EXPECT_EQ(app::arguments_as_text(argv), (std::vector<std::string>{"ombrelite", "", "", link_b}));
  host_.arguments = app::arguments_as_text(argv);
  ASSERT_TRUE(app::setup_app(fake_, host_).has_value());
  EXPECT_EQ(fake_->app_state().take_pending_link(), parsed_b);

  app::UrlScheme url_scheme;
  const json config = json::parse(R"({"desktop": {"schemes": ["ombrelite"]}})");
  argv = {program.data(), bad_own_scheme.data()};
  // With its only argument emptied, the URL facility finds no launch URL either.
  ASSERT_TRUE(url_scheme.initialize(config, app::arguments_as_text(argv)));
  EXPECT_EQ(url_scheme.current_urls(), std::vector<std::string>{});
}

TEST_F(SetupApp, AWindowThatCannotBeCreatedFailsTheStep) {
  // Without a window, create_window fails after AppState and the pending link have been set up.
  host_.window = nullptr;
  auto done = app::setup_app(fake_, host_);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), "no window today");
  // What came before stays.
  EXPECT_NE(fake_->state().try_get<app::AppState>(), nullptr);
}

TEST_F(SetupApp, AWindowWithoutANativeHandleLeavesTheAffinityEmpty) {
  // With no native handle the affinity stays empty, whereas a window with a handle reports 0.
  host_.window->handle = std::nullopt;
  ASSERT_TRUE(app::setup_app(fake_, host_).has_value());
  EXPECT_EQ(fake_->app_state().display_affinity(), std::nullopt);
}

}  // namespace
