#include "app/hand_over.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "url/url.hpp"

namespace ombrelite::app {

void deliver_link(shell::AppHandle& app, Link link) {
  app.state().get<AppState>().replace_pending_link(std::move(link));
  app.emit("link-available", nullptr);
  if (auto window = main_webview_window(app)) {
    // Each is tried even when the one before failed.
    window->unminimize();
    window->show();
    window->set_focus();
  }
}

std::shared_ptr<shell::Window> main_webview_window(shell::AppHandle& app) {
  return app.get_window("main");
}

void on_open_urls(shell::AppHandle& app, std::string_view payload) {
  nlohmann::json urls = nlohmann::json::parse(payload, nullptr, false);
  if (urls.is_discarded() || !urls.is_array()) return;
  std::vector<std::string> texts;
  for (const auto& element : urls) {
    if (!element.is_string()) return;
    auto parsed = url::parse(element.get<std::string>());
    if (!parsed) return;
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
