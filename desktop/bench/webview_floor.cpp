// The engine's floor for start-up figures: the least a GTK 3 + WebKitGTK
// window can do to show a page. It loads a tiny page from a custom scheme in
// an ephemeral, sandboxed web context, as the reader does, and the page
// signals that it is ready the way the reader's page does: a POST to the
// "ipc" scheme, whose status the native side writes to the file that
// OMBRELITE_STATUS_FILE names (a whole file under another name, then
// renamed). scripts/bench-reader measures exec to that file against the
// reader's own exec to its home screen.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "shell/gtk/glib_ptr.hpp"
#include "shell/gtk/request_body.hpp"

namespace {

using ombrelite::shell::gtk::GObjectPtr;
using ombrelite::shell::gtk::read_body;

constexpr std::string_view page = R"(<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>Floor</title></head>
<body><p>Floor</p><script>
fetch("ipc://localhost/report_state", {
  method: "POST",
  headers: { "Content-Type": "application/json", "Floor-Key": "k" },
  body: JSON.stringify({ status: { phase: "home" } }),
});
</script></body></html>
)";

void respond(WebKitURISchemeRequest* request, guint status, const char* type,
             std::string_view body) {
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(
      g_memdup2(body.data(), body.size()), static_cast<gssize>(body.size()), g_free));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
  soup_message_headers_append(headers, "Access-Control-Allow-Methods", "POST");
  soup_message_headers_append(headers, "Access-Control-Allow-Headers", "Content-Type, Floor-Key");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  respond(request, 200, "text/html", page);
}

void write_status(const std::string& body) {
  const char* path = std::getenv("OMBRELITE_STATUS_FILE");
  if (path == nullptr) return;
  // The page sends {"status": S}; the file holds S.
  constexpr std::string_view prefix = "{\"status\":";
  if (!body.starts_with(prefix) || !body.ends_with('}')) return;
  const std::string temp = std::string(path) + ".tmp";
  std::ofstream(temp) << std::string_view(body).substr(prefix.size(),
                                                       body.size() - prefix.size() - 1);
  std::rename(temp.c_str(), path);
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && g_ascii_strcasecmp(method, "OPTIONS") == 0) {
    respond(request, 204, "text/plain", {});
    return;
  }
  write_status(read_body(request));
  respond(request, 200, "application/json", "null");
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("webview_floor: cannot open the display\n", stderr);
    return 1;
  }
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
  webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  webkit_web_context_register_uri_scheme(context.get(), "app", on_app_request, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(context.get(), "ipc", on_ipc_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_secure(security, "ipc");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Floor");
  gtk_window_set_default_size(GTK_WINDOW(window), 880, 700);
  GtkWidget* view = webkit_web_view_new_with_context(context.get());
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
