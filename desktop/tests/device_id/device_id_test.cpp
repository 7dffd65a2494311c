#include "app/device_id.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <set>
#include <string>

#include "platform/paths.hpp"
#include "support/env.hpp"
#include "support/files.hpp"

namespace ombrelite::app {
namespace {

namespace fs = std::filesystem;
using ombrelite::test::read_text;
using ombrelite::test::ScopedEnv;

const std::regex new_id_form("desktop-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");

bool is_new_id(const std::string& id) {
  return std::regex_match(id, new_id_form);
}

void write(const fs::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
}

class DeviceIdFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/device-id-test-XXXXXX";
    root_ = mkdtemp(pattern);
    folder_ = root_ / "app.ombrelite.desktop";
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path file() const { return folder_ / "device-id"; }

  fs::path root_;
  fs::path folder_;
};

TEST(DeviceId, NewIdentifiersAreRandomVersion4Uuids) {
  std::set<std::string> seen;
  std::set<char> variants;
  for (int i = 0; i < 1000; ++i) {
    std::string id = new_device_id();
    ASSERT_TRUE(is_new_id(id)) << id;
    ASSERT_EQ(id.size(), 40u);
    EXPECT_TRUE(is_valid_device_id(id));
    variants.insert(id[8 + 16]);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_EQ(variants, (std::set<char>{'8', '9', 'a', 'b'}));
}

TEST(DeviceId, ContentRules) {
  const std::string id40 = "desktop-0123456789abcdef0123456789abcdef";
  struct Case {
    std::string name;
    std::string content;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"plain", id40, id40},
      {"line end after", id40 + "\n", id40},
      {"crlf and tabs around", "\t " + id40 + "\r\n", id40},
      {"16 characters", std::string(16, 'a'), std::string(16, 'a')},
      {"15 characters", std::string(15, 'a'), std::nullopt},
      {"128 characters", std::string(128, 'Z'), std::string(128, 'Z')},
      {"129 characters", std::string(129, 'Z'), std::nullopt},
      {"every allowed character", "AZaz09-_AZaz09-_", "AZaz09-_AZaz09-_"},
      {"empty", "", std::nullopt},
      {"white space only", " \t\r\n\v\f ", std::nullopt},
      {"inner space", "abcdefgh ijklmnop", std::nullopt},
      {"dot", "abcdefgh.ijklmnop", std::nullopt},
      {"non-ASCII letter", "abcdefghijklmnop\xC3\xA9", std::nullopt},
      {"NUL byte", std::string("abcdefgh\0ijklmnop", 17), std::nullopt},
      {"byte-order mark", "\xEF\xBB\xBF" + id40, std::nullopt},
      {"invalid UTF-8 around", "\xFF" + id40, std::nullopt},
      {"invalid UTF-8 after white space", id40 + " \xC3", std::nullopt},
      {"overlong space", "\xC0\xA0" + id40, std::nullopt},
      {"encoded surrogate", id40 + "\xED\xA0\x80", std::nullopt},
      {"Unicode white space around",
       "\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A" + id40 +
           "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80",
       id40},
      {"zero-width space is not white space", "\xE2\x80\x8B" + id40, std::nullopt},
      {"Mongolian vowel separator is not white space", "\xE1\xA0\x8E" + id40, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(device_id_from_content(c.content), c.expected) << c.name;
  }
}

TEST_F(DeviceIdFile, AValidFileIsUsedAndLeftAsItIs) {
  const std::string content = "  desktop-0123456789abcdef0123456789abcdef\n";
  write(file(), content);
  EXPECT_EQ(get_device_id_in(folder_), "desktop-0123456789abcdef0123456789abcdef");
  EXPECT_EQ(read_text(file()), content);
}

TEST_F(DeviceIdFile, AnInvalidFileIsReplacedByANewIdentifier) {
  for (std::string content :
       {std::string(15, 'a'), std::string(129, 'a'), std::string("   \n"),
        std::string("abcdefgh ijklmnop"), std::string("\xEF\xBB\xBF") + std::string(20, 'a'),
        std::string("\xFF\xFE") + std::string(20, 'a')}) {
    write(file(), content);
    std::string id = get_device_id_in(folder_);
    EXPECT_TRUE(is_new_id(id)) << id;
    EXPECT_EQ(read_text(file()), id) << "written without a line end";
  }
}

TEST_F(DeviceIdFile, AMissingFileIsCreatedOnceAndThenKept) {
  std::string id = get_device_id_in(folder_);
  EXPECT_TRUE(is_new_id(id));
  EXPECT_EQ(read_text(file()), id);
  EXPECT_EQ(get_device_id_in(folder_), id);
}

TEST_F(DeviceIdFile, AMissingFolderIsCreatedWithItsParents) {
  fs::path deep = root_ / "a" / "b" / "app.ombrelite.desktop";
  std::string id = get_device_id_in(deep);
  EXPECT_TRUE(is_new_id(id));
  EXPECT_EQ(read_text(deep / "device-id"), id);
}

// White space around the identifier may be of any length. U+3000 takes
// three bytes, so some of them straddle the boundaries of the pieces the
// file is read in.
TEST_F(DeviceIdFile, AnyAmountOfWhiteSpaceAroundTheIdentifierIsAllowed) {
  const std::string id40 = "desktop-0123456789abcdef0123456789abcdef";
  std::string padding;
  while (padding.size() < 300 * 1024) padding += "\xE3\x80\x80 \n\xC2\xA0";
  struct Case {
    std::string name;
    std::string content;
    bool kept;
  };
  const Case cases[] = {
      {"padded both sides", padding + id40 + padding, true},
      {"padded before", padding + id40, true},
      {"a dot after the padding", padding + id40 + padding + ".", false},
      {"a cut sequence at the end", padding + id40 + padding + "\xE3\x80", false},
      {"an inner space after the padding", padding + id40 + " x", false},
  };
  for (const Case& c : cases) {
    write(file(), c.content);
    std::string id = get_device_id_in(folder_);
    if (c.kept) {
      EXPECT_EQ(id, id40) << c.name;
      EXPECT_EQ(read_text(file()), c.content) << c.name;
    } else {
      EXPECT_TRUE(is_new_id(id)) << c.name;
      EXPECT_EQ(read_text(file()), id) << c.name;
    }
  }
}

// Reading stops at the first byte that rules the content out: a sparse
// 100 MB file is refused at once and replaced.
TEST_F(DeviceIdFile, AHugeFileIsReplaced) {
  write(file(), "");
  fs::resize_file(file(), 100u * 1024 * 1024);
  std::string id = get_device_id_in(folder_);
  EXPECT_TRUE(is_new_id(id));
  EXPECT_EQ(read_text(file()), id);
}

constexpr uid_t nobody = 65534;

// What one start made of the folder: the identifier, and what it said on
// stderr.
struct Start {
  std::string id;
  std::string said;
};

std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

// One start in a child process, as the user `uid` when given: a file that
// user cannot read is really out of its reach, and stderr is the child's own.
Start start_in_child(const fs::path& folder, std::optional<uid_t> uid = std::nullopt) {
  int id_pipe[2];
  int said_pipe[2];
  if (pipe(id_pipe) != 0 || pipe(said_pipe) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  const pid_t child = fork();
  if (child < 0) {
    ADD_FAILURE() << "fork";
    return {};
  }
  if (child == 0) {
    if (uid && (setgid(*uid) != 0 || setuid(*uid) != 0)) _exit(100);
    if (dup2(said_pipe[1], STDERR_FILENO) < 0) _exit(101);
    const std::string id = get_device_id_in(folder);
    std::fflush(stderr);
    _exit(::write(id_pipe[1], id.data(), id.size()) == static_cast<ssize_t>(id.size()) ? 0 : 102);
  }
  ::close(id_pipe[1]);
  ::close(said_pipe[1]);
  Start start{read_all(id_pipe[0]), read_all(said_pipe[0])};
  ::close(id_pipe[0]);
  ::close(said_pipe[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return start;
}

// What stands at a path, as far as a replacement or a write would change it.
struct Standing {
  ino_t inode;
  mode_t mode;
  uid_t owner;
  off_t size;
  timespec modified;
  bool operator==(const Standing& other) const {
    return inode == other.inode && mode == other.mode && owner == other.owner &&
           size == other.size && modified.tv_sec == other.modified.tv_sec &&
           modified.tv_nsec == other.modified.tv_nsec;
  }
};

std::optional<Standing> standing(const fs::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return std::nullopt;
  return Standing{info.st_ino, info.st_mode, info.st_uid, info.st_size, info.st_mtim};
}

const std::string id40 = "desktop-0123456789abcdef0123456789abcdef";

struct Place {
  fs::path root;  // the folder's parent, private to the test
  fs::path folder;
  fs::path file;
};

struct FileCase {
  std::string name;
  // Prepares the folder; returns why the case cannot run here, or nothing.
  std::optional<std::string> (*prepare)(const Place&);
  enum class Expect { kept, written, left_alone } expect;
  // The user the reader runs as; the test's own when absent.
  std::optional<uid_t> as_user;
};

void PrintTo(const FileCase& c, std::ostream* out) {
  *out << c.name;
}

class DeviceIdFileCase : public DeviceIdFile, public ::testing::WithParamInterface<FileCase> {};

// The file is replaced only when nothing is there or what is there holds no
// identifier. One that may hold the identifier the service knows but cannot
// be read is left as it is, for whoever can read it later: the run uses an
// identifier of its own and says so.
TEST_P(DeviceIdFileCase, IsReplacedOnlyWhenItHoldsNoIdentifier) {
  const FileCase& c = GetParam();
  if (const auto why_not = c.prepare(Place{root_, folder_, file()})) GTEST_SKIP() << *why_not;
  const auto before = standing(file());
  const Start first = start_in_child(folder_, c.as_user);
  const Start second = start_in_child(folder_, c.as_user);
  switch (c.expect) {
    case FileCase::Expect::kept:
      EXPECT_EQ(first.id, id40);
      EXPECT_EQ(second.id, id40);
      EXPECT_EQ(standing(file()), before);
      EXPECT_EQ(first.said, "");
      break;
    case FileCase::Expect::written:
      EXPECT_TRUE(is_new_id(first.id)) << first.id;
      EXPECT_EQ(read_text(file()), first.id);
      EXPECT_EQ(second.id, first.id) << "kept from then on";
      EXPECT_EQ(first.said, "");
      break;
    case FileCase::Expect::left_alone:
      EXPECT_TRUE(is_new_id(first.id)) << first.id;
      EXPECT_TRUE(is_new_id(second.id)) << second.id;
      EXPECT_NE(first.id, second.id) << "an identifier for one run only";
      EXPECT_EQ(standing(file()), before);
      EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1)
          << "nothing written beside it";
      EXPECT_NE(first.said.find("cannot read the device identifier in " + file().string()),
                std::string::npos)
          << first.said;
      if (fs::is_regular_file(file())) {
        fs::permissions(file(), fs::perms::owner_read, fs::perm_options::add);
        EXPECT_EQ(read_text(file()), id40) << "still there for whoever can read it";
      }
      break;
  }
}

std::optional<std::string> ready(const Place&) {
  return std::nullopt;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceIdFileCase,
    ::testing::Values(FileCase{"Absent", ready, FileCase::Expect::written, {}},
                      FileCase{"GarbageContent",
                               [](const Place& at) -> std::optional<std::string> {
                                 write(at.file, "not an identifier\n");
                                 return std::nullopt;
                               },
                               FileCase::Expect::written,
                               {}},
                      FileCase{"ValidContent",
                               [](const Place& at) -> std::optional<std::string> {
                                 write(at.file, id40 + "\n");
                                 return std::nullopt;
                               },
                               FileCase::Expect::kept,
                               {}},
                      FileCase{"FolderInItsPlace",
                               [](const Place& at) -> std::optional<std::string> {
                                 fs::create_directory(at.file);
                                 write(at.file / "kept", "x");
                                 return std::nullopt;
                               },
                               FileCase::Expect::left_alone,
                               {}},
                      FileCase{"Mode000File",
                               [](const Place& at) -> std::optional<std::string> {
                                 if (geteuid() == 0) return "root reads a file whatever its mode";
                                 write(at.file, id40);
                                 fs::permissions(at.file, fs::perms::none);
                                 return std::nullopt;
                               },
                               FileCase::Expect::left_alone,
                               {}},
                      // A run under sudo left the file owned by root, in the user's own
                      // folder, where the user could put another file in its place.
                      FileCase{"RootsFileInTheUsersFolder",
                               [](const Place& at) -> std::optional<std::string> {
                                 if (geteuid() != 0)
                                   return "needs root to leave a file the user cannot read";
                                 write(at.file, id40);
                                 fs::permissions(at.file,
                                                 fs::perms::owner_read | fs::perms::owner_write);
                                 fs::permissions(at.root,
                                                 fs::perms::owner_all | fs::perms::others_exec);
                                 if (chown(at.folder.c_str(), nobody, nobody) != 0)
                                   return "chown failed";
                                 return std::nullopt;
                               },
                               FileCase::Expect::left_alone, nobody}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return info.param.name; });

// A FIFO in the file's place has nothing to read: reading must not wait on
// it, and the new identifier replaces it with a file that later runs keep.
TEST_F(DeviceIdFile, AFifoInTheFilesPlaceNeitherBlocksNorIsKept) {
  ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
  std::string first = get_device_id_in(folder_);
  EXPECT_TRUE(is_new_id(first));
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file())));
  EXPECT_EQ(read_text(file()), first);
  EXPECT_EQ(get_device_id_in(folder_), first);
}

// A link in the file's place, or in the place of the file written beside
// it, is neither read through nor written through: what it points to stays
// as it was (an identifier-like secret is never sent), a dangling link's
// target is not created, and the link itself gives way to a file of the
// reader's own, kept from then on.
TEST_F(DeviceIdFile, ALinkIsNeitherFollowedNorWrittenThrough) {
  const std::string secret = "user-secret-token-0123456789abcdef";
  struct Case {
    std::string name;
    std::string link;                           // "device-id" or the file written beside it
    std::optional<std::string> target_content;  // none: a dangling link
  };
  const Case cases[] = {
      {"to a file holding a valid identifier", "device-id", secret},
      {"to a file of other text", "device-id", "the user's notes\n"},
      {"dangling", "device-id", std::nullopt},
      {"beside it, to a file", "device-id.tmp", "the user's notes\n"},
      {"beside it, dangling", "device-id.tmp", std::nullopt},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    const fs::path target = root_ / "user-file";
    fs::remove(target);
    if (c.target_content) write(target, *c.target_content);
    fs::create_symlink(target, folder_ / c.link);

    const std::string id = get_device_id_in(folder_);
    EXPECT_TRUE(is_new_id(id)) << c.name << ": " << id;
    if (c.target_content) {
      EXPECT_EQ(read_text(target), *c.target_content) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << c.name;
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file()))) << c.name;
    EXPECT_EQ(read_text(file()), id) << c.name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "device-id.tmp"))) << c.name;
    EXPECT_EQ(get_device_id_in(folder_), id) << c.name;
  }
}

