#pragma once
// The web-view shell over GTK 3 and WebKitGTK: a builder that registers
// facilities, the command handler and the set-up hook; the running
// application (state store, windows by label, events); and its web-view
// windows. Nothing of GTK shows in this header, so callers build without it.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.hpp"
#include "shell/context.hpp"
#include "shell/invoke.hpp"
#include "shell/window.hpp"

namespace ombrelite::shell::gtk {

using shell::WindowConfig;
using shell::WindowEvent;

// A window holding one web view that bears the window's label. Operations
// called off the main thread are carried there; they report whether they took
// effect (or were queued).
class WebviewWindow final : public Window {
 public:
  struct Impl;
  explicit WebviewWindow(std::unique_ptr<Impl> impl);
  ~WebviewWindow() override;

  std::string label() const override;
  bool set_title(const std::string& title) override;
  bool unminimize() override;
  bool show() override;
  bool set_focus() override;
  bool set_cover_color(const std::optional<std::string>& color) override;
  bool cover_drawn() override;

  // Destroys the window, as closing it does.
  bool close();

  // Whether the window is minimised; none when it cannot be told (the window
  // is closed, or the question was asked off the main thread).
  std::optional<bool> is_minimized() const;
  // The native window handle: the X11 window id, or on Wayland the address of
  // the window's surface; none while the window has neither.
  std::optional<std::uint64_t> native_handle() const;
  // Adds a handler for this window's events, called on the main thread. The
  // registration is carried to the main thread; false when it cannot be.
  bool on_window_event(std::function<void(const WindowEvent&)> handler);

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

class App;

// Called for every page call that is not a shell operation; false when the
// handler does not know the command (the bridge then rejects the call).
using CommandHandler = std::function<bool(const std::shared_ptr<AppHandle>&, Invoke)>;
// Runs once on the main thread when the event loop is ready.
using SetupHook = std::function<std::expected<void, std::string>(const std::shared_ptr<App>&)>;

// A part of the shell that the program registers; initialised while the
// shell is built, in the order of registration. An error stops the build.
class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::expected<void, std::string> initialize(App& app) = 0;
  // Once the display is open, before the web context and any window.
  virtual void display_opened(App&) {}
};

class App final : public AppHandle, public std::enable_shared_from_this<App> {
 public:
  struct Impl;
  explicit App(std::unique_ptr<Impl> impl);
  ~App() override;

  StateStore& state() override;
  std::shared_ptr<Window> get_window(std::string_view label) override;
  bool emit(std::string_view event, const nlohmann::json& payload) override;

  const AppContext& context() const;
  // The process's arguments, the program name first.
  const std::vector<std::string>& args() const;
  std::shared_ptr<WebviewWindow> webview_window(std::string_view label);
  // Main thread only. Creates, shows and loads the window.
  std::expected<std::shared_ptr<WebviewWindow>, std::string> create_window(WindowConfig config);
  // A native listener: receives the JSON text of each emitted event's
  // payload, on the main thread, for the life of the application.
  void listen(std::string event, std::function<void(const std::string& payload)> handler);

  // Runs the event loop: calls the set-up hook once the loop is ready (an
  // error there is fatal) and returns when the last window has closed.
  void run();

  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

class Builder {
 public:
  // Draws the shell's defaults, among them the per-run key of the bridge.
  Builder();
  Builder& facility(std::shared_ptr<Facility> facility);
  Builder& command_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);
  // Builds the shell on the calling thread, which becomes the main thread:
  // initialises the facilities in registration order (a facility may end
  // the process there), then opens the display, tells the facilities, and
  // opens the web context.
  std::expected<std::shared_ptr<App>, std::string> build(AppContext context,
                                                         std::vector<std::string> args);

 private:
  std::string ipc_key_;
  std::vector<std::shared_ptr<Facility>> facilities_;
  CommandHandler command_handler_;
  SetupHook setup_;
};

}  // namespace ombrelite::shell::gtk
