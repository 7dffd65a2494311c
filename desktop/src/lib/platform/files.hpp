#pragma once
// File descriptors and whole-file writes.

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace ombrelite::platform {

// Owns a file descriptor.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  ~FileDescriptor();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release();
  // Closes now; false when the close failed, which can mean lost writes.
  bool close();

 private:
  int fd_ = -1;
};

// Writes the whole text to a file of our own made afresh (created with
// `mode`, less the umask): whatever is at `file` is removed first (a symlink
// itself, never what it points to), and the new file is created
// exclusively, so a link planted there cannot redirect the write.
bool write_new_file(const std::filesystem::path& file, std::string_view text, mode_t mode);

}  // namespace ombrelite::platform
