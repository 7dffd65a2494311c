// A real GTK window under a private Xvfb with openbox: its focus, iconify and
// close events as the shell reports them, and the end of the event loop when
// the window manager closes it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/shell.hpp"
#include "support/process.hpp"

namespace {

namespace gtk = ombrelite::shell::gtk;
using Kind = gtk::WindowEvent::Kind;

namespace test = ombrelite::test;

// The helper programs run with their output discarded; the display's end
// with the test, even one that crashes.
const test::SpawnOptions quiet{.cwd = std::nullopt, .stderr_to = "/dev/null"};
const test::SpawnOptions display_part{
    .cwd = std::nullopt, .stderr_to = "/dev/null", .ends_with_caller = true};

// Xvfb on a display of its own choice, and openbox without bindings.
class Display {
 public:
  Display() {
    const std::string display = test::start_xvfb(xvfb_, "1024x768x24");
    if (display.empty()) return;
    setenv("DISPLAY", display.c_str(), 1);
    wm_ = test::spawn({"openbox", "--config-file", OMBRELITE_SOURCE_DIR "/tests/e2e/openbox-rc.xml",
                       "--sm-disable"},
                      display_part);
    for (int i = 0; i < 200 && test::run({"wmctrl", "-m"}, quiet) != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Display() {
    for (pid_t pid : {wm_, xvfb_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
  }

 private:
  pid_t xvfb_ = -1;
  pid_t wm_ = -1;
};

struct Seen {
  Kind kind;
  bool focused;
  std::optional<bool> minimized;
};

TEST(Window, ReportsFocusIconifyAndCloseAndEndsTheLoopWhenClosed) {
  Display display;
  std::vector<Seen> seen;
  std::string xid;
  enum class Step { wait_focus, wait_iconify, wait_focus_back, wait_close } step = Step::wait_focus;

  gtk::Builder builder;
  builder.setup([&](const std::shared_ptr<gtk::App>& app) -> std::expected<void, std::string> {
    auto created = app->create_window({.label = "main",
                                       .title = "window test",
                                       .width = 500,
                                       .height = 400,
                                       .min_width = 300,
                                       .min_height = 200,
                                       .centered = true,
                                       .allow_navigation = nullptr});
    if (!created) return std::unexpected(created.error());
    auto window = *created;
    xid = std::to_string(window->native_handle().value_or(0));
    // Each step starts the next from outside, the way a user would, once the
    // window has reported the previous one.
    window->on_window_event([&, window](const gtk::WindowEvent& event) {
      seen.push_back({event.kind, event.focused, window->is_minimized()});
      if (step == Step::wait_focus && event.kind == Kind::focus_changed && event.focused) {
        step = Step::wait_iconify;
        std::thread([xid] { test::run({"xdotool", "windowminimize", xid}, quiet); }).detach();
      } else if (step == Step::wait_iconify && event.kind == Kind::resized &&
                 window->is_minimized() == true) {
        step = Step::wait_focus_back;
        window->unminimize();
        window->set_focus();
      } else if (step == Step::wait_focus_back && event.kind == Kind::focus_changed &&
                 event.focused) {
        step = Step::wait_close;
        std::thread([xid] { test::run({"wmctrl", "-i", "-c", xid}, quiet); }).detach();
      }
    });
    // Should an event never come, the loop still ends and the test fails.
    std::thread([window] {
      std::this_thread::sleep_for(std::chrono::seconds(60));
      window->close();
    }).detach();
    return {};
  });
  auto app = builder.build({}, {"window_test"});
  ASSERT_TRUE(app.has_value()) << app.error();
  (*app)->run();

  ASSERT_EQ(step, Step::wait_close);
  ASSERT_GE(seen.size(), 2u);
  // Closing through the window manager asks first, then destroys.
  EXPECT_EQ(seen[seen.size() - 2].kind, Kind::close_requested);
  EXPECT_EQ(seen.back().kind, Kind::destroyed);
  // Iconifying takes the focus away and reports a resize that finds the
  // window minimised; restoring reports one that does not.
  EXPECT_TRUE(std::ranges::any_of(
      seen, [](const Seen& s) { return s.kind == Kind::focus_changed && !s.focused; }));
  auto iconified = std::ranges::find_if(
      seen, [](const Seen& s) { return s.kind == Kind::resized && s.minimized == true; });
  ASSERT_NE(iconified, seen.end());
  EXPECT_TRUE(std::any_of(iconified, seen.end(), [](const Seen& s) {
    return s.kind == Kind::resized && s.minimized == false;
  }));
  EXPECT_EQ(std::ranges::count_if(
                seen, [](const Seen& s) { return s.kind == Kind::resized && s.minimized == true; }),
            1);
}

}  // namespace
