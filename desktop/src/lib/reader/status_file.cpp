#include "reader/status_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/env.hpp"

namespace ombrelite::reader {
namespace {

// Creates or empties `path` and writes the whole text.
bool write_file(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  std::size_t written = 0;
  while (ok && written < text.size()) {
    ssize_t put = ::write(fd, text.data() + written, text.size() - written);
    if (put < 0) {
      ok = errno == EINTR;
    } else {
      written += static_cast<std::size_t>(put);
    }
  }
  return ::close(fd) == 0 && ok;
}

}  // namespace

std::string status_temp_path(std::string_view path) {
  // The last component, as path parsing sees it: trailing separators and
  // "." components after the first do not count.
  std::size_t end = path.size();
  while (end > 0) {
    if (path[end - 1] == '/') {
      --end;
    } else if (end >= 2 && path[end - 1] == '.' && path[end - 2] == '/') {
      end -= 2;
    } else {
      break;
    }
  }
  const std::size_t slash = path.substr(0, end).rfind('/');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = path.substr(start, end - start);
  if (name.empty() || name == "." || name == "..") return std::string(path);
  const std::size_t dot = name.rfind('.');
  std::string result(path.substr(0, start));
  if (dot == std::string_view::npos || dot == 0) {
    result += name;
    result += '.';
  } else {
    result += name.substr(0, dot + 1);
  }
  return result + "tmp";
}

void report_state(const app::AppState& state, nlohmann::json status) {
  auto path = platform::get_env(status_file_variable);
  if (!path) return;
  if (status.is_object()) {
    status["contentProtected"] = true;
    if (auto affinity = state.display_affinity()) status["displayAffinity"] = *affinity;
  }
  // The default object map keeps keys in ascending byte order at every
  // depth; bad UTF-8 is replaced rather than thrown on.
  const std::string text = status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string temp = status_temp_path(*path);
  if (!write_file(temp, text)) return;
  std::rename(temp.c_str(), path->c_str());
}

}  // namespace ombrelite::reader
