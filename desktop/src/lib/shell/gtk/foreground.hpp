#pragma once
// A later launch's activation token, applied to the display while the launch
// is handled, so that the window it brings forward may come to the front:
// the desktop refuses a window that comes forward without one and marks it
// as asking for attention instead. Kept apart from the X11 headers' macros.

#include <gtk/gtk.h>

#include <optional>
#include <string>

#include "shell/single_instance.hpp"

namespace ombrelite::shell::gtk {

class ForegroundPermission {
 public:
  // Applies the token for the default display's window system, if any.
  explicit ForegroundPermission(const ActivationToken& token);
  // Tells the launcher that the launch is done (its busy cursor ends) and
  // leaves no token behind for a later, unrelated presentation.
  ~ForegroundPermission();
  ForegroundPermission(const ForegroundPermission&) = delete;
  ForegroundPermission& operator=(const ForegroundPermission&) = delete;

  // The token given to the display, if one was.
  const std::optional<std::string>& applied() const { return applied_; }

 private:
  GdkDisplay* display_;
  std::optional<std::string> applied_;
};

}  // namespace ombrelite::shell::gtk
