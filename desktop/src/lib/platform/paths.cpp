#include "platform/paths.hpp"

#include "platform/env.hpp"

namespace ombrelite::platform {

namespace {

// A relative or empty value is invalid by the XDG rules and is skipped.
std::optional<std::filesystem::path> xdg_folder(const char* variable,
                                                const std::filesystem::path& under_home) {
  if (auto value = get_env(variable)) {
    std::filesystem::path folder(*value);
    if (folder.is_absolute()) return folder;
  }
  if (auto home = get_env("HOME")) {
    std::filesystem::path folder(*home);
    if (folder.is_absolute()) return folder / under_home;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> user_data_folder() {
  return xdg_folder("XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

std::optional<std::filesystem::path> user_cache_folder() {
  return xdg_folder("XDG_CACHE_HOME", ".cache");
}

}  // namespace ombrelite::platform
