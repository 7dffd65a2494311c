// The single-instance facility between real processes: this test is the
// first instance, serving on the GLib main loop; the program itself
// (build/ombrelite) is launched as the second, which must hand its working
// directory and arguments over and end with status 0 before it needs a
// display. Also the peers the first instance refuses, a peer that stalls,
// a socket left by a crash and the clean-up when the facility ends.

#include <glib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/impl.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/single_instance.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/process.hpp"

namespace {

using namespace ombrelite;
using namespace std::string_literals;
namespace fs = std::filesystem;
namespace gtk = shell::gtk;
using ombrelite::test::read_text;
using ombrelite::test::ScopedEnv;
using ombrelite::test::TempDir;

const std::string program = OMBRELITE_BUILD_DIR "/ombrelite";
const std::string identifier = "app.ombrelite.desktop";
constexpr uid_t nobody = 65534;

// Runs the main loop until `done` holds (or a generous bound passes).
bool loop_until(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Starts the program with `args` after its path, in `cwd`, without a display;
// its standard error goes to `errors` when given.
pid_t launch(const std::vector<std::string>& args, const fs::path& cwd,
             std::optional<fs::path> errors = std::nullopt) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  return ombrelite::test::spawn(std::move(all), {.cwd = cwd, .stderr_to = std::move(errors)});
}

// The exit status, serving the main loop while the program runs.
int exit_status(pid_t pid) {
  int status = 0;
  bool ended = loop_until([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return ombrelite::test::exit_code(status);
}

// A raw connection to the hand-over socket, for peers that do not follow
// the program's own sending.
bool connect_to(int fd, const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

shell::FileDescriptor connect_raw(const fs::path& path) {
  shell::FileDescriptor fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!connect_to(fd.get(), path)) return {};
  return fd;
}

// Reads the answer while serving the loop on this thread: the answer byte,
// or -1 when the first instance closed unanswered.
int answer_on(int fd) {
  int answer = -3;
  loop_until([&] {
    pollfd entry{fd, POLLIN, 0};
    if (poll(&entry, 1, 0) != 1) return false;
    char byte = 0;
    answer = recv(fd, &byte, 1, 0) == 1 ? byte : -1;
    return true;
  });
  return answer;
}

// Sends `bytes`, then reads the answer.
int exchange(int fd, const std::string& bytes) {
  if (send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
    return -2;
  }
  return answer_on(fd);
}

class Facility : public ::testing::Test {
 protected:
  void SetUp() override {
    paths_ = {runtime_ / (identifier + "-sim"), runtime_ / (identifier + "-siw")};
  }
  void TearDown() override {
    facility_.reset();
    app_.reset();
  }

  void start_first_instance() {
    auto impl = std::make_unique<gtk::App::Impl>();
    impl->context.config.identifier = identifier;
    impl->args = {"first-instance"};
    app_ = std::make_shared<gtk::App>(std::move(impl));
    facility_ = std::make_shared<gtk::SingleInstanceFacility>(
        [this](gtk::App& app, std::vector<std::string> args, std::string working_directory) {
          EXPECT_EQ(&app, app_.get());
          received_.push_back({std::move(args), std::move(working_directory)});
        });
    auto done = facility_->initialize(*app_);
    ASSERT_TRUE(done) << done.error();
    ASSERT_TRUE(fs::is_socket(paths_.socket));
  }

  TempDir temp_{"ombrelite-facility"};
  const fs::path runtime_ = temp_.path();
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.c_str()};
  ScopedEnv display_{"DISPLAY", nullptr};
  ScopedEnv wayland_display_{"WAYLAND_DISPLAY", nullptr};
  shell::InstancePaths paths_;
  std::shared_ptr<gtk::App> app_;
  std::shared_ptr<gtk::SingleInstanceFacility> facility_;
  std::vector<shell::SecondLaunch> received_;
};

TEST_F(Facility, TheProgramLaunchedAgainHandsOverItsCommandLineAndEndsWithStatusZero) {
  start_first_instance();
  const fs::path cwd = runtime_ / "dossier de travail é";
  fs::create_directory(cwd);
  const std::vector<std::string> args = {"--unrelated", "a|b", "é\xFF", "",
                                         "ombrelite://localhost:9000/v/TokenAAAA01"};
  EXPECT_EQ(exit_status(launch(args, cwd)), 0);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].working_directory, cwd.string());
  // An argument that is not UTF-8 arrives empty: it can never be a link.
  std::vector<std::string> expected = {
      program, "--unrelated", "a|b", "", "", "ombrelite://localhost:9000/v/TokenAAAA01"};
  EXPECT_EQ(received_[0].args, expected);

