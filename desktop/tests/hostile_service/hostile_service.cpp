#include "hostile_service.hpp"

#include <chrono>
#include <cstddef>

#include "reader/protocol.hpp"

namespace ombrelite::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view prefix = "/api/view/";
constexpr std::string_view meta_json =
    R"({"documentName":"Rapport","pageCount":2,"appOnly":false})";

constexpr std::size_t huge_json_bytes = 30 * 1024 * 1024;
constexpr std::size_t huge_page_error_bytes = 31 * 1024 * 1024;

// A JSON array of `bytes` bytes of empty objects: a parsed tree costs tens
// of times its text.
std::string costly_json(std::size_t bytes) {
  std::string json = "[{}";
  while (json.size() + 3 < bytes) json += ",{}";
  json += std::string(bytes - json.size() - 1, ' ');
  return json + "]";
}

// Built once a process, by the first service before it serves anything: a
// slow build (under a sanitizer, on a busy machine) must not count against
// the time-out of the first request.
const std::string& huge_json() {
  static const std::string huge = costly_json(huge_json_bytes);
  return huge;
}

// The answers of a service that behaves.
std::string well_behaved(std::string_view suffix) {
  if (suffix == "/open") return http_response(200, R"({"session":"s-1"})");
  if (suffix == "/session") return http_response(200, R"({"active":true})");
  if (suffix.starts_with("/page/")) return http_response(200, std::string("RIFF\0\0\0\0WEBP", 12));
  return http_response(200, meta_json);
}

// Metadata padded with a member "pad" to exactly `bytes` bytes.
std::string padded_meta(std::size_t bytes) {
  std::string json(meta_json);
  json.pop_back();
  json += R"(,"pad":")";
  json += std::string(bytes - json.size() - 2, 'x');
  json += "\"}";
  return json;
}

// The answer with two spaces after its version, "HTTP/1.1  500", which
// curl reads as the status all the same.
std::string with_two_spaces(std::string answer) {
  return answer.insert(answer.find(' '), 1, ' ');
}

}  // namespace

HostileService::HostileService()
    : huge_(huge_json()),
      elsewhere_(RawServer::http(
          [](const RawRequest& request) {
            return well_behaved(request.target.substr(request.target.rfind("/well-behaved") + 13));
          },
          "127.0.0.2")),
      server_([this](Connection& connection) { serve(connection); }) {}

std::vector<RawRequest> HostileService::elsewhere_requests() const {
  return elsewhere_->requests();
}

std::string HostileService::base() const {
  return "http://127.0.0.1:" + std::to_string(server_.port());
}

HostileService::Outcomes HostileService::outcomes(std::string_view token, int answers) const {
  std::unique_lock lock(mutex_);
  const auto found = [&] {
    const auto at = outcomes_.find(token);
    return at == outcomes_.end() ? Outcomes{} : at->second;
  };
  counted_.wait_for(lock, 20s, [&] {
    const auto now = found();
    return now.cut_short + now.sent_whole >= answers;
  });
  return found();
}

void HostileService::count(std::string_view token, bool whole) {
  {
    std::lock_guard lock(mutex_);
    auto& outcomes = outcomes_.try_emplace(std::string(token)).first->second;
    ++(whole ? outcomes.sent_whole : outcomes.cut_short);
  }
  counted_.notify_all();
}

void HostileService::serve(Connection& connection) {
  const std::string& huge = huge_;
  while (const auto request = connection.read_request()) {
    if (!request->target.starts_with(prefix)) return;
    const std::string_view rest = std::string_view(request->target).substr(prefix.size());
    const std::string_view token = rest.substr(0, rest.find('/'));
    const std::string_view suffix = rest.substr(token.size());
    const std::string moved = "/api/view/well-behaved" + std::string(suffix);
    bool whole = true;
    if (token == "huge-json") {
      whole = connection.write(http_response(200, huge));
    } else if (token == "huge-json-chunked") {
      whole = connection.write(chunked_response(200, huge));
    } else if (token == "huge-error") {
      static const std::string error = R"({"error":"gone","pad":)" + huge + "}";
      whole = connection.write(http_response(404, error));
    } else if (token == "huge-page-error" && suffix.starts_with("/page/")) {
      static const std::string error = std::string(huge_page_error_bytes, 'x');
      whole = connection.write(http_response(500, error));
    } else if (token == "huge-page-error-chunked" && suffix.starts_with("/page/")) {
      static const std::string error = std::string(huge_page_error_bytes, 'x');
      whole = connection.write(chunked_response(500, error));
    } else if (token == "two-space-page-error" && suffix.starts_with("/page/")) {
      static const std::string answer =
          with_two_spaces(http_response(500, std::string(huge_page_error_bytes, 'x')));
      whole = connection.write(answer);
    } else if (token == "two-space-page-error-chunked" && suffix.starts_with("/page/")) {
      static const std::string answer =
          with_two_spaces(chunked_response(500, std::string(huge_page_error_bytes, 'x')));
      whole = connection.write(answer);
    } else if (token == "elsewhere") {
      const int status = suffix == "/open" ? 307 : 302;
      whole = connection.write(http_response(
          status, "",
          "Location: " + elsewhere_->url("/api/view/well-behaved") + std::string(suffix) + "\r\n"));
    } else if (token == "at-bound" || token == "past-bound") {
      const std::size_t bytes = reader::max_json_body_bytes + (token == "past-bound" ? 1 : 0);
      whole = connection.write(http_response(200, padded_meta(bytes)));
    } else if (token == "slow-redirect") {
      whole = connection.write("HTTP/1.1 302 Found\r\nLocation: " + moved +
                               "\r\nContent-Length: 100\r\n\r\n") &&
              trickle(connection, std::string(100, 'x'), 1s);
    } else if (token == "huge-redirect") {
      whole = connection.write(
          http_response(302, std::string(40 * 1024 * 1024, 'x'), "Location: " + moved + "\r\n"));
    } else if (token == "bad-location") {
      whole =
          connection.write(http_response(302, R"({"error":"moved"})", "Location: http://[::1\r\n"));
    } else if (token == "nul-name" && suffix.empty()) {
      whole = connection.write(
          http_response(200, R"({"documentName":"Rap\u0000port","pageCount":2,"appOnly":false})"));
    } else {
      whole = connection.write(well_behaved(suffix));
    }
    count(token, whole);
    if (!whole) return;
  }
}

}  // namespace ombrelite::testing
