// Work carried to the main thread runs there and nowhere else, whether or not
// the main loop is running when it is queued.

#include "shell/gtk/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

namespace gtk = ombrelite::shell::gtk;

void drain_main_loop() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

TEST(RunOnMain, WorkFromAnotherThreadRunsOnTheMainThreadOnly) {
  gtk::mark_main_thread();
  // No loop runs here, as before the event loop starts and after it ends:
  // the work must still wait for the main thread.
  std::thread::id ran_on;
  bool queued = false;
  std::thread([&] {
    queued = gtk::run_on_main([&] { ran_on = std::this_thread::get_id(); });
  }).join();
  EXPECT_TRUE(queued);
  EXPECT_EQ(ran_on, std::thread::id());
  drain_main_loop();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(RunOnMain, WorkOnTheMainThreadRunsAtOnce) {
  gtk::mark_main_thread();
  bool ran = false;
  EXPECT_TRUE(gtk::run_on_main([&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(gtk::run_on_main(nullptr));
}

}  // namespace
