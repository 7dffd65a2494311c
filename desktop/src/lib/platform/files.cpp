/*
 * Owns POSIX file descriptors and writes whole files through them. write_new_file opens a fresh
 * descriptor and passes it by value to write_all. write_all loops until every byte is out, then
 * closes explicitly, so a failed close counts as a failed write.
 */
#include "platform/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace ombrelite::platform {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

int FileDescriptor::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

bool FileDescriptor::close() {
  // After an earlier release the descriptor is -1, and closing -1 fails, so this returns false.
  return ::close(release()) == 0;
}

namespace {

bool write_all(FileDescriptor fd, std::string_view text) {
  if (!fd) return false;
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t put = ::write(fd.get(), text.data() + written, text.size() - written);
    if (put < 0) {
      // An interrupted write wrote nothing, so the same remaining range is retried; short writes
      // just advance `written`.
      if (errno == EINTR) continue;
      return false;
    }
    written += static_cast<std::size_t>(put);
  }
  return fd.close();
}

}  // namespace

bool write_new_file(const std::filesystem::path& file, std::string_view text, mode_t mode) {
  // Whatever stands in the way is gone after this, or the exclusive create
  // below fails on it.
  ::unlink(file.c_str());
  return write_all(FileDescriptor(::open(
                       file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode)),
                   text);
}

}  // namespace ombrelite::platform
