#pragma once
// Inner state of the GTK shell, shared by its source files. Everything here
// belongs to the main thread unless a member says otherwise.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/restart_bound.hpp"
#include "shell/state_store.hpp"

namespace ombrelite::shell::gtk {

// The scheme of the embedded pages and the one of the script bridge.
inline constexpr const char* asset_scheme = "app";
inline constexpr const char* ipc_scheme = "ipc";
// The request header that carries the per-run key.
inline constexpr const char* ipc_key_header = "Ombrelite-Ipc-Key";

// How every web view draws. The page shows still images with a few small
// animations, which the CPU draws for next to nothing; composited, every
// frame goes through GL, which on machines drawing GL in software (virtual
// machines, remote sessions, no GPU driver) costs several cores while it
// lasts, and each view holds its layers' textures as well.
inline constexpr WebKitHardwareAccelerationPolicy drawing_policy =
    WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
// Without compositing WebKit understands backdrop filters but draws none: a
// translucent layer meant to blur what lies beneath shows it sharp. The page
// is told (`shell.drawsBackdrops`) so that it never counts on one.
inline constexpr bool draws_backdrops = drawing_policy != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;

struct WebviewWindow::Impl {
  std::weak_ptr<App> app;
  std::string label;
  GObjectPtr<GtkWidget> window;
  GObjectPtr<WebKitWebView> webview;
  // Holds the web view with the cover layer over it; owned by the window.
  GtkWidget* content = nullptr;
  // An opaque layer over the web view, raised the moment the window is left
  // while the page has something to cover, and lowered when the page's own
  // covering is on screen or the focus comes back: the view of a minimised
  // window draws nothing more, and a window manager that keeps the window
  // mapped keeps showing its last frame. Owned by `content`.
  GtkWidget* cover_layer = nullptr;
  // The layer's colour; none while the page has nothing to cover.
  std::optional<GdkRGBA> cover_color;
  // The page's covering has been on screen since the window was left.
  bool page_covered = false;
  bool focused = false;
  bool destroyed = false;
  std::function<bool(std::string_view)> allow_navigation;
  // The page the window opened with, loaded again in a new web view when
  // the content process ends.
  std::string start_url;
  // Ends of the content process with no page loaded since; a process that
  // keeps ending before any page loads is not started again.
  RestartBound restarts{5, std::chrono::seconds(30)};
  // Whether the load under way has failed, so that its end does not count
  // as a page loaded.
  bool load_failed = false;
  std::vector<std::function<void(const WindowEvent&)>> event_handlers;
  // Position and size of the last configure event, to tell moves from resizes.
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  } geometry;
  // Listeners of the page now shown: event name -> the page's listener ids.
  std::map<std::string, std::set<std::int64_t>, std::less<>> page_listeners;

  void deliver(const WindowEvent& event);
  // Hands an event to the page when it listens to it.
  void dispatch_to_page(std::string_view event, const std::string& payload_json);
};

struct App::Impl {
  AppContext context;
  std::vector<std::string> args;
  std::string ipc_key;
  CommandHandler command_handler;
  SetupHook setup;
  std::vector<std::shared_ptr<Facility>> facilities;
  StateStore state;
  GObjectPtr<WebKitWebContext> web_context;
  // Document-start scripts: the key prelude, then the context's page scripts.
  std::vector<std::string> user_scripts;
  // The App that owns this; set once the App exists.
  std::weak_ptr<App> self;

  // Any thread.
  std::mutex windows_mutex;
  std::map<std::string, std::shared_ptr<WebviewWindow>, std::less<>> windows;
  std::mutex listeners_mutex;
  std::multimap<std::string, std::function<void(const std::string&)>, std::less<>> native_listeners;

  std::shared_ptr<WebviewWindow> window_of(WebKitWebView* webview);
  void window_destroyed(const std::string& label);
  // Main thread: hands one of the program's own events to every native
  // listener and every page listener.
  void dispatch(const std::string& event, const std::string& payload_json);
  // Main thread: an event that a page emitted. It reaches the pages' listeners
  // only: a native listener acts on the program's own events, and a page must
  // not pass for the program (a later URL, for one, opens a document).
  void dispatch_to_pages(const std::string& event, const std::string& payload_json,
                         const std::optional<std::string>& target);
};

// The two URI schemes on the web context (bridge.cpp).
void register_schemes(App::Impl& app);

}  // namespace ombrelite::shell::gtk
