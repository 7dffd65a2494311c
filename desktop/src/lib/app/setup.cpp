/*
 * Runs the one-time set-up once the shell's loop is ready. It builds the HTTP client and device
 * identifier into AppState, then settles the pending link from the arguments and the launch URL.
 * It then subscribes to later URLs, starts the tick thread and opens the main window with its
 * event handler. AppState must be managed before any step that reads it; the handlers and the
 * thread each keep their own copy of the handle.
 */
#include "app/setup.hpp"

#include <string>
#include <system_error>
#include <thread>

#include "app/app_state.hpp"
#include "app/device_id.hpp"
#include "app/hand_over.hpp"
#include "app/link.hpp"
#include "net/http_client.hpp"
#include "platform/display_affinity.hpp"
#include "platform/fatal.hpp"
#include "text/utf8.hpp"

namespace ombrelite::app {

std::vector<std::string> arguments_as_text(std::span<char* const> argv) {
  std::vector<std::string> args;
  args.reserve(argv.size());
  for (const char* arg : argv) {
    std::string_view bytes = arg;
    // Invalid UTF-8 becomes an empty text, so the argument's index stays unchanged.
    args.emplace_back(text::is_valid_utf8(bytes) ? bytes : std::string_view());
  }
  return args;
}

shell::WindowConfig main_window_attributes() {
  return {
      .label = "main",
      .url = "index.html",
      .title = "Ombrelite",
      .width = 880,
      .height = 700,
      .min_width = 420,
      .min_height = 360,
      .centered = true,
      .content_protected = true,
      .allow_navigation = allow_navigation_text,
  };
}

void read_back_display_affinity(shell::AppHandle& app, MainWindow& window) {
  std::optional<std::uint32_t> affinity;
  // Without a native handle, an empty affinity is stored.
  if (auto handle = window.native_handle()) {
    affinity = platform::get_window_display_affinity(reinterpret_cast<void*>(*handle));
  }
  app.state().get<AppState>().store_display_affinity(affinity);
}

std::expected<void, std::string> setup_app(const std::shared_ptr<shell::AppHandle>& app,
                                           SetupHost& host) {
  // Every step below keeps its own copy of the handle.
  std::shared_ptr<shell::AppHandle> handle = app;

  // A failed client ends set-up before any state is managed.
  auto client = net::HttpClient::build(net::default_client_options());
  if (!client) return std::unexpected(client.error());

  std::string device_id = get_device_id(host.identifier());
  // Every later step reads this AppState, so it is placed here first.
  handle->state().manage(AppState(std::move(*client), std::move(device_id)));
  auto& state = handle->state().get<AppState>();

  // The first argument after the program name that is a link.
  auto args = host.args();
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (auto link = parse_link(args[i])) {
      state.replace_pending_link(std::move(*link));
      break;
    }
  }

  // A launch URL that is a link wins over the command line.
  if (auto urls = host.current_urls()) {
    // This runs after the command-line search, so a launch URL that parses as a link replaces any
    // link found there.
    for (const auto& url : *urls) {
      if (auto link = parse_link(url)) {
        state.replace_pending_link(std::move(*link));
        break;
      }
    }
  }

  // The handler holds the handle, which keeps the application alive for as long as the
  // subscription lasts.
  host.on_new_urls([handle](std::string_view payload) { on_open_urls(*handle, payload); });

  // Never joined: it ends with the process.
  try {
    // std::thread reports a failure to start as std::system_error, which is turned into a fatal
    // error.
    std::thread(tick_loop, handle).detach();
  } catch (const std::system_error& error) {
    platform::fatal(std::string("failed to spawn the tick thread: ") + error.what());
  }

  auto window = host.create_window(main_window_attributes());
  if (!window) return std::unexpected(window.error());

  // A failed registration leaves the window without a handler.
  (*window)->on_window_event([handle, main = *window](const shell::WindowEvent& event) {
    on_main_window_event(*handle, *main, event);
  });

  // The affinity can only be read once the window exists.
  read_back_display_affinity(*handle, **window);
  return {};
}

}  // namespace ombrelite::app
