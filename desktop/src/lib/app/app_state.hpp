#pragma once
// The program's one piece of shared native state, kept in the shell's state
// store from the set-up step to the end of the process.

#include <chrono>
#include <cstdint>
#include <deque>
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

// A link waiting for the page, and how the page takes it: opened, or, after
// the page's process ended, shown on the screen the page had reached with it
// (`screen`, one of the page's phases), without a request to the service.
struct PendingLink {
  Link link;
  std::string screen;

  PendingLink(Link link, std::string screen = {})
      : link(std::move(link)), screen(std::move(screen)) {}
  friend bool operator==(const PendingLink&, const PendingLink&) = default;
};

// The page's process may end this many times within `crash_window` before
// the document is no longer opened again on its own.
inline constexpr int crash_limit = 3;
inline constexpr std::chrono::seconds crash_window{60};

class AppState {
 public:
  using Clock = std::chrono::steady_clock;

  AppState(std::shared_ptr<net::HttpClient> http_client, std::string device_id);
  AppState(AppState&&) = default;

  // Fixed for the life of the state: read without a lock.
  std::shared_ptr<net::HttpClient> http_client;
  std::string device_id;

  // Discards a link that waits and keeps `link` in its place.
  void replace_pending_link(Link link);
  // Moves the waiting link out, leaving none.
  std::optional<PendingLink> take_pending_link();

  // The document the page has open and the phase it last reported for it,
  // so that the page can be put back when its process ends: the page opens
  // every link it is given (by take_link, or by check_link from the home
  // form), which starts in "loading", and reports every change of phase.
  void note_open_link(PendingLink link);
  void note_phase(std::string_view phase);
  void forget_open_link();
  // The page's process has ended at `now` and the page starts afresh. Unless
  // a newer link waits already, the document that was open waits again:
  // opened, when the user was reading it or waiting for it; otherwise on the
  // screen the page showed, so that nothing the user did not ask for reaches
  // the service (a new session would take the document from wherever it is
  // read now). A document whose page was no further than the unavailable
  // screen is not kept: that screen's wording came from the service's
  // answer, and it leads nowhere but to another link. After `crash_limit`
  // ends within `crash_window`, the document waits on the error screen, from
  // which the user may try again.
  void page_process_ended(Clock::time_point now);

  // The main window's display affinity as the system reported it, or none
  // when it could not be read.
  void store_display_affinity(std::optional<std::uint32_t> affinity);
  std::optional<std::uint32_t> display_affinity() const;

 private:
  struct OpenDocument {
    std::optional<Link> link;
    std::string phase;
    std::deque<Clock::time_point> process_ends;
  };
  Locked<std::optional<PendingLink>> pending_link_;
  Locked<OpenDocument> open_;
  Locked<std::optional<std::uint32_t>> display_affinity_;
};

}  // namespace ombrelite::app
