#pragma once
// Percent-decoding, shared by the URL parser and the asset protocol.

#include <string>
#include <string_view>

namespace ombrelite::text {

// "%XX" with two hex digits becomes that byte; any other '%' stays as it is.
std::string percent_decode(std::string_view bytes);

}  // namespace ombrelite::text
