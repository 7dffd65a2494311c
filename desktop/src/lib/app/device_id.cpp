#include "app/device_id.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <vector>

#include "platform/paths.hpp"
#include "platform/random.hpp"

namespace ombrelite::app {
namespace {

// A valid identifier with white space around it fits many times over; a
// bigger file is not read further and counts as unreadable.
constexpr std::size_t max_file_size = 64 * 1024;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports whether the close succeeded.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::optional<std::string> read_capped(const std::filesystem::path& file) {
  // Non-blocking so that a FIFO in the file's place cannot stall the start.
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string content;
  std::array<char, 4096> buffer;
  while (true) {
    ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) return content;
    if (content.size() + static_cast<std::size_t>(got) > max_file_size) return std::nullopt;
    content.append(buffer.data(), static_cast<std::size_t>(got));
  }
}

bool write_whole(const std::filesystem::path& file, std::string_view text) {
  // Non-blocking for the same reason: opening a FIFO with no reader fails
  // instead of waiting for one.
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0600));
  if (fd.get() < 0) return false;
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t put = ::write(fd.get(), text.data() + written, text.size() - written);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(put);
  }
  return fd.close();
}

// Decodes strict UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF); none on the first malformed sequence.
std::optional<std::vector<char32_t>> decode_utf8(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(i);
    std::size_t length;
    char32_t cp;
    char32_t min;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      unsigned char next = byte(i + k);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    out.push_back(cp);
    i += length;
  }
  return out;
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_id_char(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

bool is_valid_device_id(std::string_view text) {
  if (text.size() < 16 || text.size() > 128) return false;
  for (char c : text) {
    if (!is_id_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::optional<std::string> device_id_from_content(std::string_view content) {
  auto chars = decode_utf8(content);
  if (!chars) return std::nullopt;
  std::size_t begin = 0;
  std::size_t end = chars->size();
  while (begin < end && is_white_space((*chars)[begin])) ++begin;
  while (end > begin && is_white_space((*chars)[end - 1])) --end;
  std::string id;
  for (std::size_t i = begin; i < end; ++i) {
    char32_t c = (*chars)[i];
    if (!is_id_char(c)) return std::nullopt;
    id.push_back(static_cast<char>(c));
  }
  if (!is_valid_device_id(id)) return std::nullopt;
  return id;
}

std::string new_device_id() {
  std::array<std::uint8_t, 16> uuid;
  platform::system_random(uuid);
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);  // version 4
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);  // RFC variant
  static constexpr char hex[] = "0123456789abcdef";
  std::string id = "desktop-";
  for (std::uint8_t b : uuid) {
    id.push_back(hex[b >> 4]);
    id.push_back(hex[b & 0x0F]);
  }
  return id;
}

std::string get_device_id_in(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return new_device_id();
  const std::filesystem::path file = *folder / device_id_file_name;
  if (auto content = read_capped(file)) {
    if (auto id = device_id_from_content(*content)) return *id;
  }
  std::string id = new_device_id();
  // Both failures leave an identifier for this run only; the next start
  // tries again.
  std::error_code ignored;
  std::filesystem::create_directories(*folder, ignored);
  write_whole(file, id);
  return id;
}

std::string get_device_id(std::string_view app_identifier) {
  auto data = platform::user_data_folder();
  if (!data) return get_device_id_in(std::nullopt);
  return get_device_id_in(*data / app_identifier);
}

}  // namespace ombrelite::app
