/*
 * Routes links that reach an already running program to the pending link in AppState. A link comes
 * either from a later launch's arguments or from the URL-scheme facility's JSON notification. Both
 * paths end in deliver_link, which stores the link, emits "link-available" and brings the main
 * window forward.
 */
#include "app/hand_over.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "url/url.hpp"

namespace ombrelite::app {
namespace {

void bring_forward(shell::AppHandle& app) {
  // Without a "main" window nothing is brought forward.
  if (auto window = main_webview_window(app)) {
    // Each is tried even when the one before failed.
    window->unminimize();
    window->show();
    window->set_focus();
  }
}

}  // namespace

void deliver_link(shell::AppHandle& app, Link link) {
  // The link is stored before the event is emitted.
  app.state().get<AppState>().replace_pending_link(std::move(link));
  app.emit("link-available", nullptr);
  bring_forward(app);
}

void on_second_instance(shell::AppHandle& app, const std::vector<std::string>& args,
                        [[maybe_unused]] const std::string& working_directory) {
  // The program path is never taken for a link.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (auto link = parse_link(args[i])) {
      deliver_link(app, std::move(*link));
      return;
    }
  }
  bring_forward(app);
}

std::shared_ptr<shell::Window> main_webview_window(shell::AppHandle& app) {
  return app.get_window("main");
}

void on_open_urls(shell::AppHandle& app, std::string_view payload) {
  // Parsing is done without exceptions: malformed JSON yields a discarded value.
  nlohmann::json urls = nlohmann::json::parse(payload, nullptr, false);
  if (urls.is_discarded() || !urls.is_array()) return;
  std::vector<std::string> texts;
  for (const auto& element : urls) {
    // One bad element ends the whole notification before any link is delivered.
    if (!element.is_string()) return;
    auto parsed = url::parse(element.get<std::string>());
    if (!parsed) return;
    // The parser's written-out form is what parse_link later sees.
    texts.push_back(parsed->href());
  }
  for (const auto& text : texts) {
    if (auto link = parse_link(text)) {
      deliver_link(app, std::move(*link));
      return;
    }
  }
}

}  // namespace ombrelite::app
