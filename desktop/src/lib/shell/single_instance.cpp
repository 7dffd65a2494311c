/*
 * Lets a later launch of the application hand its working directory, arguments and activation
 * tokens to an instance that is already running, over a Unix stream socket kept in a per-user
 * folder. lock_instance takes an exclusive file lock and listen_hand_over binds the socket that a
 * serving instance reads, while hand_over is the side of the later launch: it connects, checks
 * that the peer runs as the same user, sends frames and waits for a one-byte answer. Each frame is
 * an 8-byte little-endian form number, a 4-byte little-endian length and the payload. On the
 * serving side FrameReader rebuilds a frame from partial reads, HandOverConnection reads it and
 * sends the answer byte, and decode_hand_over turns the payload into a launch, tokens or a refusal
 * according to the form.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/env.hpp"
#include "platform/paths.hpp"
#include "text/utf8.hpp"

namespace ombrelite::shell {
namespace {

using Clock = std::chrono::steady_clock;

// The message, then ": " and the system's text for the error number.
std::string error_text(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// Splits at every `separator`, empty pieces included.
std::vector<std::string> split(std::string_view text, char separator) {
  // With separator 0x00, "a\0\0b" gives "a", "", "b", and an empty text gives one empty piece, so
  // there is always at least one piece.
  std::vector<std::string> pieces;
  for (;;) {
    std::size_t at = text.find(separator);
    pieces.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// The working directory, then the arguments, split at `separator`. The
// arguments are counted before any is made: the separators are ASCII, which
// making the text valid UTF-8 leaves as they are.
Received launch_from(std::string_view payload, char separator, ActivationToken token = {}) {
  // The number of separators equals the number of arguments, since the first piece is the
  // directory: "/home\0a\0b" has 2. Too many are refused before any string is built.
  if (static_cast<std::size_t>(std::count(payload.begin(), payload.end(), separator)) >
      max_hand_over_args) {
    return Refused{};
  }
  auto pieces = split(text::to_valid_utf8(payload), separator);
  SecondLaunch launch;
  // The front piece always exists, because split never returns an empty list.
  launch.working_directory = std::move(pieces.front());
  launch.args.assign(std::make_move_iterator(pieces.begin() + 1),
                     std::make_move_iterator(pieces.end()));
  launch.token = std::move(token);
  return launch;
}

// The two tokens at the front of `payload`, each ended by 0x00, which are
// taken off it; none when an end is missing.
std::optional<ActivationToken> take_tokens(std::string_view& payload) {
  ActivationToken token;
  // The startup id is read first, then the Wayland token; a token that is not usable becomes empty
  // instead of refusing the whole frame.
  for (auto* one : {&token.startup_id, &token.xdg_activation}) {
    std::size_t end = payload.find('\0');
    if (end == std::string_view::npos) return std::nullopt;
    *one = usable_activation_token(payload.substr(0, end)).value_or("");
    // The caller's view is shortened as well, so what is left afterwards is the launch payload.
    payload.remove_prefix(end + 1);
  }
  return token;
}

// A socket's address, with the descriptor of its folder when the path is too
// long for the address: the name is then reached through /proc/self/fd,
// which stays short whatever the folder's length.
struct SocketAddress {
  sockaddr_un address{};
  FileDescriptor folder;
};

bool fill(sockaddr_un& address, const std::string& text) {
  address.sun_family = AF_UNIX;
  // The path must leave room in sun_path for the terminating zero, which the zero-initialised
  // address already holds; on failure sun_path is left untouched.
  if (text.empty() || text.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, text.data(), text.size());
  return true;
}

std::optional<SocketAddress> socket_address(const std::filesystem::path& path) {
  SocketAddress result;
  // The full path is tried first; the folder descriptor is opened only when it does not fit.
  if (fill(result.address, path.native())) return result;
  if (!path.has_filename() || !path.has_parent_path()) return std::nullopt;
  // O_PATH opens the folder only as a place to refer to, not to read; the descriptor has to stay
  // open for as long as the address is used, which is why it is kept in the result.
  result.folder =
      FileDescriptor(open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!result.folder) return std::nullopt;
  // With folder descriptor 7 and file name "app-sim", the address becomes
  // "/proc/self/fd/7/app-sim".
  const std::string short_path =
      "/proc/self/fd/" + std::to_string(result.folder.get()) + "/" + path.filename().string();
  if (!fill(result.address, short_path)) return std::nullopt;
  return result;
}

// Waits until `fd` is ready for `events` or the deadline has passed.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounding up makes a remainder under a millisecond still wait 1 ms instead of polling with 0
    // over and over.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, events, 0};
    int ready = poll(&entry, 1, static_cast<int>(left));
    if (ready > 0) return true;
    // An interrupted poll or a poll that timed out loops and works out the time left again; any
    // other error gives false.
    if (ready < 0 && errno != EINTR) return false;
  }
}

struct Look {
  FileDescriptor fd;
  // The socket is served, but its queue of waiting connections stayed full.
  bool not_accepted = false;
};

// One look: a connection to a live socket whose server is our user. A full
// queue means a running instance busy with other launches: the connection
// waits for room until the deadline.
Look connect_to(const sockaddr_un& address, Clock::time_point deadline) {
  // The socket stays blocking while it connects, so SO_SNDTIMEO is what bounds the wait for room
  // in a full queue.
  FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return {};
  int error = 0;
  for (;;) {
    // At least 1 µs, because a zero SO_SNDTIMEO means no timeout at all.
    const long long left = std::max<long long>(
        1, std::chrono::ceil<std::chrono::microseconds>(deadline - Clock::now()).count());
    // 1'500'000 µs becomes 1 s and 500000 µs.
    timeval wait{static_cast<time_t>(left / 1'000'000), static_cast<suseconds_t>(left % 1'000'000)};
    // The timeout is set again on each retry, since the time left keeps shrinking.
    setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    error = connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                ? 0
                : errno;
    // An interruption is retried while time remains; any other outcome ends the loop.
    if (error != EINTR || Clock::now() >= deadline) break;
  }
  // EAGAIN from connecting a Unix stream socket means the queue stayed full until the timeout;
  // those cases count as served but not accepted, while other errors, such as no socket at the
  // path, give an empty look.
  if (error != 0) return {{}, error == EAGAIN || error == EINTR};
  // A socket served by another user is treated as if nothing were there.
  if (!peer_is_same_user(fd.get())) return {};
  int flags = fcntl(fd.get(), F_GETFL);
  // From here on the socket is non-blocking, so every wait in exchange goes through poll and its
  // deadline.
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return {};
  return {std::move(fd)};
}

// Looks for the running instance: `timing.looks` times, until a connection
// is made. One bound for the whole exchange once the socket is found
// (`deadline`): waiting in its queue, sending, and the answers.
std::expected<FileDescriptor, HandOverResult> find_instance(const sockaddr_un& address,
                                                            const HandOverTiming& timing,
                                                            Clock::time_point& deadline) {
  // Each look gets a fresh deadline of the full send timeout; the caller receives, through the
  // reference, the deadline of the look that connected.
  for (int look = 0; look < timing.looks; ++look) {
    if (look > 0) std::this_thread::sleep_for(timing.look_interval);
    deadline = Clock::now() + timing.send_timeout;
    auto found = connect_to(address, deadline);
    // A full queue ends the search at once: an instance is there, it just took no connection in
    // time.
    if (found.not_accepted) return std::unexpected(HandOverResult::not_accepted);
    if (found.fd) return std::move(found.fd);
  }
  return std::unexpected(HandOverResult::not_found);
}

// Sends one frame and waits for its answer byte until the deadline. From
// the first byte sent on, the running instance may read what is in the
// socket after this launch has given up.
std::expected<char, HandOverResult> exchange(int fd, std::string_view frame,
                                             Clock::time_point deadline) {
  // A partial send advances the view, and the loop goes on until the whole frame is gone.
  while (!frame.empty()) {
    ssize_t sent = send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      frame.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Once part of the frame may already be in the socket, running out of time is reported as
      // unconfirmed, not as a failure.
      if (!wait_ready(fd, POLLOUT, deadline)) return std::unexpected(HandOverResult::unconfirmed);
    } else {
      // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE; any such error
      // counts as closed.
      return std::unexpected(HandOverResult::closed);
    }
  }
  // Exactly one answer byte is read; anything the instance sends after it stays unread.
  for (;;) {
    char answer = 0;
    ssize_t got = recv(fd, &answer, 1, 0);
    if (got == 1) return answer;
    // End of stream before the answer byte means the instance ended the connection.
    if (got == 0) return std::unexpected(HandOverResult::closed);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(HandOverResult::closed);
    if (!wait_ready(fd, POLLIN, deadline)) return std::unexpected(HandOverResult::unconfirmed);
  }
}

// Every byte other than handled, send_launch included, maps to refused.
HandOverResult result_of(std::expected<char, HandOverResult> answer) {
  if (!answer) return answer.error();
  return *answer == static_cast<char>(HandOverAnswer::handled) ? HandOverResult::handled
                                                               : HandOverResult::refused;
}

// Whether a folder is ours alone to change (`closed`: also to enter).
std::expected<void, std::string> check_folder(const std::filesystem::path& path,
                                              const struct stat& info, mode_t closed) {
  // `closed` is the set of permission bits that must be clear: 022 forbids others writing, 077
  // forbids group and others any access.
  if (!S_ISDIR(info.st_mode)) return std::unexpected(path.string() + " is not a directory");
  if (info.st_uid != geteuid()) return std::unexpected(path.string() + " belongs to another user");
  if ((info.st_mode & closed) != 0) {
    return std::unexpected(path.string() + " is open to other users");
  }
  return {};
}

// The folder of the lock and the socket.
std::expected<std::filesystem::path, std::string> instance_folder(std::string_view identifier) {
  // The runtime folder is used only when it is absolute, exists, is a directory owned by this user
  // and cannot be written by others; stat follows a symbolic link here.
  if (auto runtime = platform::get_env("XDG_RUNTIME_DIR")) {
    std::filesystem::path folder(*runtime);
    struct stat info {};
    if (folder.is_absolute() && stat(folder.c_str(), &info) == 0 &&
        check_folder(folder, info, 022)) {
      return folder;
    }
  }
  // Otherwise the files go in a private subfolder named after the identifier, inside the user's
  // cache folder.
  auto cache = platform::user_cache_folder();
  if (!cache) return std::unexpected("neither XDG_RUNTIME_DIR nor a cache folder can be used");
  std::error_code error;
  std::filesystem::create_directories(*cache, error);
  if (error) return std::unexpected("cannot create " + cache->string() + ": " + error.message());
  std::filesystem::path folder = *cache / identifier;
  // This subfolder has to pass the stricter 077 check.
  if (auto made = ensure_private_folder(folder); !made) return std::unexpected(made.error());
  return folder;
}

}  // namespace

// "/tmp" with arguments "a" and "b" gives "/tmp\0a\0b"; every part is made valid UTF-8 first.
std::string encode_hand_over(std::string_view working_directory,
                             std::span<const std::string> args) {
  std::string payload = text::to_valid_utf8(working_directory);
  for (const auto& arg : args) {
    payload.push_back('\0');
    payload += text::to_valid_utf8(arg);
  }
  return payload;
}

std::optional<std::string> usable_activation_token(std::string_view text) {
  // Usable means non-empty, no longer than max_activation_token, and only printable ASCII from
  // 0x20 to 0x7E.
  if (text.empty() || text.size() > max_activation_token) return std::nullopt;
  for (char c : text) {
    if (c < 0x20 || c > 0x7E) return std::nullopt;
  }
  return std::string(text);
}

ActivationToken activation_token_from_environment() {
  auto usable = [](const char* name) {
    auto value = platform::get_env(name);
    // An unset or unusable variable gives an empty token.
    return value ? usable_activation_token(*value).value_or("") : std::string();
  };
  return {usable("DESKTOP_STARTUP_ID"), usable("XDG_ACTIVATION_TOKEN")};
}

// On Wayland the Wayland token is preferred; in any other case, or when it is empty, the startup
// id is used, and none is returned when both are empty.
std::optional<std::string> token_for(WindowSystem backend, const ActivationToken& token) {
  if (backend == WindowSystem::wayland && !token.xdg_activation.empty()) {
    return token.xdg_activation;
  }
  if (!token.startup_id.empty()) return token.startup_id;
  return std::nullopt;
}

HandOverMessage hand_over_message(std::string_view working_directory,
                                  std::span<const std::string> args, const ActivationToken& token) {
  HandOverMessage message{std::nullopt, encode_hand_over(working_directory, args)};
  // The tokens text is the startup id, 0x00, then the Wayland token, each emptied when unusable,
  // which is the exact shape that decoding activation_token_form requires.
  if (!token.empty()) {
    message.tokens = usable_activation_token(token.startup_id).value_or("") + '\0' +
                     usable_activation_token(token.xdg_activation).value_or("");
  }
  return message;
}

Received decode_hand_over(std::uint64_t form, std::string_view payload) {
  if (form == hand_over_form) return launch_from(payload, '\0');
  // The legacy form reads only up to the first 0x00 and splits that part at '|'.
  if (form == legacy_hand_over_form) return launch_from(payload.substr(0, payload.find('\0')), '|');
  if (form == activation_hand_over_form) {
    auto token = take_tokens(payload);
    if (!token) return Refused{};
    return launch_from(payload, '\0', std::move(*token));
  }
  if (form == activation_token_form) {
    // The two tokens, with one 0x00 between them.
    const std::size_t between = payload.find('\0');
    // Exactly one 0x00 is allowed; "abc\0" gives startup id "abc" and an empty Wayland token,
    // while "a\0b\0" is refused.
    if (between == std::string_view::npos ||
        payload.find('\0', between + 1) != std::string_view::npos) {
      return Refused{};
    }
    return ActivationToken{usable_activation_token(payload.substr(0, between)).value_or(""),
                           usable_activation_token(payload.substr(between + 1)).value_or("")};
  }
  // A form that is not recognised gets a result of its own, kept apart from a refused payload.
  return UnknownForm{};
}

std::optional<std::string> encode_frame(std::uint64_t dw_data, std::string_view payload) {
  if (payload.size() > max_frame_payload) return std::nullopt;
  std::string frame;
  frame.reserve(frame_header_size + payload.size());
  // Little-endian: form 1 gives the bytes 01 00 00 00 00 00 00 00, and the length follows in the
  // same order.
  for (int shift = 0; shift < 64; shift += 8) frame.push_back(static_cast<char>(dw_data >> shift));
  const auto length = static_cast<std::uint32_t>(payload.size());
  for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<char>(length >> shift));
  frame += payload;
  return frame;
}

FrameReader::Status FrameReader::feed(std::string_view data) {
  // Once the frame is complete or too large, further input is ignored and the same status comes
  // back.
  if (status_ != Status::incomplete) return status_;
  if (!length_) {
    // The header may arrive over several calls and is collected until all of its bytes are there.
    std::size_t take = std::min(data.size(), frame_header_size - header_.size());
    header_ += data.substr(0, take);
    data.remove_prefix(take);
    if (header_.size() < frame_header_size) return status_;
    auto byte = [this](std::size_t at) {
      return static_cast<std::uint64_t>(static_cast<unsigned char>(header_[at]));
    };
    std::uint64_t length = 0;
    // The form number is built up with |= and relies on dw_data_ starting at zero.
    for (std::size_t i = 0; i < 8; ++i) dw_data_ |= byte(i) << (8 * i);
    for (std::size_t i = 0; i < 4; ++i) length |= byte(8 + i) << (8 * i);
    // The length is checked before any payload is stored; too_large is final.
    if (length > max_frame_payload) return status_ = Status::too_large;
    length_ = static_cast<std::uint32_t>(length);
  }
  // Only the bytes the frame still lacks are taken and any surplus in `data` is dropped, which is
  // why read_available never asks for more than wanted().
  payload_ += data.substr(0, *length_ - payload_.size());
  // A zero-length payload completes in the same call that finishes the header.
  if (payload_.size() == *length_) status_ = Status::complete;
  return status_;
}

// Zero once the frame is finished; otherwise the header bytes still missing, or else the payload
// bytes still missing.
std::size_t FrameReader::wanted() const {
  if (status_ != Status::incomplete) return 0;
  if (!length_) return frame_header_size - header_.size();
  return *length_ - payload_.size();
}

std::expected<void, std::string> ensure_private_folder(const std::filesystem::path& path) {
  // A folder that already exists is accepted here but must still pass the checks below.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(error_text("cannot create " + path.string(), errno));
  }
  struct stat info {};
  // lstat makes a symbolic link at the path fail the directory check instead of being followed.
  if (lstat(path.c_str(), &info) != 0) {
    return std::unexpected(error_text("cannot inspect " + path.string(), errno));
  }
  return check_folder(path, info, 077);
}

std::expected<InstancePaths, std::string> instance_paths(std::string_view identifier) {
  // The identifier must be usable as a single path component.
  if (identifier.empty() || identifier.find('/') != std::string_view::npos || identifier == "." ||
      identifier == "..") {
    return std::unexpected("unusable application identifier");
  }
  auto folder = instance_folder(identifier);
  if (!folder) return std::unexpected(folder.error());
  return InstancePaths{*folder / (std::string(identifier) + "-sim"),
                       *folder / (std::string(identifier) + "-siw")};
}

InstanceLock lock_instance(const std::filesystem::path& path) {
  // O_NOFOLLOW refuses a symbolic link at the path; a file that gets created is readable and
  // writable by its owner only.
  FileDescriptor fd(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return {LockOutcome::failed, {}};
  int done;
  do {
    // A non-blocking exclusive flock, retried when interrupted; it lasts as long as the returned
    // descriptor stays open.
    done = flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (done != 0 && errno == EINTR);
  if (done == 0) return {LockOutcome::acquired, std::move(fd)};
  // EWOULDBLOCK means another open file description already holds the lock.
  return {errno == EWOULDBLOCK ? LockOutcome::held_elsewhere : LockOutcome::failed, {}};
}

std::expected<FileDescriptor, std::string> listen_hand_over(const std::filesystem::path& path) {
  auto address = socket_address(path);
  if (!address) return std::unexpected("no socket address for " + path.string());
  FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(error_text("socket", errno));
  // A leftover socket file is removed before binding, since bind fails on a path that already
  // exists; no file at all is fine.
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(error_text("cannot replace " + path.string(), errno));
  }
  if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&address->address),
           sizeof address->address) != 0) {
    return std::unexpected(error_text("cannot bind " + path.string(), errno));
  }
  // Launches that come at once wait here while earlier ones are read.
  if (listen(fd.get(), SOMAXCONN) != 0) return std::unexpected(error_text("listen", errno));
  return fd;
}

// SO_PEERCRED gives the credentials the peer had when the connection was made; they are compared
// with the effective user id.
bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return size == sizeof credentials && credentials.uid == geteuid();
}

HandOverResult hand_over(const std::filesystem::path& socket, std::uint64_t dw_data,
                         std::string_view payload, const HandOverTiming& timing) {
  auto address = socket_address(socket);
  // No usable address, for example when even the short /proc path does not fit, is reported as no
  // instance found.
  if (!address) return HandOverResult::not_found;
  auto frame = encode_frame(dw_data, payload);
  // The frame is built before any connection, so a payload that is too large never reaches the
  // instance.
  if (!frame) return HandOverResult::too_large;
  Clock::time_point deadline;
  auto fd = find_instance(address->address, timing, deadline);
  if (!fd) return fd.error();
  return result_of(exchange(fd->get(), *frame, deadline));
}

HandOverResult hand_over(const std::filesystem::path& socket, const HandOverMessage& message,
                         const HandOverTiming& timing) {
  if (!message.tokens) return hand_over(socket, hand_over_form, message.launch, timing);
  auto address = socket_address(socket);
  if (!address) return HandOverResult::not_found;
  auto launch = encode_frame(hand_over_form, message.launch);
  auto tokens = encode_frame(activation_token_form, *message.tokens);
  if (!launch || !tokens) return HandOverResult::too_large;
  Clock::time_point deadline;
  auto fd = find_instance(address->address, timing, deadline);
  if (!fd) return fd.error();
  // The tokens go first; an instance that knows this form answers send_launch and then reads the
  // launch on the same connection.
  auto answer = exchange(fd->get(), *tokens, deadline);
  if (answer && *answer == static_cast<char>(HandOverAnswer::send_launch)) {
    return result_of(exchange(fd->get(), *launch, deadline));
  }
  // An instance that predates the tokens' form answered them as handled and
  // ended the connection, or none answered in time: the launch goes alone,
  // on a connection of its own, which every instance reads; the tokens stay
  // behind. Past the deadline the frame is still left in the instance's
  // queue when there is room, as for a launch without tokens.
  *fd = {};
  // The new connection keeps the deadline already running; there are no repeated looks.
  auto again = connect_to(address->address, deadline);
  if (again.not_accepted) return HandOverResult::not_accepted;
  if (!again.fd) return HandOverResult::not_found;
  return result_of(exchange(again.fd.get(), *launch, deadline));
}

HandOverConnection::Progress HandOverConnection::read_available() {
  // Bounded work per call, so a fast peer cannot hold the main loop; the
  // socket stays readable and the loop calls again.
  constexpr std::size_t per_call = 256 * 1024;
  char buffer[16 * 1024];
  for (std::size_t read_now = 0; read_now < per_call;) {
    // What follows the frame stays in the socket for the next one.
    ssize_t got = recv(fd_.get(), buffer, std::min(sizeof buffer, reader_.wanted()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Progress::waiting;
    // End of stream, or any other error, fails the connection.
    if (got <= 0) return Progress::failed;
    read_now += static_cast<std::size_t>(got);
    switch (reader_.feed({buffer, static_cast<std::size_t>(got)})) {
      case FrameReader::Status::complete:
        return Progress::complete;
      case FrameReader::Status::too_large:
        return Progress::failed;
      case FrameReader::Status::incomplete:
        break;
    }
  }
  // The byte budget for this call is spent while more may still be waiting.
  return Progress::waiting;
}

// The single byte is sent without blocking and retried only when interrupted; any other failure,
// such as a full buffer or a closed peer, is ignored, and the launching side then sees unconfirmed
// or closed.
void HandOverConnection::answer(HandOverAnswer answer) {
  const char byte = static_cast<char>(answer);
  while (send(fd_.get(), &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno == EINTR) {
  }
}

// Every result except unconfirmed says that nothing was opened; unconfirmed says the frame may
// still be read later.
std::string describe(HandOverResult result) {
  const std::string not_handed = "already running, but this launch could not be handed over: ";
  switch (result) {
    case HandOverResult::handled:
      return "already running; this launch was handed over";
    case HandOverResult::refused:
      return not_handed + "the running instance refused it; nothing was opened";
    case HandOverResult::too_large:
      return not_handed + "its command line is too long; nothing was opened";
    case HandOverResult::not_found:
      return not_handed + "the running instance could not be reached; nothing was opened";
    case HandOverResult::not_accepted:
      return not_handed + "the running instance took no connection in time; nothing was opened";
    case HandOverResult::closed:
      return not_handed +
             "the running instance ended the connection without taking it; nothing was opened";
    case HandOverResult::unconfirmed:
      return "already running; this launch was sent to the running instance but could not "
             "confirm in time that it was taken; it may still be opened once the running "
             "instance responds";
  }
  return {};
}

// An empty string when the current directory cannot be read, for example because it has been
// removed.
std::string current_working_directory() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::string() : path.string();
}

}  // namespace ombrelite::shell
