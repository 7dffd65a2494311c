/*
 * Tests report_state, which writes a page's status as compact, key-sorted JSON to the file named
 * by status_file_variable, adding contentProtected and, when the state holds one, displayAffinity.
 * Each test gets a fresh folder from mkdtemp and points the variable at status.json inside it, and
 * names_in checks which files are left afterwards. The tests expect each report to pass through
 * the path given by status_temp_path and to leave only the status file behind, so they plant
 * obstacles at that temporary path and race a reader against a writer.
 */
#include "reader/status_file.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "reader/handle_command.hpp"
#include "support/env.hpp"
#include "support/fake_shell.hpp"
#include "support/files.hpp"

namespace ombrelite::reader {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ombrelite::test::read_text;
using ombrelite::test::ScopedEnv;

// Sorted because directory_iterator yields entries in no set order, and the checks compare against
// a fixed list.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(StatusTempPath, ReplacesTheFileNamesExtension) {
  // The final extension is swapped for .tmp, or .tmp is appended when there is none. A leading
  // dot, as in .status, is not an extension, trailing separators and a final /. are dropped, and
  // paths whose file name is empty, . or .. come back unchanged. For example, a.b.json loses only
  // .json, giving a.b.tmp.
  const std::pair<std::string, std::string> cases[] = {
      {"status.json", "status.tmp"},
      {"/run/x/status.json", "/run/x/status.tmp"},
      {"a.b.json", "a.b.tmp"},
      {"status", "status.tmp"},
      {".status", ".status.tmp"},
      {"dir.d/status", "dir.d/status.tmp"},
      {"status.", "status.tmp"},
      {"status.tmp", "status.tmp"},
      {"..a", "..tmp"},
      {"...", "...tmp"},
      {"dir/status.json/", "dir/status.tmp"},
      {"dir/status.json/.", "dir/status.tmp"},
      {"", ""},
      {"/", "/"},
      {"//", "//"},
      {".", "."},
      {"./", "./"},
      {"..", ".."},
      {"dir/..", "dir/.."},
      {"/..", "/.."},
  };
  for (const auto& [path, temp] : cases) EXPECT_EQ(status_temp_path(path), temp) << path;
}

class StatusFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the XXXXXX in place, so the pattern must be a writable array, not a
    // string literal.
    char pattern[] = "/tmp/status-file-test-XXXXXX";
    folder_ = mkdtemp(pattern);
    status_ = folder_ / "status.json";
    // Each test starts out pointing at status.json in its own folder; tests that need another path
    // call point_at again.
    point_at(status_.string());
  }
  void TearDown() override { fs::remove_all(folder_); }
  void point_at(const std::string& path) { setenv(status_file_variable, path.c_str(), 1); }

  // The runner's value comes back after each test.
  ScopedEnv variable_{status_file_variable, nullptr};
  fs::path folder_;
  fs::path status_;
  app::AppState state_{nullptr, "desktop-0123456789abcdef0123456789abcdef"};
};

TEST_F(StatusFile, WritesNothingWhileTheVariableIsUnset) {
  unsetenv(status_file_variable);
  report_state(state_, json{{"phase", "home"}});
  EXPECT_TRUE(names_in(folder_).empty());
}

// A missing parent folder must neither be created nor make report_state throw; the report is
// simply dropped.
TEST_F(StatusFile, AFolderThatDoesNotExistIsIgnored) {
  point_at((folder_ / "missing" / "status.json").string());
  report_state(state_, json{{"phase", "home"}});
  EXPECT_TRUE(names_in(folder_).empty());
}

TEST_F(StatusFile, AnEmptyVariableNamesNoFile) {
  point_at("");
  report_state(state_, json{{"phase", "home"}});
  EXPECT_TRUE(names_in(folder_).empty());
}

TEST_F(StatusFile, WritesCompactTextAndOnlyTheStatusFileRemains) {
  struct Case {
    std::optional<std::uint32_t> affinity;
    json status;
    // Keys come out sorted by bytes at every depth, so Z precedes a and the key whose first byte
    // is above 0x7F comes last. Quote, backslash and tab are escaped, while non-ASCII bytes are
    // written raw.
    std::string text;
  };
  // Non-object statuses are written as they are, without contentProtected. Objects get
  // contentProtected set to true over the page's own value, and displayAffinity taken from the
  // state when it holds one, otherwise left as the page sent it. For example, affinity 0 with a
  // page claiming false and 17 gives contentProtected true and displayAffinity 0.
  const Case cases[] = {
      {17, nullptr, "null"},
      {17, json::array({1, "two", json{{"b", 1}, {"a", 2}}}), R"([1,"two",{"a":2,"b":1}])"},
      {17, 5, "5"},
      {17, "reading", R"("reading")"},
      {17, true, "true"},
      {17,
       json{{"phase", "reading"},
            {"totalPages", 12},
            {"currentPage", 1},
            {"pagesShown", 2},
            {"covered", false},
            {"focused", true}},
       R"({"contentProtected":true,"covered":false,"currentPage":1,"displayAffinity":17,)"
       R"("focused":true,"pagesShown":2,"phase":"reading","totalPages":12})"},
      {0, json{{"contentProtected", false}, {"displayAffinity", 17}},
       R"({"contentProtected":true,"displayAffinity":0})"},
      {std::nullopt, json::object(), R"({"contentProtected":true})"},
      {std::nullopt, json{{"displayAffinity", "page's own"}},
       R"({"contentProtected":true,"displayAffinity":"page's own"})"},
      {std::nullopt,
       json{{"b", json{{"z", 1}, {"a", json::array({json{{"y", 0}, {"x", 0}}})}}},
            {"\xC3\xA9", 1},
            {"Z", 1},
            {"a", "quote\" slash\\ tab\t \xE2\x80\x94"}},
       R"({"Z":1,"a":"quote\" slash\\ tab\t )"
       "\xE2\x80\x94"
       R"(","b":{"a":[{"x":0,"y":0}],"z":1},"contentProtected":true,)"
       "\"\xC3\xA9\":1}"},
  };
  // The same file is overwritten each round, and no temporary file may be left after any of them.
  for (const Case& c : cases) {
    state_.store_display_affinity(c.affinity);
    report_state(state_, c.status);
    EXPECT_EQ(read_text(status_), c.text);
    EXPECT_EQ(names_in(folder_), std::vector<std::string>{"status.json"});
  }
}

