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

  // The main window's display affinity as the system reported it, or none
  // when it could not be read.
  void store_display_affinity(std::optional<std::uint32_t> affinity);
  std::optional<std::uint32_t> display_affinity() const;

 private:
  Locked<std::optional<Link>> pending_link_;
  Locked<std::optional<std::uint32_t>> display_affinity_;
};

}  // namespace ombrelite::app
