#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "platform/fatal.hpp"
#include "platform/random.hpp"
#include "shell/gtk/impl.hpp"
#include "shell/gtk/main_thread.hpp"
#include "text/ascii.hpp"

namespace ombrelite::shell::gtk {
namespace {

std::string random_key() {
  std::array<std::uint8_t, 32> bytes{};
  platform::system_random(bytes);
  return text::lower_hex(bytes);
}

// The one-line prelude that hands the key and the drawing mode to the page
// API script, which takes them and removes them before any script of the
// page runs.
std::string key_prelude(const std::string& key) {
  return "Object.defineProperty(window,'__shellIpcKey',{value:'" + key +
         "',configurable:true});Object.defineProperty(window,'__shellDrawsBackdrops',{value:" +
         (draws_backdrops ? "true" : "false") + ",configurable:true});";
}

}  // namespace

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::~App() = default;

StateStore& App::state() {
  return impl_->state;
}

const AppContext& App::context() const {
  return impl_->context;
}

const std::vector<std::string>& App::args() const {
  return impl_->args;
}

std::shared_ptr<WebviewWindow> App::webview_window(std::string_view label) {
  std::lock_guard lock(impl_->windows_mutex);
  auto found = impl_->windows.find(label);
  return found == impl_->windows.end() ? nullptr : found->second;
}

std::shared_ptr<Window> App::get_window(std::string_view label) {
  return webview_window(label);
}

bool App::emit(std::string_view event, const nlohmann::json& payload) {
  std::string text;
  try {
    text = payload.dump();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
  return run_on_main([self = shared_from_this(), event = std::string(event),
                      text = std::move(text)] { self->impl_->dispatch(event, text); });
}

void App::listen(std::string event, std::function<void(const std::string&)> handler) {
  std::lock_guard lock(impl_->listeners_mutex);
  impl_->native_listeners.emplace(std::move(event), std::move(handler));
}

void App::run() {
  // The set-up hook runs once the loop dispatches, as its first work.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* app = static_cast<App*>(data);
        if (app->impl_->setup) {
          auto done = app->impl_->setup(app->shared_from_this());
          if (!done) {
            platform::fatal("Failed to setup app: error encountered during setup hook: " +
                            done.error());
          }
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
}

std::shared_ptr<WebviewWindow> App::Impl::window_of(WebKitWebView* webview) {
  std::lock_guard lock(windows_mutex);
  for (auto& [label, window] : windows) {
    if (window->impl().webview.get() == webview) return window;
  }
  return nullptr;
}

void App::Impl::window_destroyed(const std::string& label) {
  bool last = false;
  {
    std::lock_guard lock(windows_mutex);
    windows.erase(label);
    last = windows.empty();
  }
  if (last) gtk_main_quit();
}

void App::Impl::dispatch(const std::string& event, const std::string& payload_json) {
  std::vector<std::function<void(const std::string&)>> handlers;
  {
    std::lock_guard lock(listeners_mutex);
    auto [first, last] = native_listeners.equal_range(event);
    for (auto it = first; it != last; ++it) handlers.push_back(it->second);
  }
  for (auto& handler : handlers) handler(payload_json);
  dispatch_to_pages(event, payload_json, std::nullopt);
}

void App::Impl::dispatch_to_pages(const std::string& event, const std::string& payload_json,
                                  const std::optional<std::string>& target) {
  std::vector<std::shared_ptr<WebviewWindow>> targets;
  {
    std::lock_guard lock(windows_mutex);
    for (auto& [label, window] : windows) {
      if (!target || *target == label) targets.push_back(window);
    }
  }
  for (auto& window : targets) window->impl().dispatch_to_page(event, payload_json);
}

Builder::Builder() : ipc_key_(random_key()) {}

Builder& Builder::facility(std::shared_ptr<Facility> facility) {
  facilities_.push_back(std::move(facility));
  return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
  command_handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}

std::expected<std::shared_ptr<App>, std::string> Builder::build(AppContext context,
                                                                std::vector<std::string> args) {
  mark_main_thread();
  auto impl = std::make_unique<App::Impl>();
  impl->context = std::move(context);
  impl->args = std::move(args);
  impl->ipc_key = ipc_key_;
  impl->command_handler = command_handler_;
  impl->setup = setup_;
  impl->facilities = facilities_;
  impl->user_scripts.push_back(key_prelude(ipc_key_));
  for (const auto& script : impl->context.page_scripts) impl->user_scripts.push_back(script);
  auto app = std::make_shared<App>(std::move(impl));
  app->impl().self = app;

  // The facilities come before the display: a launch that only hands over to
  // a running instance needs none.
  for (const auto& facility : app->impl().facilities) {
    auto done = facility->initialize(*app);
    if (!done) return std::unexpected(done.error());
  }

  // The identifier names the program to the desktop, as it names its desktop
  // entry: GDK gives it as the Wayland app id and the X11 WM_CLASS (whose
  // class is the same with its first letter in capitals).
  const std::string& identifier = app->impl().context.config.identifier;
  if (!identifier.empty()) g_set_prgname(identifier.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  // Scroll bars that stay instead of fading (WebKit takes GTK's setting): a
  // fading one redraws the view for a second after every scroll, and WebKit
  // draws it above everything, a covering of the page included.
  g_object_set(gtk_settings_get_default(), "gtk-overlay-scrolling", FALSE, nullptr);
  for (const auto& facility : app->impl().facilities) facility->display_opened(*app);
  // Nothing of the web view is kept on disk.
  app->impl().web_context.reset(webkit_web_context_new_ephemeral());
  webkit_web_context_set_sandbox_enabled(app->impl().web_context.get(), TRUE);
  register_schemes(app->impl());
  return app;
}

}  // namespace ombrelite::shell::gtk
