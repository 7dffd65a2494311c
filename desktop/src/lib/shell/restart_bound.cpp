/*
 * Keeps the times of recent content-process ends: each new end first drops those at least a window
 * old, then counts itself; with limit 3, the third end inside the window refuses.
 */
#include "shell/restart_bound.hpp"

namespace ombrelite::shell {

bool RestartBound::may_restart(Clock::time_point now) {
  std::erase_if(ends_, [&](Clock::time_point end) { return now - end >= window_; });
  ends_.push_back(now);
  return ends_.size() < limit_;
}

RestartBound::Clock::duration RestartBound::span() const {
  return ends_.empty() ? Clock::duration::zero() : ends_.back() - ends_.front();
}

}  // namespace ombrelite::shell
