/*
 * Tests the pool through its spawn and workers calls: each task runs exactly once, all workers run
 * at the same time, a throwing task leaves its worker alive, move-only captures are accepted,
 * destruction drops queued tasks, and the shared runtime pool is abandoned at exit. Each test
 * blocks on a latch, barrier or promise instead of sleeping, so a broken pool shows up as a hang
 * or a failed expectation.
 */
#include "net/thread_pool.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <future>
#include <latch>
#include <memory>
#include <stdexcept>
#include <thread>

namespace ombrelite::net {
namespace {

TEST(ThreadPool, RunsEveryTaskOnce) {
  ThreadPool pool(4);
  constexpr int tasks = 10000;
  std::atomic<int> runs = 0;
  // The latch lets the test wait for completion without joining the pool; if any one of the 10000
  // tasks is lost, wait() never returns.
  std::latch all_ran(tasks);
  for (int i = 0; i < tasks; ++i) {
    pool.spawn([&] {
      ++runs;
      all_ran.count_down();
    });
  }
  all_ran.wait();
  EXPECT_EQ(runs, tasks);
}

// Four tasks that each wait for the other three finish only when four
// workers run them at the same time.
TEST(ThreadPool, RunsTasksOnAllItsWorkersAtOnce) {
  ThreadPool pool(4);
  EXPECT_EQ(pool.workers(), 4u);
  std::barrier meet(4);
  std::latch finished(4);
  for (int i = 0; i < 4; ++i) {
    pool.spawn([&] {
      meet.arrive_and_wait();
      finished.count_down();
    });
  }
  finished.wait();
}

TEST(ThreadPool, ATaskThatThrowsDoesNotStopItsWorker) {
  // With one worker, the second task must run on the thread that just threw, so the promise is set
  // only if that worker survived.
  ThreadPool pool(1);
  std::promise<void> ran;
  pool.spawn([] { throw std::runtime_error("task failure"); });
  pool.spawn([&] { ran.set_value(); });
  ran.get_future().wait();
}

TEST(ThreadPool, TasksHoldMoveOnlyCaptures) {
  ThreadPool pool(2);
  std::promise<int> result;
  auto value = std::make_unique<int>(42);
  // Moving the unique_ptr into the capture makes the lambda move-only, so spawn has to accept
  // callables that cannot be copied.
  pool.spawn([&result, value = std::move(value)] { result.set_value(*value); });
  EXPECT_EQ(result.get_future().get(), 42);
}

// A pool going away drops what is still queued and waits only for the task
// under way.
TEST(ThreadPool, DestructionDropsQueuedTasks) {
  auto pool = std::make_unique<ThreadPool>(1);
  std::promise<void> started;
  std::promise<void> release;
  std::promise<void> queued_dropped;
  std::atomic<bool> queued_ran = false;
  pool->spawn([&] {
    started.set_value();
    release.get_future().wait();
  });
  // A shared_ptr made from nullptr with a deleter still calls the deleter when its last owner
  // goes, so destroying the queued lambda unrun sets queued_dropped.
  auto on_drop = std::shared_ptr<void>(nullptr, [&](void*) { queued_dropped.set_value(); });
  pool->spawn([&, on_drop = std::move(on_drop)] { queued_ran = true; });
  started.get_future().wait();
  // The reset runs on its own thread because destruction waits for the running task, which waits
  // on release, and release is set only after the drop was seen.
  std::thread destroyer([&] { pool.reset(); });
  queued_dropped.get_future().wait();
  release.set_value();
  destroyer.join();
  EXPECT_FALSE(queued_ran);
}

TEST(ThreadPool, TheRuntimeIsOneSharedPoolWithAWorkerPerProcessor) {
  unsigned processors = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when it cannot tell, and the runtime must then fall back to one
  // worker.
  EXPECT_EQ(runtime().workers(), processors == 0 ? 1u : processors);
  EXPECT_EQ(&runtime(), &runtime());
  std::promise<std::thread::id> where;
  runtime().spawn([&] { where.set_value(std::this_thread::get_id()); });
  EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
}

// The process ends normally while runtime tasks are running or queued: exit
// neither waits for them nor runs them.
TEST(ThreadPoolDeathTest, ProcessExitAbandonsRunningAndQueuedTasks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::latch running(static_cast<std::ptrdiff_t>(runtime().workers()));
        for (unsigned i = 0; i < runtime().workers(); ++i) {
          // One spinning task per worker keeps every worker busy, so the _Exit(3) task stays
          // queued; exit code 0 shows that exit neither waited for the spinners nor ran that task.
          runtime().spawn([&running] {
            running.count_down();
            while (true) pause();
          });
        }
        runtime().spawn([] { std::_Exit(3); });
        running.wait();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ombrelite::net
