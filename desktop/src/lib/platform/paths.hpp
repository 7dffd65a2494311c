#pragma once
#include <filesystem>
#include <optional>

namespace ombrelite::platform {

// The per-user folder for application data: $XDG_DATA_HOME, else
// $HOME/.local/share. None when neither gives an absolute path.
std::optional<std::filesystem::path> user_data_folder();

}  // namespace ombrelite::platform
