#pragma once
// The application context the shell is built from: the build's fixed part
// plus the default window icon for this system's icon size.

#include <optional>
#include <span>

#include "generated_context.hpp"
#include "shell/context.hpp"

namespace ombrelite::app {

shell::AppContext build_app_context();

// The system's large-icon size. Linux has no such setting for windows: the
// desktop scales whatever it is given, so a fixed 32 stands in.
int system_icon_size();

// The application icon's image that suits `size` best (a size below 1 counts
// as 32), brought to size x size; nothing when no usable image exists.
std::optional<shell::Icon> default_window_icon(std::span<const generated::IconImage> images,
                                               int size);

}  // namespace ombrelite::app
