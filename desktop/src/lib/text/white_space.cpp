#include "text/white_space.hpp"

#include "text/utf8.hpp"

namespace ombrelite::text {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white_space(std::string_view utf8) {
  // White space always decodes from a whole valid sequence that ends at the
  // byte just fed, so its bytes are known from its length. Content runs
  // from the end of the leading white space to the start of the trailing.
  bool content = false;
  std::size_t content_begin = 0;
  std::size_t content_end = utf8.size();
  std::size_t fed = 0;
  auto emit = [&](char32_t c) {
    if (!is_white_space(c)) {
      content = true;
      content_end = utf8.size();
      return;
    }
    const std::size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : 3;  // none is above U+FFFF
    if (!content) {
      content_begin = fed;
    } else if (content_end == utf8.size()) {
      content_end = fed - length;
    }
  };
  Utf8Decoder decoder;
  for (char byte : utf8) {
    ++fed;
    decoder.feed(static_cast<unsigned char>(byte), emit);
  }
  decoder.finish(emit);
  if (!content) return utf8.substr(utf8.size());
  return utf8.substr(content_begin, content_end - content_begin);
}

}  // namespace ombrelite::text
