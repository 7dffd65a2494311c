// The basic URL parser of the WHATWG URL Standard
// (https://url.spec.whatwg.org/#concept-basic-url-parser), for absolute URLs
// only: no base URL, no state override, no encoding other than UTF-8. Each
// state below is the Standard's state of the same name; validation errors
// that do not end the parse are not reported.

#include "url/url.hpp"

#include <cstddef>

#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "url/code_points.hpp"
#include "url/host.hpp"

namespace ombrelite::url {

using detail::ascii_lower;
using detail::EncodeSet;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;
using detail::percent_encode;

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "file" || default_port(scheme).has_value();
}

bool Url::special() const {
  return is_special_scheme(scheme);
}

std::string Url::pathname() const {
  if (opaque_path) return *opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  }
  // Keeps "sc:/.//x" from reading back as a URL with the host "x".
  if (!host && !opaque_path && path.size() > 1 && path[0].empty()) out += "/.";
  out += pathname();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

namespace {

constexpr char32_t eof = 0xFFFFFFFF;

enum class State {
  scheme_start,
  scheme,
  special_authority_slashes,
  special_authority_ignore_slashes,
  path_or_authority,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

bool is_c0_control_or_space(char32_t c) {
  return c <= 0x20;
}
bool is_tab_or_newline(char32_t c) {
  return c == '\t' || c == '\n' || c == '\r';
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return is_windows_drive_letter(s) && s[1] == ':';
}

bool is_single_dot_segment(std::string_view s) {
  return s == "." || text::equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || text::equals_ignoring_ascii_case(s, ".%2e") ||
         text::equals_ignoring_ascii_case(s, "%2e.") ||
         text::equals_ignoring_ascii_case(s, "%2e%2e");
}

// "Shorten a URL's path": a file URL's drive letter is never removed.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

}  // namespace

std::optional<Url> parse(std::string_view bytes) {
  std::u32string input = text::utf8_decode(bytes);

  // Strip leading and trailing C0 controls and spaces, then drop every ASCII
  // tab and newline.
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && is_c0_control_or_space(input[begin])) ++begin;
  while (end > begin && is_c0_control_or_space(input[end - 1])) --end;
  {
    std::size_t out = 0;
    for (std::size_t i = begin; i < end; ++i) {
      if (!is_tab_or_newline(input[i])) input[out++] = input[i];
    }
    input.resize(out);
  }

  const auto size = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&](std::ptrdiff_t i) { return i >= 0 && i < size ? input[i] : eof; };

  Url url;
  State state = State::scheme_start;
  std::u32string buffer;  // scheme, user info, host and port text
  std::string segment;    // the path state's buffer, already percent-encoded
  bool special = false;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;

  // The pointer may step back before the start ("decrease pointer by 1" at
  // 0); every state then reads the code point at the pointer, or EOF.
  for (std::ptrdiff_t pointer = 0;; ++pointer) {
    const char32_t c = at(pointer);
    const bool slash = c == '/' || (special && c == '\\');
    switch (state) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::scheme;
        } else {
          return std::nullopt;  // no scheme, and there is no base URL
        }
        break;

      case State::scheme:
        // Scheme characters are ASCII alphanumerics, '+', '-' and '.'.
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          url.scheme = text::utf8_encode(buffer);
          buffer.clear();
          special = url.special();
          if (url.scheme == "file") {
            state = State::file;
          } else if (special) {
            state = State::special_authority_slashes;
          } else if (at(pointer + 1) == '/') {
            state = State::path_or_authority;
            ++pointer;
          } else {
            url.opaque_path.emplace();
            state = State::opaque_path;
          }
        } else {
          return std::nullopt;  // start over in the no-scheme state: fails without a base
        }
        break;

      case State::special_authority_slashes:
        // "http:h", "http:/h" and "http://h" all read the same.
        state = State::special_authority_ignore_slashes;
        if (c == '/' && at(pointer + 1) == '/') {
          ++pointer;
        } else {
          --pointer;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --pointer;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::authority:
        if (c == '@') {
          // Everything before the last '@' is user info; an earlier '@' is
          // kept as "%40".
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t code_point : buffer) {
            if (code_point == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, code_point,
                           EncodeSet::userinfo);
          }
          buffer.clear();
        } else if (c == eof || slash || c == '?' || c == '#') {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // Read the host from the start of the buffer again.
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::host:
        // A ':' inside "[...]" belongs to an IPv6 address, not to the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          url.host = detail::parse_host(buffer, !special);
          if (!url.host) return std::nullopt;
          buffer.clear();
          state = State::port;
        } else if (c == eof || slash || c == '?' || c == '#') {
          --pointer;
          if (special && buffer.empty()) return std::nullopt;
          url.host = detail::parse_host(buffer, !special);
          if (!url.host) return std::nullopt;
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == eof || slash || c == '?' || c == '#') {
          if (!buffer.empty()) {
            // Any number of leading zeros; the value must fit in 16 bits.
            std::uint32_t port = 0;
            for (char32_t digit : buffer) {
              port = port * 10 + (digit - '0');
              if (port > 65535) return std::nullopt;
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::path_start;
          --pointer;
        } else {
          return std::nullopt;
        }
        break;

      case State::file:
        url.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          state = State::path;
          --pointer;
        }
        break;

      case State::file_host:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          const std::string text = text::utf8_encode(buffer);
          if (is_windows_drive_letter(text)) {
            // The Windows drive letter quirk: "file://C|/" is a path, not a
            // host. The buffer goes on into the path state.
            segment = text;
            buffer.clear();
            state = State::path;
          } else if (buffer.empty()) {
            url.host.emplace();
            state = State::path_start;
          } else {
            url.host = detail::parse_host(buffer, false);
            if (!url.host) return std::nullopt;
            if (*url.host == "localhost") url.host->clear();
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::path_start:
        // A special URL always has a path, if only "/".
        if (special) {
          state = State::path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != eof) {
          state = State::path;
          if (c != '/') --pointer;
        }
        break;

      case State::path:
        // One segment per pass; "." and ".." (also percent-encoded) are
        // resolved as they end, so no second pass over the path is needed.
        if (c == eof || slash || c == '?' || c == '#') {
          if (is_double_dot_segment(segment)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot_segment(segment)) {
            if (!slash) url.path.emplace_back();
          } else {
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(segment)) {
              segment[1] = ':';
            }
            url.path.push_back(std::move(segment));
          }
          segment.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url.fragment.emplace();
            state = State::fragment;
          }
        } else {
          percent_encode(segment, c, EncodeSet::path);
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c == ' ') {
          // An opaque path never ends in a bare space, so that the URL
          // serialises to the same URL without its query or fragment.
          const char32_t next = at(pointer + 1);
          *url.opaque_path += next == '?' || next == '#' ? "%20" : " ";
        } else if (c != eof) {
          percent_encode(*url.opaque_path, c, EncodeSet::c0_control);
        }
        break;

      case State::query:
        // UTF-8 percent-encoding is per code point, so each one is encoded as
        // it comes rather than buffered.
        if (c == '#') {
          url.fragment.emplace();
          state = State::fragment;
        } else if (c != eof) {
          percent_encode(*url.query, c, special ? EncodeSet::special_query : EncodeSet::query);
        }
        break;

      case State::fragment:
        if (c != eof) percent_encode(*url.fragment, c, EncodeSet::fragment);
        break;
    }
    if (pointer >= size) break;
  }
  return url;
}

}  // namespace ombrelite::url
