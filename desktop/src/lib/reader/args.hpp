#pragma once
// Reading a command's arguments from a call, in the order the command lists
// them. The first argument that cannot be read decides the call's rejection
// text; every read after it is skipped and gives an empty value.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"
#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

namespace ombrelite::reader {

// Deepest nesting of arrays and objects that an argument value may have.
inline constexpr std::size_t max_value_depth = 128;

class ArgReader {
 public:
  ArgReader(shell::AppHandle& app, const shell::Invoke& call) : app_(app), call_(call) {}

  // The application state from the state store.
  app::AppState* state();
  // The window whose web view made the call.
  std::shared_ptr<shell::Window> window();
  // Present, and a JSON string.
  std::string text(std::string_view key);
  // Present, and a JSON integer from 0 to 4294967295.
  std::uint32_t u32(std::string_view key);
  // Absent or null: none; otherwise a JSON string.
  std::optional<std::string> optional_text(std::string_view key);
  // Present, any JSON value.
  nlohmann::json value(std::string_view key);

  bool ok() const { return !error_; }
  // The rejection text of the first failed read.
  const std::string& error() const { return *error_; }
  // Rejects the call with that text.
  void reject() const;

 private:
  // The key's value, or none after recording why it cannot be read. Absent
  // keys are an error unless `absent` is given to stand in for them.
  const nlohmann::json* lookup(std::string_view key, const nlohmann::json* absent = nullptr);
  void fail_arg(std::string_view key, std::string reason);

  shell::AppHandle& app_;
  const shell::Invoke& call_;
  std::optional<std::string> error_;
};

// How the JSON reader names a value it did not expect: null, boolean `true`,
// integer `-1`, floating point `1.5`, string "x", sequence, map.
std::string describe_value(const nlohmann::json& value);

}  // namespace ombrelite::reader
