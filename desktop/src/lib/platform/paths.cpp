#include "platform/paths.hpp"

#include "platform/env.hpp"

namespace ombrelite::platform {

std::optional<std::filesystem::path> user_data_folder() {
  // A relative or empty value is invalid by the XDG rules and is skipped.
  if (auto data_home = get_env("XDG_DATA_HOME")) {
    std::filesystem::path folder(*data_home);
    if (folder.is_absolute()) return folder;
  }
  if (auto home = get_env("HOME")) {
    std::filesystem::path folder(*home);
    if (folder.is_absolute()) return folder / ".local" / "share";
  }
  return std::nullopt;
}

}  // namespace ombrelite::platform
