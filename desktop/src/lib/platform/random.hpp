#pragma once
#include <cstdint>
#include <span>

namespace ombrelite::platform {

// Fills `out` from the system's random source (getrandom). A source that
// fails is fatal.
void system_random(std::span<std::uint8_t> out);

}  // namespace ombrelite::platform
