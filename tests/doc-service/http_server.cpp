/*
 * Runs a loopback HTTP/1.1 server: the constructor binds and listens, serve_forever hands each
 * accepted connection to its own detached thread, and serve_connection loops over one request at a
 * time. For each request it reads the head into a buffer, parses it, reads a Content-Length body,
 * calls the handler and writes the answer. Bytes read past one request stay in the buffer for the
 * next, so pipelined requests on a kept-alive connection are served in order. A malformed or
 * oversized request gets a JSON error and the connection closes. The handler is called from every
 * connection thread at once, so any state it keeps needs its own locking.
 */
#include "http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <stdexcept>
#include <thread>

namespace doc_service {
namespace {

// The head limit is checked only before each read while no blank line has been found, so an
// accepted head can exceed it by up to one read chunk. A body whose declared length exceeds
// max_body_bytes is refused with 413 before any of it is read.
constexpr std::size_t max_head_bytes = 64 * 1024;
constexpr std::size_t max_body_bytes = 1024 * 1024;
// An idle keep-alive connection is closed after this long.
constexpr int idle_seconds = 30;

// Lengths must match first, so "Close" equals "close" but "close " does not; the cast to unsigned
// char keeps tolower defined for bytes above 127.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips only spaces and tabs, the whitespace HTTP allows around a header value: "  keep-alive\t"
// becomes "keep-alive".
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Statuses not listed here get the placeholder phrase "Status".
std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Status";
  }
}

// Loops because send may take only part of the bytes; a return of 0 or -1 ends the write with
// false. MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE, which would
// end the whole process.
bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

// Content-Length always comes from the body so the client can find where the next response starts
// on a kept-alive connection; an empty content_type leaves that header out.
bool send_response(int fd, const HttpResponse& response, bool close) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " ";
  out += reason(response.status);
  out += "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (!response.content_type.empty()) out += "Content-Type: " + response.content_type + "\r\n";
  out += "Cache-Control: no-store\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  out += response.body;
  return send_all(fd, out);
}

// The code is pasted into the JSON unescaped; every call in this file passes a fixed identifier.
HttpResponse error_response(int status, std::string_view code) {
  return {status, "application/json", "{\"error\":\"" + std::string(code) + "\"}"};
}

// Parses the request line and headers of `head` (without its blank line).
std::optional<HttpRequest> parse_head(std::string_view head) {
  HttpRequest request;
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  // The method ends at the first space and the version starts after the last, so "GET /a b
  // HTTP/1.1" yields the target "/a b"; a line with one space fails because first equals last.
  const auto first = line.find(' ');
  const auto last = line.rfind(' ');
  if (first == std::string_view::npos || last == first) return std::nullopt;
  if (!line.substr(last + 1).starts_with("HTTP/1.")) return std::nullopt;
  request.method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, last - first - 1);
  // Splits at the first '?': "/x?a=1?b" gives path "/x" and query "a=1?b"; with no '?', substr(0,
  // npos) keeps the whole target.
  const auto question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string_view::npos) request.query = target.substr(question + 1);
  // A head with no CRLF has only a request line and no headers.
  std::size_t at = line_end == std::string_view::npos ? head.size() : line_end + 2;
  while (at < head.size()) {
    auto end = head.find("\r\n", at);
    if (end == std::string_view::npos) end = head.size();
    const std::string_view field = head.substr(at, end - at);
    at = end + 2;
    const auto colon = field.find(':');
    // A line without a colon, or starting with one, rejects the whole head with 400; repeated
    // names are all kept, in order.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    request.headers.emplace_back(field.substr(0, colon), trim(field.substr(colon + 1)));
  }
  return request;
}

}  // namespace

// Searches in arrival order, so when a name repeats, the first value is the one returned.
std::optional<std::string> HttpRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (iequals(key, name)) return value;
  }
  return std::nullopt;
}

HttpServer::HttpServer(std::uint16_t port, Handler handler) : handler_(std::move(handler)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error("socket() failed");
  // SO_REUSEADDR lets a restarted service bind the port again while old connections still linger
  // in TIME_WAIT.
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t size = sizeof address;
  // getsockname reads back the bound port, which is how port 0 learns the free port the kernel
  // picked.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 128) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  port_ = ntohs(address.sin_port);
}

void HttpServer::serve_forever() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is retried rather than ending the loop.
    if (fd < 0) continue;
    // A receive timeout makes recv fail on a silent client after idle_seconds, so its thread ends
    // and closes the socket.
    const timeval idle{idle_seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle, sizeof idle);
    // Detached threads use `this`; serve_forever never returns, so the server stays alive while
    // they run.
    std::thread([this, fd] {
      serve_connection(fd);
      ::close(fd);
    }).detach();
  }
}

// `buffer` keeps bytes across requests; fill appends one recv and returns false on close, error or
// timeout, and the connection then ends without an answer.
void HttpServer::serve_connection(int fd) {
  std::string buffer;
  char chunk[16 * 1024];
  auto fill = [&]() {
    const auto got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
  };
  for (;;) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (buffer.size() > max_head_bytes) {
        send_response(fd, error_response(431, "headers_too_large"), true);
        return;
      }
      if (!fill()) return;
    }
    auto request = parse_head(std::string_view(buffer).substr(0, head_end));
    if (!request) {
      send_response(fd, error_response(400, "bad_request"), true);
      return;
    }
    // Any Transfer-Encoding, whatever its value, is refused with 411, since only Content-Length
    // can mark where a body ends here.
    if (request->header("Transfer-Encoding")) {
      send_response(fd, error_response(411, "length_required"), true);
      return;
    }
    // No Content-Length means an empty body; from_chars must consume the whole value, so "12abc",
    // "-1" or an out-of-range number gives 400.
    std::size_t length = 0;
    if (auto value = request->header("Content-Length")) {
      const auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), length);
      if (ec != std::errc() || end != value->data() + value->size()) {
        send_response(fd, error_response(400, "bad_content_length"), true);
        return;
      }
      if (length > max_body_bytes) {
        send_response(fd, error_response(413, "body_too_large"), true);
        return;
      }
    }
    // Example: head_end 100 and length 20 give 124, that is 100 head bytes, 4 for the blank line
    // and 20 of body.
    const std::size_t total = head_end + 4 + length;
    while (buffer.size() < total) {
      if (!fill()) return;
    }
    request->body = buffer.substr(head_end + 4, length);
    // Only this request's bytes are dropped; anything after them starts the next pipelined
    // request.
    buffer.erase(0, total);
    const auto connection = request->header("Connection");
    const bool close = connection && iequals(*connection, "close");
    const HttpResponse response = handler_(*request);
    // hang_up drops the connection with nothing written; a failed send or Connection: close also
    // ends it.
    if (response.hang_up || !send_response(fd, response, close) || close) return;
  }
}

}  // namespace doc_service
