#pragma once
// How often a window may bring back a web content process that ends before
// it has loaded a page. One that cannot start at all (a sandbox the system
// refuses, a broken library) would otherwise be restarted for ever, at full
// speed, with nothing on screen.

#include <chrono>
#include <cstddef>
#include <vector>

namespace ombrelite::shell {

class RestartBound {
 public:
  using Clock = std::chrono::steady_clock;

  // `limit` ends within `window`, with no page loaded between them, stop the
  // restarts.
  RestartBound(std::size_t limit, Clock::duration window) : limit_(limit), window_(window) {}

  // A page has loaded: the process can start, the ends before do not count.
  void page_loaded() { ends_.clear(); }

  // Notes an end at `now`; false when it is the limit's.
  bool may_restart(Clock::time_point now);

  // The ends that count now, and the time from the first of them to the last.
  std::size_t ends() const { return ends_.size(); }
  Clock::duration span() const;

 private:
  std::size_t limit_;
  Clock::duration window_;
  std::vector<Clock::time_point> ends_;
};

}  // namespace ombrelite::shell
