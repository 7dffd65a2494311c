// The two URI schemes of the web context: "app" serves the embedded pages,
// "ipc" carries the page's calls to native code and their answers back.

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/thread_pool.hpp"
#include "shell/gtk/impl.hpp"
#include "shell/gtk/main_thread.hpp"
#include "shell/gtk/request_body.hpp"

namespace ombrelite::shell::gtk {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A reference to a request that is always released on the main thread, where
// WebKit expects its objects to die.
class RequestRef {
 public:
  // Takes its own reference to the request, so the request stays alive while work on another
  // thread still holds it.
  explicit RequestRef(WebKitURISchemeRequest* request) : request_(ref_object(request)) {}
  RequestRef(RequestRef&&) = default;
  RequestRef& operator=(RequestRef&&) = delete;
  ~RequestRef() {
    // Off the main thread the reference is moved into an empty closure, so the last release
    // happens when the main thread runs and drops that closure. A moved-from RequestRef is empty
    // and skips this.
    if (request_ && !on_main_thread()) run_on_main([request = std::move(request_)] {});
  }
  WebKitURISchemeRequest* get() const { return request_.get(); }

 private:
  GObjectPtr<WebKitURISchemeRequest> request_;
};

// Builds a complete WebKit response from status, headers and body. Its callers run it only on the
// main thread: through run_on_main, or directly from the scheme handler for the OPTIONS answer.
void finish(WebKitURISchemeRequest* request, int status, const Headers& headers,
            const std::vector<std::uint8_t>& body) {
  // g_bytes_new copies the body, so the response does not depend on the vector outliving this
  // call.
  GBytesPtr bytes(g_bytes_new(body.data(), body.size()));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
  // A null reason phrase lets the library choose the default text for the status.
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) {
    // Content-Type is matched case-insensitively and set on the response itself as well as kept
    // among the headers.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response.get(), value.c_str());
    }
    soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  }
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Each asset request is answered off the main thread: the URL is copied, and the context is
// reached through a pointer to the App::Impl that registered the scheme, so that Impl must outlive
// the web context. The response is then handed back to the main thread for finish.
void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  const AppContext* context = &static_cast<App::Impl*>(data)->context;
  std::string url = webkit_uri_scheme_request_get_uri(request);
  net::runtime().spawn([context, url = std::move(url), ref = RequestRef(request)]() mutable {
    // Assets are always served with the asset origin in Access-Control-Allow-Origin, whichever
    // page asked.
    AssetResponse response = serve_asset(*context, url, asset_origin);
    run_on_main([ref = std::move(ref), response = std::move(response)] {
      finish(ref.get(), response.status, response.headers, response.body);
    });
  });
}

// Every IPC answer allows only the asset origin, so only pages served from the embedded assets can
// read it.
Headers ipc_headers(std::string content_type) {
  return {{"Access-Control-Allow-Origin", std::string(asset_origin)},
          {"Content-Type", std::move(content_type)}};
}

std::vector<std::uint8_t> to_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Answers a page call once, from any thread: the answer is finished on the
// main thread. Resolutions come with status 200, rejections with 400 and the
// rejection value as JSON.
class IpcResponder final : public Responder {
 public:
  explicit IpcResponder(WebKitURISchemeRequest* request) : request_(request) {}

  void resolve_json(std::string json_text) override {
    answer(200, "application/json", to_bytes(json_text));
  }
  void resolve_bytes(std::vector<std::uint8_t> bytes) override {
    answer(200, "application/octet-stream", std::move(bytes));
  }
  void reject(nlohmann::json value) override {
    std::string text;
    try {
      text = value.dump();
    } catch (const nlohmann::json::exception& error) {
      text = nlohmann::json(error.what()).dump();
    }
    answer(400, "application/json", to_bytes(text));
  }

 private:
  void answer(int status, const char* content_type, std::vector<std::uint8_t> body) {
    // Only the first answer counts: exchange sets the flag atomically, so a second resolve or
    // reject is dropped, even when it races from another thread.
    if (answered_.exchange(true)) return;
    // The request reference moves into the main-thread closure, which leaves this responder's own
    // RequestRef empty, so its destructor does nothing.
    run_on_main([request = std::move(request_), status, content_type, body = std::move(body)] {
      finish(request.get(), status, ipc_headers(content_type), body);
    });
  }