// status_temp_path of a .tmp path is the path itself, so the report goes there directly with no
// second file.
TEST_F(StatusFile, ATmpPathIsWrittenStraight) {
  fs::path path = folder_ / "status.tmp";
  point_at(path.string());
  report_state(state_, json{{"phase", "home"}});
  EXPECT_EQ(read_text(path), R"({"contentProtected":true,"phase":"home"})");
  EXPECT_EQ(names_in(folder_), std::vector<std::string>{"status.tmp"});
}

TEST_F(StatusFile, AnUnwritableTempPathKeepsThePreviousReport) {
  report_state(state_, json{{"n", 1}});
  // A directory at the temporary path makes writing it fail; the earlier report must stay whole,
  // neither truncated nor removed.
  fs::create_directory(folder_ / "status.tmp");
  report_state(state_, json{{"n", 2}});
  EXPECT_EQ(read_text(status_), R"({"contentProtected":true,"n":1})");
}

// Whatever was planted at the temporary path, the report goes to a new file
// of its own and nothing outside the status folder changes.
TEST_F(StatusFile, ALinkAtTheTempPathIsReplacedNotFollowed) {
  // outside sits within the test folder, so remove_all in TearDown cleans up whatever the plants
  // point at.
  const fs::path outside = folder_ / "outside";
  fs::create_directory(outside);
  const fs::path victim = outside / "victim";
  const fs::path temp = folder_ / "status.tmp";
  const std::string report = R"({"contentProtected":true,"phase":"home"})";
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  // Creating a link fails if the path exists, so each case relies on the previous report having
  // left no status.tmp behind, which the folder check below confirms.
  const Case cases[] = {
      {"a symlink to a file", [&] { fs::create_symlink(victim, temp); }},
      {"a symlink to nowhere yet", [&] { fs::create_symlink(outside / "new", temp); }},
      {"a hard link", [&] { fs::create_hard_link(victim, temp); }},
      {"a file of its own", [&] { std::ofstream(temp) << "left over"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // victim is rewritten each round so a plant that needs an existing target, like the hard link,
    // finds one.
    std::ofstream(victim) << "precious";
    c.plant();
    report_state(state_, json{{"phase", "home"}});
    EXPECT_EQ(read_text(status_), report);
    // An unchanged victim shows the hard link's shared file was not written through; an unchanged
    // outside folder shows the dangling symlink created nothing.
    EXPECT_EQ(read_text(victim), "precious");
    EXPECT_EQ(names_in(outside), std::vector<std::string>{"victim"});
    EXPECT_EQ(names_in(folder_), (std::vector<std::string>{"outside", "status.json"}));
    EXPECT_FALSE(fs::is_symlink(status_));
    // Clears the report so each case begins with only outside in the folder.
    fs::remove(status_);
  }
}

TEST_F(StatusFile, TheCommandAnswersNull) {
  // An AppState is managed first for the command to report from.
  auto app = std::make_shared<testing::FakeApp>();
  app->state().manage(app::AppState(nullptr, "id"));
  auto call = testing::make_call("report_state", json{{"status", {{"phase", "home"}}}});
  // The status travels under the status key; the answer is JSON null, and the file gets the same
  // report a direct call would write.
  ASSERT_TRUE(handle_command(app, std::move(call.invoke)));
  ASSERT_EQ(call.responder->answers().size(), 1u);
  EXPECT_EQ(call.responder->answers()[0].json_text, "null");
  EXPECT_EQ(read_text(status_), R"({"contentProtected":true,"phase":"home"})");
}

// A reader of the status path sees one complete report or another, never a
// part of one.
TEST_F(StatusFile, AReaderNeverSeesAPartialReport) {
  constexpr int reports = 10000;
  // 512 bytes of padding make each report long enough that one seen half-written would fail to
  // parse or lose padding.
  const std::string padding(512, 'p');
  state_.store_display_affinity(17);
  // One report before the reader starts, so the status path exists on its first read.
  report_state(state_, json{{"n", -1}, {"padding", padding}});
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int n = 0; n < reports; ++n) report_state(state_, json{{"n", n}, {"padding", padding}});
    done = true;
  });
  int reads = 0;
  int last = -1;
  while (!done) {
    std::string text = read_text(status_);
    // Parsing without exceptions yields a discarded value for broken text, which is reported with
    // its size and first 80 bytes.
    json report = json::parse(text, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << text.size() << " bytes: " << text.substr(0, 80);
    ASSERT_EQ(report["padding"], padding);
    ASSERT_EQ(report["contentProtected"], true);
    ASSERT_EQ(report["displayAffinity"], 17);
    // n may repeat when the reader outpaces the writer but never goes back: once a newer report is
    // seen, an older one does not follow.
    ASSERT_GE(report["n"].get<int>(), last);
    last = report["n"].get<int>();
    ++reads;
  }
  writer.join();
  EXPECT_GT(reads, 0);
  // Once the writer ends, the last of reports 0 to 9999 is in place.
  EXPECT_EQ(json::parse(read_text(status_))["n"], reports - 1);
}

}  // namespace
}  // namespace ombrelite::reader
