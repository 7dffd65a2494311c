/*
 * Builds the shell's application context from the build's generated part and adds a default window
 * icon chosen from the generated icon images. default_window_icon filters out images whose pixel
 * buffer does not match their size, picks the best remaining image for the requested side, and
 * copies it when it already has that exact size or else passes it to resample.
 */
#include "app/context.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace ombrelite::app {
namespace {

// An image counts only when its RGBA buffer holds exactly width x height x 4 bytes, so resample
// never indexes past the buffer.
bool usable(const generated::IconImage& image) {
  return image.width > 0 && image.height > 0 &&
         image.rgba.size() == std::size_t{image.width} * image.height * 4;
}

// Each target pixel averages the source pixels it covers (at least one),
// colours weighted by alpha so transparent pixels do not darken the edges.
std::vector<std::uint8_t> resample(const generated::IconImage& image, std::uint32_t size) {
  std::vector<std::uint8_t> out(std::size_t{size} * size * 4);
  for (std::uint32_t y = 0; y < size; ++y) {
    // Rows y0 to y1 (exclusive) of the source feed target row y. Downscaling 64 to 32 at y = 5
    // gives rows 10 and 11. Upscaling 16 to 32 gives y0 = 2 and a computed end of 3, and the max
    // keeps at least one row.
    const std::uint32_t y0 = y * image.height / size;
    const std::uint32_t y1 = std::max(y0 + 1, (y + 1) * image.height / size);
    for (std::uint32_t x = 0; x < size; ++x) {
      const std::uint32_t x0 = x * image.width / size;
      const std::uint32_t x1 = std::max(x0 + 1, (x + 1) * image.width / size);
      std::uint64_t red = 0, green = 0, blue = 0, alpha = 0, count = 0;
      for (std::uint32_t sy = y0; sy < y1; ++sy) {
        for (std::uint32_t sx = x0; sx < x1; ++sx) {
          const std::uint8_t* pixel = &image.rgba[(std::size_t{sy} * image.width + sx) * 4];
          red += std::uint64_t{pixel[0]} * pixel[3];
          green += std::uint64_t{pixel[1]} * pixel[3];
          blue += std::uint64_t{pixel[2]} * pixel[3];
          alpha += pixel[3];
          ++count;
        }
      }
      std::uint8_t* target = &out[(std::size_t{y} * size + x) * 4];
      // A fully transparent block leaves its colour at the zero the vector was filled with.
      if (alpha > 0) {
        target[0] = static_cast<std::uint8_t>(red / alpha);
        target[1] = static_cast<std::uint8_t>(green / alpha);
        target[2] = static_cast<std::uint8_t>(blue / alpha);
      }
      // Alpha is the plain mean over the block, unlike the alpha-weighted colours.
      target[3] = static_cast<std::uint8_t>(alpha / count);
    }
  }
  return out;
}

}  // namespace

int system_icon_size() {
  return 32;
}

std::optional<shell::Icon> default_window_icon(std::span<const generated::IconImage> images,
                                               int size) {
  // Zero or a negative size falls back to a 32-pixel side.
  const auto side = static_cast<std::uint32_t>(size < 1 ? 32 : size);
  // The smallest image that covers the size, else the largest one.
  const generated::IconImage* best = nullptr;
  for (const generated::IconImage& image : images) {
    if (!usable(image)) continue;
    const bool covers = image.width >= side && image.height >= side;
    const bool best_covers = best && best->width >= side && best->height >= side;
    // Only widths are compared between candidates. For side 32 with images 16, 48 and 256, 16 is
    // taken first, 48 replaces it because it covers, and 256 covers but is wider, so 48 stays.
    if (!best || (covers && (!best_covers || image.width < best->width)) ||
        (!covers && !best_covers && image.width > best->width)) {
      best = &image;
    }
  }
  if (!best) return std::nullopt;
  // An exact match is copied byte for byte without resampling.
  if (best->width == side && best->height == side) {
    return shell::Icon{side, side, {best->rgba.begin(), best->rgba.end()}};
  }
  return shell::Icon{side, side, resample(*best, side)};
}

shell::AppContext build_app_context() {
  shell::AppContext context = generated::app_context();
  context.default_window_icon = default_window_icon(generated::icon_images(), system_icon_size());
  return context;
}

}  // namespace ombrelite::app
