// The process's start-up: the shell's builder with its facilities, the
// command handler and the set-up step; the context built on a thread of its
// own; then the event loop until the main window has closed.

#include "app/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/context.hpp"
#include "app/hand_over.hpp"
#include "app/setup.hpp"
#include "app/url_scheme.hpp"
#include "app/window_events.hpp"
#include "platform/fatal.hpp"
#include "reader/handle_command.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/gtk/single_instance.hpp"

namespace ombrelite::app {
namespace {

namespace gtk = shell::gtk;

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// The context is built on a thread with an 8 MiB stack; the caller waits.
shell::AppContext build_context_on_thread() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  int failed = pthread_attr_setstacksize(&attributes, context_stack_size);
  shell::AppContext context;
  pthread_t thread{};
  if (failed == 0) {
    failed = pthread_create(
        &thread, &attributes,
        [](void* out) -> void* {
          *static_cast<shell::AppContext*>(out) = build_app_context();
          return nullptr;
        },
        &context);
  }
  pthread_attr_destroy(&attributes);
  if (failed != 0) {
    platform::fatal(std::string("unable to create thread with 8MiB stack: ") +
                    std::strerror(failed));
  }
  pthread_join(thread, nullptr);
  return context;
}

// The URL-scheme facility as the shell initialises it.
class UrlSchemeFacility final : public gtk::Facility {
 public:
  std::expected<void, std::string> initialize(gtk::App& app) override {
    return url_scheme.initialize(app.context().config.url_scheme, app.args());
  }
  UrlScheme url_scheme;
};

class GtkMainWindow final : public MainWindow {
 public:
  explicit GtkMainWindow(std::shared_ptr<gtk::WebviewWindow> window) : window_(std::move(window)) {}

  std::optional<bool> is_minimized() override { return window_->is_minimized(); }
  std::optional<std::uint64_t> native_handle() override { return window_->native_handle(); }
  bool on_window_event(std::function<void(const shell::WindowEvent&)> handler) override {
    return window_->on_window_event(std::move(handler));
  }

 private:
  std::shared_ptr<gtk::WebviewWindow> window_;
};

class GtkSetupHost final : public SetupHost {
 public:
  GtkSetupHost(std::shared_ptr<gtk::App> app, const UrlScheme& url_scheme)
      : app_(std::move(app)), url_scheme_(url_scheme) {}

  std::string identifier() override { return app_->context().config.identifier; }
  std::vector<std::string> args() override { return app_->args(); }
  std::expected<std::vector<std::string>, std::string> current_urls() override {
    return url_scheme_.current_urls();
  }
  void on_new_urls(std::function<void(std::string_view)> handler) override {
    // The payload arrives as the JSON text of the array of URLs.
    app_->listen(std::string(new_url_event),
                 [handler = std::move(handler)](const std::string& payload) { handler(payload); });
  }
  std::expected<std::shared_ptr<MainWindow>, std::string> create_window(
      shell::WindowConfig config) override {
    auto window = app_->create_window(std::move(config));
    if (!window) return std::unexpected(window.error());
    return std::make_shared<GtkMainWindow>(std::move(*window));
  }

 private:
  std::shared_ptr<gtk::App> app_;
  const UrlScheme& url_scheme_;
};

}  // namespace

int run(int argc, char** argv) {
  std::vector<std::string> args = arguments_as_text({argv, static_cast<std::size_t>(argc)});

  gtk::Builder builder;
  // Before the URL scheme: a later launch hands over and ends there.
  builder.facility(std::make_shared<gtk::SingleInstanceFacility>(
      [](gtk::App& app, std::vector<std::string> args, std::string working_directory) {
        on_second_instance(app, args, working_directory);
      }));
  auto url_scheme = std::make_shared<UrlSchemeFacility>();
  builder.facility(url_scheme);
  builder.command_handler(reader::handle_command);
  builder.setup([url_scheme](const std::shared_ptr<gtk::App>& app) {
    GtkSetupHost host(app, url_scheme->url_scheme);
    return setup_app(app, host);
  });

  shell::AppContext context = build_context_on_thread();

  auto app = builder.build(std::move(context), std::move(args));
  if (!app) platform::fatal("error while running Ombrelite: " + app.error());

  (*app)->run();

  // The last window has closed. Other threads (ticks, tasks) may still run:
  // the process ends here without running any exit code.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace ombrelite::app
