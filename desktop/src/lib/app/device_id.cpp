#include "app/device_id.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/random.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"
#include "text/white_space.hpp"

namespace ombrelite::app {
namespace {

bool is_id_char(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

constexpr std::size_t max_id_length = 128;

// Finds the identifier in a file's content fed piece by piece, in constant
// memory whatever the file's size: strict UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF), white space at both ends, the
// identifier's characters in between. A sequence may be split between
// pieces.
class ContentScanner {
 public:
  // False once the content is known to hold no valid identifier: the rest
  // need not be read.
  bool feed(std::string_view piece) {
    for (char ch : piece) {
      if (stage_ == Stage::invalid) return false;
      decoder_.feed(static_cast<unsigned char>(ch), [this](char32_t c) { take(c); });
    }
    return stage_ != Stage::invalid;
  }

  std::optional<std::string> finish() {
    decoder_.finish([this](char32_t c) { take(c); });
    if (stage_ == Stage::invalid || !is_valid_device_id(id_)) return std::nullopt;
    return id_;
  }

 private:
  enum class Stage { before, id, after, invalid };

  // An invalid or cut sequence arrives as U+FFFD, which is neither white
  // space nor an identifier character: it makes the content invalid.
  void take(char32_t c) {
    const bool white = text::is_white_space(c);
    switch (stage_) {
      case Stage::before:
      case Stage::id:
        if (white) {
          if (stage_ == Stage::id) stage_ = Stage::after;
        } else if (is_id_char(c) && id_.size() < max_id_length) {
          id_.push_back(static_cast<char>(c));
          stage_ = Stage::id;
        } else {
          stage_ = Stage::invalid;
        }
        break;
      case Stage::after:
        if (!white) stage_ = Stage::invalid;
        break;
      case Stage::invalid:
        break;
    }
  }

  text::Utf8Decoder decoder_;
  Stage stage_ = Stage::before;
  std::string id_;
};

// What the file "device-id" gave.
struct Reading {
  enum class Outcome {
    identifier,
    // Nothing there: a new identifier takes its place.
    absent,
    // Something there that holds no identifier: a new one replaces it.
    no_identifier,
    // It may hold the identifier the service knows, but this user cannot
    // read it: replacing it would lose that identifier for good.
    unreadable,
  };
  Outcome outcome;
  // The identifier, or why the file cannot be read.
  std::string text;
};

Reading read_device_id(const std::filesystem::path& file) {
  using enum Reading::Outcome;
  // Non-blocking so that a FIFO in the file's place cannot stall the start.
  // A link is not followed: the identifier is sent to every service, and a
  // link planted here could make that another file's secret.
  platform::FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return {absent, {}};
    // A link: what it points to is never read, so it holds no identifier.
    if (errno == ELOOP) return {no_identifier, {}};
    return {unreadable, std::strerror(errno)};
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return {unreadable, std::strerror(errno)};
  // A folder may hold the user's things; a FIFO or a socket holds nothing.
  if (S_ISDIR(info.st_mode)) return {unreadable, "a folder is in its place"};
  if (!S_ISREG(info.st_mode)) return {no_identifier, {}};
  ContentScanner scanner;
  std::vector<char> buffer(64 * 1024);
  while (true) {
    ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return {unreadable, std::strerror(errno)};
    }
    if (got == 0) {
      auto id = scanner.finish();
      if (!id) return {no_identifier, {}};
      return {identifier, std::move(*id)};
    }
    if (!scanner.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) {
      return {no_identifier, {}};
    }
  }
}

}  // namespace

bool is_valid_device_id(std::string_view text) {
  if (text.size() < 16 || text.size() > max_id_length) return false;
  for (char c : text) {
    if (!is_id_char(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::optional<std::string> device_id_from_content(std::string_view content) {
  ContentScanner scanner;
  scanner.feed(content);
  return scanner.finish();
}

std::string new_device_id() {
  std::array<std::uint8_t, 16> uuid;
  platform::system_random(uuid);
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);  // version 4
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);  // RFC variant
  return "desktop-" + text::lower_hex(uuid);
}

std::string get_device_id_in(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return new_device_id();
  const std::filesystem::path file = *folder / device_id_file_name;
  auto reading = read_device_id(file);
  if (reading.outcome == Reading::Outcome::identifier) return std::move(reading.text);
  std::string id = new_device_id();
  if (reading.outcome == Reading::Outcome::unreadable) {
    std::fprintf(stderr,
                 "Ombrelite: cannot read the device identifier in %s (%s); this run uses one of "
                 "its own and leaves the file as it is\n",
                 file.c_str(), reading.text.c_str());
    return id;
  }
  // Both failures leave an identifier for this run only; the next start
  // tries again.
  std::error_code ignored;
  std::filesystem::create_directories(*folder, ignored);
  // Written beside the file and renamed over it: a link in its place is
  // replaced, never written through, and a reader never sees half a file.
  const std::filesystem::path temp = *folder / (std::string(device_id_file_name) + ".tmp");
  if (platform::write_new_file(temp, id, 0600) && std::rename(temp.c_str(), file.c_str()) != 0) {
    std::filesystem::remove(temp, ignored);
  }
  return id;
}

std::string get_device_id(std::string_view app_identifier) {
  auto data = platform::user_data_folder();
  if (!data) return get_device_id_in(std::nullopt);
  return get_device_id_in(*data / app_identifier);
}

}  // namespace ombrelite::app
