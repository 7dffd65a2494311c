#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/display_affinity.hpp"
#include "shell/gtk/impl.hpp"
#include "shell/gtk/main_thread.hpp"

namespace ombrelite::shell::gtk {
namespace {

struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

// Runs `work` with the window's state on the main thread: now when called
// there, else later. False when the window is gone or nothing could be queued.
template <class Work>
bool on_window(const std::shared_ptr<App>& app, const std::string& label, Work work) {
  if (on_main_thread()) {
    auto window = app ? app->webview_window(label) : nullptr;
    if (!window || window->impl().destroyed) return false;
    return work(window->impl());
  }
  return run_on_main([app, label, work = std::move(work)]() mutable {
    auto window = app ? app->webview_window(label) : nullptr;
    if (window && !window->impl().destroyed) work(window->impl());
  });
}

GtkWindow* gtk_window_of(WebviewWindow::Impl& impl) {
  return GTK_WINDOW(impl.window.get());
}

// The window was left: the layer goes up in the window's next frame, before
// anyone is told, unless the page's covering is on screen already. A tooltip
// of the page (a window of its own, which stays until the pointer moves)
// goes too: the query asked for at once finds no widget with a tooltip under
// the pointer, and hides it.
void raise_cover(WebviewWindow::Impl& impl) {
  if (!impl.cover_color) return;
  if (!impl.page_covered) gtk_widget_show(impl.cover_layer);
  GtkWidget* view = GTK_WIDGET(impl.webview.get());
  if (gtk_widget_get_has_tooltip(view)) {
    gtk_widget_set_has_tooltip(view, FALSE);
    gtk_widget_trigger_tooltip_query(view);
  }
}

void lower_cover(WebviewWindow::Impl& impl) {
  gtk_widget_hide(impl.cover_layer);
}

gboolean on_draw_cover(GtkWidget*, cairo_t* cairo, gpointer data) {
  auto* impl = static_cast<WebviewWindow::Impl*>(data);
  if (impl->cover_color) gdk_cairo_set_source_rgba(cairo, &*impl->cover_color);
  cairo_paint(cairo);
  return TRUE;
}

// The focus back: the page uncovers, and what the view shows is again the
// page's own. The view may show tooltips again; it answers none to a query
// while the pointer rests on nothing that has one.
gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<WebviewWindow::Impl*>(data);
  impl->focused = true;
  impl->page_covered = false;
  lower_cover(*impl);
  gtk_widget_set_has_tooltip(GTK_WIDGET(impl->webview.get()), TRUE);
  impl->deliver({WindowEvent::Kind::focus_changed, true});
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<WebviewWindow::Impl*>(data);
  impl->focused = false;
  raise_cover(*impl);
  impl->deliver({WindowEvent::Kind::focus_changed, false});
  return FALSE;
}

// Iconifying changes no size under X, so a change of the iconified state is
// reported as a resize, after which the handler asks for the state.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
    auto* impl = static_cast<WebviewWindow::Impl*>(data);
    if (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) raise_cover(*impl);
    impl->deliver({WindowEvent::Kind::resized});
  }
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* impl = static_cast<WebviewWindow::Impl*>(data);
  auto& last = impl->geometry;
  bool resized = event->width != last.width || event->height != last.height;
  bool moved = event->x != last.x || event->y != last.y;
  last = {event->x, event->y, event->width, event->height};
  if (resized) impl->deliver({WindowEvent::Kind::resized});
  if (moved) impl->deliver({WindowEvent::Kind::moved});
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<WebviewWindow::Impl*>(data)->deliver({WindowEvent::Kind::close_requested});
  return FALSE;
}

void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
  static_cast<WebviewWindow::Impl*>(data)->deliver({WindowEvent::Kind::scale_factor_changed});
}

void on_destroy(GtkWidget* widget, gpointer data) {
  auto* impl = static_cast<WebviewWindow::Impl*>(data);
  impl->destroyed = true;
  g_signal_handlers_disconnect_by_data(widget, data);
  g_signal_handlers_disconnect_by_data(impl->webview.get(), data);
  g_signal_handlers_disconnect_by_data(impl->cover_layer, data);
  impl->deliver({WindowEvent::Kind::destroyed});
  // Handlers may hold the window: dropping them breaks that cycle.
  impl->event_handlers.clear();
  // May drop the last reference to `impl`: nothing touches it afterwards.
  if (auto app = impl->app.lock()) app->impl().window_destroyed(std::string(impl->label));
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* impl = static_cast<WebviewWindow::Impl*>(data);
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!impl->allow_navigation || impl->allow_navigation(uri != nullptr ? uri : "")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A new document starts without listeners. A load that finishes without
// failing shows that the content process works.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* impl = static_cast<WebviewWindow::Impl*>(data);
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      impl->load_failed = false;
      break;
    case WEBKIT_LOAD_COMMITTED:
      impl->page_listeners.clear();
      break;
    case WEBKIT_LOAD_FINISHED:
      if (!impl->load_failed) impl->restarts.page_loaded();
      break;
    default:
      break;
  }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
  static_cast<WebviewWindow::Impl*>(data)->load_failed = true;
  return FALSE;
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                               gpointer data);

