#pragma once
// A small HTTP/1.1 server on 127.0.0.1: keep-alive, bodies with
// Content-Length, one thread per connection. It keeps each request's
// headers in the order they arrived, which the request log reports.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace doc_service {

struct HttpRequest {
  std::string method;
  std::string path;   // the target without its query
  std::string query;  // after "?", or empty
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (ASCII case ignored).
  std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Closes the connection without an answer, as a failing network does.
  bool hang_up = false;
};

class HttpServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  // Listens on 127.0.0.1:`port` (0: a free port). Throws when it cannot.
  HttpServer(std::uint16_t port, Handler handler);
  std::uint16_t port() const { return port_; }
  // Accepts connections until the process ends.
  [[noreturn]] void serve_forever();

 private:
  void serve_connection(int fd);

  Handler handler_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace doc_service
