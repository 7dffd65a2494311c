#pragma once
// The set-up step: run once by the shell on the main thread when its event
// loop is ready, before the program has a window.

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_events.hpp"
#include "shell/app_handle.hpp"
#include "shell/window.hpp"

namespace ombrelite::app {

// The process's arguments as texts, the program name first. An argument
// that is not valid UTF-8 is given as an empty text: it keeps its place but
// can never become a link, here or in a running instance it is handed to.
std::vector<std::string> arguments_as_text(std::span<char* const> argv);

// The main window: "main", the start page, "Ombrelite", 880 x 700 (at least
// 420 x 360), centred, content-protected, held to the embedded pages.
shell::WindowConfig main_window_attributes();

// What the set-up step needs from the shell beside the application handle.
class SetupHost {
 public:
  virtual ~SetupHost() = default;
  // The application identifier, which names the application-data folder.
  virtual std::string identifier() = 0;
  // The process's arguments, the program name first.
  virtual std::vector<std::string> args() = 0;
  // The URL-scheme facility's launch URLs (empty: none), or its error.
  virtual std::expected<std::vector<std::string>, std::string> current_urls() = 0;
  // Subscribes to the facility's later URLs for the life of the application.
  virtual void on_new_urls(std::function<void(std::string_view payload)> handler) = 0;
  virtual std::expected<std::shared_ptr<MainWindow>, std::string> create_window(
      shell::WindowConfig attributes) = 0;
};

// Steps 1 to 12 in order: HTTP client, device identifier, AppState, the
// pending link from the command line then the launch URL, the later-URL
// subscription, the tick thread, the main window, its event handler and the
// read-back of its display affinity. An error is the client's or the window's.
std::expected<void, std::string> setup_app(const std::shared_ptr<shell::AppHandle>& app,
                                           SetupHost& host);

// Stores the main window's display affinity, as the system reports it, in
// AppState (none when the handle or the value cannot be read).
void read_back_display_affinity(shell::AppHandle& app, MainWindow& window);

}  // namespace ombrelite::app
