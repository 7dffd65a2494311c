#pragma once
// Writing a JSON value as compact text.

#include <nlohmann/json.hpp>
#include <string>

namespace ombrelite::reader {

// Compact JSON text of `value`. Invalid UTF-8 in a string is written as
// U+FFFD instead of making the writer throw.
inline std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace ombrelite::reader
