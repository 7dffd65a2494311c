#include "reader/network_commands.hpp"

#include "reader/args.hpp"

namespace ombrelite::reader {
namespace {

std::expected<ApiResponse, ApiError> exchange(const app::AppState& state, net::Method method,
                                              const std::string& base, const std::string& token,
                                              std::string_view suffix,
                                              const std::optional<std::string>& session) {
  auto url = api_url(base, token, suffix);
  if (!url) return std::unexpected(url.error());
  auto request = build_request(state, method, *url, session);
  if (method == net::Method::post) {
    request.append_header("Content-Type", "application/json");
    request.set_body("{}");
  }
  return fetch_json(*state.http_client, std::move(request));
}

void answer(shell::Responder& responder, const std::expected<ApiResponse, ApiError>& result) {
  if (result) {
    responder.resolve_json(serialize_api_response(*result));
  } else {
    responder.reject(serialize_api_error(result.error()));
  }
}

}  // namespace

std::expected<ApiResponse, ApiError> view_meta(const app::AppState& state, const std::string& base,
                                               const std::string& token) {
  return exchange(state, net::Method::get, base, token, "", std::nullopt);
}

std::expected<ApiResponse, ApiError> view_open(const app::AppState& state, const std::string& base,
                                               const std::string& token) {
  return exchange(state, net::Method::post, base, token, "/open", std::nullopt);
}

std::expected<ApiResponse, ApiError> view_session(const app::AppState& state,
                                                  const std::string& base, const std::string& token,
                                                  const std::string& session) {
  return exchange(state, net::Method::get, base, token, "/session", session);
}

std::expected<std::vector<std::uint8_t>, ApiError> view_page(const app::AppState& state,
                                                             const std::string& base,
                                                             const std::string& token,
                                                             const std::string& session,
                                                             std::uint32_t page) {
  auto url = api_url(base, token, "/page/" + std::to_string(page));
  if (!url) return std::unexpected(url.error());
  auto answer = state.http_client->send(build_request(state, net::Method::get, *url, session));
  if (!answer) return std::unexpected(make_api_error("network"));
  if (answer->status == 200) {
    if (!answer->body) return std::unexpected(make_api_error("network"));
    return std::move(*answer->body);
  }
  std::string text;
  if (answer->body) {
    const auto body = parse_body(*answer->body);
    if (body.is_object()) {
      const auto error = body.find("error");
      if (error != body.end() && error->is_string()) text = error->get<std::string>();
    }
  }
  return std::unexpected(ApiError{answer->status, std::move(text)});
}

void run_view_meta(shell::AppHandle& app, shell::Invoke& call) {
  ArgReader args(app, call);
  app::AppState* state = args.state();
  std::string base = args.text("base");
  std::string token = args.text("token");
  if (!args.ok()) return args.reject();
  answer(*call.responder, view_meta(*state, base, token));
}

void run_view_open(shell::AppHandle& app, shell::Invoke& call) {
  ArgReader args(app, call);
  app::AppState* state = args.state();
  std::string base = args.text("base");
  std::string token = args.text("token");
  if (!args.ok()) return args.reject();
  answer(*call.responder, view_open(*state, base, token));
}

void run_view_session(shell::AppHandle& app, shell::Invoke& call) {
  ArgReader args(app, call);
  app::AppState* state = args.state();
  std::string base = args.text("base");
  std::string token = args.text("token");
  std::string session = args.text("session");
  if (!args.ok()) return args.reject();
  answer(*call.responder, view_session(*state, base, token, session));
}

void run_view_page(shell::AppHandle& app, shell::Invoke& call) {
  ArgReader args(app, call);
  app::AppState* state = args.state();
  std::string base = args.text("base");
  std::string token = args.text("token");
  std::string session = args.text("session");
  const std::uint32_t page = args.u32("page");
  if (!args.ok()) return args.reject();
  auto result = view_page(*state, base, token, session, page);
  if (result) {
    call.responder->resolve_bytes(std::move(*result));
  } else {
    call.responder->reject(serialize_api_error(result.error()));
  }
}

}  // namespace ombrelite::reader
