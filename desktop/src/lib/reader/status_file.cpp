#include "reader/status_file.hpp"

#include <cstdio>

#include "platform/env.hpp"
#include "platform/files.hpp"
#include "reader/json_text.hpp"

namespace ombrelite::reader {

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
  // depth.
  const std::string text = json_text(status);
  const std::string temp = status_temp_path(*path);
  // A link planted at the temporary path must not carry the text elsewhere.
  if (!platform::write_new_file(temp, text, 0666)) return;
  std::rename(temp.c_str(), path->c_str());
}

}  // namespace ombrelite::reader
