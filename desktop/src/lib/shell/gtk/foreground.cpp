#include "shell/gtk/foreground.hpp"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace ombrelite::shell::gtk {

ForegroundPermission::ForegroundPermission(const ActivationToken& token)
    : display_(gdk_display_get_default()) {
  if (display_ == nullptr) return;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display_)) {
    // The id's "_TIME<n>" part becomes the time the window is presented
    // with: later than the user's last click elsewhere, it may take the
    // focus.
    applied_ = token_for(WindowSystem::x11, token);
    if (applied_) gdk_x11_display_set_startup_notification_id(display_, applied_->c_str());
  }
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display_)) {
    // Presenting the window asks for activation with this token.
    applied_ = token_for(WindowSystem::wayland, token);
    if (applied_) gdk_wayland_display_set_startup_notification_id(display_, applied_->c_str());
  }
#endif
}

ForegroundPermission::~ForegroundPermission() {
  if (!applied_) return;
#ifdef GDK_WINDOWING_X11
  // Without an id, the display's own is reported and let go.
  if (GDK_IS_X11_DISPLAY(display_)) gdk_display_notify_startup_complete(display_, nullptr);
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display_)) {
    gdk_display_notify_startup_complete(display_, applied_->c_str());
    gdk_wayland_display_set_startup_notification_id(display_, nullptr);
  }
#endif
}

}  // namespace ombrelite::shell::gtk