// The window's web view, on the app's web context, with `content` (the
// document-start scripts) and its signals going to `impl`.
WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content,
                            WebviewWindow::Impl* impl) {
  auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr)));
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   drawing_policy);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), impl);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), impl);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), impl);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), impl);
  return view;
}

// Whatever the ended process drew last would stay on screen, uncovered and
// unchecked, and a view keeps that frame even when hidden and shown again:
// the view is replaced by a new one, the program is told, and the start page
// loads in it so that the page and its protections run anew. A process that
// keeps ending before any page loads will not start here: the program ends
// with the reason rather than spin with nothing on screen.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason,
                               gpointer data) {
  auto* impl = static_cast<WebviewWindow::Impl*>(data);
  auto app = impl->app.lock();
  if (!app || impl->destroyed) return;
  if (!impl->restarts.may_restart(RestartBound::Clock::now())) {
    auto span = std::chrono::duration<double>(impl->restarts.span()).count();
    std::fprintf(stderr,
                 "Ombrelite: the web content process ended %zu times in %.1f s without loading "
                 "a page; it cannot start here, so the reader stops.\n",
                 impl->restarts.ends(), span);
    std::fflush(nullptr);
    // Other threads (ticks, tasks) may still run: no exit code runs.
    std::_Exit(1);
  }
  g_signal_handlers_disconnect_by_data(view, data);
  // The signal is still being emitted on the old view: it goes once idle.
  GObjectPtr<WebKitWebView> old = std::move(impl->webview);
  gtk_container_remove(GTK_CONTAINER(impl->content), GTK_WIDGET(view));
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE, [](gpointer) { return G_SOURCE_REMOVE; }, old.release(),
      g_object_unref);

  impl->webview.reset(new_web_view(app->impl().web_context.get(),
                                   webkit_web_view_get_user_content_manager(view), impl));
  GtkWidget* fresh = GTK_WIDGET(impl->webview.get());
  gtk_container_add(GTK_CONTAINER(impl->content), fresh);
  gtk_widget_show(fresh);
  gtk_widget_grab_focus(fresh);
  impl->page_listeners.clear();
  impl->deliver({WindowEvent::Kind::content_process_ended});
  webkit_web_view_load_uri(impl->webview.get(), impl->start_url.c_str());
}

void set_icon(GtkWindow* window, const std::optional<Icon>& icon) {
  if (!icon || icon->width == 0 || icon->height == 0 ||
      icon->rgba.size() != std::size_t{icon->width} * icon->height * 4) {
    return;
  }
  GBytesPtr bytes(g_bytes_new(icon->rgba.data(), icon->rgba.size()));
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
      static_cast<int>(icon->height), static_cast<int>(icon->width * 4)));
  gtk_window_set_icon(window, pixbuf.get());
}

}  // namespace

void WebviewWindow::Impl::deliver(const WindowEvent& event) {
  // A handler may add another; iterate over a copy.
  auto handlers = event_handlers;
  for (auto& handler : handlers) handler(event);
}