  // Once more without arguments: each launch is handed over on its own.
  EXPECT_EQ(exit_status(launch({}, cwd)), 0);
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[1].args, std::vector<std::string>{program});
}

// With XDG_RUNTIME_DIR unset, the rendezvous is in the user's cache: a
// folder that another user made first under the temporary directory changes
// nothing, and every later launch reaches the one instance.
TEST_F(Facility, WithoutARuntimeFolderLaterLaunchesStillReachTheOneInstance) {
  const fs::path temp = runtime_ / "shared-temp";
  fs::create_directory(temp);
  const fs::path planted = temp / (identifier + "-" + std::to_string(geteuid()));
  fs::create_directory(planted);
  ASSERT_EQ(chmod(planted.c_str(), 0777), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(planted.c_str(), nobody, nobody), 0);
  }
  ScopedEnv tmpdir("TMPDIR", temp.c_str());
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv cache_home("XDG_CACHE_HOME", (runtime_ / "cache").c_str());
  const fs::path folder = runtime_ / "cache" / identifier;
  paths_ = {folder / (identifier + "-sim"), folder / (identifier + "-siw")};
  start_first_instance();
  for (const char* token : {"TokenAAAA01", "TokenBBBB02"}) {
    const std::string link = std::string("ombrelite://localhost:9000/v/") + token;
    EXPECT_EQ(exit_status(launch({link}, runtime_)), 0);
  }
  ASSERT_EQ(received_.size(), 2u);
  EXPECT_EQ(received_[1].args.back(), "ombrelite://localhost:9000/v/TokenBBBB02");
  EXPECT_TRUE(fs::is_empty(planted));
}

// A socket address holds about 108 bytes; a runtime folder far longer still
// serves.
TEST_F(Facility, ARuntimeFolderOfAnyLengthServes) {
  fs::path folder = runtime_;
  for (char name : {'r', 'u', 'n'}) folder /= std::string(120, name);
  fs::create_directories(folder);
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
  ScopedEnv runtime_dir("XDG_RUNTIME_DIR", folder.c_str());
  paths_ = {folder / (identifier + "-sim"), folder / (identifier + "-siw")};
  start_first_instance();
  EXPECT_EQ(exit_status(launch({"ombrelite://localhost:9000/v/TokenAAAA01"}, runtime_)), 0);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].args,
            (std::vector<std::string>{program, "ombrelite://localhost:9000/v/TokenAAAA01"}));
}

// A later launch whose link the running instance did not take says so and
// fails. One that reached a running instance which did not answer (stopped,
// say) says only what it knows: the instance takes it once it goes on.
TEST_F(Facility, ALaterLaunchThatCannotHandOverSaysSoAndFails) {
  const fs::path errors = runtime_ / "stderr";
  const std::string link = "ombrelite://localhost:9000/v/TokenAAAA01";
  {
    auto held = shell::lock_instance(paths_.lock);
    ASSERT_EQ(held.outcome, shell::LockOutcome::acquired);
    EXPECT_EQ(exit_status(launch({link}, runtime_, errors)), 1);
    EXPECT_FALSE(fs::exists(paths_.socket));
    EXPECT_EQ(read_text(errors),
              "Ombrelite: already running, but this launch could not be handed over: the "
              "running instance could not be reached; nothing was opened\n");
  }

  // The first instance's loop does not run until the later launch has ended.
  start_first_instance();
  pid_t later = launch({link}, runtime_, errors);
  int status = 0;
  ASSERT_EQ(waitpid(later, &status, 0), later);
  EXPECT_EQ(ombrelite::test::exit_code(status), 1);
  EXPECT_EQ(read_text(errors),
            "Ombrelite: already running; this launch was sent to the running instance but could "
            "not confirm in time that it was taken; it may still be opened once the running "
            "instance responds\n");
  EXPECT_TRUE(received_.empty());
  ASSERT_TRUE(loop_until([&] { return received_.size() == 1; }));
  EXPECT_EQ(received_[0].args, (std::vector<std::string>{program, link}));
}

