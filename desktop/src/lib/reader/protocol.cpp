/*
 * Builds the service's URLs and requests and reads its answers. api_url checks base and token by
 * running them back through the link parser, and build_request adds the common headers and the
 * session header. read_json_answer and parse_body turn a response into a status and JSON, bounding
 * size and nesting before the parser runs. The two serializers shape results for the page.
 */
#include "reader/protocol.hpp"

#include "app/link.hpp"
#include "reader/json_text.hpp"

namespace ombrelite::reader {
namespace {

// Whether the nesting of arrays and objects in `bytes` goes deeper than
// `limit`, strings skipped. Checked before parsing, so that a hostile body
// costs neither stack nor memory in the parser.
bool nested_deeper_than(std::span<const std::uint8_t> bytes, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  // Counts bracket depth in a byte scan without validating the JSON, skipping brackets inside
  // strings by tracking quotes and backslash escapes. For example, [{"a":"[["}] peaks at depth 2.
  // A closer at depth 0 is ignored, so depth cannot wrap below zero.
  for (const std::uint8_t byte : bytes) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (byte == '\\') {
        escaped = true;
      } else if (byte == '"') {
        in_string = false;
      }
    } else if (byte == '"') {
      in_string = true;
    } else if (byte == '[' || byte == '{') {
      if (++depth > limit) return true;
    } else if ((byte == ']' || byte == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::expected<std::string, ApiError> api_url(std::string_view base, std::string_view token,
                                             std::string_view suffix) {
  std::string joined;
  // The shared link parser decides whether base and token are valid, by parsing them in the form
  // "{base}/v/{token}".
  joined.append(base).append("/v/").append(token);
  const auto link = app::parse_link(joined);
  if (!link) return std::unexpected(make_api_error("invalid_link"));
  std::string_view given = base;
  while (given.ends_with('/')) given.remove_suffix(1);
  if (given != link->base) return std::unexpected(make_api_error("invalid_link"));
  std::string url = link->base;
  // The URL is built from the parsed base and token, not from the raw inputs.
  url.append("/api/view/").append(link->token).append(suffix);
  return url;
}

net::Request build_request(const app::AppState& state, net::Method method, const std::string& url,
                           const std::optional<std::string>& session) {
  auto request = state.http_client->request(method, url);
  request.append_header("X-Ombrelite-Client", "desktop-viewer");
  // The identifier and the session are for the link's own service: a
  // redirect elsewhere goes without them.
  request.append_header("X-Ombrelite-Device", state.device_id, net::HeaderReach::own_origin);
  request.append_header("X-Ombrelite-Device-Label", "App Ombrelite \u00B7 Linux");
  request.append_header("Cache-Control", "no-store");
  if (session) {
    request.append_header("X-Ombrelite-Session", *session, net::HeaderReach::own_origin);
  }
  return request;
}

std::expected<ApiResponse, ApiError> fetch_json(const net::HttpClient& client,
                                                net::Request request) {
  request.set_max_body_bytes(max_json_body_bytes);
  return read_json_answer(client.send(std::move(request)));
}

std::expected<ApiResponse, ApiError> read_json_answer(
    std::expected<net::Response, net::HttpError> outcome) {
  if (!outcome) return std::unexpected(make_api_error("network"));
  return ApiResponse{outcome->status, outcome->body ? parse_body(*outcome->body) : nullptr};
}

nlohmann::json parse_body(std::span<const std::uint8_t> bytes) {
  // Size is checked first, so an over-long body is never scanned for depth.
  if (bytes.size() > max_json_body_bytes || nested_deeper_than(bytes, max_body_depth)) {
    return nullptr;
  }
  auto value = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (value.is_discarded()) return nullptr;
  return value;
}

ApiError make_api_error(std::string message) {
  return ApiError{0, std::move(message)};
}

std::string serialize_api_response(const ApiResponse& response) {
  // Written field by field: the JSON writer would sort the two keys.
  return "{\"status\":" + std::to_string(response.status) +
         ",\"body\":" + json_text(response.body) + "}";
}

nlohmann::json serialize_api_error(const ApiError& error) {
  return nlohmann::json{{"error", error.error}, {"status", error.status}};
}

}  // namespace ombrelite::reader
