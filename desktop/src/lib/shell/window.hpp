#pragma once
// What the program asks of a web-view window it creates, and the window's
// events as the program can tell them apart. GTK-free: the program's own
// code and its tests use them as the shell does.

#include <functional>
#include <string>
#include <string_view>

namespace ombrelite::shell {

struct WindowEvent {
  enum class Kind {
    focus_changed,
    resized,
    moved,
    close_requested,
    destroyed,
    scale_factor_changed,
    // The web view's content process ended (crashed or was killed). The shell
    // has taken the last frame off the screen and loads the start page again.
    content_process_ended,
    // Kinds a window may have elsewhere; the GTK shell reports none (drops go
    // to the web view, and a theme change concerns no window of its own).
    drag_drop,
    theme_changed,
  };
  Kind kind;
  // For focus_changed: the new focus state.
  bool focused = false;
};

struct WindowConfig {
  std::string label;
  // Relative to the asset origin.
  std::string url = "index.html";
  std::string title;
  // Client area, in logical pixels.
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool centered = false;
  // Excluded from screen capture where the platform can do it.
  bool content_protected = false;
  // Asked before every navigation of the web view; null allows everything.
  std::function<bool(std::string_view url)> allow_navigation;
};

}  // namespace ombrelite::shell
