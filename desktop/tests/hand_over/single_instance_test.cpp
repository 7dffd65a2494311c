// The single-instance guard without an event loop: the hand-over payload and
// frame, where the lock and socket live, the lock across processes, a
// socket left behind by a crash, the peer's user, and the program's handling
// of a later launch's arguments.

#include "shell/single_instance.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/app_state.hpp"
#include "app/hand_over.hpp"
#include "support/env.hpp"
#include "support/fake_shell.hpp"
#include "support/files.hpp"

namespace {

using namespace ombrelite;
using namespace std::string_literals;
namespace fs = std::filesystem;
using ombrelite::test::ScopedEnv;
using ombrelite::test::TempDir;
using shell::Received;
using shell::Refused;
using shell::SecondLaunch;
using shell::UnknownForm;

// The uid and gid that the root-only tests switch a child process to with setgid and setuid, and
// that they give folders to with chown so those folders belong to another user.
constexpr uid_t nobody = 65534;
// The replacement character U+FFFD in UTF-8, three bytes. The expected payloads below put it
// wherever the input holds invalid UTF-8.
const std::string fffd = "\xEF\xBF\xBD";

// Each case is checked both ways. encode_hand_over must give exactly `bytes`: the working
// directory first, then a NUL before each argument. So no arguments means the directory alone with
// no trailing NUL, and two empty arguments add two bare NULs. Decoding those bytes as
// hand_over_form must then give back `received`.
TEST(HandOverPayload, EncodesTheWorkingDirectoryThenEachArgumentAfterANulByte) {
  // `received` is built as {args, cwd}, arguments first, which is the reverse of the order they
  // have on the wire.
  struct Case {
    std::string name;
    std::string cwd;
    std::vector<std::string> args;
    std::string bytes;
    SecondLaunch received;
  };
  // Invalid input is replaced on the sending side, so the payload is already valid UTF-8. Per the
  // expected bytes, the cut-short "\xF0\x9F\x98" becomes one U+FFFD and a lone "\xC3" becomes one.
  // The three-byte "\xED\xA0\x80" becomes three.
  const std::vector<Case> cases = {
      {"plain",
       "/home/u",
       {"/usr/bin/ombrelite", "ombrelite://h/v/abcdefgh"},
       "/home/u\0/usr/bin/ombrelite\0ombrelite://h/v/abcdefgh"s,
       {{"/usr/bin/ombrelite", "ombrelite://h/v/abcdefgh"}, "/home/u"}},
      {"empty working directory", "", {"prog"}, "\0prog"s, {{"prog"}, ""}},
      {"no arguments", "/d", {}, "/d", {{}, "/d"}},
      {"empty arguments stay", "/d", {"prog", "", ""}, "/d\0prog\0\0"s, {{"prog", "", ""}, "/d"}},
      {"a bar stays inside its argument",
       "/a|b",
       {"p", "x|y|z"},
       "/a|b\0p\0x|y|z"s,
       {{"p", "x|y|z"}, "/a|b"}},
      {"non-ASCII",
       "/home/élodie",
       {"p", "文書 😀"},
       "/home/élodie\0p\0文書 😀"s,
       {{"p", "文書 😀"}, "/home/élodie"}},
      {"invalid UTF-8 becomes U+FFFD",
       "/d\xFF",
       {"p", "a\xC3", "\xED\xA0\x80", "\xF0\x9F\x98!"},
       "/d" + fffd + "\0p\0a"s + fffd + "\0"s + fffd + fffd + fffd + "\0"s + fffd + "!",
       {{"p", "a" + fffd, fffd + fffd + fffd, fffd + "!"}, "/d" + fffd}},
  };
  // SCOPED_TRACE puts the case name on every failure inside the loop body, so a failing row can be
  // found among the rest.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string payload = shell::encode_hand_over(c.cwd, c.args);
    EXPECT_EQ(payload, c.bytes);
    // The decoded result is compared as a whole Received variant, so decoding to the wrong
    // alternative fails just as wrong contents would.
    EXPECT_EQ(shell::decode_hand_over(shell::hand_over_form, payload), Received(c.received));
  }
}

