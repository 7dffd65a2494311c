// First page on screen, for scripts/bench-reader: captures the reader's
// window every INTERVAL_MS until a capture shows the page's colours (at
// least 1000 pixels of the ink that the fixture service draws every page's
// border and number with). Prints one JSON line: `shown_ms`, the end of that
// capture on the monotonic clock (CLOCK_MONOTONIC, in ms), or null when none
// shows them within BOUND_MS.
//   page_watch WINDOW [BOUND_MS [INTERVAL_MS]]

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

struct ImageFree {
  void operator()(XImage* image) const { XDestroyImage(image); }
};

// The window may not be viewable yet, or gone: its capture then fails, and
// the next one is tried.
int ignore_error(Display*, XErrorEvent*) {
  return 0;
}

// Pixels of the window within 12 levels of the ink (28, 40, 92); -1 when it
// cannot be captured.
long ink_pixels(Display* display, Window window) {
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
    return -1;
  std::unique_ptr<XImage, ImageFree> image(
      XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap));
  if (!image) return -1;
  auto near = [](unsigned long pixel, int shift, int level) {
    return std::abs(static_cast<int>((pixel >> shift) & 0xff) - level) <= 12;
  };
  long count = 0;
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      unsigned long pixel = XGetPixel(image.get(), x, y);
      if (near(pixel, 16, 28) && near(pixel, 8, 40) && near(pixel, 0, 92)) ++count;
    }
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: page_watch WINDOW [BOUND_MS [INTERVAL_MS]]\n");
    return 2;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const auto bound = std::chrono::milliseconds(argc > 2 ? std::atol(argv[2]) : 240000);
  const auto interval = std::chrono::milliseconds(argc > 3 ? std::atol(argv[3]) : 10);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "page_watch: cannot open the display\n");
    return 1;
  }
  XSetErrorHandler(ignore_error);
  const Clock::time_point deadline = Clock::now() + bound;
  while (Clock::now() < deadline) {
    long ink = ink_pixels(display, window);
    Clock::time_point done = Clock::now();
    if (ink >= 1000) {
      double ms = std::chrono::duration<double, std::milli>(done.time_since_epoch()).count();
      std::printf("{\"shown_ms\": %.1f}\n", ms);
      return 0;
    }
    std::this_thread::sleep_for(interval);
  }
  std::printf("{\"shown_ms\": null}\n");
  return 0;
}
