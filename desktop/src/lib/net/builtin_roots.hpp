#pragma once
#include <string_view>

namespace ombrelite::net {

// The root certificates the program trusts, as one PEM bundle compiled in at
// build time.
std::string_view builtin_trust_roots();

}  // namespace ombrelite::net
