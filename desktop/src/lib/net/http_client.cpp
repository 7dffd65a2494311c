#include "net/http_client.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "net/builtin_roots.hpp"
#include "net/curl_handles.hpp"
#include "text/ascii.hpp"

namespace ombrelite::net {
namespace {

using namespace std::chrono_literals;

constexpr long max_redirects = 10;
constexpr long idle_connection_seconds = 90;
constexpr long keepalive_seconds = 15;
constexpr long max_cached_connections = 64;
// The I/O thread wakes at least this often even when nothing happens.
constexpr int poll_interval_ms = 1000;

bool global_init() {
  static const bool ok = [] {
    // Requests may still be under way on the I/O thread while the process
    // exits; OpenSSL must not tear itself down under them at exit.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  }();
  return ok;
}

using Outcome = std::expected<Response, HttpError>;
using Headers = std::vector<Header>;

// The redirects the client follows itself, as HTTP defines them.
bool followed_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The scheme of `url` as curl reads it, or nullopt.
std::optional<std::string> scheme_of(const std::string& url) {
  CurlUrl parsed(curl_url());
  char* scheme = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return std::string(CurlString(scheme).get());
}

// The origin of `url` as "scheme://host:port", the port written out even
// when it is the scheme's default; nullopt when curl cannot parse it.
std::optional<std::string> origin_of(const std::string& url) {
  CurlUrl parsed(curl_url());
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  CurlString owned_scheme(scheme);
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  CurlString owned_host(host);
  if (curl_url_get(parsed.get(), CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) != CURLUE_OK) {
    return std::nullopt;
  }
  CurlString owned_port(port);
  return text::to_ascii_lowercase(owned_scheme.get()) + "://" +
         text::to_ascii_lowercase(owned_host.get()) + ":" + owned_port.get();
}

// `reference` (a Location value) resolved against `base`, or nullopt when it
// cannot be parsed.
std::optional<std::string> resolve(const std::string& base, const std::string& reference) {
  CurlUrl parsed(curl_url());
  char* resolved = nullptr;
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK ||
      curl_url_set(parsed.get(), CURLUPART_URL, reference.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE) != CURLUE_OK ||
      curl_url_get(parsed.get(), CURLUPART_URL, &resolved, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return std::string(CurlString(resolved).get());
}

// One request while curl works on it, across the redirects the client
// follows. Lives on the I/O thread once handed over.
struct Transfer {
  // What the easy handle points into; declared first so that it outlives the
  // handle.
  CurlSlist headers;
  CurlSlist proxy_headers;
  std::string post_body;
  char error[CURL_ERROR_SIZE] = {};
  CurlEasy easy;
  const HttpClientOptions* options = nullptr;
  Method method = Method::get;
  Headers request_headers;
  BodyHandling handling = BodyHandling::read;
  std::size_t limit = 0;
  // The lower limit for an answer other than 200, if the request set one.
  std::optional<std::size_t> error_limit;
  // The origin of the request's own URL, and the scheme of the current hop.
  std::string origin;
  std::string scheme;
  // The overall time-out runs out here, whatever the redirects.
  std::chrono::steady_clock::time_point deadline;
  long redirects = 0;
  std::vector<std::uint8_t> received;
  bool too_large = false;
  // The header block being read, and whether the final answer's headers came:
  // blocks of informational answers and of redirects to follow do not count.
  bool in_block = false;
  long block_status = 0;
  std::optional<std::string> block_location;
  std::optional<std::uint64_t> block_length;
  // Where the redirect just received leads; the hop was stopped at its
  // headers.
  std::optional<std::string> next_url;
  bool final_headers = false;
  std::uint16_t final_status = 0;
  HttpClient::Completion done;

  // Ready for the next hop: nothing of the last answer is kept.
  void reset_answer() {
    received.clear();
    too_large = false;
    in_block = false;
    block_status = 0;
    block_location.reset();
    block_length.reset();
    next_url.reset();
    final_headers = false;
    error[0] = '\0';
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  // What comes after the final answer's headers are its trailers.
  if (transfer.final_headers) return length;
  if (!transfer.in_block) {
    // The status line. Its status is taken from curl once the block ends:
    // curl's reading of the line is the one that decides what the answer
    // is, however loosely the line is written.
    transfer.in_block = true;
    transfer.block_location.reset();
    transfer.block_length.reset();
  } else if (text::starts_with_ignoring_ascii_case(line, "location:")) {
    // The first non-empty Location counts, as in curl.
    const auto value = text::trim_ascii_blanks(line.substr(9));
    if (!transfer.block_location && !value.empty()) transfer.block_location = std::string(value);
  } else if (text::starts_with_ignoring_ascii_case(line, "content-length:")) {
    const auto value = text::trim_ascii_blanks(line.substr(15));
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (ec == std::errc() && end == value.data() + value.size()) transfer.block_length = length;
  } else if (line.empty() || line.front() == '\r' || line.front() == '\n') {
    // The end of the block, where curl ends it.
    transfer.in_block = false;
    long status = 0;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    transfer.block_status = status;
    if (followed_status(transfer.block_status) && transfer.block_location) {
      // Curl follows nothing itself, so its URL is the current hop's.
      char* current = nullptr;
      curl_easy_getinfo(transfer.easy.get(), CURLINFO_EFFECTIVE_URL, &current);
      transfer.next_url = resolve(current != nullptr ? current : "", *transfer.block_location);
      // Followed at once: a redirect's body is never waited for. One whose
      // Location cannot be parsed is not followed: it is the answer.
      if (transfer.next_url) return 0;
    }
    if (transfer.block_status >= 200 && transfer.block_status <= 999) {
      transfer.final_headers = true;
      transfer.final_status = static_cast<std::uint16_t>(transfer.block_status);
      if (transfer.final_status != 200 && transfer.error_limit) {
        transfer.limit = std::min(transfer.limit, *transfer.error_limit);
      }
      // A body announced over the limit is not waited for.
      if (transfer.block_length && *transfer.block_length > transfer.limit) {
        transfer.too_large = true;
      }
      // Any other count than `length` makes curl stop the transfer here.
      if (transfer.handling == BodyHandling::discard || transfer.too_large) return 0;
    }
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (length > transfer.limit - transfer.received.size()) {
    transfer.too_large = true;
    return 0;
  }
  transfer.received.insert(transfer.received.end(), data, data + length);
  return length;
}

Outcome failure(std::string message) {
  return std::unexpected(HttpError{std::move(message)});
}

Outcome outcome_of(Transfer& transfer, CURLcode code) {
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    Response response{static_cast<std::uint16_t>(status), std::nullopt};
    if (transfer.handling == BodyHandling::read) response.body = std::move(transfer.received);
    return response;
  }
  // The final answer's headers came, then its body could not be read
  // (dropped, timed out, over the size limit) or was not asked for.
  if (transfer.final_headers) return Response{transfer.final_status, std::nullopt};
  std::string message = curl_easy_strerror(code);
  if (transfer.error[0] != '\0') message += std::string(": ") + transfer.error;
  return failure(std::move(message));
}

// Sets one option; a refusal means this curl lacks something the client needs.
template <class T>
bool set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

bool has_header(const Headers& headers, std::string_view name) {
  return std::ranges::any_of(headers, [&](const auto& header) {
    return text::equals_ignoring_ascii_case(header.name, name);
  });
}

// curl drops a custom header whose value is empty unless it is written "Name;".
std::string header_line(std::string_view name, std::string_view value) {
  if (text::trim_ascii_blanks(value).empty()) return std::string(name) + ";";
  return std::string(name) + ": " + std::string(value);
}

bool append_line(CurlSlist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  static_cast<void>(list.release());
  list.reset(grown);
  return true;
}

// Points the transfer at `url`, whose scheme is `scheme`: the proxy of that
// scheme, the request's headers with the client's defaults behind them, the
// method and the body. Each hop of a redirect is aimed anew, so that it takes
// the proxy of its own scheme.
bool aim(Transfer& transfer, const std::string& url, const std::string& scheme) {
  const HttpClientOptions& options = *transfer.options;
  const bool https = scheme == "https";
  const std::string& proxy = https ? options.proxies.https : options.proxies.http;

  CurlSlist headers;
  for (const auto& header : transfer.request_headers) {
    if (!append_line(headers, header_line(header.name, header.value))) return false;
  }
  std::vector<std::string> defaults;
  if (!has_header(transfer.request_headers, "User-Agent")) {
    defaults.push_back("User-Agent: " + options.user_agent);
  }
  if (!has_header(transfer.request_headers, "Accept")) defaults.push_back("Accept: */*");
  // curl would otherwise add these two of its own.
  defaults.push_back("Expect:");
  if (transfer.method == Method::post && !has_header(transfer.request_headers, "Content-Type")) {
    defaults.push_back("Content-Type:");
  }
  for (const auto& line : defaults) {
    if (!append_line(headers, line)) return false;
  }
  // The tunnel request to a proxy is a request of the client as well.
  CurlSlist proxy_headers;
  if (https && !proxy.empty() && !append_line(proxy_headers, "User-Agent: " + options.user_agent)) {
    return false;
  }

  CURL* easy = transfer.easy.get();
  bool ok = set(easy, CURLOPT_URL, url.c_str()) &&
            // Set even when empty, so that curl never reads the environment.
            set(easy, CURLOPT_PROXY, proxy.c_str()) &&
            set(easy, CURLOPT_HTTPHEADER, headers.get()) &&
            set(easy, CURLOPT_PROXYHEADER, proxy_headers.get());
  if (ok && transfer.method == Method::post) {
    ok = set(easy, CURLOPT_POSTFIELDSIZE_LARGE,
             static_cast<curl_off_t>(transfer.post_body.size())) &&
         set(easy, CURLOPT_POSTFIELDS, transfer.post_body.c_str());
  } else if (ok) {
    ok = set(easy, CURLOPT_HTTPGET, 1L);
  }
  if (!ok) return false;
  // The handle points at the new lists now; the old ones may go.
  transfer.headers = std::move(headers);
  transfer.proxy_headers = std::move(proxy_headers);
  transfer.scheme = scheme;
  return true;
}

// The time left before the deadline, or nullopt when it has passed.
std::optional<long> remaining_ms(const Transfer& transfer) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer.deadline -
                                                                 std::chrono::steady_clock::now());
  if (left.count() <= 0) return std::nullopt;
  return static_cast<long>(left.count());
}

}  // namespace

bool valid_header_name(std::string_view name) {
  constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::ranges::all_of(name, [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || specials.find(c) != std::string::npos;
  });
}

bool valid_header_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

Request::Request(Method method, std::string url) : method_(method), url_(std::move(url)) {
  auto scheme = scheme_of(url_);
  if (!scheme) {
    failure_ = "the URL cannot be parsed";
    return;
  }
  scheme_ = std::move(*scheme);
  if (scheme_ != "http" && scheme_ != "https") failure_ = "the URL's scheme is not http or https";
}

void Request::append_header(std::string_view name, std::string_view value, HeaderReach reach) {
  if (failure_) return;
  if (!valid_header_name(name)) {
    failure_ = "invalid header name";
  } else if (!valid_header_value(value)) {
    failure_ = "invalid header value";
  } else {
    headers_.push_back(Header{std::string(name), std::string(value), reach});
  }
}

void Request::set_body(std::string body) {
  if (failure_) return;
  body_ = std::move(body);
}

struct HttpClient::Impl {
  HttpClientOptions options;
  CurlMulti multi;
  std::mutex mutex;
  std::vector<std::unique_ptr<Transfer>> incoming;
  bool stopping = false;
  std::thread thread;
  // Only the I/O thread touches these.
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;

