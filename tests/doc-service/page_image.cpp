/*
 * Draws a page as an RGB picture 600 pixels wide, with its height taken from the page's aspect
 * ratio, and encodes it as WebP. Canvas owns the pixel buffer and clips every fill to its bounds,
 * so the drawing code places rectangles without checking edges. render_page draws a border, a
 * heading rule and text-like lines, then the page number from the 5 x 7 digit table, each set bit
 * becoming a square `scale` pixels wide.
 */
#include "page_image.hpp"

#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <string>

namespace doc_service {
namespace {

constexpr int width = 600;
constexpr int glyph_columns = 5;
constexpr int glyph_rows = 7;

// The digits 0-9 in a 5 x 7 grid, one row per entry, leftmost column in the
// highest bit.
constexpr std::array<std::array<std::uint8_t, glyph_rows>, 10> digits = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    {0x1E, 0x01, 0x01, 0x0E, 0x01, 0x01, 0x1E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
}};

struct Rgb {
  std::uint8_t r, g, b;
};

class Canvas {
 public:
  Canvas(int w, int h, Rgb background)
      : w_(w), h_(h), pixels_(static_cast<std::size_t>(w * h * 3)) {
    fill(0, 0, w, h, background);
  }
  void fill(int x, int y, int w, int h, Rgb colour) {
    // Clipped to the canvas: a rectangle partly outside draws only its inside part, one wholly
    // outside draws nothing.
    for (int row = std::max(0, y); row < std::min(h_, y + h); ++row) {
      for (int col = std::max(0, x); col < std::min(w_, x + w); ++col) {
        auto* pixel = &pixels_[static_cast<std::size_t>((row * w_ + col) * 3)];
        pixel[0] = colour.r;
        pixel[1] = colour.g;
        pixel[2] = colour.b;
      }
    }
  }
  const std::uint8_t* data() const { return pixels_.data(); }

 private:
  int w_, h_;
  std::vector<std::uint8_t> pixels_;
};

}  // namespace

std::vector<std::uint8_t> render_page(std::uint32_t page, unsigned ratio_w, unsigned ratio_h) {
  // The default 1000:1414 gives 600 * 1.414 = 848 rows; the clamp keeps extreme ratios between 60
  // and 6000 rows.
  const int height =
      std::clamp(static_cast<int>(width * static_cast<double>(ratio_h) / ratio_w), 60, 6000);
  const Rgb paper{250, 248, 240}, ink{28, 40, 92}, rule{200, 200, 205};
  Canvas canvas(width, height, paper);
  const int border = 6;
  canvas.fill(0, 0, width, border, ink);
  canvas.fill(0, height - border, width, border, ink);
  canvas.fill(0, 0, border, height, ink);
  canvas.fill(width - border, 0, border, height, ink);
  // A heading rule above the number and lines of "text" below it; the number
  // sits in the page's upper half, so that the first screenful shows it whole.
  canvas.fill(60, height / 16, width / 2, 14, rule);
  // Lines start at 60% of the height, 24 rows apart, stopping 60 rows above the bottom; their
  // widths cycle 480, 420, 360.
  for (int y = height * 6 / 10, line = 0; y < height - 60; y += 24, ++line) {
    canvas.fill(60, y, width - 120 - (line % 3) * 60, 8, rule);
  }

  const std::string number = std::to_string(page);
  const int count = static_cast<int>(number.size());
  // A cell is a glyph plus one blank column of gap.
  const int cell = glyph_columns + 1;
  // The largest whole scale that fits the number in 60% of the width and 30% of the height: page
  // 12 at height 848 gives min(360 / 12, 254 / 7) = min(30, 36) = 30.
  const int scale =
      std::max(1, std::min(width * 6 / 10 / (cell * count), height * 3 / 10 / glyph_rows));
  // The last cell's gap column is left off: (12 - 1) * 30 = 330, so left = (600 - 330) / 2 = 135.
  const int text_w = (cell * count - 1) * scale;
  const int left = (width - text_w) / 2;
  // Centres the digits on 30% of the height: 254 - 7 * 30 / 2 = 149.
  const int top = height * 3 / 10 - glyph_rows * scale / 2;
  for (int i = 0; i < count; ++i) {
    const auto& glyph = digits[static_cast<std::size_t>(number[static_cast<std::size_t>(i)] - '0')];
    for (int row = 0; row < glyph_rows; ++row) {
      for (int col = 0; col < glyph_columns; ++col) {
        // `0x10 >> col` tests bit 4 for column 0 down to bit 0 for column 4.
        if (glyph[static_cast<std::size_t>(row)] & (0x10 >> col)) {
          canvas.fill(left + (i * cell + col) * scale, top + row * scale, scale, scale, ink);
        }
      }
    }
  }

  std::uint8_t* encoded = nullptr;
  // Lossy WebP at quality 80, with a stride of three bytes per pixel; the library allocates the
  // result, which is copied into the vector and released with WebPFree.
  const std::size_t size = WebPEncodeRGB(canvas.data(), width, height, width * 3, 80.0f, &encoded);
  std::vector<std::uint8_t> out(encoded, encoded + size);
  WebPFree(encoded);
  return out;
}

}  // namespace doc_service
