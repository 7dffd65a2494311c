#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace ombrelite::url::detail {

// The Standard's host parser followed by the host serialiser: a domain in
// ASCII, an IPv4 address in dotted decimal, "[...]" for IPv6, or (when
// `is_opaque`) the opaque host. None on failure.
std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque);

}  // namespace ombrelite::url::detail
