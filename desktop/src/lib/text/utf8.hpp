#pragma once
// UTF-8 coding shared by every layer. Code points travel as char32_t /
// std::u32string, encoded text as std::string.

#include <string>
#include <string_view>

namespace ombrelite::text {

inline constexpr char32_t replacement_character = U'\uFFFD';

// The Encoding Standard's UTF-8 decoder, fed one byte at a time so that a
// sequence may be split between pieces. Only shortest forms of U+0000 to
// U+10FFFF outside the surrogates decode; each maximal invalid subsequence
// gives one U+FFFD, so well-formed text is unchanged and anything else is
// made well-formed.
class Utf8Decoder {
 public:
  // Reads `byte` and calls `emit(code_point)` for each code point it
  // completes: none, one, or two (a broken sequence's U+FFFD and the byte
  // read again on its own).
  template <class Emit>
  void feed(unsigned char byte, Emit&& emit) {
    if (needed_ != 0) {
      if (byte >= lower_ && byte <= upper_) {
        lower_ = 0x80;
        upper_ = 0xBF;
        code_point_ = (code_point_ << 6) | (byte & 0x3F);
        if (++seen_ == needed_) {
          needed_ = seen_ = 0;
          emit(code_point_);
        }
        return;
      }
      // The byte cannot continue the sequence: it ends it and then starts
      // the next one.
      reset();
      emit(replacement_character);
    }
    if (byte <= 0x7F) {
      emit(static_cast<char32_t>(byte));
    } else if (byte >= 0xC2 && byte <= 0xDF) {
      needed_ = 1;
      code_point_ = byte & 0x1F;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      if (byte == 0xE0) lower_ = 0xA0;  // no overlong forms
      if (byte == 0xED) upper_ = 0x9F;  // no surrogates
      needed_ = 2;
      code_point_ = byte & 0xF;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      if (byte == 0xF0) lower_ = 0x90;  // no overlong forms
      if (byte == 0xF4) upper_ = 0x8F;  // nothing above U+10FFFF
      needed_ = 3;
      code_point_ = byte & 0x7;
    } else {
      emit(replacement_character);
    }
  }

  // Ends the input: a sequence cut short gives U+FFFD.
  template <class Emit>
  void finish(Emit&& emit) {
    if (needed_ == 0) return;
    reset();
    emit(replacement_character);
  }

 private:
  void reset() {
    needed_ = seen_ = 0;
    lower_ = 0x80;
    upper_ = 0xBF;
  }

  char32_t code_point_ = 0;
  int needed_ = 0;
  int seen_ = 0;
  unsigned char lower_ = 0x80;
  unsigned char upper_ = 0xBF;
};

// Calls `emit` for every code point of `bytes`, decoded as above.
template <class Emit>
void decode_utf8(std::string_view bytes, Emit&& emit) {
  Utf8Decoder decoder;
  for (char byte : bytes) decoder.feed(static_cast<unsigned char>(byte), emit);
  decoder.finish(emit);
}

// The WHATWG "UTF-8 decode without BOM".
std::u32string utf8_decode(std::string_view bytes);

// `bytes` with each invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8 (shortest forms, no surrogates,
// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of `code_point` (at most U+10FFFF).
void utf8_append(std::string& out, char32_t code_point);

std::string utf8_encode(std::u32string_view code_points);

}  // namespace ombrelite::text
