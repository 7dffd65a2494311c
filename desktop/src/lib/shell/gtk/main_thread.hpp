#pragma once
// Carries work to the thread that runs the GTK main loop.

#include <functional>

namespace ombrelite::shell::gtk {

// Records the calling thread as the main thread; called once by the builder.
void mark_main_thread();
bool on_main_thread();

// Runs `work` on the main thread: at once when called there, otherwise when
// the main loop next dispatches. False when the work could not be queued.
bool run_on_main(std::move_only_function<void()> work);

}  // namespace ombrelite::shell::gtk
