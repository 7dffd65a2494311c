#include "app/window_events.hpp"

#include <thread>

#include "app/app_state.hpp"

namespace ombrelite::app {
namespace {

// The name of the shell's asset protocol (its origin is "app://localhost").
constexpr std::string_view asset_protocol = "app";

}  // namespace

void on_main_window_event(shell::AppHandle& app, MainWindow& window,
                          const shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEvent::Kind::focus_changed:
      app.emit("window-focus", event.focused);
      break;
    case shell::WindowEvent::Kind::resized:
      // Only the window's own state counts, not the size the event carries.
      if (window.is_minimized() == true) app.emit("window-minimized", nullptr);
      break;
    case shell::WindowEvent::Kind::content_process_ended:
      // Before the page loads again and takes the pending link.
      if (auto* state = app.state().try_get<AppState>()) {
        state->page_process_ended(AppState::Clock::now());
      }
      break;
    case shell::WindowEvent::Kind::moved:
    case shell::WindowEvent::Kind::close_requested:
    case shell::WindowEvent::Kind::destroyed:
    case shell::WindowEvent::Kind::scale_factor_changed:
    case shell::WindowEvent::Kind::drag_drop:
    case shell::WindowEvent::Kind::theme_changed:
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
