/*
 * Reads typed command arguments from an IPC call's JSON payload. Every accessor goes through
 * lookup or checks error_ first, so once one read fails, later reads return empty values and the
 * first error text stands. describe_value and the helpers here phrase the error texts, naming the
 * unexpected value the way the JSON reader does.
 */
#include "reader/args.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

#include "text/utf8.hpp"

namespace ombrelite::reader {
namespace {

// Stands in for an absent key in optional_text, so an absent key reads exactly like an explicit
// null.
const nlohmann::json null_value;

// The JSON reader's shortest round-trip form of a double: plain decimal with
// at least one fractional digit while the decimal point falls within 16
// digits (1.0, 0.001234, 4294967296.0), exponent form otherwise (1e300,
// 1.5e-7).
std::string format_float(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(value)) {
    out = "-";
    value = -value;
  }
  // Because signbit also catches -0.0, that value prints as "-0.0".
  if (value == 0) return out + "0.0";
  char buffer[64];
  // Scientific to_chars without a precision gives the shortest digits that round-trip, e.g. 1234.5
  // becomes "1.2345e+03".
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  // from_chars does not accept a leading '+', so it is stripped first.
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  const int length = static_cast<int>(digits.size());
  // Tracing 1234.5: digits "12345", exponent 3, so kk=4, length 5 and k=-1, which picks the second
  // branch and gives "1234.5". For 0.001234, kk=-2 gives "0." + "00" + "1234".
  const int kk = exponent + 1;  // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;    // the exponent of the last digit
  if (k >= 0 && kk <= 16) {
    out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk)) + "." +
           digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    // A single digit gets no point, so 1e300 prints as "1e300".
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

// Characters that the debug form of a text shows as an escape: controls and
// the invisible format characters.
bool shown_escaped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// The text in double quotes, escaped the way a debug print shows it. Each
// invalid UTF-8 sequence shows as U+FFFD, so the result is always valid
// UTF-8.
std::string quote(std::string_view value) {
  // The reserve is only a lower bound; escapes make the result longer.
  std::string out = "\"";
  out.reserve(value.size() + 2);
  text::decode_utf8(value, [&out](char32_t c) {
    switch (c) {
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'"':
        out += "\\\"";
        break;
      default:
        if (shown_escaped(c)) {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
          out += hex;
        } else {
          // Every other code point is re-encoded, so a replaced invalid sequence comes out as
          // valid UTF-8.
          text::utf8_append(out, c);
        }
    }
  });
  out += '"';
  return out;
}

// Depth of nested arrays and objects, counted without recursion; stops
// counting once past `limit`.
std::size_t depth_up_to(const nlohmann::json& value, std::size_t limit) {
  // A scalar root gives 0, an empty array 1, and [[1]] 2.
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    ++depth;
    if (depth > deepest) deepest = depth;
    // Returning early means the result can be limit+1 rather than the true depth, which is enough
    // for the caller's comparison.
    if (deepest > limit) return deepest;
    for (const auto& child : *node) {
      // Scalar children are never pushed, since they add no depth.
      if (child.is_structured()) pending.emplace_back(&child, depth);
    }
  }
  return deepest;
}

// For example: "invalid type: integer `5`, expected a string".
std::string invalid_type(const nlohmann::json& value, std::string_view expected) {
  return "invalid type: " + describe_value(value) + ", expected " + std::string(expected);
}

}  // namespace

std::string describe_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case nlohmann::json::value_t::string:
      return "string " + quote(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    case nlohmann::json::value_t::null:
    // A discarded value falls through and reads as "null", like a real null.
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "null";
}

// Only reached while no error is recorded, so the first failure's text is the one kept.
void ArgReader::fail_arg(std::string_view key, std::string reason) {
  error_ = "invalid args `" + std::string(key) + "` for command `" + call_.command + "`: " + reason;
}

// Returns null without a new error once a read has already failed. A bytes payload fails every
// key, and a missing key fails unless `absent` is given.
const nlohmann::json* ArgReader::lookup(std::string_view key, const nlohmann::json* absent) {
  if (error_) return nullptr;
  const auto* args = std::get_if<nlohmann::json>(&call_.payload);
  if (args == nullptr) {
    fail_arg(key, "command " + call_.command + " expected a value for key " + std::string(key) +
                      " but the IPC call used a bytes payload");
    return nullptr;
  }
  // Arguments that are not an object hold no keys.
  if (args->is_object()) {
    auto it = args->find(key);
    if (it != args->end()) return &*it;
  }
  if (absent == nullptr) {
    fail_arg(key, "command " + call_.command + " missing required key " + std::string(key));
  }
  return absent;
}

app::AppState* ArgReader::state() {
  if (error_) return nullptr;
  auto* state = app_.state().try_get<app::AppState>();
  if (state == nullptr) {
    // Leaves error_ set, so every later read is skipped and ok() is false.
    error_ = "state not managed for argument `state` of command `" + call_.command + "`";
  }
  return state;
}

std::shared_ptr<shell::Window> ArgReader::window() {
  if (error_) return nullptr;
  // The pointer is returned even when empty; callers must check ok() before using it.
  if (!call_.window) error_ = "current web view is not a web-view window";
  return call_.window;
}

std::string ArgReader::text(std::string_view key) {
  const nlohmann::json* value = lookup(key);
  if (value == nullptr) return {};
  if (!value->is_string()) {
    fail_arg(key, invalid_type(*value, "a string"));
    return {};
  }
  return value->get<std::string>();
}

// -1 takes the signed branch and ends as "invalid value: integer `-1`, expected u32". 4294967296
// fails the range check the same way, while 1.5 fails as an invalid type.
std::uint32_t ArgReader::u32(std::string_view key) {
  const nlohmann::json* value = lookup(key);
  if (value == nullptr) return 0;
  constexpr auto max = std::numeric_limits<std::uint32_t>::max();
  if (value->is_number_unsigned()) {
    auto number = value->get<std::uint64_t>();
    if (number <= max) return static_cast<std::uint32_t>(number);
  } else if (value->is_number_integer()) {
    auto number = value->get<std::int64_t>();
    if (number >= 0 && number <= max) return static_cast<std::uint32_t>(number);
  } else {
    fail_arg(key, invalid_type(*value, "u32"));
    return 0;
  }
  fail_arg(key, "invalid value: " + describe_value(*value) + ", expected u32");
  return 0;
}

std::optional<std::string> ArgReader::optional_text(std::string_view key) {
  const nlohmann::json* value = lookup(key, &null_value);
  // A null or absent key gives none without recording an error.
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) {
    fail_arg(key, invalid_type(*value, "a string"));
    return std::nullopt;
  }
  return value->get<std::string>();
}

nlohmann::json ArgReader::value(std::string_view key) {
  const nlohmann::json* value = lookup(key);
  if (value == nullptr) return nullptr;
  // Writing a value back out recurses once per level; refuse what could
  // exhaust the stack.
  if (depth_up_to(*value, max_value_depth) > max_value_depth) {
    fail_arg(key, "recursion limit exceeded");
    return nullptr;
  }
  // Returns a copy, so the result does not refer into the call's payload.
  return *value;
}

void ArgReader::reject() const {
  // Dereferences error_, so call it only after ok() is false.
  call_.responder->reject(*error_);
}

}  // namespace ombrelite::reader