  std::expected<std::unique_ptr<Transfer>, std::string> prepare(Request&& request,
                                                                BodyHandling handling) const;
  void start(std::unique_ptr<Transfer> transfer);
  void finish(CURL* easy, CURLcode code);
  void run();
};

std::expected<std::unique_ptr<Transfer>, std::string> HttpClient::Impl::prepare(
    Request&& request, BodyHandling handling) const {
  auto transfer = std::make_unique<Transfer>();
  transfer->deadline = std::chrono::steady_clock::now() + options.overall_timeout;
  transfer->easy.reset(curl_easy_init());
  if (!transfer->easy) return std::unexpected("curl_easy_init failed");
  CURL* easy = transfer->easy.get();
  transfer->options = &options;
  transfer->method = request.method_;
  transfer->request_headers = std::move(request.headers_);
  if (request.method_ == Method::post) transfer->post_body = request.body_.value_or("");
  transfer->handling = handling;
  transfer->limit =
      std::min(options.max_body_bytes, request.max_body_bytes_.value_or(options.max_body_bytes));
  transfer->error_limit = request.max_error_body_bytes_;
  auto origin = origin_of(request.url_);
  if (!origin) return std::unexpected("the URL cannot be parsed");
  transfer->origin = std::move(*origin);

  // The blobs point into `options`, which outlives every transfer.
  curl_blob roots{const_cast<char*>(options.trust_roots.data()), options.trust_roots.size(),
                  CURL_BLOB_NOCOPY};
  const bool ok =
      set(easy, CURLOPT_PROTOCOLS_STR, "http,https") && set(easy, CURLOPT_NOSIGNAL, 1L) &&
      set(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
      set(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count())) &&
      // The client follows redirects itself, hop by hop.
      set(easy, CURLOPT_FOLLOWLOCATION, 0L) && set(easy, CURLOPT_TCP_KEEPALIVE, 1L) &&
      set(easy, CURLOPT_TCP_KEEPIDLE, keepalive_seconds) &&
      set(easy, CURLOPT_TCP_KEEPINTVL, keepalive_seconds) &&
      set(easy, CURLOPT_MAXAGE_CONN, idle_connection_seconds) &&
      set(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)) &&
      set(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr)) &&
      set(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr)) &&
      set(easy, CURLOPT_CAINFO_BLOB, &roots) &&
      set(easy, CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr)) &&
      set(easy, CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr)) &&
      set(easy, CURLOPT_PROXY_CAINFO_BLOB, &roots) &&
      set(easy, CURLOPT_NOPROXY, options.proxies.no_proxy.c_str()) &&
      // The request's own headers go to the server only, the proxy headers
      // to the proxy only.
      set(easy, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE)) &&
      set(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) &&
      set(easy, CURLOPT_HEADERFUNCTION, on_header) &&
      set(easy, CURLOPT_HEADERDATA, transfer.get()) && set(easy, CURLOPT_WRITEFUNCTION, on_body) &&
      set(easy, CURLOPT_WRITEDATA, transfer.get()) &&
      set(easy, CURLOPT_ERRORBUFFER, transfer->error) &&
      aim(*transfer, request.url_, request.scheme_);
  if (!ok) return std::unexpected("curl refused an option of the client");
  return transfer;
}

