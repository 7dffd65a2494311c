#include "app/device_id.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// A folder in the file's place cannot be read nor replaced: a new identifier
// each run.
TEST_F(DeviceIdFile, AnUnreadableFileGivesANewIdentifierEachRun) {
  fs::create_directory(file());
  std::string first = get_device_id_in(folder_);
  std::string second = get_device_id_in(folder_);
  EXPECT_TRUE(is_new_id(first));
  EXPECT_TRUE(is_new_id(second));
  EXPECT_NE(first, second);
  EXPECT_TRUE(fs::is_directory(file()));
  EXPECT_FALSE(fs::exists(folder_ / "device-id.tmp")) << "the file written beside it is removed";
}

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
