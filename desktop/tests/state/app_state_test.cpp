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

const AppState::Clock::time_point t0{};

// When the page's process ends, the document that was open waits again,
// opened where the user read it or waited for it, on its screen elsewhere,
// and never in place of a newer link that waits already.
TEST(AppState, TheOpenDocumentWaitsAgainWhenThePageStartsAfresh) {
  struct Case {
    const char* name;
    std::optional<Link> open;
    const char* phase;  // reported after opening; null for none
    std::optional<Link> waiting;
    std::optional<PendingLink> pending_after;
  };
  const Case cases[] = {
      {"opened, no phase reported yet", link(1), nullptr, std::nullopt, link(1)},
      {"loading", link(1), "loading", std::nullopt, link(1)},
      {"reading", link(1), "reading", std::nullopt, link(1)},
      {"waiting for the sender", link(1), "pending", std::nullopt, link(1)},
      {"read elsewhere", link(1), "ended", std::nullopt, PendingLink(link(1), "ended")},
      {"error screen", link(1), "error", std::nullopt, PendingLink(link(1), "error")},
      {"refused", link(1), "refused", std::nullopt, PendingLink(link(1), "refused")},
      {"phone only", link(1), "app-only", std::nullopt, PendingLink(link(1), "app-only")},
      {"unavailable", link(1), "unavailable", std::nullopt, std::nullopt},
      {"reading, a newer link waiting", link(1), "reading", link(2), link(2)},
      {"read elsewhere, a newer link waiting", link(1), "ended", link(2), link(2)},
      {"nothing ever opened", std::nullopt, nullptr, std::nullopt, std::nullopt},
      {"a phase without a link", std::nullopt, "reading", std::nullopt, std::nullopt},
      {"back on the home screen", link(1), "home", std::nullopt, std::nullopt},
      {"home, a link waiting", link(1), "home", link(2), link(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state(nullptr, "id");
    if (c.open) state.note_open_link(*c.open);
    if (c.phase) state.note_phase(c.phase);
    if (c.waiting) state.replace_pending_link(*c.waiting);
    state.page_process_ended(t0);
    EXPECT_EQ(state.take_pending_link(), c.pending_after);
  }

  // The page that starts again may end too before it has taken the link.
  AppState state(nullptr, "id");
  state.note_open_link(link(1));
  state.page_process_ended(t0);
  state.page_process_ended(t0 + std::chrono::seconds(1));
  EXPECT_EQ(state.take_pending_link(), link(1));
  EXPECT_EQ(state.take_pending_link(), std::nullopt);

  // A screen put back is the open document's phase until the page reports
  // another: a second end puts it back again.
  state.note_open_link(PendingLink(link(3), "ended"));
  state.page_process_ended(t0 + std::chrono::hours(1));
  EXPECT_EQ(state.take_pending_link(), PendingLink(link(3), "ended"));
}

// Ends close together stop the reopening; once they are far enough apart,
// it goes on. The ends count on every screen.
TEST(AppState, RepeatedEndsLeaveTheDocumentOnTheErrorScreen) {
  using std::chrono::seconds;
  AppState state(nullptr, "id");
  auto end_at = [&](seconds at, const char* phase) {
    state.note_phase(phase);
    state.page_process_ended(t0 + at);
    auto pending = state.take_pending_link();
    return pending ? pending->screen : std::string("none");
  };
  state.note_open_link(link(1));
  EXPECT_EQ(end_at(seconds(0), "reading"), "");
  EXPECT_EQ(end_at(seconds(20), "reading"), "");
  EXPECT_EQ(end_at(seconds(40), "loading"), "error");
  EXPECT_EQ(end_at(seconds(45), "error"), "error");
  // Trying again from the error screen: still too close to the others.
  EXPECT_EQ(end_at(seconds(50), "loading"), "error");
  // A minute after all but the last two.
  EXPECT_EQ(end_at(seconds(100), "reading"), "error");
  EXPECT_EQ(end_at(seconds(170), "reading"), "");
  EXPECT_EQ(end_at(seconds(171), "ended"), "ended");
  EXPECT_EQ(end_at(seconds(172), "pending"), "error");
  EXPECT_EQ(end_at(seconds(400), "pending"), "");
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
      if (auto got = state.take_pending_link()) taken.push_back(got->link);
      auto affinity = state.display_affinity();
      if (affinity) {
        EXPECT_TRUE(*affinity == 0 || *affinity == 17);
      }
    }
    if (auto got = state.take_pending_link()) taken.push_back(got->link);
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
