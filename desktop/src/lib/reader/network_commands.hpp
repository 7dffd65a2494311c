#pragma once
// The four commands that talk to the document service. Each runs as a task
// on the async runtime, sends one request and answers once.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "reader/protocol.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

namespace ombrelite::reader {

// The document's metadata; every HTTP status is an answer.
std::expected<ApiResponse, ApiError> view_meta(const app::AppState& state, const std::string& base,
                                               const std::string& token);
// A reading session: POST "{}" as JSON.
std::expected<ApiResponse, ApiError> view_open(const app::AppState& state, const std::string& base,
                                               const std::string& token);
// Whether the session is still this viewer's.
std::expected<ApiResponse, ApiError> view_session(const app::AppState& state,
                                                  const std::string& base, const std::string& token,
                                                  const std::string& session);
// One page image's bytes on 200; any other status rejects with that status
// and the service's "error" text, or the empty text.
std::expected<std::vector<std::uint8_t>, ApiError> view_page(const app::AppState& state,
                                                             const std::string& base,
                                                             const std::string& token,
                                                             const std::string& session,
                                                             std::uint32_t page);

// Dispatcher entries: read the call's arguments in the command's order and
// send the request. Run on a worker of the async runtime, which they leave at
// once; the call is answered from a later task, once the service has answered.
void run_view_meta(shell::AppHandle& app, shell::Invoke& call);
void run_view_open(shell::AppHandle& app, shell::Invoke& call);
void run_view_session(shell::AppHandle& app, shell::Invoke& call);
void run_view_page(shell::AppHandle& app, shell::Invoke& call);

}  // namespace ombrelite::reader
