#pragma once
// A plain TCP server on a loopback address (127.0.0.1 unless told) for HTTP
// tests: it records the bytes of
// every request exactly as they arrive and counts the connections it
// accepts, and each test scripts the answers byte by byte.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ombrelite::testing {

struct RawRequest {
  std::string raw;  // the request line, the headers and the body
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (ASCII case ignored), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
};

class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}
  // The next whole request (headers and a Content-Length body), or nullopt
  // when the peer closed or sent something that is no request.
  std::optional<RawRequest> read_request();
  // Raw bytes received so far and not yet consumed by read_request.
  std::string read_some();
  bool write(std::string_view bytes);
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string buffer_;
};

class RawServer {
 public:
  using Handler = std::function<void(Connection&)>;
  // Serves each connection with `handler` on a thread of its own, listening
  // on `address` (an IPv4 loopback address; 127.0.0.2 is another host).
  explicit RawServer(Handler handler, std::string address = "127.0.0.1");
  // Keep-alive HTTP: answers each request with the bytes `respond` gives.
  static std::unique_ptr<RawServer> http(std::function<std::string(const RawRequest&)> respond,
                                         std::string address = "127.0.0.1");
  ~RawServer();

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const;
  int connections() const { return connections_.load(); }
  std::vector<RawRequest> requests() const;
  void record(RawRequest request);

 private:
  void accept_loop();

  Handler handler_;
  std::string address_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<RawRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// An HTTP/1.1 answer with Content-Length and the given extra header lines.
std::string http_response(int status, std::string_view body, std::string_view extra_headers = "");
// The same without a length: the body in chunks of `chunk_bytes`.
std::string chunked_response(int status, std::string_view body,
                             std::size_t chunk_bytes = 64 * 1024);

// Writes `bytes` one at a time with `pause` after each, until done or the
// peer has gone. True when every byte went.
bool trickle(Connection& connection, std::string_view bytes, std::chrono::milliseconds pause);

}  // namespace ombrelite::testing
