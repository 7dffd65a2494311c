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
#include <fstream>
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

// This process's peak resident memory so far, in KiB.
long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Sends `bytes`, then reads the answer. The sending has a thread of its own,
// since more than the socket holds is read by the loop served here.
int exchange(int fd, const std::string& bytes) {
  ssize_t sent = 0;
  std::thread sender([&] { sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
  const int answer = answer_on(fd);
  sender.join();
  return sent == static_cast<ssize_t>(bytes.size()) ? answer : -2;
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

  // With the launcher's tokens, which go first in a frame of their own.
  ScopedEnv startup_id("DESKTOP_STARTUP_ID", "launcher-1-host-ombrelite-0_TIME123456");
  ScopedEnv xdg_activation("XDG_ACTIVATION_TOKEN", "3f6a1c2e-token");
  EXPECT_EQ(exit_status(launch({"ombrelite://localhost:9000/v/TokenBBBB02"}, cwd)), 0);
  ASSERT_EQ(received_.size(), 3u);
  EXPECT_EQ(
      received_[2],
      (shell::SecondLaunch{{program, "ombrelite://localhost:9000/v/TokenBBBB02"}, cwd.string()}));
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

// The launcher's tokens go first, in form 0x609, and the command line in
// form 0x607 on the same connection once the running instance has kept
// them; unusable tokens stay behind, and without any only form 0x607 goes.
TEST_F(Facility, TheLaunchersTokensGoFirstThenTheCommandLine) {
  auto held = shell::lock_instance(paths_.lock);
  ASSERT_EQ(held.outcome, shell::LockOutcome::acquired);
  auto listener = shell::listen_hand_over(paths_.socket);
  ASSERT_TRUE(listener) << listener.error();
  struct Case {
    const char* startup_id;
    const char* xdg_activation;
    std::optional<shell::ActivationToken> token;
  };
  const std::vector<Case> cases = {
      {"launcher-1-host-ombrelite-0_TIME123456", "3f6a1c2e-token",
       shell::ActivationToken{"launcher-1-host-ombrelite-0_TIME123456", "3f6a1c2e-token"}},
      {"id_TIME9", nullptr, shell::ActivationToken{"id_TIME9", ""}},
      {"two\nlines", "", std::nullopt},
      {nullptr, nullptr, std::nullopt},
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
    auto next = [&] {
      connection.next_frame();
      EXPECT_TRUE(loop_until([&] {
        return connection.read_available() == shell::HandOverConnection::Progress::complete;
      }));
      return shell::decode_hand_over(connection.frame().dw_data(), connection.frame().payload());
    };
    auto first = next();
    if (c.token) {
      EXPECT_EQ(connection.frame().dw_data(), shell::activation_token_form);
      EXPECT_EQ(first, shell::Received(*c.token));
      connection.answer(shell::HandOverAnswer::send_launch);
      first = next();
    }
    EXPECT_EQ(connection.frame().dw_data(), shell::hand_over_form);
    EXPECT_EQ(first, shell::Received(shell::SecondLaunch{{program, "x"}, runtime_.string()}));
    connection.answer(shell::HandOverAnswer::handled);
    EXPECT_EQ(exit_status(later), 0);
  }
}

// The previous release's running instance answers the tokens' form as
// handled without doing anything and ends the connection, as it does every
// form it does not know: the link still reaches it, in a connection of its
// own. Here that instance is a process that reads as that release did.
TEST_F(Facility, ALaunchWithTokensReachesAnInstanceThatPredatesThem) {
  const fs::path record = runtime_ / "record";
  pid_t older = ombrelite::test::spawn(
      {OMBRELITE_OLDER_RECEIVER, runtime_.string(), record.string()},
      {.cwd = std::nullopt, .stderr_to = std::nullopt, .ends_with_caller = true});
  ASSERT_GT(older, 0);
  ASSERT_TRUE(loop_until([&] { return read_text(record) == "ready\n"; }));
  const std::string link = "ombrelite://localhost:9000/v/TokenAAAA01";
  const fs::path errors = runtime_ / "stderr";
  {
    ScopedEnv startup_id("DESKTOP_STARTUP_ID", "launcher-1-host-ombrelite-0_TIME123456");
    ScopedEnv xdg_activation("XDG_ACTIVATION_TOKEN", "3f6a1c2e-token");
    EXPECT_EQ(exit_status(launch({link}, runtime_, errors)), 0);
    EXPECT_EQ(read_text(errors), "");
  }
  {
    ScopedEnv startup_id("DESKTOP_STARTUP_ID", nullptr);
    ScopedEnv xdg_activation("XDG_ACTIVATION_TOKEN", nullptr);
    EXPECT_EQ(exit_status(launch({link}, runtime_, errors)), 0);
    EXPECT_EQ(read_text(errors), "");
  }
  kill(older, SIGKILL);
  waitpid(older, nullptr, 0);
  const std::string handed = "607\t" + program + "\t" + link + "\n";
  EXPECT_EQ(read_text(record), "ready\n609\n" + handed + handed);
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

// Each case is one connection: the frames sent on it in turn with the
// answer each gets, and the launch handed over, if any. A frame of a form
// not known changes nothing and is answered as handled; one that cannot be
// taken is refused, before any of its arguments is made.
TEST_F(Facility, FramesAreAnsweredByWhatCanBeTakenOfThem) {
  start_first_instance();
  auto frame = [](std::uint64_t form, const std::string& payload) {
    return *shell::encode_frame(form, payload);
  };
  std::string over_header = frame(0x607, "");
  const std::uint32_t over = shell::max_frame_payload + 1;
  for (int i = 0; i < 4; ++i) over_header[8 + i] = static_cast<char>(over >> (8 * i));
  std::string too_many = "D";
  for (std::size_t i = 0; i <= shell::max_hand_over_args; ++i) too_many += "\0a"s;
  const std::string nul_bytes(shell::max_frame_payload, '\0');

  struct Step {
    std::string bytes;
    int answer;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    std::optional<shell::SecondLaunch> received;
  };
  const shell::SecondLaunch launch{{"P"}, "D"};
  const std::vector<Case> cases = {
      {"0x606", {{frame(0x606, "D|P|L\0more"s), 1}}, shell::SecondLaunch{{"P", "L"}, "D"}},
      {"form 0", {{frame(0, "D\0P"s), 1}}, std::nullopt},
      {"form 0x60A", {{frame(0x60A, "D\0P"s), 1}}, std::nullopt},
      {"0x608 of an earlier build", {{frame(0x608, "i\0w\0D\0P"s), 1}}, launch},
      {"0x608 without its tokens' ends", {{frame(0x608, "D\0P"s), 0}}, std::nullopt},
      {"too many arguments", {{frame(0x607, too_many), 0}}, std::nullopt},
      {"16 MiB of NUL bytes", {{frame(0x607, nul_bytes), 0}}, std::nullopt},
      {"over the payload bound", {{over_header, 0}}, std::nullopt},
      {"tokens, then the launch", {{frame(0x609, "i\0w"s), 2}, {frame(0x607, "D\0P"s), 1}}, launch},
      {"tokens, then an unknown form",
       {{frame(0x609, "i\0w"s), 2}, {frame(0, "D\0P"s), 1}},
       std::nullopt},
      {"tokens twice", {{frame(0x609, "i\0w"s), 2}, {frame(0x609, "i\0w"s), 0}}, std::nullopt},
      {"tokens not made of two", {{frame(0x609, "i"), 0}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    received_.clear();
    auto peer = connect_raw(paths_.socket);
    for (const auto& step : c.steps) EXPECT_EQ(exchange(peer.get(), step.bytes), step.answer);
    if (c.received) {
      ASSERT_EQ(received_.size(), 1u);
      EXPECT_EQ(received_[0], *c.received);
    } else {
      EXPECT_TRUE(received_.empty());
    }
  }
  // What the frames cost: about the 16 MiB frame, thrice (here, sent and
  // read), not a string per NUL byte.
  EXPECT_LT(peak_resident_kib(), 256 * 1024);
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
