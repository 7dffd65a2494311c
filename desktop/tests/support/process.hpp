#pragma once
// Starting helper programs from tests.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace ombrelite::test {

struct SpawnOptions {
  // Working directory of the new process; the test's own when absent.
  std::optional<std::filesystem::path> cwd;
  // File that takes standard error (created or emptied), "/dev/null" to
  // silence it; the test's own when absent. Standard output always goes to
  // /dev/null.
  std::optional<std::filesystem::path> stderr_to;
  // Killed when the thread that starts it ends, however the test ends: a
  // test that crashes leaves no helper running (an Xvfb holding the test's
  // output open would keep ctest waiting).
  bool ends_with_caller = false;
};

namespace detail {

// fork and exec, with the parent-death signal set in the child before exec.
// Between the two, only calls that are safe in a child of a threaded process.
inline pid_t spawn_ending_with_caller(char* const argv[], const SpawnOptions& options) {
  const pid_t parent = getpid();
  const char* cwd = options.cwd ? options.cwd->c_str() : nullptr;
  const char* stderr_to = options.stderr_to ? options.stderr_to->c_str() : nullptr;
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The parent may have ended before the signal was set.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(127);
  if (cwd && chdir(cwd) != 0) _exit(127);
  const int out = open("/dev/null", O_WRONLY);
  if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(127);
  if (stderr_to) {
    const int err = open(stderr_to, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || dup2(err, STDERR_FILENO) < 0) _exit(127);
  }
  execvp(argv[0], argv);
  _exit(127);
}

}  // namespace detail

// Starts `args` (the program, looked up on PATH unless it is a path, then
// its arguments). Returns the process id, or -1 when it cannot start.
inline pid_t spawn(std::vector<std::string> args, const SpawnOptions& options = {}) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (options.ends_with_caller) return detail::spawn_ending_with_caller(argv.data(), options);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (options.stderr_to) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderr_to->c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit code in a wait status, or 128 + the signal's number when a signal
// ended the process (as a shell reports it).
inline int exit_code(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// Runs `args` as `spawn` starts them and waits for the end. Returns its
// `exit_code`, or -1 when it cannot start or be waited for.
inline int run(std::vector<std::string> args, const SpawnOptions& options = {}) {
  const pid_t pid = spawn(std::move(args), options);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return exit_code(status);
}

// Xvfb on a display of its own choice, with a screen of `size` (WIDTHxHEIGHTxDEPTH);
// sets `pid` and gives the display's name, or "" when none came up. It ends
// with the calling test, even one that crashes, and its output is not the test's.
inline std::string start_xvfb(pid_t& pid, const std::string& size) {
  int fds[2];
  pid = 0;
  if (pipe(fds) != 0) return {};
  pid = spawn(
      {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", size, "-nolisten", "tcp"},
      {.cwd = std::nullopt, .stderr_to = "/dev/null", .ends_with_caller = true});
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  return number.empty() ? std::string() : ":" + number;
}

}  // namespace ombrelite::test
