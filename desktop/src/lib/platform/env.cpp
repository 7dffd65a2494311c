/*
 * Reads one variable through getenv and copies its bytes into the returned string.
 */
#include "platform/env.hpp"

#include <cstdlib>

namespace ombrelite::platform {

std::optional<std::string> get_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace ombrelite::platform
