#pragma once

namespace ombrelite::app {

// Assembles the shell, builds the context, runs the event loop. Does not come
// back: the process ends with status 0 when the main window has closed, or
// through a fatal error.
[[noreturn]] int run(int argc, char** argv);

}  // namespace ombrelite::app
