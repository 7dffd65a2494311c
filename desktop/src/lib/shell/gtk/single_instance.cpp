#include "shell/gtk/single_instance.hpp"

#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>
#include <variant>

#include "shell/gtk/foreground.hpp"
#include "shell/single_instance.hpp"

namespace ombrelite::shell::gtk {
namespace {

// A connection must bring its whole frame within this time, as long as the
// sender waits for its answer.
constexpr guint frame_timeout_ms = 10'000;
// Connections read at once; more wait in the socket's queue, not accepted
// until one ends.
constexpr std::size_t max_pending = 8;
// How long accepting pauses after a failure other than "nothing waiting".
constexpr guint accept_pause_ms = 100;

void warn(const std::string& message) {
  std::fprintf(stderr, "Ombrelite: %s\n", message.c_str());
}

}  // namespace

struct SingleInstanceFacility::Impl {
  struct Pending {
    Impl* owner;
    HandOverConnection connection;
    guint read_source = 0;
    guint timeout_source = 0;
    // The launcher's tokens, when they came first.
    std::optional<ActivationToken> token = std::nullopt;
  };

  SecondInstanceHandler handler;
  std::weak_ptr<App> app;
  FileDescriptor lock;
  FileDescriptor listener;
  std::filesystem::path socket_path;
  // The socket file as bound, so only that one is removed at the end.
  std::optional<std::pair<dev_t, ino_t>> socket_identity;
  // Watching the listener, pausing after a failure, or 0 while the pending
  // connections are at their bound.
  guint accept_source = 0;
  std::map<int, std::unique_ptr<Pending>> pending;
  bool closing = false;

  ~Impl() {
    closing = true;
    if (accept_source != 0) g_source_remove(accept_source);
    while (!pending.empty()) take(pending.begin()->first);
    struct stat info {};
    if (socket_identity && lstat(socket_path.c_str(), &info) == 0 &&
        std::pair(info.st_dev, info.st_ino) == *socket_identity) {
      unlink(socket_path.c_str());
    }
  }

  void serve(FileDescriptor socket) {
    struct stat info {};
    if (lstat(socket_path.c_str(), &info) == 0)
      socket_identity = std::pair(info.st_dev, info.st_ino);
    listener = std::move(socket);
    watch_listener();
  }

  void watch_listener() {
    accept_source = g_unix_fd_add(listener.get(), G_IO_IN, on_acceptable, this);
  }

  // Removes a connection's sources and hands its state to the caller. Its
  // place goes to the next waiting connection.
  std::unique_ptr<Pending> take(int fd) {
    auto found = pending.find(fd);
    if (found == pending.end()) return nullptr;
    auto entry = std::move(found->second);
    pending.erase(found);
    if (entry->read_source != 0) g_source_remove(entry->read_source);
    if (entry->timeout_source != 0) g_source_remove(entry->timeout_source);
    if (accept_source == 0 && !closing) watch_listener();
    return entry;
  }

  static gboolean on_acceptable(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    for (;;) {
      // The rest wait in the queue, their senders with them.
      if (self->pending.size() >= max_pending) {
        self->accept_source = 0;
        return G_SOURCE_REMOVE;
      }
      FileDescriptor peer(accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
      if (!peer) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return G_SOURCE_CONTINUE;
        // Out of descriptors, say: the connection stays queued and the socket
        // readable, so pause instead of spinning on it.
        self->accept_source = g_timeout_add(accept_pause_ms, on_pause_over, self);
        return G_SOURCE_REMOVE;
      }
      // Only our own user may hand over; others are closed unanswered.
      if (!peer_is_same_user(peer.get())) continue;
      int key = peer.get();
      auto entry = std::make_unique<Pending>(Pending{self, HandOverConnection(std::move(peer))});
      entry->read_source = g_unix_fd_add(key, G_IO_IN, on_readable, entry.get());
      entry->timeout_source = g_timeout_add(frame_timeout_ms, on_timeout, entry.get());
      self->pending.emplace(key, std::move(entry));
    }
  }