// A regular file where a parent folder should be: neither the folder nor
// the file can be made (whatever the user's rights).
TEST_F(DeviceIdFile, AnUncreatableFolderGivesANewIdentifierEachRun) {
  write(root_ / "blocker", "x");
  fs::path folder = root_ / "blocker" / "app.ombrelite.desktop";
  std::string first = get_device_id_in(folder);
  std::string second = get_device_id_in(folder);
  EXPECT_TRUE(is_new_id(first));
  EXPECT_TRUE(is_new_id(second));
  EXPECT_NE(first, second);
  EXPECT_EQ(read_text(root_ / "blocker"), "x");
}

TEST_F(DeviceIdFile, WithoutAFolderNothingIsWrittenAndEachRunDiffers) {
  std::string first = get_device_id_in(std::nullopt);
  std::string second = get_device_id_in(std::nullopt);
  EXPECT_TRUE(is_new_id(first));
  EXPECT_NE(first, second);
}

TEST(DataFolder, FollowsTheXdgRules) {
  struct Case {
    std::optional<std::string> data_home, home;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"/data", "/home/u", fs::path("/data")},
      {std::nullopt, "/home/u", fs::path("/home/u/.local/share")},
      {"", "/home/u", fs::path("/home/u/.local/share")},
      {"relative", "/home/u", fs::path("/home/u/.local/share")},
      {std::nullopt, "relative", std::nullopt},
      {"", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedEnv data_home("XDG_DATA_HOME", c.data_home ? c.data_home->c_str() : nullptr);
    ScopedEnv home("HOME", c.home ? c.home->c_str() : nullptr);
    EXPECT_EQ(platform::user_data_folder(), c.expected)
        << c.data_home.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

TEST_F(DeviceIdFile, LivesInTheApplicationFolderOfTheDataFolder) {
  ScopedEnv data_home("XDG_DATA_HOME", root_.c_str());
  std::string id = get_device_id("app.ombrelite.desktop");
  EXPECT_EQ(read_text(file()), id);
  EXPECT_EQ(get_device_id("app.ombrelite.desktop"), id);
}

}  // namespace
}  // namespace ombrelite::app
