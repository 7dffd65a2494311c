/*
 * A RawServer binds a listening socket on the given IPv4 address with port 0, so the kernel picks
 * a free port, and a background thread accepts connections and starts one worker thread per
 * connection that runs the handler over a Connection wrapping the socket. The http factory
 * supplies a keep-alive handler that reads each request with read_request, stores it through
 * record and writes back what the test's callback returns. The request log, the open sockets, the
 * workers and the handler are shared under one mutex. The destructor shuts sockets down to wake
 * blocked threads, joins them all, then closes the descriptors.
 */
#include "raw_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace ombrelite::testing {
namespace {

// Compares as ASCII without case, sizes first; each char is cast to unsigned char because
// std::tolower on a negative char is undefined.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Splits the request line at its first and last space, so "GET /doc HTTP/1.1" gives method GET and
// target /doc, and a line with fewer than two spaces is refused. Each header keeps its name as
// sent, its value loses only leading spaces and tabs, and order and duplicates are kept; a header
// line without a colon refuses the whole request.
std::optional<RawRequest> parse_head(std::string_view head) {
  RawRequest request;
  auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto first_space = line.find(' ');
  const auto second_space = line.rfind(' ');
  if (first_space == std::string_view::npos || second_space == first_space) return std::nullopt;
  request.method = line.substr(0, first_space);
  request.target = line.substr(first_space + 1, second_space - first_space - 1);
  std::size_t at = line_end + 2;
  while (at < head.size()) {
    const auto end = head.find("\r\n", at);
    const std::string_view header = head.substr(at, end - at);
    // A last line without CRLF runs to the end of the head.
    at = end == std::string_view::npos ? head.size() : end + 2;
    if (header.empty()) break;
    const auto colon = header.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view value = header.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
      value.remove_prefix(1);
    }
    request.headers.emplace_back(header.substr(0, colon), value);
  }
  return request;
}

}  // namespace

std::optional<std::string> RawRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

// Makes one blocking recv, then hands back and empties everything buffered, including bytes
// read_request left after an earlier request; when the peer closes it returns only what was
// already buffered.
std::string Connection::read_some() {
  char chunk[4096];
  const auto got = ::recv(fd_, chunk, sizeof chunk, 0);
  if (got > 0) buffer_.append(chunk, static_cast<std::size_t>(got));
  return std::exchange(buffer_, {});
}

std::optional<RawRequest> Connection::read_request() {
  for (;;) {
    const auto head_end = buffer_.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      auto request = parse_head(std::string_view(buffer_).substr(0, head_end + 2));
      if (!request) return std::nullopt;
      std::size_t length = 0;
      if (auto value = request->header("Content-Length")) length = std::stoul(*value);
      // Example: with the blank line starting at offset 40 and Content-Length 5, the request is
      // complete at 40 + 4 + 5 = 49 bytes.
      const std::size_t total = head_end + 4 + length;
      while (buffer_.size() < total) {
        char chunk[4096];
        const auto got = ::recv(fd_, chunk, sizeof chunk, 0);
        if (got <= 0) return std::nullopt;
        buffer_.append(chunk, static_cast<std::size_t>(got));
      }
      request->raw = buffer_.substr(0, total);
      request->body = buffer_.substr(head_end + 4, length);
      // Only this request's bytes are erased, so bytes of a following request already received
      // stay for the next call.
      buffer_.erase(0, total);
      return request;
    }
    char chunk[4096];
    const auto got = ::recv(fd_, chunk, sizeof chunk, 0);
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

bool Connection::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may write only part of the bytes, so the loop sends the rest; MSG_NOSIGNAL turns a
    // vanished peer into an error return instead of a SIGPIPE that would end the test process.
    const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

RawServer::RawServer(Handler handler, std::string host)
    : handler_(std::move(handler)), address_(std::move(host)) {
  // SOCK_CLOEXEC keeps the socket from being inherited by child processes.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t size = sizeof address;
  if (::inet_pton(AF_INET, address_.c_str(), &address.sin_addr) != 1 ||
      ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 128) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ::close(listener_);
    throw std::runtime_error("bind/listen on " + address_);
  }
  // getsockname reads back the port the kernel chose for the zero port.
  port_ = ntohs(address.sin_port);
  // The accept thread starts last, once the listener and port_ are ready.
  acceptor_ = std::thread([this] { accept_loop(); });
}

