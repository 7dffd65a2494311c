/*
 * Turns a page's audit report into a background POST. run_view_audit reads base, token, eventType
 * and pageNumber. view_audit builds the request on the calling thread, cutting the event type to
 * max_event_type_chars code points. send_audit runs as a runtime task and hands the request to the
 * HTTP client with the body discarded and an empty completion callback.
 */
#include "reader/audit.hpp"

#include <nlohmann/json.hpp>

#include "net/thread_pool.hpp"
#include "reader/args.hpp"
#include "reader/json_text.hpp"
#include "reader/protocol.hpp"

namespace ombrelite::reader {

std::string serialize_audit_event(const AuditEvent& event) {
  const nlohmann::json body{{"eventType", event.event_type}, {"pageNumber", event.page_number}};
  return json_text(body);
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Every byte but a continuation byte (10xxxxxx) starts a code point.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && seen++ == count) {
      return text.substr(0, i);
    }
  }
  // Text with no more than `count` code points is returned whole.
  return text;
}

void view_audit(const app::AppState& state, const std::string& base, const std::string& token,
                const std::string& event_type, std::uint32_t page_number) {
  auto url = api_url(base, token, "/audit");
  // No request is sent when base and token give no URL.
  if (!url) return;
  auto request = build_request(state, net::Method::post, *url, std::nullopt);
  request.append_header("Content-Type", "application/json");
  request.set_body(serialize_audit_event(
      {std::string(first_code_points(event_type, max_event_type_chars)), page_number}));
  // The task holds its own shared_ptr to the client and owns the request outright.
  net::runtime().spawn([client = state.http_client, request = std::move(request)]() mutable {
    send_audit(client, std::move(request));
  });
}

void send_audit(const std::shared_ptr<net::HttpClient>& client, net::Request request) {
  // The client's I/O thread waits for the headers; no worker is held meanwhile.
  client->send_async(std::move(request), net::BodyHandling::discard, [](auto&&) {});
}

void run_view_audit(shell::AppHandle& app, shell::Invoke& call) {
  ArgReader args(app, call);
  app::AppState* state = args.state();
  std::string base = args.text("base");
  std::string token = args.text("token");
  std::string event_type = args.text("eventType");
  const std::uint32_t page_number = args.u32("pageNumber");
  // When ok() is true, state() found the state, so the dereference below has a target.
  if (!args.ok()) return args.reject();
  view_audit(*state, base, token, event_type, page_number);
  // Resolves at once, before the request has even been sent.
  call.responder->resolve_json("null");
}

}  // namespace ombrelite::reader
