#pragma once
// What the native side tells the page about its main window, the page's
// clock, and the rule that keeps the web view on the embedded pages.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "shell/app_handle.hpp"
#include "shell/window.hpp"
#include "url/url.hpp"

namespace ombrelite::app {

// The main window as set-up and its event handler see it, beyond what
// every shell window offers.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // None when the question fails.
  virtual std::optional<bool> is_minimized() = 0;
  // The native window handle; none when the shell cannot give it.
  virtual std::optional<std::uint64_t> native_handle() = 0;
  // Registers a handler of the window's events; false when the registration
  // could not be delivered.
  virtual bool on_window_event(std::function<void(const shell::WindowEvent&)> handler) = 0;
};

// Emits "window-focus" on focus changes and "window-minimized" when a resize
// leaves the window minimised. When the page's process has ended, the
// document that was open waits for the page that the shell reloads, as
// AppState::page_process_ended decides. Every other event is ignored.
void on_main_window_event(shell::AppHandle& app, MainWindow& window,
                          const shell::WindowEvent& event);

inline constexpr std::chrono::seconds tick_interval{5};

// The tick thread's body: sleeps, emits "tick" with null, forever.
[[noreturn]] void tick_loop(std::shared_ptr<shell::AppHandle> app);

// The main window's navigation hook: only the asset protocol's scheme, or
// the host made of its name and ".localhost".
bool allow_navigation(const url::Url& target);
// The same for a URL text; a text that does not parse is refused.
bool allow_navigation_text(std::string_view target);

}  // namespace ombrelite::app
