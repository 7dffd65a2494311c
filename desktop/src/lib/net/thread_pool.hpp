#pragma once
// The async runtime: a fixed set of worker threads running detached tasks.
// Nothing waits for a task, cancels it or learns how it ended.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ombrelite::net {

class ThreadPool {
 public:
  // Starts `workers` threads (at least one). A thread that cannot be started
  // is fatal.
  explicit ThreadPool(unsigned workers);
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;
  // Drops the tasks still queued, lets running ones finish and joins the
  // workers. Never call it from a task of this pool. The process-wide pool
  // is never destroyed.
  ~ThreadPool();

  // Queues `task` to run once on some worker. A task that throws ends
  // silently; the worker carries on.
  void spawn(std::move_only_function<void()> task);

  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::move_only_function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The process-wide runtime, one worker per logical processor, created on
// first use. It is never joined: tasks still queued when the process ends
// are dropped, running ones end with it.
ThreadPool& runtime();

}  // namespace ombrelite::net
