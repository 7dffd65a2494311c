#include "app/window_events.hpp"

#include <thread>

namespace ombrelite::app {
namespace {

// The name of the shell's asset protocol (its origin is "app://localhost").
constexpr std::string_view asset_protocol = "app";

}  // namespace

void on_main_window_event(shell::AppHandle& app, MainWindow& window, const WindowEvent& event) {
  switch (event.kind) {
    case WindowEventKind::focus_changed:
      app.emit("window-focus", event.focused);
      break;
    case WindowEventKind::resized:
      // Only the window's own state counts, not the size the event carries.
      if (window.is_minimized() == true) app.emit("window-minimized", nullptr);
      break;
    case WindowEventKind::moved:
    case WindowEventKind::close_requested:
    case WindowEventKind::destroyed:
    case WindowEventKind::scale_factor_changed:
    case WindowEventKind::drag_drop:
    case WindowEventKind::theme_changed:
      break;
  }
}

void tick_loop(std::shared_ptr<shell::AppHandle> app) {
  for (;;) {
    std::this_thread::sleep_for(tick_interval);
    app->emit("tick", nullptr);
  }
}

bool allow_navigation(const url::Url& target) {
  if (target.scheme == asset_protocol) return true;
  return target.host && *target.host == std::string(asset_protocol) + ".localhost";
}

bool allow_navigation_text(std::string_view target) {
  auto parsed = url::parse(target);
  return parsed && allow_navigation(*parsed);
}

}  // namespace ombrelite::app
