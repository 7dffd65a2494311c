#include "platform/display_affinity.hpp"

namespace ombrelite::platform {

bool set_window_display_affinity(void* /*window*/, std::uint32_t /*affinity*/) {
  return false;
}

std::optional<std::uint32_t> get_window_display_affinity(void* /*window*/) {
  return display_affinity_none;
}

}  // namespace ombrelite::platform
