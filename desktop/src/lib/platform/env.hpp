#pragma once
#include <optional>
#include <string>

namespace ombrelite::platform {

// The value of an environment variable, or none when it is not set. The
// value is returned as the bytes the environment holds.
std::optional<std::string> get_env(const char* name);

}  // namespace ombrelite::platform
