#pragma once
// The single-instance guard without the event loop: where the instance lock
// and the hand-over socket live, the lock itself, the hand-over frame and its
// payload, the second launch's sending side and the first instance's reading
// of one connection. The GTK shell serves the socket on its main loop.
//
// One instance per user: an flock'ed file "<identifier>-sim" and a Unix
// socket "<identifier>-siw" beside it, in a folder that only the user can
// write: $XDG_RUNTIME_DIR, or else a private folder in the user's cache. A
// folder in a directory that every user may write would let another user
// take the name first. The peer's user is checked on both sides.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

namespace ombrelite::shell {

// Payload forms, carried as the frame's `dw_data`.
inline constexpr std::uint64_t hand_over_form = 0x607;
inline constexpr std::uint64_t legacy_hand_over_form = 0x606;

// The largest payload a frame may carry. A command line is bounded by the
// kernel's ARG_MAX (a few MiB); this leaves room for replacement characters.
inline constexpr std::uint32_t max_frame_payload = 16 * 1024 * 1024;
// A frame: dw_data (8 bytes) and the payload's length (4 bytes), both little
// endian, then the payload. The answer is one byte: 1 handled, 0 not.
inline constexpr std::size_t frame_header_size = 12;

using platform::FileDescriptor;

// The payload of form 0x607: the working directory, then 0x00 and each
// argument (the program path first). Texts are made valid UTF-8 first.
std::string encode_hand_over(std::string_view working_directory, std::span<const std::string> args);

struct SecondLaunch {
  std::vector<std::string> args;
  std::string working_directory;
  friend bool operator==(const SecondLaunch&, const SecondLaunch&) = default;
};

// A received payload: form 0x607 splits all bytes at 0x00; form 0x606 takes
// the bytes before the first 0x00 and splits them at "|". The first piece is
// the working directory, the others the arguments. None for other forms.
std::optional<SecondLaunch> decode_hand_over(std::uint64_t form, std::string_view payload);

// A whole frame; none when the payload is over the bound.
std::optional<std::string> encode_frame(std::uint64_t dw_data, std::string_view payload);

// Reads one frame from bytes as they arrive.
class FrameReader {
 public:
  enum class Status { incomplete, complete, too_large };
  // Takes the bytes of `data` that belong to the frame and reports how far
  // it is; bytes after a complete frame are not taken.
  Status feed(std::string_view data);
  Status status() const { return status_; }
  std::uint64_t dw_data() const { return dw_data_; }
  const std::string& payload() const { return payload_; }

 private:
  Status status_ = Status::incomplete;
  std::string header_;
  std::uint64_t dw_data_ = 0;
  std::optional<std::uint32_t> length_;
  std::string payload_;
};

struct InstancePaths {
  std::filesystem::path lock;
  std::filesystem::path socket;
};

// $XDG_RUNTIME_DIR when it names an absolute directory of ours that no one
// else may write; otherwise the folder "<identifier>" in the user's cache
// folder, created 0700 and accepted only when it is a real directory (no
// symlink) of ours that no one else may enter. An error when neither can be
// had.
std::expected<InstancePaths, std::string> instance_paths(std::string_view identifier);

// A private folder of the user at `path`: created 0700 when missing, checked
// when present.
std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& path);

enum class LockOutcome { acquired, held_elsewhere, failed };
struct InstanceLock {
  LockOutcome outcome;
  // Held while it stays open (acquired only).
  FileDescriptor fd;
};
// Opens (creating) the lock file and tries an exclusive flock without
// waiting. The system releases it when the process ends, however it ends.
InstanceLock lock_instance(const std::filesystem::path& path);

// A non-blocking listening socket at `path`, however long the path: one
// beyond a socket address's room is reached through its folder's descriptor.
// Whatever a crashed instance left there is replaced; the caller holds the
// instance lock, so no live instance serves that path.
std::expected<FileDescriptor, std::string> listen_hand_over(const std::filesystem::path& path);

// Whether the peer of a connected Unix socket runs as our effective user.
bool peer_is_same_user(int fd);

struct HandOverTiming {
  int looks = 40;
  std::chrono::milliseconds look_interval{25};
  std::chrono::milliseconds send_timeout{10'000};
};

enum class HandOverResult {
  // The running instance answered: handled (TRUE) or not (FALSE).
  handled,
  refused,
  // No running instance of our user was reached within the looks.
  not_found,
  // Reached, but the frame or the answer did not pass in time.
  failed,
};
// The second launch: looks for the running instance's socket (a path of any
// length), sends one frame and waits for the answer, within the timing's
// bounds.
HandOverResult hand_over(const std::filesystem::path& socket, std::uint64_t dw_data,
                         std::string_view payload, const HandOverTiming& timing = {});

// The first instance's side of one accepted, non-blocking connection. Reads
// what has arrived; never blocks.
class HandOverConnection {
 public:
  explicit HandOverConnection(FileDescriptor fd) : fd_(std::move(fd)) {}
  enum class Progress { waiting, complete, failed };
  // Reads until the socket would block. `complete` once the whole frame is
  // in; `failed` when the peer closed early, an error occurred or the frame
  // is over the bound.
  Progress read_available();
  const FrameReader& frame() const { return reader_; }
  // Sends the one-byte answer (best effort: the socket is fresh, so it
  // fits), then the connection may be dropped.
  void answer(bool handled);
  int fd() const { return fd_.get(); }

 private:
  FileDescriptor fd_;
  FrameReader reader_;
};

// Why a later launch could not hand over, for its message.
std::string_view describe(HandOverResult result);

// The current working directory; empty when it cannot be told.
std::string current_working_directory();

}  // namespace ombrelite::shell
