/*
 * Tests StateStore, which holds one value per type. manage stores a value only when none of its
 * type is there and returns whether it did, get returns a reference to the stored value and dies
 * when there is none, and try_get returns null instead. The last test races eight threads on
 * manage to show that exactly one wins and that all of them then see the same object.
 */
#include "shell/state_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.hpp"

namespace ombrelite::shell {
namespace {

struct Counter {
  int value;
};

TEST(StateStore, FirstStoredValueOfATypeWins) {
  StateStore store;
  EXPECT_TRUE(store.manage(Counter{1}));
  EXPECT_FALSE(store.manage(Counter{2}));
  EXPECT_EQ(store.get<Counter>().value, 1);
}

TEST(StateStore, KeepsOneValuePerTypeAndFindsEachByType) {
  StateStore store;
  EXPECT_EQ(store.try_get<Counter>(), nullptr);
  EXPECT_TRUE(store.manage(Counter{7}));
  EXPECT_TRUE(store.manage(std::string("text")));
  EXPECT_EQ(store.get<Counter>().value, 7);
  EXPECT_EQ(store.get<std::string>(), "text");
  EXPECT_EQ(store.try_get<int>(), nullptr);
}

TEST(StateStore, StoresTheApplicationStateWithItsLocks) {
  StateStore store;
  app::AppState state(nullptr, "device-0123456789");
  state.replace_pending_link({"https://a.example", "token-123"});
  ASSERT_TRUE(store.manage(std::move(state)));
  auto& stored = store.get<app::AppState>();
  EXPECT_EQ(stored.device_id, "device-0123456789");
  EXPECT_EQ(stored.take_pending_link(), (app::Link{"https://a.example", "token-123"}));
}

TEST(StateStoreDeathTest, LookingUpAMissingValueIsFatal) {
  // The threadsafe style runs the death statement in a fresh run of the test binary rather than a
  // plain fork, which suits a process that may have started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StateStore store;
  EXPECT_DEATH(store.get<Counter>(), "state not managed");
}

TEST(StateStore, ConcurrentStoresAgreeOnOneWinnerAndItsAddress) {
  StateStore store;
  constexpr int threads = 8;
  std::atomic<int> winners = 0;
  // Sized up front so each thread writes only its own slot and needs no lock.
  std::vector<Counter*> seen(threads);
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&, i] {
      if (store.manage(Counter{i})) ++winners;
      seen[i] = &store.get<Counter>();
    });
  }
  for (auto& t : pool) t.join();
  EXPECT_EQ(winners, 1);
  for (Counter* found : seen) EXPECT_EQ(found, &store.get<Counter>());
}

}  // namespace
}  // namespace ombrelite::shell
