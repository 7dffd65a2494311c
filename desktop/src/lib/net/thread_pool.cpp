#include "net/thread_pool.hpp"

#include <system_error>

#include "platform/fatal.hpp"

namespace ombrelite::net {

ThreadPool::ThreadPool(unsigned workers) {
  if (workers == 0) workers = 1;
  threads_.reserve(workers);
  try {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    platform::fatal("unable to start a worker thread of the async runtime");
  }
}

ThreadPool::~ThreadPool() {
  std::deque<std::move_only_function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
  }
  wake_.notify_all();
  // Dropped before the join, outside the lock: a dropped task's captures
  // may call back into the pool.
  dropped.clear();
  for (auto& thread : threads_) thread.join();
}

void ThreadPool::spawn(std::move_only_function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void ThreadPool::work() {
  while (true) {
    std::move_only_function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // Detached: nobody is there to learn of the failure.
    }
  }
}

ThreadPool& runtime() {
  // Deliberately leaked: a static pool would be joined at exit, and exit
  // must not wait for tasks.
  static ThreadPool* pool = new ThreadPool(std::thread::hardware_concurrency());
  return *pool;
}

}  // namespace ombrelite::net
