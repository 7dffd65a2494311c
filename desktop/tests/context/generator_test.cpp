// The context generator run on a small front-end folder of the test's own.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support.hpp"

namespace ombrelite::test {
namespace {

namespace fs = std::filesystem;

// Each test gets its own scratch folder under the system temp directory. The folder is named by
// process id and test name so concurrent runs don't collide, and it is wiped before and after.
class Generator : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("ombrelite-generator-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run that stopped before TearDown.
    fs::remove_all(root_);
    fs::create_directories(root_ / "native");
    fs::create_directories(root_ / "front/sub/deep");
  }
  void TearDown() override { fs::remove_all(root_); }

  // Binary mode keeps CR bytes as written, which the inline-script hashing case depends on.
  void write(const fs::path& relative, std::string_view text) {
    std::ofstream out(root_ / relative, std::ios::binary);
    out << text;
  }

  // A minimal configuration where only the version varies. frontendDist points at root_/front
  // relative to the native folder, which is where the tests put the page files.
  void write_config(std::string_view version) {
    write("native/conf.json", R"({
      "productName": "P", "version": ")" +
                                  std::string(version) + R"(", "identifier": "x.y",
      "build": {"frontendDist": "../front"},
      "app": {"withGlobalBridge": true, "security": {
        "csp": {"default-src": "'self'"},
        "capabilities": [{"windows": ["w*"], "local": false, "operations": ["emit"]}]}},
      "facilities": {"url-scheme": {"desktop": {"schemes": ["s"]}}},
      "package": {"name": "p", "authors": "a", "description": "d"},
      "bundle": {"icon": []}
    })");
  }

  // Runs the generator; returns its exit status and fills `code`.
  int generate(std::string& code) {
    const fs::path output = root_ / "out";
    int status = -1;
    // The second argument names a folder that is never created, so no page scripts are embedded.
    // Standard error is discarded, and status gets pclose's result, which is nonzero when the
    // generator fails.
    run_command("'" + std::string(OMBRELITE_GENERATOR) + "' '" +
                    (root_ / "native/conf.json").string() + "' '" +
                    (root_ / "no-scripts").string() + "' '" + output.string() + "' 2>/dev/null",
                &status);
    code = as_text(read_bytes(output / "app_context.cpp"));
    return status;
  }

  fs::path root_;
};

// Every file under front/ becomes a key with a leading slash. External .js files go into the
// global hash list. Each page gets the hashes of its own inline scripts.
TEST_F(Generator, HashesInlineScriptsAndKeysEveryFile) {
  write_config("1.2.3-rc.1+build.5");
  // The browser hashes an inline script as its HTML parser reads it, a lone
  // CR turned into LF as well.
  const std::string inline_script = "\r\n  let a = '</b>';\rlet b = 2;\r\n";
  // The page holds an external script, one inside an HTML comment, an upper-case tag with a quoted
  // '>' in an attribute, and a <scripts> element. Only the inline module script's body should be
  // hashed for this page.
  write("front/page.html",
        "<!DOCTYPE html><html><head>"
        "<script src=\"x.js\"></script>"
        "<!-- <script>commented()</script> -->"
        "<SCRIPT type='module' data-x=\">\">" +
            inline_script +
            "</script>"
            "<scripts>not a script</scripts>"
            "</head></html>");
  write("front/sub/deep/x.js", "go();\r\n");
  write("front/sub/style.css", "p {}");

  std::string code;
  ASSERT_EQ(generate(code), 0);
  for (const std::string_view key :
       {"\"/page.html\"", "\"/sub/deep/x.js\"", "\"/sub/style.css\""}) {
    EXPECT_NE(code.find(key), std::string::npos) << key;
  }
  // The external x.js lands in the global list, hashed after its CR LF becomes LF.
  EXPECT_NE(code.find("global_script_hashes = {\"" + openssl_hash_source("go();\r\n").substr(0)),
            std::string::npos);
  // The inline hash covers the body with both CR LF pairs and the lone CR turned into LF.
  EXPECT_NE(code.find("emplace(\"/page.html\", std::vector<std::string>{\"" +
                      openssl_hash_source("\n  let a = '</b>';\nlet b = 2;\n")),
            std::string::npos);
  // A script inside an HTML comment is not hashed.
  EXPECT_EQ(code.find(openssl_hash_source("commented()")), std::string::npos);
  // "1.2.3-rc.1+build.5" splits into major, minor, patch, pre-release and build parts.
  EXPECT_NE(code.find("version = {1u, 2u, 3u, \"rc.1\", \"build.5\"}"), std::string::npos);
  EXPECT_NE(code.find("page_scripts = {}"), std::string::npos);
}

TEST_F(Generator, RefusesAVersionThatDoesNotParse) {
  write("front/index.html", "<p>");
  // Each of these is refused: too few or too many parts, a leading zero, an empty pre-release or
  // build tag, or parts that are not numbers.
  for (const std::string_view version : {"0.1", "01.1.0", "0.1.0-", "0.1.0+", "a.b.c", "0.1.0.0"}) {
    write_config(version);
    std::string code;
    EXPECT_NE(generate(code), 0) << version;
  }
  // The same setup with a valid version succeeds, so the earlier failures come from the version
  // alone.
  write_config("0.1.0");
  std::string code;
  EXPECT_EQ(generate(code), 0);
}

}  // namespace
}  // namespace ombrelite::test