void WebviewWindow::Impl::dispatch_to_page(std::string_view event,
                                           const std::string& payload_json) {
  auto found = page_listeners.find(event);
  if (destroyed || found == page_listeners.end() || found->second.empty()) return;
  nlohmann::json name = std::string(event);
  std::string script =
      "window.__shellDispatch({\"event\":" + name.dump() + ",\"payload\":" + payload_json + "})";
  webkit_web_view_evaluate_javascript(webview.get(), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

WebviewWindow::WebviewWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebviewWindow::~WebviewWindow() = default;

std::string WebviewWindow::label() const {
  return impl_->label;
}

bool WebviewWindow::set_title(const std::string& title) {
  return on_window(impl_->app.lock(), impl_->label, [title](Impl& impl) {
    gtk_window_set_title(gtk_window_of(impl), title.c_str());
    return true;
  });
}

bool WebviewWindow::unminimize() {
  return on_window(impl_->app.lock(), impl_->label, [](Impl& impl) {
    gtk_window_deiconify(gtk_window_of(impl));
    return true;
  });
}

bool WebviewWindow::show() {
  return on_window(impl_->app.lock(), impl_->label, [](Impl& impl) {
    gtk_widget_show(impl.window.get());
    return true;
  });
}

bool WebviewWindow::set_focus() {
  return on_window(impl_->app.lock(), impl_->label, [](Impl& impl) {
    gtk_window_present(gtk_window_of(impl));
    return true;
  });
}

bool WebviewWindow::set_cover_color(const std::optional<std::string>& color) {
  return on_window(impl_->app.lock(), impl_->label, [color](Impl& impl) {
    GdkRGBA parsed{};
    if (color && gdk_rgba_parse(&parsed, color->c_str())) {
      parsed.alpha = 1;
      impl.cover_color = parsed;
      gtk_widget_queue_draw(impl.cover_layer);
      // Something to cover while the window is away already.
      if (!impl.focused) raise_cover(impl);
    } else {
      // Nothing to cover: the page's covering, if any, is gone too.
      impl.cover_color.reset();
      impl.page_covered = false;
      lower_cover(impl);
    }
    return true;
  });
}

bool WebviewWindow::cover_drawn() {
  return on_window(impl_->app.lock(), impl_->label, [](Impl& impl) {
    // Late news of a covering that the focus has ended since.
    if (impl.focused) return false;
    impl.page_covered = true;
    lower_cover(impl);
    return true;
  });
}

bool WebviewWindow::close() {
  return on_window(impl_->app.lock(), impl_->label, [](Impl& impl) {
    gtk_widget_destroy(impl.window.get());
    return true;
  });
}

std::optional<bool> WebviewWindow::is_minimized() const {
  if (!on_main_thread() || impl_->destroyed) return std::nullopt;
  GdkWindow* window = gtk_widget_get_window(impl_->window.get());
  if (window == nullptr) return std::nullopt;
  return (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

std::optional<std::uint64_t> WebviewWindow::native_handle() const {
  if (!on_main_thread() || impl_->destroyed) return std::nullopt;
  GdkWindow* window = gtk_widget_get_window(impl_->window.get());
  if (window == nullptr) return std::nullopt;
  if (GDK_IS_X11_WINDOW(window)) return gdk_x11_window_get_xid(window);
  // A Wayland client knows its window by the surface it draws into.
  if (GDK_IS_WAYLAND_WINDOW(window)) {
    if (auto* surface = gdk_wayland_window_get_wl_surface(window))
      return reinterpret_cast<std::uintptr_t>(surface);
  }
  return std::nullopt;
}

bool WebviewWindow::on_window_event(std::function<void(const WindowEvent&)> handler) {
  return on_window(impl_->app.lock(), impl_->label, [handler = std::move(handler)](Impl& impl) {
    impl.event_handlers.push_back(handler);
    return true;
  });
}

std::expected<std::shared_ptr<WebviewWindow>, std::string> App::create_window(WindowConfig config) {
  if (!on_main_thread()) return std::unexpected("windows are created on the main thread");
  if (webview_window(config.label)) {
    return std::unexpected("a window labelled `" + config.label + "` already exists");
  }

  auto impl = std::make_unique<WebviewWindow::Impl>();
  impl->app = impl_->self;
  impl->label = config.label;
  impl->allow_navigation = std::move(config.allow_navigation);

  // GTK keeps its toplevels; our reference keeps the object readable after
  // the window is destroyed.
  impl->window = ref_object(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  GtkWindow* window = GTK_WINDOW(impl->window.get());
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (config.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  set_icon(window, impl_->context.default_window_icon);

  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  for (const auto& source : impl_->user_scripts) {
    UserScriptPtr script(
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(content.get(), script.get());
  }
  auto result = std::make_shared<WebviewWindow>(std::move(impl));
  auto* data = &result->impl();
  data->webview.reset(new_web_view(impl_->web_context.get(), content.get(), data));
  auto* view = GTK_WIDGET(data->webview.get());
  data->content = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(window), data->content);
  gtk_container_add(GTK_CONTAINER(data->content), view);
  data->cover_layer = gtk_drawing_area_new();
  gtk_widget_set_no_show_all(data->cover_layer, TRUE);
  gtk_overlay_add_overlay(GTK_OVERLAY(data->content), data->cover_layer);
  // Pointer events go on to the view, as if there were no layer.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(data->content), data->cover_layer, TRUE);
  g_signal_connect(data->cover_layer, "draw", G_CALLBACK(on_draw_cover), data);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), data);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), data);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), data);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), data);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), data);
  g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_factor), data);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), data);

  {
    std::lock_guard lock(impl_->windows_mutex);
    impl_->windows.emplace(config.label, result);
  }

  // Capture exclusion is asked for before the window is first shown; its
  // outcome is not looked at.
  gtk_widget_realize(GTK_WIDGET(window));
  if (config.content_protected) {
    if (auto handle = result->native_handle()) {
      platform::set_window_display_affinity(reinterpret_cast<void*>(*handle),
                                            platform::display_affinity_exclude_from_capture);
    }
  }

  data->start_url = std::string(asset_origin) + "/" + config.url;
  webkit_web_view_load_uri(data->webview.get(), data->start_url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  return result;
}

}  // namespace ombrelite::shell::gtk