// Launches that come all at once wait their turn: none is turned away while
// the running instance serves, however many there are beyond those it reads
// at once. Here they all wait before it reads any.
TEST_F(Facility, ConnectionsBeyondThoseReadAtOnceWaitTheirTurn) {
  start_first_instance();
  constexpr int peers = 40;
  std::vector<shell::FileDescriptor> waiting;
  for (int i = 0; i < peers; ++i) {
    waiting.push_back(connect_raw(paths_.socket));
    ASSERT_TRUE(waiting.back());
    const std::string frame = *shell::encode_frame(0x607, "D\0P\0launch-"s + std::to_string(i));
    ASSERT_EQ(send(waiting.back().get(), frame.data(), frame.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(frame.size()));
  }
  for (const auto& peer : waiting) EXPECT_EQ(answer_on(peer.get()), 1);
  EXPECT_EQ(received_.size(), static_cast<std::size_t>(peers));
}

// The same with the program launched: twenty at once, each handed over.
TEST_F(Facility, EveryLaunchOfABurstIsHandedOver) {
  start_first_instance();
  constexpr int launches = 20;
  std::vector<pid_t> pids;
  std::vector<fs::path> error_files;
  for (int i = 0; i < launches; ++i) {
    error_files.push_back(runtime_ / ("stderr-" + std::to_string(i)));
    pids.push_back(launch({"launch-" + std::to_string(i)}, runtime_, error_files.back()));
  }
  std::vector<int> statuses(launches, -1);
  ASSERT_TRUE(loop_until([&] {
    bool all = true;
    for (int i = 0; i < launches; ++i) {
      int status = 0;
      if (statuses[i] == -1 && waitpid(pids[i], &status, WNOHANG) == pids[i]) {
        statuses[i] = ombrelite::test::exit_code(status);
      }
      all = all && statuses[i] != -1;
    }
    return all;
  }));
  std::vector<std::string> handed;
  for (int i = 0; i < launches; ++i) {
    EXPECT_EQ(statuses[i], 0) << read_text(error_files[i]);
    EXPECT_EQ(read_text(error_files[i]), "");
  }
  for (const auto& launch : received_) {
    ASSERT_EQ(launch.args.size(), 2u);
    handed.push_back(launch.args[1]);
  }
  std::sort(handed.begin(), handed.end());
  std::vector<std::string> expected;
  for (int i = 0; i < launches; ++i) expected.push_back("launch-" + std::to_string(i));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(handed, expected);
}

// The launcher's tokens go with the command line, in form 0x608; unusable
// ones stay behind, and without any the form is 0x607.
TEST_F(Facility, TheLaunchersTokensGoWithTheCommandLine) {
  auto held = shell::lock_instance(paths_.lock);
  ASSERT_EQ(held.outcome, shell::LockOutcome::acquired);
  auto listener = shell::listen_hand_over(paths_.socket);
  ASSERT_TRUE(listener) << listener.error();
  struct Case {
    const char* startup_id;
    const char* xdg_activation;
    std::uint64_t form;
    shell::ActivationToken token;
  };
  const std::vector<Case> cases = {
      {"launcher-1-host-ombrelite-0_TIME123456",
       "3f6a1c2e-token",
       0x608,
       {"launcher-1-host-ombrelite-0_TIME123456", "3f6a1c2e-token"}},
      {"id_TIME9", nullptr, 0x608, {"id_TIME9", ""}},
      {"two\nlines", "", 0x607, {}},
      {nullptr, nullptr, 0x607, {}},
  };
  for (const auto& c : cases) {
    ScopedEnv startup_id("DESKTOP_STARTUP_ID", c.startup_id);
    ScopedEnv xdg_activation("XDG_ACTIVATION_TOKEN", c.xdg_activation);
    pid_t later = launch({"x"}, runtime_);
    shell::FileDescriptor peer;
    ASSERT_TRUE(loop_until([&] {
      peer = shell::FileDescriptor(accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
      return static_cast<bool>(peer);
    }));
    shell::HandOverConnection connection(std::move(peer));
    ASSERT_TRUE(loop_until([&] {
      return connection.read_available() == shell::HandOverConnection::Progress::complete;
    }));
    connection.answer(true);
    EXPECT_EQ(exit_status(later), 0);
    const auto& frame = connection.frame();
    EXPECT_EQ(frame.dw_data(), c.form);
    auto launch = shell::decode_hand_over(frame.dw_data(), frame.payload());
    ASSERT_TRUE(launch);
    EXPECT_EQ(launch->token, c.token);
    EXPECT_EQ(launch->args, (std::vector<std::string>{program, "x"}));
  }
}

TEST_F(Facility, ASocketLeftByACrashIsReplacedAndEveryThingIsRemovedAtTheEnd) {
  ASSERT_TRUE(shell::listen_hand_over(paths_.socket));
  ASSERT_TRUE(fs::is_socket(paths_.socket));
  start_first_instance();
  EXPECT_EQ(exit_status(launch({"x"}, runtime_)), 0);
  EXPECT_EQ(received_.size(), 1u);

  facility_.reset();
  EXPECT_FALSE(fs::exists(paths_.socket));
  EXPECT_EQ(shell::lock_instance(paths_.lock).outcome, shell::LockOutcome::acquired);
}

TEST_F(Facility, FramesOfOtherFormsAreAnsweredAndOversizedOnesRefused) {
  start_first_instance();
  auto legacy = connect_raw(paths_.socket);
  EXPECT_EQ(exchange(legacy.get(), *shell::encode_frame(0x606, "D|P|L\0more"s)), 1);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0], (shell::SecondLaunch{{"P", "L"}, "D"}));

  for (std::uint64_t form : {0x0ull, 0x608ull}) {
    auto other = connect_raw(paths_.socket);
    EXPECT_EQ(exchange(other.get(), *shell::encode_frame(form, "D\0P"s)), 1);
  }
  EXPECT_EQ(received_.size(), 1u);

  std::string header = *shell::encode_frame(0x607, "");
  const std::uint32_t over = shell::max_frame_payload + 1;
  for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<char>(over >> (8 * i));
  auto oversized = connect_raw(paths_.socket);
  EXPECT_EQ(exchange(oversized.get(), header), 0);
  EXPECT_EQ(received_.size(), 1u);
}

