#pragma once
// Page images: a WebP of the page's shape that shows its number in big
// digits, so that a test or a screenshot can tell the pages apart.

#include <cstdint>
#include <vector>

namespace doc_service {

// `ratio_w`:`ratio_h` is the page's width to height.
std::vector<std::uint8_t> render_page(std::uint32_t page, unsigned ratio_w, unsigned ratio_h);

}  // namespace doc_service