  static gboolean on_pause_over(gpointer data) {
    static_cast<Impl*>(data)->watch_listener();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_readable(gint fd, GIOCondition, gpointer data) {
    auto* entry = static_cast<Pending*>(data);
    Impl* self = entry->owner;
    auto progress = entry->connection.read_available();
    if (progress == HandOverConnection::Progress::waiting) return G_SOURCE_CONTINUE;
    Received received = Refused{};
    if (progress == HandOverConnection::Progress::complete) {
      const FrameReader& frame = entry->connection.frame();
      received = decode_hand_over(frame.dw_data(), frame.payload());
      // The launcher's tokens come first, once, and are kept for the launch
      // that follows on this connection.
      if (auto* token = std::get_if<ActivationToken>(&received); token && !entry->token) {
        entry->token = std::move(*token);
        entry->connection.answer(HandOverAnswer::send_launch);
        entry->connection.next_frame();
        return G_SOURCE_CONTINUE;
      }
    }
    // The source must not be removed twice: it ends by returning.
    entry->read_source = 0;
    auto done = self->take(fd);
    if (progress == HandOverConnection::Progress::failed) {
      if (done->connection.frame().status() == FrameReader::Status::too_large) {
        done->connection.answer(HandOverAnswer::refused);
      }
      return G_SOURCE_REMOVE;
    }
    if (auto* launch = std::get_if<SecondLaunch>(&received)) {
      if (auto app = self->app.lock()) {
        ForegroundPermission permission(launch->token.empty() && done->token ? *done->token
                                                                             : launch->token);
        self->handler(*app, std::move(launch->args), std::move(launch->working_directory));
      }
    }
    // A frame of an unknown form changes nothing and is answered as handled;
    // tokens a second time are refused with the frames that cannot be taken.
    const bool refused = std::holds_alternative<Refused>(received) ||
                         std::holds_alternative<ActivationToken>(received);
    done->connection.answer(refused ? HandOverAnswer::refused : HandOverAnswer::handled);
    return G_SOURCE_REMOVE;
  }

  static gboolean on_timeout(gpointer data) {
    auto* entry = static_cast<Pending*>(data);
    entry->timeout_source = 0;
    entry->owner->take(entry->connection.fd());
    return G_SOURCE_REMOVE;
  }
};

SingleInstanceFacility::SingleInstanceFacility(SecondInstanceHandler handler)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
}

SingleInstanceFacility::~SingleInstanceFacility() = default;

void SingleInstanceFacility::display_opened(App&) {
  // The display has taken the token this instance was launched with; a
  // process it starts must not inherit it.
  g_unsetenv("DESKTOP_STARTUP_ID");
  g_unsetenv("XDG_ACTIVATION_TOKEN");
}

std::expected<void, std::string> SingleInstanceFacility::initialize(App& app) {
  impl_->app = app.weak_from_this();
  // Without a usable folder or lock nothing tells instances apart: this one
  // runs on its own, and its link is opened here rather than lost.
  auto paths = instance_paths(app.context().config.identifier);
  if (!paths) {
    warn("no single-instance guard (" + paths.error() + "); this launch runs on its own");
    return {};
  }
  auto lock = lock_instance(paths->lock);
  if (lock.outcome == LockOutcome::held_elsewhere) {
    auto result =
        hand_over(paths->socket, hand_over_message(current_working_directory(), app.args(),
                                                   activation_token_from_environment()));
    // A later launch ends here, without exit handlers. One that could not
    // hand over says so and fails, so its link is never lost unseen; it does
    // not open the link itself beside a running instance that does not
    // answer.
    int status = 0;
    if (result != HandOverResult::handled) {
      warn(describe(result));
      status = 1;
    }
    std::fflush(nullptr);
    std::_Exit(status);
  }
  // Serving without the lock could take the socket of a live instance.
  if (lock.outcome != LockOutcome::acquired) {
    warn("the single-instance lock cannot be taken; this launch runs on its own");
    return {};
  }
  impl_->socket_path = paths->socket;
  auto socket = listen_hand_over(paths->socket);
  if (!socket) {
    // The lock goes with it: later launches then run on their own instead of
    // waiting for a socket that never comes.
    warn("later launches cannot be handed over (" + socket.error() + ")");
    return {};
  }
  impl_->lock = std::move(lock.fd);
  impl_->serve(std::move(*socket));
  return {};
}

}  // namespace ombrelite::shell::gtk
