#include "app/app_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ombrelite::app {
namespace {

Link link(int n) {
  return {"https://docs.example", "token-" + std::to_string(n)};
}

TEST(AppState, StartsWithNothingPendingAndNoAffinity) {
  AppState state(nullptr, "desktop-0123456789abcdef");
  EXPECT_EQ(state.take_pending_link(), std::nullopt);
  EXPECT_EQ(state.display_affinity(), std::nullopt);
}

TEST(AppState, APendingLinkIsTakenOnce) {
  AppState state(nullptr, "id");
  state.replace_pending_link(link(1));
  EXPECT_EQ(state.take_pending_link(), link(1));
  EXPECT_EQ(state.take_pending_link(), std::nullopt);
}

TEST(AppState, ANewerLinkReplacesOneNotYetTaken) {
  AppState state(nullptr, "id");
  state.replace_pending_link(link(1));
  state.replace_pending_link(link(2));
  EXPECT_EQ(state.take_pending_link(), link(2));
  EXPECT_EQ(state.take_pending_link(), std::nullopt);
}

// When the page's process ends, the document that was open waits again, but
// never in place of a newer link that waits already.
TEST(AppState, TheOpenDocumentWaitsAgainWhenThePageStartsAfresh) {
  struct Case {
    const char* name;
    std::optional<Link> open;
    bool forgotten;
    std::optional<Link> waiting;
    std::optional<Link> pending_after;
  };
  const Case cases[] = {
      {"open, nothing waiting", link(1), false, std::nullopt, link(1)},
      {"open, a newer link waiting", link(1), false, link(2), link(2)},
      {"nothing ever opened", std::nullopt, false, std::nullopt, std::nullopt},
      {"back on the home screen", link(1), true, std::nullopt, std::nullopt},
      {"home, a link waiting", link(1), true, link(2), link(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state(nullptr, "id");
    if (c.open) state.note_open_link(*c.open);
    if (c.forgotten) state.forget_open_link();
    if (c.waiting) state.replace_pending_link(*c.waiting);
    state.reopen_open_link();
    EXPECT_EQ(state.take_pending_link(), c.pending_after);
  }

  // The page that starts again may end too before it has taken the link.
  AppState state(nullptr, "id");
  state.note_open_link(link(1));
  state.reopen_open_link();
  state.reopen_open_link();
  EXPECT_EQ(state.take_pending_link(), link(1));
  EXPECT_EQ(state.take_pending_link(), std::nullopt);
}

TEST(AppState, KeepsTheDisplayAffinityAsReported) {
  AppState state(nullptr, "id");
  for (std::optional<std::uint32_t> value :
       {std::optional<std::uint32_t>(0), std::optional<std::uint32_t>(1),
        std::optional<std::uint32_t>(17), std::optional<std::uint32_t>(0xFFFFFFFF),
        std::optional<std::uint32_t>()}) {
    state.store_display_affinity(value);
    EXPECT_EQ(state.display_affinity(), value);
  }
}

// Every link replaced is taken at most once, and a taker never sees a link
// that was not stored; the affinity is read while it is written.
TEST(AppState, LocksHoldUnderConcurrentUse) {
  AppState state(nullptr, "id");
  constexpr int links = 2000;
  std::atomic<bool> done = false;
  std::vector<Link> taken;
  std::thread taker([&] {
    while (!done) {
      if (auto got = state.take_pending_link()) taken.push_back(*got);
      auto affinity = state.display_affinity();
      if (affinity) {
        EXPECT_TRUE(*affinity == 0 || *affinity == 17);
      }
    }
    if (auto got = state.take_pending_link()) taken.push_back(*got);
  });
  for (int i = 0; i < links; ++i) {
    state.replace_pending_link(link(i));
    state.store_display_affinity(i % 2 ? 17 : 0);
  }
  done = true;
  taker.join();
  std::set<std::string> tokens;
  for (const Link& l : taken) {
    EXPECT_TRUE(tokens.insert(l.token).second) << l.token << " taken twice";
  }
  ASSERT_FALSE(taken.empty());
  EXPECT_EQ(taken.back(), link(links - 1));
}

}  // namespace
}  // namespace ombrelite::app