void HttpClient::Impl::start(std::unique_ptr<Transfer> transfer) {
  const auto left = remaining_ms(*transfer);
  if (!left) {
    transfer->done(failure("the overall time-out ran out"));
    return;
  }
  CURL* easy = transfer->easy.get();
  if (!set(easy, CURLOPT_TIMEOUT_MS, *left) ||
      curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
    transfer->done(failure("curl_multi_add_handle failed"));
    return;
  }
  active.emplace(easy, std::move(transfer));
}

void HttpClient::Impl::finish(CURL* easy, CURLcode code) {
  curl_multi_remove_handle(multi.get(), easy);
  auto found = active.find(easy);
  if (found == active.end()) return;
  std::unique_ptr<Transfer> transfer = std::move(found->second);
  active.erase(found);

  // A redirect to follow stopped its hop at the end of its headers.
  if (!transfer->next_url) {
    transfer->done(outcome_of(*transfer, code));
    return;
  }
  if (transfer->redirects == max_redirects) {
    transfer->done(failure("more than 10 redirects"));
    return;
  }
  const std::string next = std::move(*transfer->next_url);
  const auto scheme = scheme_of(next);
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    transfer->done(failure("redirect to a URL that is not http or https"));
    return;
  }
  // Whatever went over TLS never goes on in the clear.
  if (transfer->scheme == "https" && *scheme == "http") {
    transfer->done(failure("redirect from https to http"));
    return;
  }
  ++transfer->redirects;
  // 303, and 301 or 302 after a POST, go on as a GET without the body.
  const long status = transfer->block_status;
  if (status == 303 || ((status == 301 || status == 302) && transfer->method == Method::post)) {
    transfer->method = Method::get;
    transfer->post_body.clear();
    std::erase_if(transfer->request_headers, [](const auto& header) {
      return text::equals_ignoring_ascii_case(header.name, "Content-Type");
    });
  }
  if (origin_of(next) != transfer->origin) {
    // The body was meant for the request's own service: rather than send it
    // elsewhere or change the method the redirect asks to keep, give up.
    if (transfer->method == Method::post) {
      transfer->done(failure("redirect of a request body to another origin"));
      return;
    }
    std::erase_if(transfer->request_headers,
                  [](const Header& header) { return header.reach == HeaderReach::own_origin; });
  }
  transfer->reset_answer();
  if (!aim(*transfer, next, *scheme)) {
    transfer->done(failure("curl refused an option of the client"));
    return;
  }
  start(std::move(transfer));
}

