#pragma once
// ASCII case folding, for protocol text (schemes, header names, file
// extensions) whatever the process's locale.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ombrelite::text {

std::string to_ascii_lowercase(std::string_view text);

// Equal once ASCII letters are folded to one case; other bytes must match.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

// `text` without spaces, tabs, CRs and LFs at both ends.
std::string_view trim_ascii_blanks(std::string_view text);

// Two lower-case hexadecimal digits per byte.
std::string lower_hex(std::span<const std::uint8_t> bytes);

}  // namespace ombrelite::text