// Each argument costs a string and a try as a link: a frame with more than
// a launch could need is refused before any is made.
TEST(HandOverPayload, DecodesBothFormsIgnoresOthersAndRefusesTooManyArguments) {
  // Builds a form 0x607 payload with directory "D" and `count` arguments "a", each after a NUL.
  // For example, count 2 gives "D\0a\0a".
  auto nul_args = [](std::size_t count) {
    std::string payload = "D";
    for (std::size_t i = 0; i < count; ++i) payload += "\0a"s;
    return payload;
  };
  // The same for form 0x606, whose pieces are separated by bars. For example, count 2 gives
  // "D|a|a".
  auto bar_args = [](std::size_t count) {
    std::string payload = "D";
    for (std::size_t i = 0; i < count; ++i) payload += "|a";
    return payload;
  };
  // The longest accepted argument list. Both builders decode to this at exactly
  // max_hand_over_args.
  const std::vector<std::string> most(shell::max_hand_over_args, "a");
  struct Case {
    std::string name;
    std::uint64_t form;
    std::string payload;
    Received received;
  };
  // Form 0x606 reads only up to its first NUL, so bars after that NUL neither split nor count
  // toward the bound. The form is compared in all 64 bits, so 0x607 moved into the upper half is
  // unknown. The "a\xFF" "b|c" literal is split in two because "\xFFb" would otherwise be read as
  // one hex escape. Form 0x608 applies the same argument bound after its two tokens "i\0w\0".
  const std::vector<Case> cases = {
      {"empty 0x607", 0x607, "", SecondLaunch{{}, ""}},
      {"0x607 splits at every NUL", 0x607, "D\0P\0\0L\0"s, SecondLaunch{{"P", "", "L", ""}, "D"}},
      {"0x607 keeps bars", 0x607, "D\0a|b"s, SecondLaunch{{"a|b"}, "D"}},
      {"0x607 invalid bytes", 0x607, "\xFF\0x\x80"s, SecondLaunch{{"x" + fffd}, fffd}},
      {"0x606 splits at bars", 0x606, "D|P|L", SecondLaunch{{"P", "L"}, "D"}},
      {"0x606 stops at the first NUL", 0x606, "D|P|L\0more|x\0y"s, SecondLaunch{{"P", "L"}, "D"}},
      {"0x606 empty", 0x606, "", SecondLaunch{{}, ""}},
      {"0x606 NUL first", 0x606, "\0D|P"s, SecondLaunch{{}, ""}},
      {"0x606 empty pieces", 0x606, "|a||", SecondLaunch{{"a", "", ""}, ""}},
      {"0x606 invalid bytes", 0x606,
       "a\xFF"
       "b|c",
       SecondLaunch{{"c"}, "a" + fffd + "b"}},
      {"form 0", 0, "D\0P"s, UnknownForm{}},
      {"form 0x60A", 0x60A, "D\0P"s, UnknownForm{}},
      {"form in the upper half", 0x607ull << 32, "D\0P"s, UnknownForm{}},
      {"0x607 at the bound", 0x607, nul_args(shell::max_hand_over_args), SecondLaunch{most, "D"}},
      {"0x607 over it", 0x607, nul_args(shell::max_hand_over_args + 1), Refused{}},
      {"0x607 of 16 MiB of NUL bytes", 0x607, std::string(shell::max_frame_payload, '\0'),
       Refused{}},
      {"0x606 at the bound", 0x606, bar_args(shell::max_hand_over_args), SecondLaunch{most, "D"}},
      {"0x606 over it", 0x606, bar_args(shell::max_hand_over_args + 1), Refused{}},
      {"0x606 bars after its NUL do not count", 0x606,
       "D|a\0"s + std::string(shell::max_hand_over_args + 1, '|'), SecondLaunch{{"a"}, "D"}},
      {"0x608 over it", 0x608, "i\0w\0"s + nul_args(shell::max_hand_over_args + 1), Refused{}},
  };
  // Every row, whether SecondLaunch, UnknownForm or Refused, goes through the same
  // decode_hand_over call with its own form.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::decode_hand_over(c.form, c.payload), c.received);
  }
}

// usable_activation_token gives back the text itself when it qualifies and nullopt otherwise. The
// bound is inclusive. Space and '~' pass, while empty text, control bytes (newline, NUL, DEL) and
// any byte above ASCII fail.
TEST(ActivationToken, OnlyShortPrintableAsciiIsTaken) {
  struct Case {
    std::string name;
    std::string text;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"an X11 startup id", "launcher-4242-host-ombrelite-3_TIME1234567", true},
      {"a Wayland token", "3f6a1c2e-9b7d-4e1f-8a2b-5c6d7e8f9a0b", true},
      {"space and punctuation", " !~", true},
      {"at the bound", std::string(shell::max_activation_token, 'a'), true},
      {"empty", "", false},
      {"over the bound", std::string(shell::max_activation_token + 1, 'a'), false},
      {"a new line", "abc\ndef", false},
      {"a NUL", "abc\0def"s, false},
      {"DEL", "abc\x7F", false},
      {"non-ASCII", "caf\xC3\xA9", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::usable_activation_token(c.text),
              c.usable ? std::optional(c.text) : std::nullopt);
  }

  // Each variable is judged on its own. The Wayland token contains a tab, so it is dropped to
  // empty, while the X11 id next to it is kept.
  ScopedEnv x11("DESKTOP_STARTUP_ID", "id_TIME42");
  ScopedEnv wayland("XDG_ACTIVATION_TOKEN", "bad\ttoken");
  EXPECT_EQ(shell::activation_token_from_environment(), (shell::ActivationToken{"id_TIME42", ""}));
}

// token_for picks what gets applied. On X11 only the startup id is used. On Wayland the
// xdg_activation token is used, and the startup id only when that token is empty.
TEST(ActivationToken, TheWindowSystemPicksItsOwn) {
  using shell::WindowSystem;
  struct Case {
    WindowSystem system;
    shell::ActivationToken token;
    std::optional<std::string> applied;
  };
  // The second row shows that X11 never falls back to the Wayland token: an empty startup id gives
  // nullopt even though "wl" is there.
  const std::vector<Case> cases = {
      {WindowSystem::x11, {"id_TIME1", "wl"}, "id_TIME1"},
      {WindowSystem::x11, {"", "wl"}, std::nullopt},
      {WindowSystem::x11, {}, std::nullopt},
      {WindowSystem::wayland, {"id_TIME1", "wl"}, "wl"},
      // A launcher that knows only the older variable passes the token there.
      {WindowSystem::wayland, {"wl-in-old-variable", ""}, "wl-in-old-variable"},
      {WindowSystem::wayland, {}, std::nullopt},
  };
  // No trace here, since each row's window system and token tell rows apart in a failure message.
  for (const auto& c : cases) EXPECT_EQ(shell::token_for(c.system, c.token), c.applied);
}

