// Time to cover, for scripts/bench-reader: activates another window the way a
// pager does (a _NET_ACTIVE_WINDOW message to the root window), notes when
// the watched window loses the X focus, and captures the watched window over
// and over until a capture shows no sharp step between neighbouring pixels
// in its top and bottom bands (where the covering's card never lies): the
// veil on screen. Prints one JSON line, in milliseconds:
//   focus_ms  from the activation message to the watched window's FocusOut
//   floor_ms  from the FocusOut to the end of the first capture begun after
//             it: the earliest any drawing could be seen this way
//   cover_ms  from the FocusOut to the end of the first capture begun after
//             it that shows the veil (null when none does within the bound)
// and `steps_before`, the sharpest step of the bands before the activation
// (a figure is only meaningful when that one is sharp). Without OTHER it
// prints that step alone, so that a caller can wait for the document.
// With OTHER "iconify" it minimises the watched window instead, the way a
// task bar does (a WM_CHANGE_STATE message), and the times start from the
// window manager's change of the window's WM_STATE (`change_ms` from the
// message to it) in place of the FocusOut; a window that the window manager
// unmaps can no longer be captured, and gives `unmapped: true`.
//   cover_watch WINDOW [OTHER|iconify [BAND_ROWS [BOUND_MS]]]

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct ImageFree {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// The largest difference of one colour channel between two neighbouring
// pixels of rows [first, last) of the window.
int sharpest_step(Display* display, Window window, int first, int last) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes)) return -1;
  first = std::clamp(first, 0, attributes.height);
  last = std::clamp(last, first, attributes.height);
  if (last - first < 2) return 0;
  std::unique_ptr<XImage, ImageFree> image(
      XGetImage(display, window, 0, first, attributes.width, last - first, AllPlanes, ZPixmap));
  if (!image) return -1;
  auto channel_step = [](unsigned long a, unsigned long b) {
    int sharpest = 0;
    for (int shift : {0, 8, 16}) {
      int difference =
          static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
      sharpest = std::max(sharpest, std::abs(difference));
    }
    return sharpest;
  };
  int sharpest = 0;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      unsigned long pixel = XGetPixel(image.get(), x, y);
      if (x + 1 < image->width)
        sharpest = std::max(sharpest, channel_step(pixel, XGetPixel(image.get(), x + 1, y)));
      if (y + 1 < image->height)
        sharpest = std::max(sharpest, channel_step(pixel, XGetPixel(image.get(), x, y + 1)));
    }
  }
  return sharpest;
}

// A capture of a window that is unmapped meanwhile fails; the failure is
// what it tells.
int ignore_error(Display*, XErrorEvent*) {
  return 0;
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

int window_height(Display* display, Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) ? attributes.height : 0;
}

// The sharpest step of both bands.
int bands_step(Display* display, Window window, int band) {
  int height = window_height(display, window);
  int top = sharpest_step(display, window, 0, band);
  int bottom = sharpest_step(display, window, height - band, height);
  return top < 0 || bottom < 0 ? -1 : std::max(top, bottom);
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cover_watch WINDOW [OTHER|iconify [BAND_ROWS [BOUND_MS]]]\n");
    return 2;
  }
  const Window watched = std::strtoul(argv[1], nullptr, 0);
  const bool iconify = argc > 2 && std::strcmp(argv[2], "iconify") == 0;
  const Window other = argc > 2 && !iconify ? std::strtoul(argv[2], nullptr, 0) : None;
  const int band = argc > 3 ? std::atoi(argv[3]) : 120;
  const int bound_ms = argc > 4 ? std::atoi(argv[4]) : 3000;
  // One connection waits for the focus event while the other captures, so
  // that the event's time is not held up by a capture.
  Display* events = XOpenDisplay(nullptr);
  Display* captures = XOpenDisplay(nullptr);
  if (events == nullptr || captures == nullptr) {
    std::fprintf(stderr, "cover_watch: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_error);
  constexpr int sharp = 4;
  const int before = bands_step(captures, watched, band);
  if (other == None && !iconify) {
    std::printf("{\"steps_before\": %d}\n", before);
    return 0;
  }

  const Atom wm_state = XInternAtom(events, "WM_STATE", False);
  XSelectInput(events, watched, iconify ? PropertyChangeMask : FocusChangeMask);
  XSync(events, False);
  std::atomic<bool> focus_lost{false};
  Clock::time_point lost_at{};
  std::thread waiter([&] {
    for (;;) {
      XEvent event;
      XNextEvent(events, &event);
      bool left = iconify ? event.type == PropertyNotify && event.xproperty.atom == wm_state
                          : event.type == FocusOut && event.xfocus.detail != NotifyInferior &&
                                event.xfocus.detail != NotifyPointer;
      if (left) {
        lost_at = Clock::now();
        focus_lost.store(true, std::memory_order_release);
        return;
      }
    }
  });

  XEvent message{};
  message.xclient.type = ClientMessage;
  message.xclient.format = 32;
  if (iconify) {
    message.xclient.window = watched;
    message.xclient.message_type = XInternAtom(captures, "WM_CHANGE_STATE", False);
    message.xclient.data.l[0] = IconicState;
  } else {
    message.xclient.window = other;
    message.xclient.message_type = XInternAtom(captures, "_NET_ACTIVE_WINDOW", False);
    message.xclient.data.l[0] = 2;  // from a pager: honoured at once
    message.xclient.data.l[1] = CurrentTime;
  }
  const Clock::time_point asked = Clock::now();
  XSendEvent(captures, DefaultRootWindow(captures), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &message);
  XFlush(captures);

  std::optional<double> floor_ms;
  std::optional<double> cover_ms;
  bool unmapped = false;
  const Clock::time_point deadline = asked + std::chrono::milliseconds(bound_ms);
  while (Clock::now() < deadline && !cover_ms && !unmapped) {
    bool lost_before = focus_lost.load(std::memory_order_acquire);
    int step = bands_step(captures, watched, band);
    Clock::time_point done = Clock::now();
    if (!focus_lost.load(std::memory_order_acquire)) continue;
    if (step < 0 && !viewable(captures, watched)) unmapped = true;
    // A capture begun before the change tells nothing of the time after it,
    // even when it ends showing the veil.
    if (!lost_before || step < 0) continue;
    if (!floor_ms) floor_ms = ms_between(lost_at, done);
    if (step <= sharp) cover_ms = ms_between(lost_at, done);
  }
  // The waiter may still wait on its connection: it is left to the exit.
  waiter.detach();
  bool lost = focus_lost.load(std::memory_order_acquire);
  auto shown = [](const std::optional<double>& value) {
    static char text[32];
    if (!value) return "null";
    std::snprintf(text, sizeof text, "%.1f", *value);
    return static_cast<const char*>(text);
  };
  std::printf("{\"%s\": %s, ", iconify ? "change_ms" : "focus_ms",
              lost ? shown(ms_between(asked, lost_at)) : "null");
  std::printf("\"floor_ms\": %s, ", shown(floor_ms));
  std::printf("\"cover_ms\": %s, \"unmapped\": %s, \"steps_before\": %d}\n", shown(cover_ms),
              unmapped ? "true" : "false", before);
  std::fflush(stdout);
  std::_Exit(0);
}
