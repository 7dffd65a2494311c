// Test equipment, preloaded (LD_PRELOAD) into the reader and so into the web
// content processes it starts: each content process ends as it is about to
// run its main loop, after it has told the reader that it started, before it
// loads any page, as one that cannot work here would. Every other program
// runs as usual. With WEB_PROCESS_FAULT_LOG set, each ended process appends
// one line to that file.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct GMainLoop GMainLoop;
typedef struct GMainContext GMainContext;

// Ends the calling process when it is a web content process.
static void end_if_content_process(void) {
  // The kernel's name for the program, cut to 15 characters.
  if (strncmp(program_invocation_short_name, "WebKitWebProcess", 15) != 0) return;
  const char* log = getenv("WEB_PROCESS_FAULT_LOG");
  if (log != NULL) {
    int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      (void)!write(fd, "ended\n", 6);
      close(fd);
    }
  }
  _exit(1);
}

// The engine's main loop runs through g_main_loop_run in some releases
// (Debian 12's) and turns the context by hand in others (Debian 13's): either
// first call is the start of the loop.
void g_main_loop_run(GMainLoop* loop) {
  end_if_content_process();
  void (*next)(GMainLoop*) = (void (*)(GMainLoop*))dlsym(RTLD_NEXT, "g_main_loop_run");
  next(loop);
}

int g_main_context_prepare(GMainContext* context, int* priority) {
  end_if_content_process();
  int (*next)(GMainContext*, int*) =
      (int (*)(GMainContext*, int*))dlsym(RTLD_NEXT, "g_main_context_prepare");
  return next(context, priority);
}
