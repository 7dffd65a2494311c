#pragma once
// The body a page sent with a request to one of our URI schemes, read whole.
// Header-only, so that the engine's floor benchmark reads bodies as the
// shell does without linking the shell.

#include <webkit2/webkit2.h>

#include <string>

#include "shell/gtk/glib_ptr.hpp"

namespace ombrelite::shell::gtk {

inline std::string read_body(WebKitURISchemeRequest* request) {
  GObjectPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
  std::string bytes;
  if (!body) return bytes;
  char buffer[16384];
  for (;;) {
    const gssize read = g_input_stream_read(body.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (read <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(read));
  }
  return bytes;
}

}  // namespace ombrelite::shell::gtk
