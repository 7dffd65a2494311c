#pragma once
// Capture exclusion of a window. No Linux window system lets a program keep
// a window out of screenshots, recordings or screen sharing, so setting an
// affinity always reports failure and the read-back always gives "none".

#include <cstdint>
#include <optional>

namespace ombrelite::platform {

// The values a window's display affinity takes.
inline constexpr std::uint32_t display_affinity_none = 0x00;
inline constexpr std::uint32_t display_affinity_exclude_from_capture = 0x11;

// `window` is the shell's opaque native window handle. False: not applied.
bool set_window_display_affinity(void* window, std::uint32_t affinity);

// The affinity in force on `window`, or none when it cannot be read.
std::optional<std::uint32_t> get_window_display_affinity(void* window);

}  // namespace ombrelite::platform