void HttpClient::Impl::run() {
  for (;;) {
    std::vector<std::unique_ptr<Transfer>> fresh;
    {
      std::lock_guard lock(mutex);
      if (stopping) break;
      fresh.swap(incoming);
    }
    for (auto& transfer : fresh) start(std::move(transfer));
    int running = 0;
    curl_multi_perform(multi.get(), &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
    }
    curl_multi_poll(multi.get(), nullptr, 0, poll_interval_ms, nullptr);
  }
  for (auto& [easy, transfer] : active) {
    curl_multi_remove_handle(multi.get(), easy);
    transfer->done(failure("the HTTP client has stopped"));
  }
  active.clear();
  std::vector<std::unique_ptr<Transfer>> left;
  {
    std::lock_guard lock(mutex);
    left.swap(incoming);
  }
  for (auto& transfer : left) transfer->done(failure("the HTTP client has stopped"));
}

HttpClientOptions default_client_options() {
  return HttpClientOptions{
      .user_agent = "Ombrelite-Desktop/0.1.0",
      .connect_timeout = 15s,
      .overall_timeout = 60s,
      .trust_roots = std::string(builtin_trust_roots()),
      .proxies = proxies_from_environment(),
      .max_body_bytes = default_max_body_bytes,
  };
}

std::expected<std::shared_ptr<HttpClient>, std::string> HttpClient::build(
    HttpClientOptions options) {
  if (!global_init()) return std::unexpected("curl could not be initialised");
  CurlMulti multi(curl_multi_init());
  if (!multi) return std::unexpected("curl_multi_init failed");
  if (curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, max_cached_connections) != CURLM_OK) {
    return std::unexpected("curl refused the connection cache size");
  }
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->multi = std::move(multi);
  try {
    impl->thread = std::thread([state = impl.get()] { state->run(); });
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("cannot start the HTTP client's thread: ") + error.what());
  }
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(impl)));
}

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpClient::~HttpClient() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  curl_multi_wakeup(impl_->multi.get());
  impl_->thread.join();
}

Request HttpClient::request(Method method, std::string_view url) const {
  return Request(method, std::string(url));
}

std::expected<Response, HttpError> HttpClient::send(Request request, BodyHandling body) const {
  std::promise<Outcome> promise;
  auto outcome = promise.get_future();
  // The completion owns the promise: the waiter may return before the I/O
  // thread is done with it.
  send_async(std::move(request), body, [promise = std::move(promise)](Outcome result) mutable {
    promise.set_value(std::move(result));
  });
  return outcome.get();
}

void HttpClient::send_async(Request request, BodyHandling body, Completion done) const {
  if (request.failure_) return done(failure(*request.failure_));
  auto transfer = impl_->prepare(std::move(request), body);
  if (!transfer) return done(failure(transfer.error()));
  (*transfer)->done = std::move(done);
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->stopping) {
      impl_->incoming.push_back(std::move(*transfer));
    }
  }
  if (*transfer) return (*transfer)->done(failure("the HTTP client has stopped"));
  curl_multi_wakeup(impl_->multi.get());
}

const HttpClientOptions& HttpClient::options() const {
  return impl_->options;
}

}  // namespace ombrelite::net