// A launch with a token sends the tokens in form 0x609, apart from its
// command line, which goes in form 0x607 as it is; without one, only that.
// Form 0x608, which earlier builds sent, is still read.
TEST(HandOverPayload, TheTokensTravelApartFromTheArguments) {
  // The launch frame must stay byte for byte what encode_hand_over makes of "/d" and these
  // arguments, whatever tokens go with it.
  const std::vector<std::string> args{"prog", "ombrelite://h/v/abcdefgh"};
  const std::string plain = "/d\0prog\0ombrelite://h/v/abcdefgh"s;

  // With an empty token there is no tokens frame at all, only the launch.
  auto without = shell::hand_over_message("/d", args, {});
  EXPECT_EQ(without.tokens, std::nullopt);
  EXPECT_EQ(without.launch, plain);

  struct Case {
    std::string name;
    shell::ActivationToken token;
    std::string tokens;
  };
  // The tokens payload is the startup id, one NUL, then the Wayland token. The NUL stays when
  // either side is empty, so "X11 only" ends in it and "Wayland only" starts with it.
  const std::vector<Case> cases = {
      {"both", {"id_TIME7", "wl"}, "id_TIME7\0wl"s},
      {"X11 only", {"id_TIME7", ""}, "id_TIME7\0"s},
      {"Wayland only", {"", "wl"}, "\0wl"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto message = shell::hand_over_message("/d", args, c.token);
    EXPECT_EQ(message.tokens, c.tokens);
    EXPECT_EQ(message.launch, plain);
    // The tokens-only form decodes to the ActivationToken alone, with no launch.
    EXPECT_EQ(shell::decode_hand_over(shell::activation_token_form, c.tokens), Received(c.token));
    // The combined form is the tokens, a NUL, then the unchanged launch payload. It decodes to a
    // SecondLaunch that carries the token as its third member.
    EXPECT_EQ(shell::decode_hand_over(shell::activation_hand_over_form, c.tokens + '\0' + plain),
              Received(SecondLaunch{args, "/d", c.token}));
  }

  // What the receiver makes of tokens it cannot use, or of a frame whose
  // tokens are not all there.
  struct Frame {
    std::string name;
    std::uint64_t form;
    std::string payload;
    Received received;
  };
  // An unusable or over-long token is replaced by an empty one and the launch is kept. Form 0x608
  // needs both tokens' terminating NULs, and anything shorter is refused. Form 0x609 needs exactly
  // two pieces, one NUL, so a third piece or an appended command line is refused.
  const std::vector<Frame> frames = {
      {"an unusable token is dropped, the launch kept", 0x608, "a\x01b\0wl\0/d\0p"s,
       SecondLaunch{{"p"}, "/d", {"", "wl"}}},
      {"an over-long one too", 0x608, std::string(300, 'x') + "\0\0/d"s,
       SecondLaunch{{}, "/d", {}}},
      {"no arguments", 0x608, "i\0w\0"s, SecondLaunch{{}, "", {"i", "w"}}},
      {"the second token's end missing", 0x608, "i\0w"s, Refused{}},
      {"both ends missing", 0x608, "i", Refused{}},
      {"empty", 0x608, "", Refused{}},
      {"tokens alone, one unusable", 0x609, "a\x01b\0wl"s, shell::ActivationToken{"", "wl"}},
      {"tokens alone, both empty", 0x609, "\0"s, shell::ActivationToken{}},
      {"one token only", 0x609, "i", Refused{}},
      {"three tokens", 0x609, "i\0w\0x"s, Refused{}},
      {"tokens and a command line", 0x609, "i\0w\0/d\0p"s, Refused{}},
  };
  for (const auto& c : frames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shell::decode_hand_over(c.form, c.payload), c.received);
  }
}

// encode_frame returns an optional string: the header, which carries the 64-bit dw_data and the
// payload length, followed by the payload.
TEST(HandOverFrame, ReadsAFrameInPiecesAndTakesNothingAfterIt) {
  const std::string payload = "D\0P\0ombrelite://h/v/abcdefgh"s;
  const auto frame = shell::encode_frame(0xFEDCBA9876543210ull, payload);
  ASSERT_TRUE(frame);
  ASSERT_EQ(frame->size(), shell::frame_header_size + payload.size());

  // What it still wants never reaches past the frame: the header, then the
  // payload.
  shell::FrameReader reader;
  // Feeds every byte but the last, one at a time. wanted() never reaches past the frame. While i
  // is inside the header it is the rest of the header (frame_header_size at i = 0). After that it
  // is the rest of the whole frame, so at i = frame_header_size it is payload.size().
  for (std::size_t i = 0; i + 1 < frame->size(); ++i) {
    EXPECT_EQ(reader.wanted(),
              i < shell::frame_header_size ? shell::frame_header_size - i : frame->size() - i);
    ASSERT_EQ(reader.feed(frame->substr(i, 1)), shell::FrameReader::Status::incomplete);
  }
  // The last byte arrives together with "junk" in one feed. The reader completes, and the payload
  // check shows the extra bytes were not taken.
  EXPECT_EQ(reader.feed(frame->substr(frame->size() - 1) + "junk"),
            shell::FrameReader::Status::complete);
  EXPECT_EQ(reader.wanted(), 0u);
  // A value with eight different bytes catches both a wrong byte order and truncation to 32 bits.
  EXPECT_EQ(reader.dw_data(), 0xFEDCBA9876543210ull);
  EXPECT_EQ(reader.payload(), payload);

  // A zero-length payload completes from the header alone.
  shell::FrameReader empty;
  EXPECT_EQ(empty.feed(*shell::encode_frame(0x607, "")), shell::FrameReader::Status::complete);
  EXPECT_EQ(empty.payload(), "");
}

