#pragma once
// Unicode white space.

#include <string_view>

namespace ombrelite::text {

// Unicode's White_Space property.
bool is_white_space(char32_t c);

// `utf8` without the White_Space characters at both ends. Invalid sequences
// count as content (they decode to U+FFFD), so the cut always falls between
// whole code points.
std::string_view trim_white_space(std::string_view utf8);

}  // namespace ombrelite::text
