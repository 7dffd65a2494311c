#include "shell/gtk/main_thread.hpp"

#include <glib.h>

#include <atomic>
#include <thread>

namespace ombrelite::shell::gtk {
namespace {

std::atomic<std::thread::id> main_thread_id;

gboolean run_once(gpointer data) {
  (*static_cast<std::move_only_function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy_work(gpointer data) {
  delete static_cast<std::move_only_function<void()>*>(data);
}

}  // namespace

void mark_main_thread() {
  main_thread_id.store(std::this_thread::get_id());
}

bool on_main_thread() {
  return main_thread_id.load() == std::this_thread::get_id();
}

bool run_on_main(std::move_only_function<void()> work) {
  if (!work) return false;
  if (on_main_thread()) {
    work();
    return true;
  }
  auto* data = new std::move_only_function<void()>(std::move(work));
  // A source on the default context, not g_main_context_invoke: that one runs
  // the work on the calling thread whenever no loop holds the context (before
  // the event loop starts, after it ends).
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, data, destroy_work);
  return true;
}

}  // namespace ombrelite::shell::gtk