std::unique_ptr<RawServer> RawServer::http(std::function<std::string(const RawRequest&)> respond,
                                           std::string address) {
  auto server = std::make_unique<RawServer>(nullptr, std::move(address));
  RawServer* self = server.get();
  // The handler is set before any connection can be served: accept_loop
  // reads it under the mutex.
  std::lock_guard lock(self->mutex_);
  // The raw self pointer stays valid because the destructor joins every worker before the server
  // is freed; the loop ends when the peer closes, sends something that is no request, or a write
  // fails.
  self->handler_ = [self, respond = std::move(respond)](Connection& connection) {
    while (auto request = connection.read_request()) {
      self->record(*request);
      if (!connection.write(respond(*request))) return;
    }
  };
  return server;
}

void RawServer::accept_loop() {
  for (;;) {
    // When the destructor shuts the listener down, accept4 fails and the stopping_ check ends the
    // loop; other failures just retry.
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_;
    open_fds_.push_back(fd);
    // The worker gets its own copy of the handler, taken while the mutex is held. When done it
    // only shuts its socket down; the descriptor stays in open_fds_ and the destructor closes it,
    // so its number cannot be reused while still listed.
    workers_.emplace_back([this, fd, handler = handler_] {
      Connection connection(fd);
      handler(connection);
      ::shutdown(fd, SHUT_RDWR);
    });
  }
}

// Order matters: stopping_ is set and open sockets are shut down to wake workers blocked in recv,
// the listener is shut down to wake accept4, the acceptor is joined before the workers so workers_
// no longer grows, and descriptors are closed only after every thread is done.
RawServer::~RawServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  for (auto& worker : workers_) worker.join();
  for (int fd : open_fds_) ::close(fd);
  ::close(listener_);
}

std::string RawServer::url(std::string_view path) const {
  return "http://" + address_ + ":" + std::to_string(port_) + std::string(path);
}

std::vector<RawRequest> RawServer::requests() const {
  std::lock_guard lock(mutex_);
  // Returns a copy so callers can inspect it while workers keep appending.
  return requests_;
}

void RawServer::record(RawRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
}

// The reason phrase is always "Status". Each extra header line must end in "\r\n" because the
// blank line follows directly; http_response(200, "ok") gives "HTTP/1.1 200
// Status\r\nContent-Length: 2\r\n\r\nok".
std::string http_response(int status, std::string_view body, std::string_view extra_headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += extra_headers;
  out += "\r\n";
  out += body;
  return out;
}

// Chunk sizes are written in hex: with 64-byte chunks a 100-byte body becomes chunk "40" with 64
// bytes, chunk "24" with 36 bytes, then the final "0" chunk; an empty body gives only the final
// chunk. Sixteen characters hold any 64-bit size in hex.
std::string chunked_response(int status, std::string_view body, std::size_t chunk_bytes) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  out += "Transfer-Encoding: chunked\r\n\r\n";
  for (std::size_t at = 0; at < body.size(); at += chunk_bytes) {
    const auto chunk = body.substr(at, chunk_bytes);
    char size[16];
    const auto end = std::to_chars(size, size + sizeof size, chunk.size(), 16).ptr;
    out.append(size, end).append("\r\n").append(chunk).append("\r\n");
  }
  return out + "0\r\n\r\n";
}

// Each byte is its own send with the pause after every byte, the last included; it stops at the
// first failed write.
bool trickle(Connection& connection, std::string_view bytes, std::chrono::milliseconds pause) {
  for (char byte : bytes) {
    if (!connection.write(std::string_view(&byte, 1))) return false;
    std::this_thread::sleep_for(pause);
  }
  return true;
}

}  // namespace ombrelite::testing