  std::atomic<bool> answered_{false};
  RequestRef request_;
};

// Once the lengths match, every byte is compared and the mismatches are ORed together, so the
// loop's length does not depend on where the first difference lies. For example, "ab" against "ac"
// leaves difference = 'b' ^ 'c' = 1, so the keys do not match.
bool keys_match(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

// The command, percent-decoded from the path. A NUL byte stays in it, so that
// such a name is rejected as the unknown command it is.
std::optional<std::string> command_name(WebKitURISchemeRequest* request) {
  // The command is the path after its leading slash, so "/plugin%3Aecho" decodes to "plugin:echo".
  // A malformed escape gives no bytes, and so no command.
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path == nullptr || path[0] != '/') return std::nullopt;
  GBytesPtr bytes(g_uri_unescape_bytes(path + 1, -1, nullptr, nullptr));
  if (!bytes) return std::nullopt;
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  // An empty decoded path gives an empty name without reading the data pointer.
  return size == 0 ? std::string() : std::string(data, size);
}

// Event names may hold only ASCII letters, digits, '-', '/', ':' and '_'; an empty name is
// refused.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = g_ascii_isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Returns a pointer into args, valid while args lives. It is null when args is not an object,
// lacks the key, or holds a non-string there.
const std::string* string_arg(const nlohmann::json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto found = args.find(key);
  return found != args.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// The shell's own operations: event subscription and emission, those of its
// windows, and those of the URL-scheme facility's page functions. Each passes
// the permission check; only the event ones can ever run for a page.
bool is_event_operation(std::string_view command) {
  return command == "listen" || command == "unlisten" || command == "emit" || command == "emit_to";
}

bool is_shell_operation(std::string_view command) {
  static constexpr std::string_view others[] = {
      "window_close",
      "window_set_title",
      "window_show",
      "window_unminimize",
      "window_set_focus",
      "url_scheme_get_current",
      "url_scheme_is_registered",
      "url_scheme_register",
      "url_scheme_unregister",
  };
  // The window and URL-scheme names still count as shell operations, so they pass the permission
  // check first, and only then are refused by run_shell_operation.
  return is_event_operation(command) || std::ranges::find(others, command) != std::end(others);
}

void run_shell_operation(App::Impl& app, const std::shared_ptr<WebviewWindow>& window,
                         const std::string& command, const nlohmann::json& args,
                         Responder& responder) {
  // The program keeps its windows and the URL-scheme facility to itself.
  if (!is_event_operation(command)) {
    responder.reject("Command " + command + " is not available to pages");
    return;
  }
  const std::string* event = string_arg(args, "event");
  if (event == nullptr || !valid_event_name(*event)) {
    responder.reject("invalid args for command " + command + ": `event` must be an event name");
    return;
  }
  // "listen" adds the id to the event's set, so a repeated id is kept once; "unlisten" of an
  // unknown event or id still resolves with null.
  if (command == "listen" || command == "unlisten") {
    auto id = args.find("id");
    if (id == args.end() || !id->is_number_integer()) {
      responder.reject("invalid args for command " + command + ": `id` must be an integer");
      return;
    }
    auto& listeners = window->impl().page_listeners;
    if (command == "listen") {
      listeners[*event].insert(id->get<std::int64_t>());
    } else if (auto found = listeners.find(*event); found != listeners.end()) {
      found->second.erase(id->get<std::int64_t>());
    }
    responder.resolve_json("null");
    return;
  }
  auto payload = args.find("payload");
  // A call with no payload emits a JSON null.
  std::string payload_text = payload == args.end() ? "null" : payload->dump();
  std::optional<std::string> target;
  if (command == "emit_to") {
    const std::string* label = string_arg(args, "target");
    if (label == nullptr) {
      responder.reject("invalid args for command emit_to: `target` must be a window label");
      return;
    }
    target = *label;
  }
  // Without a target every window gets the event; a target label that matches no window reaches
  // nobody, yet the call still resolves.
  app.dispatch_to_pages(*event, payload_text, target);
  responder.resolve_json("null");
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<App::Impl*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // The CORS preflight is answered before the key check, since a preflight carries no custom
  // headers; it allows POST with the key header.
  if (method != nullptr && g_ascii_strcasecmp(method, "OPTIONS") == 0) {
    Headers headers = {
        {"Access-Control-Allow-Origin", std::string(asset_origin)},
        {"Access-Control-Allow-Methods", "POST"},
        {"Access-Control-Allow-Headers", std::string("Content-Type, ") + ipc_key_header}};
    finish(request, 204, headers, {});
    return;
  }

  // A call without the run's key is not the shell's own script: no command
  // runs and no answer comes.
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* key = headers ? soup_message_headers_get_one(headers, ipc_key_header) : nullptr;
  // A missing or wrong key ends the request with a GIO error instead of a JSON rejection, so
  // nothing the page can read about commands comes back.
  if (key == nullptr || !keys_match(key, app.ipc_key)) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused"));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }

  // Shared, so a command handler can keep the responder and answer later from any thread.
  auto responder = std::make_shared<IpcResponder>(request);
  auto name = command_name(request);
  if (!name) {
    responder->reject("invalid command path");
    return;
  }
  std::string command = std::move(*name);

  const char* content_type =
      headers ? soup_message_headers_get_content_type(headers, nullptr) : nullptr;
  std::string body = read_body(request);
  std::variant<nlohmann::json, Bytes> payload;
  // An octet-stream body is passed through as raw bytes. Any other non-empty body must parse as
  // JSON, and an empty body leaves the variant's default, a JSON null.
  if (content_type != nullptr &&
      g_ascii_strcasecmp(content_type, "application/octet-stream") == 0) {
    payload = Bytes(body.begin(), body.end());
  } else if (!body.empty()) {
    try {
      payload = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& error) {
      responder->reject(std::string("invalid JSON arguments: ") + error.what());
      return;
    }
  }

  // Null when the calling web view belongs to no registered window.
  auto window = app.window_of(webkit_uri_scheme_request_get_web_view(request));
  if (is_shell_operation(command)) {
    const char* page = window ? webkit_web_view_get_uri(window->impl().webview.get()) : nullptr;
    std::string origin_prefix = std::string(asset_origin) + "/";
    bool local = page != nullptr && std::string_view(page).starts_with(origin_prefix);
    // The check runs before the window test; a call with no window is checked against an empty
    // label.
    if (auto denied =
            check_acl(app.context, command, window ? window->label() : std::string(), local)) {
      responder->reject(*denied);
      return;
    }
    // A byte payload leaves args null, so the operation gets JSON null and its event argument is
    // refused.
    const auto* args = std::get_if<nlohmann::json>(&payload);
    if (!window) {
      responder->reject("Command " + command + " not allowed by ACL");
      return;
    }
    run_shell_operation(app, window, command, args ? *args : nlohmann::json(), *responder);
    return;
  }

  auto handle = app.self.lock();
  Invoke call{command, std::move(payload), window, responder};
  // A missing handler, or one returning false, means the command is unknown. Otherwise the handler
  // owns the call and must answer through its responder.
  if (!app.command_handler || !app.command_handler(handle, std::move(call))) {
    responder->reject("Command " + command + " not found");
  }
}

}  // namespace

// Both schemes are marked secure, and "ipc" is CORS-enabled so the page's fetches to it honour the
// headers above. &app is given without a destroy notify, so App::Impl must outlive the web
// context.
void register_schemes(App::Impl& app) {
  WebKitWebContext* context = app.web_context.get();
  webkit_web_context_register_uri_scheme(context, asset_scheme, on_asset_request, &app, nullptr);
  webkit_web_context_register_uri_scheme(context, ipc_scheme, on_ipc_request, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, asset_scheme);
  webkit_security_manager_register_uri_scheme_as_secure(security, ipc_scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ipc_scheme);
}

}  // namespace ombrelite::shell::gtk
