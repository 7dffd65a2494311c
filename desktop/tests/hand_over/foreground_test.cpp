// A later launch's token reaches the display of the window system the
// running instance is shown on: an X11 display (Xvfb), and a Wayland one
// (mutter, nested in that Xvfb). The X11 id is read back from the display;
// on Wayland the token given to the display call is the one seen here.

#include "shell/gtk/foreground.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "support/env.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

// After the rest: the X11 headers' macros (None, Status) clash with them.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>

namespace {

namespace fs = std::filesystem;
namespace test = ombrelite::test;
using ombrelite::shell::ActivationToken;
using ombrelite::shell::gtk::ForegroundPermission;

const test::SpawnOptions quiet{.cwd = std::nullopt, .stderr_to = "/dev/null"};

class Stopped {
 public:
  explicit Stopped(pid_t pid) : pid_(pid) {}
  ~Stopped() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  Stopped(const Stopped&) = delete;
  Stopped& operator=(const Stopped&) = delete;

 private:
  pid_t pid_;
};

bool wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(ForegroundPermission, TheTokenReachesTheDisplayOfEitherWindowSystem) {
  test::TempDir runtime("ombrelite-foreground");
  test::ScopedEnv runtime_env("XDG_RUNTIME_DIR", runtime.path().c_str());
  pid_t xvfb = -1;
  const std::string x_display = test::start_xvfb(xvfb, "800x600x24");
  Stopped xvfb_stopped(xvfb);
  ASSERT_FALSE(x_display.empty());
  test::ScopedEnv display_env("DISPLAY", x_display.c_str());

  // Mutter as a Wayland compositor in a window of the Xvfb, with a session
  // bus of its own.
  const std::string wayland_name = "ombrelite-test-wayland";
  pid_t mutter = test::spawn({"dbus-run-session", "--", "mutter", "--nested", "--wayland",
                              "--no-x11", "--wayland-display=" + wayland_name},
                             quiet);
  Stopped mutter_stopped(mutter);
  ASSERT_TRUE(wait_for([&] { return fs::exists(runtime.path() / wayland_name); }));

  gdk_set_allowed_backends("wayland,x11");
  GdkDisplay* x11 = gdk_display_open(x_display.c_str());
  ASSERT_NE(x11, nullptr);
  ASSERT_TRUE(GDK_IS_X11_DISPLAY(x11));
  GdkDisplay* wayland = nullptr;
  ASSERT_TRUE(wait_for([&] { return (wayland = gdk_display_open(wayland_name.c_str())); }));
  ASSERT_TRUE(GDK_IS_WAYLAND_DISPLAY(wayland));
  GdkDisplayManager* manager = gdk_display_manager_get();

  const ActivationToken both{"launcher-1-host-ombrelite-0_TIME4242", "wayland-token-1"};
  gdk_display_manager_set_default_display(manager, x11);
  {
    ForegroundPermission permission(both);
    EXPECT_EQ(permission.applied(), both.startup_id);
    EXPECT_STREQ(gdk_x11_display_get_startup_notification_id(x11), both.startup_id.c_str());
  }
  // The launch is reported complete, and the id is not kept for later.
  EXPECT_EQ(gdk_x11_display_get_startup_notification_id(x11), nullptr);
  {
    ForegroundPermission permission({});
    EXPECT_EQ(permission.applied(), std::nullopt);
  }

  gdk_display_manager_set_default_display(manager, wayland);
  for (const auto& [token, applied] : {std::pair{both, both.xdg_activation},
                                       std::pair{ActivationToken{"only-the-old-variable", ""},
                                                 std::string("only-the-old-variable")},
                                       std::pair{ActivationToken{}, std::string()}}) {
    ForegroundPermission permission(token);
    EXPECT_EQ(permission.applied().value_or(""), applied);
  }
  gdk_display_close(wayland);
  gdk_display_close(x11);
}

}  // namespace
