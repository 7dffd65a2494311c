#pragma once
// The one HTTP client of the program, over libcurl. One I/O thread drives a
// curl multi handle, so every request shares one connection cache; callers on
// any thread hand it requests and wait for their outcome.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/proxy.hpp"

namespace ombrelite::net {

struct HttpClientOptions {
  std::string user_agent;
  // Bounds opening the connection as a whole: TCP, proxy tunnel and TLS.
  std::chrono::milliseconds connect_timeout;
  // Bounds each request as a whole, from the moment it is handed over.
  std::chrono::milliseconds overall_timeout;
  // PEM bundle of the only root certificates trusted.
  std::string trust_roots;
  ProxySettings proxies;
  // A longer body is not read: the answer comes without it.
  std::size_t max_body_bytes;
};

inline constexpr std::size_t default_max_body_bytes = 32 * 1024 * 1024;

// The program's settings: its user agent, 15 s to connect, 60 s per request,
// the compiled-in roots and the proxies of the environment as it is now.
HttpClientOptions default_client_options();

enum class Method { get, post };

// Where a header of a request may go when a redirect leads elsewhere.
enum class HeaderReach {
  // Every hop the client follows.
  any_origin,
  // Only hops to the request's own origin (scheme, host and port): a
  // credential. Once a redirect has left the origin it is never sent again.
  own_origin,
};

struct Header {
  std::string name;
  std::string value;
  HeaderReach reach = HeaderReach::any_origin;
};

// A request ready to send. A header that HTTP refuses puts it into a failed
// state: later headers and the body are skipped and sending fails at once.
class Request {
 public:
  Request(Method method, std::string url);

  void append_header(std::string_view name, std::string_view value,
                     HeaderReach reach = HeaderReach::any_origin);
  void set_body(std::string body);
  // Lowers the client's size limit for this request's answer: a longer body
  // is not read, and the transfer stops as soon as it shows.
  void set_max_body_bytes(std::size_t bytes) { max_body_bytes_ = bytes; }
  // Lowers it further for an answer whose status is not 200, when the
  // caller reads such a body only for a short error text.
  void set_max_error_body_bytes(std::size_t bytes) { max_error_body_bytes_ = bytes; }

  Method method() const { return method_; }
  const std::string& url() const { return url_; }
  const std::vector<Header>& headers() const { return headers_; }
  const std::optional<std::string>& body() const { return body_; }
  // Why the request cannot be sent, or nullopt.
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  friend class HttpClient;
  Method method_;
  std::string url_;
  std::string scheme_;
  std::vector<Header> headers_;
  std::optional<std::string> body_;
  std::optional<std::string> failure_;
  std::optional<std::size_t> max_body_bytes_;
  std::optional<std::size_t> max_error_body_bytes_;
};

// True for a value HTTP accepts in a header: no control byte other than tab.
bool valid_header_value(std::string_view value);
bool valid_header_name(std::string_view name);

struct Response {
  std::uint16_t status;
  // The whole body; nullopt when it could not be read after the headers came
  // (the connection dropped, the overall time-out ran out, it is longer than
  // the size limit) or was not asked for.
  std::optional<std::vector<std::uint8_t>> body;
};

// No HTTP answer: the request was in a failed state, or resolving,
// connecting, TLS, a time-out or the redirects failed it. A redirect from
// https to http, or one that would carry a request body to another origin,
// is refused and fails the request.
struct HttpError {
  std::string message;
};

enum class BodyHandling {
  read,
  // Stop once the final answer's status line and headers have arrived.
  discard,
};

class HttpClient {
 public:
  static std::expected<std::shared_ptr<HttpClient>, std::string> build(HttpClientOptions options);

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  // Fails every request still under way and stops the I/O thread.
  ~HttpClient();

  // A request with the method and the URL text, which the client parses.
  Request request(Method method, std::string_view url) const;

  // Sends and waits for the outcome. Redirects are followed (at most 10) as
  // soon as their headers have come, their bodies unread; a redirect whose
  // Location cannot be parsed is not followed but answered. A hop to another
  // origin goes without the request's own-origin headers.
  // Thread-safe; any number of calls may run at once.
  std::expected<Response, HttpError> send(Request request,
                                          BodyHandling body = BodyHandling::read) const;

  using Completion = std::move_only_function<void(std::expected<Response, HttpError>)>;
  // Hands the request over and returns at once; no thread waits for the
  // service meanwhile. `done` runs once with the outcome: on the client's I/O
  // thread, where it must be brief and must not own the client, or on the
  // calling thread before this returns when the request cannot be sent.
  void send_async(Request request, BodyHandling body, Completion done) const;

  const HttpClientOptions& options() const;

  struct Impl;

 private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrelite::net
