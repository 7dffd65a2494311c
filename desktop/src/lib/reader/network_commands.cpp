/*
 * Runs the four document-service commands in two ways. The view_* functions send through the
 * shared HTTP client and return the result, while run_view_* read the call's arguments and hand
 * the same request to send_and_answer, which answers the call from a later runtime task. Both
 * paths build requests through command_request, which checks the link with api_url and adds the
 * common headers. JSON commands cap the answer body at max_json_body_bytes. The page command sets
 * no such cap on its request and bounds only an error body.
 */
#include "reader/network_commands.hpp"

#include "net/thread_pool.hpp"
#include "reader/args.hpp"

namespace ombrelite::reader {
namespace {

using Outcome = std::expected<net::Response, net::HttpError>;

// The endpoint and the request of a command, or its rejection.
std::expected<net::Request, ApiError> command_request(const app::AppState& state,
                                                      net::Method method, const std::string& base,
                                                      const std::string& token,
                                                      std::string_view suffix,
                                                      const std::optional<std::string>& session) {
  // A base and token that do not form a link reject before anything is sent, as "invalid_link"
  // with status 0.
  auto url = api_url(base, token, suffix);
  if (!url) return std::unexpected(url.error());
  auto request = build_request(state, method, *url, session);
  // A POST carries an empty JSON object as its body, with a matching content type; a GET has no
  // body.
  if (method == net::Method::post) {
    request.append_header("Content-Type", "application/json");
    request.set_body("{}");
  }
  return request;
}

std::string page_suffix(std::uint32_t page) {
  // Page 3 gives "/page/3", so the URL ends in "/api/view/{token}/page/3".
  return "/page/" + std::to_string(page);
}

// Only a 200 is read whole; any other answer is read for its error text,
// which comes from a body within the JSON bound.
std::expected<net::Request, ApiError> page_request(const app::AppState& state,
                                                   const std::string& base,
                                                   const std::string& token,
                                                   const std::string& session, std::uint32_t page) {
  auto request = command_request(state, net::Method::get, base, token, page_suffix(page), session);
  // Set only on a request that was built; a rejection passes through unchanged, so the call is
  // answered with that error.
  if (request) request->set_max_error_body_bytes(max_json_body_bytes);
  return request;
}

// view_page's reading of what the client gave back.
std::expected<std::vector<std::uint8_t>, ApiError> read_page_answer(Outcome answer) {
  // Any client failure is "network" with status 0, and the HttpError's detail is not passed on.
  if (!answer) return std::unexpected(make_api_error("network"));
  if (answer->status == 200) {
    // A 200 without a body counts as a failed transfer, not as an empty image.
    if (!answer->body) return std::unexpected(make_api_error("network"));
    return std::move(*answer->body);
  }
  std::string text;
  if (answer->body) {
    // An error body that is not JSON, too long or too deep parses to null, which fails is_object
    // and leaves the text empty. For example, a 403 with {"error":"expired"} rejects as status 403
    // with error "expired".
    const auto body = parse_body(*answer->body);
    if (body.is_object()) {
      const auto error = body.find("error");
      if (error != body.end() && error->is_string()) text = error->get<std::string>();
    }
  }
  return std::unexpected(ApiError{answer->status, std::move(text)});
}

void answer_json(shell::Responder& responder, const std::expected<ApiResponse, ApiError>& result) {
  if (result) {
    // Every HTTP status resolves here, because read_json_answer never rejects an answer. Rejection
    // comes only from failures before or instead of an answer.
    responder.resolve_json(serialize_api_response(*result));
  } else {
    responder.reject(serialize_api_error(result.error()));
  }
}

void answer_page(shell::Responder& responder,
                 std::expected<std::vector<std::uint8_t>, ApiError> result) {
  if (result) {
    // The page goes back as raw bytes, so the image is never encoded as JSON.
    responder.resolve_bytes(std::move(*result));
  } else {
    responder.reject(serialize_api_error(result.error()));
  }
}

// Sends the call's request without holding a worker while the service takes
// its time: the outcome comes back to the runtime as a new task, which reads
// it and answers the call.
template <class Reader, class Answerer>
void send_and_answer(const app::AppState& state, shell::Invoke& call,
                     std::expected<net::Request, ApiError> request, Reader read, Answerer answer) {
  // A request that could not be built rejects at once, and nothing is sent.
  if (!request) return call.responder->reject(serialize_api_error(request.error()));
  // The client's callback does no reading itself: it moves the outcome into a new runtime task.
  // The responder is shared into both closures, so the call stays answerable after run_view_* has
  // returned.
  state.http_client->send_async(
      std::move(*request), net::BodyHandling::read,
      [responder = call.responder, read, answer](Outcome outcome) mutable {
        net::runtime().spawn([responder = std::move(responder), read, answer,
                              outcome = std::move(outcome)]() mutable {
          answer(*responder, read(std::move(outcome)));
        });
      });
}

void send_and_answer_json(const app::AppState& state, shell::Invoke& call,
                          std::expected<net::Request, ApiError> request) {
  // This caps the answer body that the client reads, the same bound fetch_json sets on the
  // synchronous path.
  if (request) request->set_max_body_bytes(max_json_body_bytes);
  send_and_answer(state, call, std::move(request), read_json_answer, answer_json);
}

}  // namespace

std::expected<ApiResponse, ApiError> view_meta(const app::AppState& state, const std::string& base,
                                               const std::string& token) {
  // The metadata endpoint is the bare view URL: an empty suffix and no session header.
  auto request = command_request(state, net::Method::get, base, token, "", std::nullopt);
  if (!request) return std::unexpected(request.error());
  return fetch_json(*state.http_client, std::move(*request));
}

std::expected<ApiResponse, ApiError> view_open(const app::AppState& state, const std::string& base,
                                               const std::string& token) {
  auto request = command_request(state, net::Method::post, base, token, "/open", std::nullopt);
  if (!request) return std::unexpected(request.error());
  return fetch_json(*state.http_client, std::move(*request));
}

std::expected<ApiResponse, ApiError> view_session(const app::AppState& state,
                                                  const std::string& base, const std::string& token,
                                                  const std::string& session) {
  auto request = command_request(state, net::Method::get, base, token, "/session", session);
  if (!request) return std::unexpected(request.error());
  return fetch_json(*state.http_client, std::move(*request));
}

std::expected<std::vector<std::uint8_t>, ApiError> view_page(const app::AppState& state,
                                                             const std::string& base,
                                                             const std::string& token,
                                                             const std::string& session,
                                                             std::uint32_t page) {
  auto request = page_request(state, base, token, session, page);
  if (!request) return std::unexpected(request.error());
  // The calling thread waits for the whole answer here, unlike run_view_page.
  return read_page_answer(state.http_client->send(std::move(*request)));
}

void run_view_meta(shell::AppHandle& app, shell::Invoke& call) {
  // Every argument is read before args.ok() is checked once, and state is dereferenced only after
  // that check.
  ArgReader args(app, call);
  app::AppState* state = args.state();
  std::string base = args.text("base");
  std::string token = args.text("token");
  if (!args.ok()) return args.reject();
  send_and_answer_json(*state, call,
                       command_request(*state, net::Method::get, base, token, "", std::nullopt));
}

void run_view_open(shell::AppHandle& app, shell::Invoke& call) {
  ArgReader args(app, call);
  app::AppState* state = args.state();
  std::string base = args.text("base");
  std::string token = args.text("token");
  if (!args.ok()) return args.reject();
  send_and_answer_json(
      *state, call, command_request(*state, net::Method::post, base, token, "/open", std::nullopt));
}

void run_view_session(shell::AppHandle& app, shell::Invoke& call) {
  ArgReader args(app, call);
  app::AppState* state = args.state();
  std::string base = args.text("base");
  std::string token = args.text("token");
  std::string session = args.text("session");
  if (!args.ok()) return args.reject();
  send_and_answer_json(*state, call,
                       command_request(*state, net::Method::get, base, token, "/session", session));
}

void run_view_page(shell::AppHandle& app, shell::Invoke& call) {
  ArgReader args(app, call);
  app::AppState* state = args.state();
  std::string base = args.text("base");
  std::string token = args.text("token");
  std::string session = args.text("session");
  const std::uint32_t page = args.u32("page");
  if (!args.ok()) return args.reject();
  // The page reader and answerer are passed directly rather than through send_and_answer_json, so
  // no body cap is added to this request.
  send_and_answer(*state, call, page_request(*state, base, token, session, page), read_page_answer,
                  answer_page);
}

}  // namespace ombrelite::reader