TEST_F(Facility, APeerThatStallsHoldsUpNoOtherLaunch) {
  start_first_instance();
  auto stalled = connect_raw(paths_.socket);
  const std::string frame = *shell::encode_frame(0x607, "D\0P"s);
  ASSERT_EQ(send(stalled.get(), frame.data(), 5, MSG_NOSIGNAL), 5);
  EXPECT_EQ(exit_status(launch({"y"}, runtime_)), 0);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].args, (std::vector<std::string>{program, "y"}));
  // The rest of the stalled frame still counts.
  EXPECT_EQ(exchange(stalled.get(), frame.substr(5)), 1);
  EXPECT_EQ(received_.size(), 2u);
}

TEST_F(Facility, AConnectionThatCannotBeAcceptedForLackOfDescriptorsIsTakenLater) {
  start_first_instance();
  shell::FileDescriptor peer(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // No descriptor is free below the limit while it is lowered.
  int lowest = dup(0);
  close(lowest);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const bool connected = connect_to(peer.get(), paths_.socket);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  loop_until([&] { return std::chrono::steady_clock::now() > until; });
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_TRUE(connected);
  EXPECT_EQ(exchange(peer.get(), *shell::encode_frame(0x607, "D\0P"s)), 1);
  EXPECT_EQ(received_.size(), 1u);
}

TEST_F(Facility, AnotherUsersPeerIsClosedUnanswered) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  start_first_instance();
  ASSERT_EQ(chmod(runtime_.c_str(), 0711), 0);
  ASSERT_EQ(chmod(paths_.socket.c_str(), 0777), 0);
  const std::string frame = *shell::encode_frame(0x607, "D\0P\0ombrelite://h/v/abcdefgh"s);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(100);
    auto fd = connect_raw(paths_.socket);
    if (!fd) _exit(101);
    (void)!send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL);
    char byte = 0;
    // Closed without an answer.
    _exit(recv(fd.get(), &byte, 1, 0) <= 0 ? 0 : 102);
  }
  EXPECT_EQ(exit_status(child), 0);
  EXPECT_TRUE(received_.empty());
}

}  // namespace
