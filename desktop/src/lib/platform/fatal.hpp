#pragma once
#include <string_view>

namespace ombrelite::platform {

// Ends the process at once, without unwinding: the message goes to stderr,
// then abort().
[[noreturn]] void fatal(std::string_view message);

}  // namespace ombrelite::platform
