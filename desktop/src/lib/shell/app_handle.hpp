#pragma once
// The running application as native code sees it: the state store, the
// windows by label, and event emission. Copies (shared_ptr) may be used from
// any thread; the GTK shell implements it, tests fake it.

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "shell/invoke.hpp"
#include "shell/state_store.hpp"

namespace ombrelite::shell {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual StateStore& state() = 0;
  // The window with this label, or null.
  virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
  // Sends an event with a JSON payload to every listener of every page.
  // Marshalled to the main thread; false when it could not be queued.
  virtual bool emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace ombrelite::shell
