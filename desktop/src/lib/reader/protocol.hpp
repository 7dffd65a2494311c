#pragma once
// The conversation with the document service: endpoints, request headers,
// answer reading, and the two result types the network commands hand to
// the page.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "net/http_client.hpp"

namespace ombrelite::reader {

struct ApiResponse {
  std::uint16_t status;
  nlohmann::json body;  // null when the body is unreadable or not JSON
};

struct ApiError {
  std::uint16_t status;  // 0 unless view_page rejects an HTTP answer
  std::string error;
  friend bool operator==(const ApiError&, const ApiError&) = default;
};

// Longest JSON answer read: what the service's objects carry fits well
// within it, and a parsed tree costs many times its text. A longer body is
// not read at all, and counts as unreadable.
inline constexpr std::size_t max_json_body_bytes = 256 * 1024;

// Deepest nesting of arrays and objects accepted in a service's JSON body;
// a deeper body counts as not JSON.
inline constexpr std::size_t max_body_depth = 128;

// The link's base, "/api/view/", its token and `suffix`; "invalid_link" when
// base and token do not make a link again or the base is not written the way
// the link parser writes it (trailing "/" aside).
std::expected<std::string, ApiError> api_url(std::string_view base, std::string_view token,
                                             std::string_view suffix);

// A request with the common headers, and the session header when a session
// is given. A session holding a control byte leaves the request failed.
net::Request build_request(const app::AppState& state, net::Method method, const std::string& url,
                           const std::optional<std::string>& session);

// Sends and reads the answer: any status is an answer, its body parsed as
// JSON or null (also when longer than `max_json_body_bytes`); no answer at
// all is "network".
std::expected<ApiResponse, ApiError> fetch_json(const net::HttpClient& client,
                                                net::Request request);
// fetch_json's reading of what the client gave back.
std::expected<ApiResponse, ApiError> read_json_answer(
    std::expected<net::Response, net::HttpError> outcome);

// One JSON document, at most `max_json_body_bytes` long and `max_body_depth`
// deep; null otherwise.
nlohmann::json parse_body(std::span<const std::uint8_t> bytes);

ApiError make_api_error(std::string message);

// {"status":...,"body":...}: compact, fields in declared order; the body's
// objects with their keys in ascending byte order.
std::string serialize_api_response(const ApiResponse& response);
// {"error":...,"status":...}
nlohmann::json serialize_api_error(const ApiError& error);

}  // namespace ombrelite::reader