TEST(HandOverFrame, APayloadOverTheBoundIsRefusedFromItsHeader) {
  // Overwrites header bytes 8 to 11 with `length`, least significant byte first. The test relies
  // on a 32-bit little-endian length after the 8-byte dw_data. For example, 0x01020304 is written
  // as 04 03 02 01.
  auto header = [](std::uint32_t length) {
    std::string bytes = *shell::encode_frame(0x607, "");
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<char>(length >> (8 * i));
    return bytes;
  };
  shell::FrameReader at_bound;
  // At the bound the header is accepted and the reader waits for the payload.
  EXPECT_EQ(at_bound.feed(header(shell::max_frame_payload)),
            shell::FrameReader::Status::incomplete);
  shell::FrameReader over;
  // One byte over is refused from the header itself, before any payload arrives.
  EXPECT_EQ(over.feed(header(shell::max_frame_payload + 1)), shell::FrameReader::Status::too_large);
  // The refusal stays: further input does not bring the reader back.
  EXPECT_EQ(over.feed("more"), shell::FrameReader::Status::too_large);

  // The sender keeps the same bound: encode_frame gives an empty optional rather than a frame the
  // receiver would refuse.
  EXPECT_FALSE(shell::encode_frame(0x607, std::string(shell::max_frame_payload + 1, 'a')));
  EXPECT_TRUE(shell::encode_frame(0x607, std::string(shell::max_frame_payload, 'a')));
}

// When XDG_RUNTIME_DIR is an absolute directory, the lock and the socket sit directly in it, as
// name plus "-sim" and name plus "-siw". An empty name and one that climbs out with "../" give an
// error.
TEST(InstancePaths, TheRuntimeFolderWhenItIsAnAbsoluteDirectory) {
  TempDir runtime("ombrelite-guard");
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.path().c_str());
  auto paths = shell::instance_paths("app.test.guard");
  ASSERT_TRUE(paths) << paths.error();
  EXPECT_EQ(paths->lock, runtime.path() / "app.test.guard-sim");
  EXPECT_EQ(paths->socket, runtime.path() / "app.test.guard-siw");
  EXPECT_FALSE(shell::instance_paths(""));
  EXPECT_FALSE(shell::instance_paths("../app"));
}

