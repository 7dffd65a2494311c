#pragma once
// Audit events: one POST per protection event the page reports, sent in the
// background; what becomes of it is never reported.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "net/http_client.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

namespace ombrelite::reader {

struct AuditEvent {
  std::string event_type;
  std::uint32_t page_number;
};

// Longest event type sent, in code points.
inline constexpr std::size_t max_event_type_chars = 64;

// {"eventType":...,"pageNumber":...}, compact.
std::string serialize_audit_event(const AuditEvent& event);

// The first `count` code points of UTF-8 `text`.
std::string_view first_code_points(std::string_view text, std::size_t count);

// Builds the request on the calling thread and starts `send_audit` as a
// detached task. Sends nothing when base and token do not make a link.
void view_audit(const app::AppState& state, const std::string& base, const std::string& token,
                const std::string& event_type, std::uint32_t page_number);

// Sends once and drops the answer, unread once its headers come, or the
// failure. Returns at once: the client waits for the headers.
void send_audit(const std::shared_ptr<net::HttpClient>& client, net::Request request);

// Dispatcher entry: reads the arguments, runs view_audit, answers null.
void run_view_audit(shell::AppHandle& app, shell::Invoke& call);

}  // namespace ombrelite::reader
