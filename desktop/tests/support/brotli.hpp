/*
 * Compresses the text in one call into a buffer sized to the encoder's worst case, then trims it
 * to the bytes written.
 */
#pragma once
// Brotli streams for hand-made embedded assets in tests.

#include <brotli/encode.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace ombrelite::test {

inline std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  // size goes in as the buffer's capacity and comes back as the length of the compressed stream.
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

}  // namespace ombrelite::test