// Another user could make a name in a shared temporary directory first, so
// the fallback lives in the user's own cache folder, and nothing planted under
// the temporary directory changes it.
TEST(InstancePaths, OtherwiseAPrivateFolderInTheUsersCache) {
  // Plants in TMPDIR a directory and a "-sim" symlink named the way a uid-suffixed fallback there
  // would be. Every expected folder below lies under cache or home instead, so these plants must
  // never be used.
  TempDir temp("ombrelite-guard");
  ScopedEnv tmpdir("TMPDIR", temp.path().c_str());
  const std::string uid = std::to_string(geteuid());
  fs::create_directory(temp.path() / ("app.test.guard-" + uid));
  fs::create_symlink(temp.path(), temp.path() / ("app.test.guard-" + uid + "-sim"));
  const fs::path open_to_all = temp.path() / "open-to-all";
  fs::create_directory(open_to_all);
  // 01777 is writable by all with the sticky bit, and 0770 is writable by the group. Both make the
  // folder unusable as a runtime folder.
  ASSERT_EQ(chmod(open_to_all.c_str(), 01777), 0);
  const fs::path group_writable = temp.path() / "group-writable";
  fs::create_directory(group_writable);
  ASSERT_EQ(chmod(group_writable.c_str(), 0770), 0);
  const fs::path foreign = temp.path() / "foreign";
  fs::create_directory(foreign);
  ASSERT_EQ(chmod(foreign.c_str(), 0700), 0);
  // Only root can give the folder away. Otherwise the "of another user" case passes "" and so
  // repeats the empty case.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(foreign.c_str(), nobody, nobody), 0);
  }

  struct Case {
    std::string name;
    std::optional<std::string> runtime;
    std::optional<std::string> cache_home;
    std::optional<std::string> home;
    std::optional<fs::path> folder;
  };
  const fs::path cache = temp.path() / "cache";
  const fs::path home = temp.path() / "home";
  // Any unusable runtime folder falls back to XDG_CACHE_HOME plus the name. A missing or relative
  // cache home falls back to HOME/.cache. With neither, instance_paths gives an error.
  const std::vector<Case> cases = {
      {"runtime folder unset", std::nullopt, cache.string(), home.string(),
       cache / "app.test.guard"},
      {"empty", "", cache.string(), std::nullopt, cache / "app.test.guard"},
      {"relative", "relative/run", cache.string(), std::nullopt, cache / "app.test.guard"},
      {"missing", (temp.path() / "missing").string(), cache.string(), std::nullopt,
       cache / "app.test.guard"},
      {"open to all", open_to_all.string(), cache.string(), std::nullopt, cache / "app.test.guard"},
      {"group-writable", group_writable.string(), cache.string(), std::nullopt,
       cache / "app.test.guard"},
      {"of another user", geteuid() == 0 ? foreign.string() : "", cache.string(), std::nullopt,
       cache / "app.test.guard"},
      {"cache under the home folder", std::nullopt, std::nullopt, home.string(),
       home / ".cache" / "app.test.guard"},
      {"a relative cache folder is skipped", std::nullopt, "cache", home.string(),
       home / ".cache" / "app.test.guard"},
      {"no folder at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case without a value passes nullptr, which the "unset" cases rely on to leave the variable
    // out for that case.
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime ? c.runtime->c_str() : nullptr);
    ScopedEnv cache_home("XDG_CACHE_HOME", c.cache_home ? c.cache_home->c_str() : nullptr);
    ScopedEnv home_env("HOME", c.home ? c.home->c_str() : nullptr);
    auto paths = shell::instance_paths("app.test.guard");
    if (!c.folder) {
      EXPECT_FALSE(paths);
      continue;
    }
    ASSERT_TRUE(paths) << paths.error();
    EXPECT_EQ(paths->lock, *c.folder / "app.test.guard-sim");
    EXPECT_EQ(paths->socket, *c.folder / "app.test.guard-siw");
    // lstat, not stat, so a symlink where the folder should be would not count as a directory. The
    // folder must have exactly mode 0700.
    struct stat info {};
    ASSERT_EQ(lstat(c.folder->c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
  }
}

// An existing fallback folder is taken only when it is a real directory, owned by this user, with
// mode 0700. A symlink to a private folder, mode 0755, another owner and a plain file are each
// refused.
TEST(InstancePaths, AFallbackFolderThatIsNotPrivatelyOursIsRefused) {
  TempDir temp("ombrelite-guard");
  ScopedEnv env("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv cache("XDG_CACHE_HOME", temp.path().c_str());
  const fs::path folder = temp.path() / "app.test.guard";
  const fs::path elsewhere = temp.path() / "elsewhere";
  fs::create_directory(elsewhere);
  chmod(elsewhere.c_str(), 0700);

  // `elsewhere` is itself private, so only the symlink makes this case fail.
  fs::create_directory_symlink(elsewhere, folder);
  EXPECT_FALSE(shell::instance_paths("app.test.guard"));
  fs::remove(folder);

  fs::create_directory(folder);
  chmod(folder.c_str(), 0755);
  EXPECT_FALSE(shell::instance_paths("app.test.guard"));
  chmod(folder.c_str(), 0700);
  EXPECT_TRUE(shell::instance_paths("app.test.guard"));

  if (geteuid() == 0) {
    ASSERT_EQ(chown(folder.c_str(), nobody, nobody), 0);
    EXPECT_FALSE(shell::instance_paths("app.test.guard"));
  }
  fs::remove(folder);

  { std::ofstream(folder) << "a file"; }
  EXPECT_FALSE(shell::instance_paths("app.test.guard"));
}

// The second lock_instance call in the same process gets held_elsewhere, so a holder conflicts
// even with its own process. Leaving the scope ends `first` and frees the lock.
TEST(InstanceLock, HeldUntilItsHolderEndsHoweverItEnds) {
  TempDir dir("ombrelite-guard");
  const fs::path path = dir.path() / "app.test.guard-sim";
  {
    auto first = shell::lock_instance(path);
    ASSERT_EQ(first.outcome, shell::LockOutcome::acquired);
    EXPECT_EQ(shell::lock_instance(path).outcome, shell::LockOutcome::held_elsewhere);
  }
  EXPECT_EQ(shell::lock_instance(path).outcome, shell::LockOutcome::acquired);

  // A holder killed without a chance to clean up.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto held = shell::lock_instance(path);
    char byte = held.outcome == shell::LockOutcome::acquired ? 1 : 0;
    (void)!write(ready[1], &byte, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  ASSERT_EQ(byte, 1);
  EXPECT_EQ(shell::lock_instance(path).outcome, shell::LockOutcome::held_elsewhere);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(shell::lock_instance(path).outcome, shell::LockOutcome::acquired);

  // A lock path that is a symlink to a directory gives `failed`, which is different from
  // held_elsewhere.
  fs::create_directory_symlink(dir.path(), dir.path() / "link-sim");
  EXPECT_EQ(shell::lock_instance(dir.path() / "link-sim").outcome, shell::LockOutcome::failed);
}

// Three looks 1 ms apart keep the not_found cases fast. The 10 s send timeout leaves the serving
// thread time to answer before a launch would count as unconfirmed.
const shell::HandOverTiming quick{.looks = 3,
                                  .look_interval = std::chrono::milliseconds(1),
                                  .send_timeout = std::chrono::milliseconds(10'000)};

// Serves one connection of `listener` as the first instance does, without
// an event loop: reads a frame and gives it the next of `answers`, as long
// as there are answers and frames. The frames read.
std::vector<shell::FrameReader> serve(int listener, std::vector<shell::HandOverAnswer> answers) {
  // Frames already read are returned even when serving ends early, so callers can check how far a
  // connection got.
  std::vector<shell::FrameReader> frames;
  pollfd entry{listener, POLLIN, 0};
  // No connection within 10 s gives an empty result.
  if (poll(&entry, 1, 10'000) != 1) return frames;
  shell::FileDescriptor peer(accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  // A peer of another user is dropped without anything of it being read.
  if (!peer || !shell::peer_is_same_user(peer.get())) return frames;
  shell::HandOverConnection connection(std::move(peer));
  // Each answer waits for one complete frame. A failed read or a 10 s silence ends serving,
  // keeping the frames read so far.
  for (auto answer : answers) {
    for (;;) {
      pollfd readable{connection.fd(), POLLIN, 0};
      if (poll(&readable, 1, 10'000) != 1) return frames;
      auto progress = connection.read_available();
      if (progress == shell::HandOverConnection::Progress::failed) return frames;
      if (progress == shell::HandOverConnection::Progress::complete) break;
    }
    // The frame is still readable after answering. next_frame then readies the connection for a
    // further frame, which the send_launch answer expects on the same connection.
    connection.answer(answer);
    frames.push_back(connection.frame());
    connection.next_frame();
  }
  return frames;
}

// One frame, answered as handled or not.
std::optional<shell::FrameReader> serve_one(int listener, bool handled) {
  // Empty when no connection came, no frame completed, or the peer was not the same user.
  auto frames =
      serve(listener, {handled ? shell::HandOverAnswer::handled : shell::HandOverAnswer::refused});
  if (frames.empty()) return std::nullopt;
  return frames.front();
}

// With no file at the path, hand_over gives not_found.
TEST(HandOverSocket, AStaleSocketIsNotFoundThenReplacedByTheNextFirstInstance) {
  TempDir dir("ombrelite-guard");
  const fs::path path = dir.path() / "app.test.guard-siw";
  EXPECT_EQ(shell::hand_over(path, 0x607, "x", quick), shell::HandOverResult::not_found);

  // What a crashed instance leaves: the socket file with no one listening.
  {
    // Leaving the block ends the listener but, as the is_socket check shows, the socket file stays
    // behind.
    auto crashed = shell::listen_hand_over(path);
    ASSERT_TRUE(crashed) << crashed.error();
  }
  ASSERT_TRUE(fs::is_socket(path));
  // Connecting to that leftover file counts as no instance at all.
  EXPECT_EQ(shell::hand_over(path, 0x607, "x", quick), shell::HandOverResult::not_found);

  // A new first instance listens on the same path in spite of the leftover file.
  auto listener = shell::listen_hand_over(path);
  ASSERT_TRUE(listener) << listener.error();
  for (bool answer : {true, false}) {
    std::optional<shell::FrameReader> served;
    // The thread plays the first instance while this thread sends, and it must be joined before
    // `served` is read.
    std::thread first([&] { served = serve_one(listener->get(), answer); });
    auto result = shell::hand_over(path, 0x607, "D\0P"s, quick);
    first.join();
    // A handled answer gives `handled` and a refused one gives `refused`. The frame arrives whole
    // either way.
    EXPECT_EQ(result, answer ? shell::HandOverResult::handled : shell::HandOverResult::refused);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->dw_data(), 0x607u);
    EXPECT_EQ(served->payload(), "D\0P"s);
  }
}

// A running instance that takes no connection: while its queue has room the
// frame goes in, and it may still be read once the instance goes on; with
// the queue full nothing was sent.
TEST(HandOverSocket, AnInstanceThatDoesNotAcceptLeavesTheLaunchUnconfirmedOrNotSent) {
  TempDir dir("ombrelite-guard");
  const fs::path path = dir.path() / "app.test.guard-siw";
  auto listener = shell::listen_hand_over(path);
  ASSERT_TRUE(listener) << listener.error();
  const shell::HandOverTiming brief{.looks = 3,
                                    .look_interval = std::chrono::milliseconds(1),
                                    .send_timeout = std::chrono::milliseconds(200)};
  // The listen queue has room, so the connection and the frame get in without accept. With no
  // answer within 200 ms, the result is `unconfirmed`.
  EXPECT_EQ(shell::hand_over(path, 0x607, "D\0P"s, brief), shell::HandOverResult::unconfirmed);
  // The instance goes on and finds the frame whole.
  auto served = serve_one(listener->get(), true);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->payload(), "D\0P"s);

  // The smallest queue, filled by one connection that waits there.
  ASSERT_EQ(listen(listener->get(), 0), 0);
  shell::FileDescriptor waiting(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(connect(waiting.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  EXPECT_EQ(shell::hand_over(path, 0x607, "D\0P"s, brief), shell::HandOverResult::not_accepted);
  // Once the waiting one is taken, the next launch gets in.
  shell::FileDescriptor taken(accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(taken);
  std::optional<shell::FrameReader> next;
  std::thread first([&] { next = serve_one(listener->get(), true); });
  EXPECT_EQ(shell::hand_over(path, 0x607, "D\0Q"s, quick), shell::HandOverResult::handled);
  first.join();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->payload(), "D\0Q"s);
}

// The tokens go first, in a frame of their own. An instance that keeps them
// asks for the launch on the same connection; one that predates them
// answers them as handled and ends the connection, and one that refuses
// them ends it too: the launch then goes alone on a connection of its own.
TEST(HandOverSocket, ALaunchWithTokensReachesAnInstanceWhetherItKeepsThemOrNot) {
  using Answer = shell::HandOverAnswer;
  TempDir dir("ombrelite-guard");
  const fs::path path = dir.path() / "app.test.guard-siw";
  auto listener = shell::listen_hand_over(path);
  ASSERT_TRUE(listener) << listener.error();
  // A launch with a startup id, so hand_over sends a tokens frame as well as the launch.
  const auto message =
      shell::hand_over_message("D", std::vector<std::string>{"P"}, {"id_TIME1", ""});
  const std::string tokens = "id_TIME1\0"s;

  struct Case {
    std::string name;
    // Each connection's answers.
    std::vector<std::vector<Answer>> answers;
    shell::HandOverResult result;
    // Each connection's frames: their forms.
    std::vector<std::vector<std::uint64_t>> forms;
  };
  // With "kept", both frames travel on one connection and the launch answer decides the result.
  // With "predates" or "refused", a handled or refused answer to the tokens ends that connection.
  // The launch then goes alone on a second connection, and that connection's answer decides, so
  // "refused" still ends as handled.
  const std::vector<Case> cases = {
      {"kept",
       {{Answer::send_launch, Answer::handled}},
       shell::HandOverResult::handled,
       {{0x609, 0x607}}},
      {"kept, the launch refused",
       {{Answer::send_launch, Answer::refused}},
       shell::HandOverResult::refused,
       {{0x609, 0x607}}},
      {"an instance that predates them",
       {{Answer::handled}, {Answer::handled}},
       shell::HandOverResult::handled,
       {{0x609}, {0x607}}},
      {"refused",
       {{Answer::refused}, {Answer::handled}},
       shell::HandOverResult::handled,
       {{0x609}, {0x607}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<shell::FrameReader>> served;
    // Serves as many connections as the case lists, in order, each with its own answers.
    std::thread first([&] {
      for (const auto& answers : c.answers) served.push_back(serve(listener->get(), answers));
    });
    EXPECT_EQ(shell::hand_over(path, message, quick), c.result);
    first.join();
    ASSERT_EQ(served.size(), c.forms.size());
    for (std::size_t i = 0; i < served.size(); ++i) {
      ASSERT_EQ(served[i].size(), c.forms[i].size());
      for (std::size_t j = 0; j < served[i].size(); ++j) {
        EXPECT_EQ(served[i][j].dw_data(), c.forms[i][j]);
        // The tokens frame carries only the tokens. The launch frame is exactly the plain launch
        // payload, whichever connection it came on.
        EXPECT_EQ(served[i][j].payload(), c.forms[i][j] == 0x609 ? tokens : "D\0P"s);
      }
    }
  }

  // An instance that takes no connection in time: the launch waits whole on
  // a connection of its own, which an instance of any release reads once it
  // goes on.
  const shell::HandOverTiming brief{.looks = 3,
                                    .look_interval = std::chrono::milliseconds(1),
                                    .send_timeout = std::chrono::milliseconds(200)};
  // The launch goes out even though no answer came. Its tokens are on one connection and the
  // launch whole on a second.
  EXPECT_EQ(shell::hand_over(path, message, brief), shell::HandOverResult::unconfirmed);
  // After send_launch no second frame comes on the first connection, so serving stops there with
  // the tokens frame alone.
  auto first = serve(listener->get(), {Answer::send_launch, Answer::handled});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].dw_data(), 0x609u);
  auto second = serve_one(listener->get(), true);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->dw_data(), 0x607u);
  EXPECT_EQ(second->payload(), "D\0P"s);
}

// A socket address holds about 108 bytes; the folder's length must not
// matter.
TEST(HandOverSocket, AFolderOfAnyLengthServesTheSocket) {
  // Three 200-character names make the path far longer than the address field of a socket. Both
  // listening and connecting must still work.
  TempDir dir("ombrelite-guard");
  fs::path folder = dir.path();
  for (char name : {'a', 'b', 'c'}) folder /= std::string(200, name);
  fs::create_directories(folder);
  const fs::path path = folder / "app.test.guard-siw";
  ASSERT_GT(path.native().size(), 600u);

  // Before anyone listens, the long path gives not_found.
  EXPECT_EQ(shell::hand_over(path, 0x607, "x", quick), shell::HandOverResult::not_found);
  auto listener = shell::listen_hand_over(path);
  ASSERT_TRUE(listener) << listener.error();
  EXPECT_TRUE(fs::is_socket(path));
  std::optional<shell::FrameReader> served;
  std::thread first([&] { served = serve_one(listener->get(), true); });
  EXPECT_EQ(shell::hand_over(path, 0x607, "D\0P"s, quick), shell::HandOverResult::handled);
  first.join();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->payload(), "D\0P"s);

  // A folder that does not exist is an error, not a crash.
  const fs::path nowhere = folder / "missing" / "app.test.guard-siw";
  EXPECT_FALSE(shell::listen_hand_over(nowhere));
  EXPECT_EQ(shell::hand_over(nowhere, 0x607, "x", quick), shell::HandOverResult::not_found);
}

// A socket in a folder that another user may enter, for the tests that run a
// peer as "nobody" (root only).
class ForeignUser : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without root the test is skipped. With root, the folder is opened to all so that a nobody
    // child can reach the socket inside.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    ASSERT_EQ(chmod(dir_.path().c_str(), 0777), 0);
  }
  // Runs `work` in a child as nobody; its exit status.
  static int as_nobody(const std::function<int()>& work) {
    pid_t child = fork();
    if (child == 0) {
      if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(100);
      _exit(work());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Declared before path_, so it is built first and path_ can use it.
  TempDir dir_{"ombrelite-guard"};
  fs::path path_ = dir_.path() / "app.test.guard-siw";
};

TEST_F(ForeignUser, AnotherUsersPeerIsToldApartOnBothSides) {
  // The first instance tells the connecting user.
  auto listener = shell::listen_hand_over(path_);
  ASSERT_TRUE(listener) << listener.error();
  // Mode 0777 lets the nobody child connect to root's socket.
  ASSERT_EQ(chmod(path_.c_str(), 0777), 0);
  std::optional<bool> same_user;
  std::thread first([&] {
    pollfd entry{listener->get(), POLLIN, 0};
    if (poll(&entry, 1, 10'000) != 1) return;
    shell::FileDescriptor peer(accept(listener->get(), nullptr, nullptr));
    same_user = shell::peer_is_same_user(peer.get());
  });
  int connected = as_nobody([&] {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // The exit status reports only whether the connect succeeded: 0 for success, 1 otherwise.
    return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 1;
  });
  first.join();
  EXPECT_EQ(connected, 0);
  ASSERT_TRUE(same_user);
  // The accepted peer runs as nobody, so peer_is_same_user must give false.
  EXPECT_FALSE(*same_user);

  // A later launch never sends its arguments to another user's socket.
  fs::remove(path_);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t server = fork();
  ASSERT_GE(server, 0);
  // The server runs as nobody, reports through the pipe whether it listens, then writes one byte 1
  // to each connection without reading anything.
  if (server == 0) {
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(100);
    auto foreign = shell::listen_hand_over(path_);
    chmod(path_.c_str(), 0777);
    char byte = foreign ? 1 : 0;
    (void)!write(ready[1], &byte, 1);
    for (;;) {
      shell::FileDescriptor peer(accept4(foreign->get(), nullptr, nullptr, 0));
      char answer = 1;
      if (peer) (void)!write(peer.get(), &answer, 1);
    }
  }
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  EXPECT_EQ(byte, 1);
  // A listener of another user counts as no instance, so hand_over gives not_found.
  EXPECT_EQ(shell::hand_over(path_, 0x607, "secret", quick), shell::HandOverResult::not_found);
  // The server loops forever, so it is killed and then reaped.
  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
}

// The program's handling of a later launch, against a fake shell.
class SecondInstance : public ::testing::Test {
 protected:
  // Each test gets app state with a device id and one fake window, which on_second_instance brings
  // forward.
  void SetUp() override {
    app_.state().manage(app::AppState(nullptr, "guard-test-device-0001"));
    app_.add_window(window_);
  }
  // Gives whatever pending link the app state holds, through take_pending_link.
  std::optional<app::PendingLink> pending() {
    return app_.state().get<app::AppState>().take_pending_link();
  }
  ombrelite::testing::FakeApp app_;
  std::shared_ptr<ombrelite::testing::FakeWindow> window_ =
      std::make_shared<ombrelite::testing::FakeWindow>();
};

TEST_F(SecondInstance, DeliversTheFirstDocumentLinkAfterTheProgramPath) {
  const std::string first = "ombrelite://localhost:9000/v/TokenAAAA01";
  const std::string second = "http://localhost:9000/v/TokenBBBB02";
  // args[0] is taken as the program path and skipped even though it is a link. The first link
  // after it, `first` again, is the one delivered, and `second` is ignored.
  app::on_second_instance(app_, {first, "--flag", "not a link", first, second}, "/cwd");
  ASSERT_EQ(app_.events().size(), 1u);
  EXPECT_EQ(app_.events()[0].name, "link-available");
  // The event carries no payload: the link is reached through the app state instead.
  EXPECT_TRUE(app_.events()[0].payload.is_null());
  EXPECT_EQ(pending(), app::parse_link(first));
  // The window is unminimized, shown and focused once for the launch.
  EXPECT_EQ(window_->unminimized(), 1);
  EXPECT_EQ(window_->shown(), 1);
  EXPECT_EQ(window_->focused(), 1);
}

TEST_F(SecondInstance, WithoutALinkOnlyTheWindowComesForward) {
  const auto waiting = app::parse_link("ombrelite://localhost:9000/v/TokenAAAA01");
  app_.state().get<app::AppState>().replace_pending_link(*waiting);
  // None of these replaces the waiting link. The empty list has nothing to read. A link only as
  // args[0] counts as the program path. The remaining arguments include no document link, since
  // the "/x/" link is not taken.
  const std::vector<std::vector<std::string>> launches = {
      {},
      {"ombrelite://localhost:9000/v/TokenBBBB02"},
      {"/usr/bin/ombrelite", "--flag", "http://localhost:9000/x/TokenBBBB02", "a|b"},
  };
  for (const auto& args : launches) app::on_second_instance(app_, args, "/cwd");
  EXPECT_TRUE(app_.events().empty());
  EXPECT_EQ(pending(), waiting);
  // The window still comes forward once for each of the three launches.
  EXPECT_EQ(window_->unminimized(), 3);
  EXPECT_EQ(window_->shown(), 3);
  EXPECT_EQ(window_->focused(), 3);

  // No window yet (or any more): nothing else happens either.
  ombrelite::testing::FakeApp bare;
  bare.state().manage(app::AppState(nullptr, "guard-test-device-0001"));
  app::on_second_instance(bare, {"p", "--flag"}, "/cwd");
  EXPECT_TRUE(bare.events().empty());
}

}  // namespace
