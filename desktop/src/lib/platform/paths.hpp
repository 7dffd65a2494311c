#pragma once
#include <filesystem>
#include <optional>

namespace ombrelite::platform {

// The per-user folder for application data: $XDG_DATA_HOME, else
// $HOME/.local/share. None when neither gives an absolute path.
std::optional<std::filesystem::path> user_data_folder();

// The per-user folder for cached files: $XDG_CACHE_HOME, else $HOME/.cache.
// None when neither gives an absolute path.
std::optional<std::filesystem::path> user_cache_folder();

}  // namespace ombrelite::platform
