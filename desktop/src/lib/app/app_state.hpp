#pragma once
// The program's one piece of shared native state, kept in the shell's state
// store from the set-up step to the end of the process.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "app/link.hpp"

namespace ombrelite::net {
class HttpClient;
}

namespace ombrelite::app {

// A value behind a mutex of its own. Every access holds the lock for one
// read or write only. A lock that cannot be taken ends the process.
template <class T>
class Locked {
 public:
  Locked() = default;
  // Moving is for handing a fresh state to the store; the source's lock is
  // taken so a value is never torn.
  Locked(Locked&& other) : value_(std::move(other).take_all()) {}
  Locked& operator=(Locked&&) = delete;

  void set(T value) {
    auto lock = acquire();
    value_ = std::move(value);
  }
  T exchange(T value) {
    auto lock = acquire();
    std::swap(value_, value);
    return value;
  }
  T copy() const {
    auto lock = acquire();
    return value_;
  }
  // Runs `change` on the value under the lock.
  template <class Change>
  void update(Change&& change) {
    auto lock = acquire();
    change(value_);
  }

 private:
  T take_all() && {
    auto lock = acquire();
    return std::move(value_);
  }
  std::unique_lock<std::mutex> acquire() const;

  mutable std::mutex mutex_;
  T value_{};
};

[[noreturn]] void lock_failed();

template <class T>
std::unique_lock<std::mutex> Locked<T>::acquire() const {
  try {
    return std::unique_lock(mutex_);
  } catch (const std::system_error&) {
    lock_failed();
  }
}

class AppState {
 public:
  AppState(std::shared_ptr<net::HttpClient> http_client, std::string device_id);
  AppState(AppState&&) = default;

  // Fixed for the life of the state: read without a lock.
  std::shared_ptr<net::HttpClient> http_client;
  std::string device_id;

  // Discards a link that waits and keeps `link` in its place.
  void replace_pending_link(Link link);
  // Moves the waiting link out, leaving none.
  std::optional<Link> take_pending_link();

  // The document the page has open, so that it can be opened again when the
  // page's process ends: the page opens every link it is given (by
  // take_link, or by check_link from the home form) and reports when it is
  // back on the home screen.
  void note_open_link(Link link);
  void forget_open_link();
  // The page's process has ended and the page starts afresh: the document
  // that was open waits as the pending link, unless a newer link already
  // waits there.
  void reopen_open_link();

  // The main window's display affinity as the system reported it, or none
  // when it could not be read.
  void store_display_affinity(std::optional<std::uint32_t> affinity);
  std::optional<std::uint32_t> display_affinity() const;

 private:
  Locked<std::optional<Link>> pending_link_;
  Locked<std::optional<Link>> open_link_;
  Locked<std::optional<std::uint32_t>> display_affinity_;
};

}  // namespace ombrelite::app
