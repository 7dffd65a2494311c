// When a window stops bringing back a content process that ends before it
// loads a page.

#include "shell/restart_bound.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using ombrelite::shell::RestartBound;
using namespace std::chrono_literals;

// Ends at these seconds (a negative one: a page loads there instead), and
// whether the last end may still be followed by a restart.
struct Case {
  std::string what;
  std::vector<double> events;
  bool restarts;
};

TEST(RestartBound, StopsAtTheLimitOfEndsWithinTheWindowWithNoPageBetween) {
  const std::vector<Case> cases = {
      {"one end", {0}, true},
      {"four ends at once", {0, 0, 0, 0}, true},
      {"five ends at once", {0, 0, 0, 0, 0}, false},
      {"five ends within the window", {0, 5, 10, 20, 29.9}, false},
      {"the first end has left the window", {0, 5, 10, 20, 30}, true},
      {"ends spread out for ever", {0, 10, 20, 30, 40, 50, 60, 70}, true},
      {"a page loaded between them", {0, 0, 0, 0, -1, 0}, true},
      {"five ends after the page loaded", {0, 0, 0, -1, 0, 0, 0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    RestartBound bound(5, 30s);
    const auto start = RestartBound::Clock::now();
    bool restarts = true;
    for (double at : c.events) {
      if (at < 0) {
        bound.page_loaded();
        continue;
      }
      restarts =
          bound.may_restart(start + std::chrono::duration_cast<RestartBound::Clock::duration>(
                                        std::chrono::duration<double>(at)));
    }
    EXPECT_EQ(restarts, c.restarts) << c.what;
  }
}

}  // namespace
