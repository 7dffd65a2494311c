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
#include <variant>
#include <vector>

#include "platform/files.hpp"

namespace ombrelite::shell {

// Payload forms, carried as the frame's `dw_data`.
inline constexpr std::uint64_t hand_over_form = 0x607;
inline constexpr std::uint64_t legacy_hand_over_form = 0x606;
// Form 0x607 with the launcher's activation tokens in front: the X11 startup
// id, 0x00, the Wayland activation token, 0x00, then a payload of form
// 0x607. No longer sent: an instance that predates it answers it as handled
// and drops the launch. Still read, since builds that sent it exist.
inline constexpr std::uint64_t activation_hand_over_form = 0x608;
// The launcher's activation tokens alone: the X11 startup id, 0x00, the
// Wayland activation token. Sent first, on the connection that then carries
// the launch in form 0x607. An instance that predates it answers it as
// handled without a word about it and ends the connection, so the launch
// then goes alone on a connection of its own.
inline constexpr std::uint64_t activation_token_form = 0x609;

// The most arguments (the program path included) a frame may carry. A
// launch sends its program path and the link its launcher passes, or a few
// options typed by hand; a frame with more is refused before any argument
// is made, since each costs a string and a try as a link (16 MiB of 0x00
// bytes would be 16 million of them).
inline constexpr std::size_t max_hand_over_args = 1024;

// The longest activation token taken. Real ones are a few dozen characters
// (an id with the launcher's name, host and time, or a UUID-like text).
inline constexpr std::size_t max_activation_token = 256;

// The largest payload a frame may carry. A command line is bounded by the
// kernel's ARG_MAX (a few MiB); this leaves room for replacement characters.
inline constexpr std::uint32_t max_frame_payload = 16 * 1024 * 1024;
// A frame: dw_data (8 bytes) and the payload's length (4 bytes), both little
// endian, then the payload. The answer is one byte.
inline constexpr std::size_t frame_header_size = 12;
enum class HandOverAnswer : char {
  refused = 0,
  handled = 1,
  // To the tokens of form 0x609: kept; the launch may follow on this
  // connection. Only an instance that knows the form gives it.
  send_launch = 2,
};

using platform::FileDescriptor;

// The payload of form 0x607: the working directory, then 0x00 and each
// argument (the program path first). Texts are made valid UTF-8 first.
std::string encode_hand_over(std::string_view working_directory, std::span<const std::string> args);

// What lets the running instance bring its window forward: the desktop
// refuses a window that comes forward without the launcher's token. Each is
// empty when absent or unusable.
struct ActivationToken {
  // DESKTOP_STARTUP_ID (X11); its "_TIME<n>" part carries the launch time.
  std::string startup_id;
  // XDG_ACTIVATION_TOKEN (Wayland).
  std::string xdg_activation;
  bool empty() const { return startup_id.empty() && xdg_activation.empty(); }
  friend bool operator==(const ActivationToken&, const ActivationToken&) = default;
};

// The token when it is one: 1 to 256 bytes of printable ASCII. It is only
// ever handed to the window system, never used as a path or a command.
std::optional<std::string> usable_activation_token(std::string_view text);

// The tokens of this process's environment, the unusable ones left out.
ActivationToken activation_token_from_environment();

// The window systems the running instance may be shown on.
enum class WindowSystem { x11, wayland };
// The token for the running instance's window system. On Wayland a launcher that
// sets only DESKTOP_STARTUP_ID passes its activation token there.
std::optional<std::string> token_for(WindowSystem backend, const ActivationToken& token);

// What a later launch sends: its tokens, when the launcher gave any, and its
// command line in form 0x607.
struct HandOverMessage {
  // The payload of form 0x609.
  std::optional<std::string> tokens;
  // The payload of form 0x607.
  std::string launch;
};
HandOverMessage hand_over_message(std::string_view working_directory,
                                  std::span<const std::string> args, const ActivationToken& token);

struct SecondLaunch {
  std::vector<std::string> args;
  std::string working_directory;
  ActivationToken token = {};
  friend bool operator==(const SecondLaunch&, const SecondLaunch&) = default;
};

// A frame of a form this instance does not know: answered as handled, and
// nothing is done.
struct UnknownForm {
  friend bool operator==(const UnknownForm&, const UnknownForm&) = default;
};
// A frame that cannot be taken: answered as not handled.
struct Refused {
  friend bool operator==(const Refused&, const Refused&) = default;
};
using Received = std::variant<SecondLaunch, ActivationToken, UnknownForm, Refused>;

// A received payload: form 0x607 splits all bytes at 0x00; form 0x606 takes
// the bytes before the first 0x00 and splits them at "|"; form 0x608 takes
// two tokens off the front, each up to its 0x00, then reads the rest as form
// 0x607. The first piece is the working directory, the others the
// arguments. Form 0x609 gives its two tokens. A token that is not usable is
// dropped, the frame kept. Refused: more than `max_hand_over_args`
// arguments, form 0x608 without both of its tokens' ends, form 0x609 not
// made of exactly two tokens.
Received decode_hand_over(std::uint64_t form, std::string_view payload);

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
  // How many more bytes the frame needs, at least: those of the header, then
  // those of the payload.
  std::size_t wanted() const;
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
  // The frame would be over the bound: nothing was sent.
  too_large,
  // No running instance of our user was reached within the looks.
  not_found,
  // Its socket is there, but its queue of waiting connections stayed full
  // for the whole send time: nothing was sent.
  not_accepted,
  // It ended the connection without an answer, before taking the frame.
  closed,
  // The frame was sent, or partly, but no answer came in time: it may still
  // be taken once the running instance goes on.
  unconfirmed,
};
// The second launch: looks for the running instance's socket (a path of any
// length), sends one frame and waits for the answer, within the timing's
// bounds. A running instance that is busy with other launches queues the
// connection: waiting there counts against the send time, not the looks.
HandOverResult hand_over(const std::filesystem::path& socket, std::uint64_t dw_data,
                         std::string_view payload, const HandOverTiming& timing = {});
// The same for a whole launch. Its tokens go first, in a frame of their own;
// the launch follows on that connection when the running instance kept them,
// or else on a connection of its own, within the same bounds: an instance
// that predates the tokens' form still gets the launch.
HandOverResult hand_over(const std::filesystem::path& socket, const HandOverMessage& message,
                         const HandOverTiming& timing = {});

// The first instance's side of one accepted, non-blocking connection. Reads
// what has arrived; never blocks.
class HandOverConnection {
 public:
  explicit HandOverConnection(FileDescriptor fd) : fd_(std::move(fd)) {}
  enum class Progress { waiting, complete, failed };
  // Reads until the socket would block, never past the frame. `complete`
  // once the whole frame is in; `failed` when the peer closed early, an
  // error occurred or the frame is over the bound.
  Progress read_available();
  const FrameReader& frame() const { return reader_; }
  // Sends the one-byte answer (best effort: it fits, since a peer reads each
  // answer before it sends anything more).
  void answer(HandOverAnswer answer);
  // Makes ready for the connection's next frame.
  void next_frame() { reader_ = {}; }
  int fd() const { return fd_.get(); }

 private:
  FileDescriptor fd_;
  FrameReader reader_;
};

// What became of a later launch, for its message: why it could not hand
// over, and whether the running instance may still take it.
std::string describe(HandOverResult result);

// The current working directory; empty when it cannot be told.
std::string current_working_directory();

}  // namespace ombrelite::shell
