// The content security policy sent with HTML pages.

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/context.hpp"
#include "support.hpp"

namespace ombrelite::test {
namespace {

using Directives = std::map<std::string, std::string>;

// Splits on "; ", then splits each directive at its first space into name and value. A directive
// with no space maps to itself, because npos + 1 wraps to 0.
Directives parse_policy(std::string_view text) {
  Directives directives;
  std::size_t start = 0;
  // Using <= lets a piece after a trailing "; " be read: "a b; " gives {"a", "b"} and then {"",
  // ""}. Empty text likewise yields one empty entry.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find("; ", start), text.size());
    const std::string_view directive = text.substr(start, end - start);
    const std::size_t space = directive.find(' ');
    directives.emplace(directive.substr(0, space), directive.substr(space + 1));
    start = end + 2;
  }
  return directives;
}

TEST(Policy, StartPageGetsTheNineDirectivesAndTheScriptHash) {
  const shell::AppContext context = app::build_app_context();
  const std::string script_hash = openssl_hash_source(as_text(read_bytes(ui_dir() / "app.js")));
  const Directives expected = {
      {"base-uri", "'none'"},
      {"connect-src", "ipc: http://ipc.localhost"},
      {"default-src", "'self'"},
      {"form-action", "'none'"},
      {"frame-src", "'none'"},
      {"img-src", "'self' blob:"},
      {"object-src", "'none'"},
      {"script-src", "'self' " + script_hash},
      {"style-src", "'self' 'unsafe-inline'"},
  };
  for (const std::string_view url :
       {"app://localhost/index.html", "app://localhost", "app://localhost/nothing"}) {
    SCOPED_TRACE(std::string(url));
    const auto response = shell::serve_asset(context, url, "app://localhost");
    const auto policy = header(response, "Content-Security-Policy");
    ASSERT_TRUE(policy);
    EXPECT_EQ(parse_policy(*policy), expected);
  }
  // 53 characters: two quotes, "sha256-", and 44 base64 characters of a 32-byte digest.
  EXPECT_EQ(script_hash.size(), 53u);
  EXPECT_EQ(context.assets.global_script_hashes, std::vector<std::string>{script_hash});
  EXPECT_EQ(context.assets.script_hashes("/index.html"), std::vector<std::string>{script_hash});
  // index.html has an entry with no inline hashes, so its script_hashes comes down to the global
  // list alone.
  EXPECT_EQ(context.assets.page_script_hashes.at("/index.html"), std::vector<std::string>{});
}

// Each placeholder gets its own decimal nonce. script-src gains 'self', then the script nonces in
// page order, then the given hashes. style-src keeps its value and gains 'self' and the style
// nonce.
TEST(Policy, NoncePlaceholdersGetFreshNoncesOfTheirOwn) {
  const shell::Csp csp = {{"default-src", "'self'"}, {"style-src", "'unsafe-inline'"}};
  const std::string page =
      std::string("<script nonce=\"") + std::string(shell::script_nonce_placeholder) +
      "\"></script>" + "<script nonce=\"" + std::string(shell::script_nonce_placeholder) +
      "\"></script><style nonce=\"" + std::string(shell::style_nonce_placeholder) + "\"></style>";
  std::string html = page;
  const std::string policy = shell::complete_policy(csp, html, std::vector<std::string>{"'h1'"});

  // The values of the nonce="…" attributes, which must be decimal numbers.
  std::vector<std::string> nonces;
  constexpr std::string_view attribute = "nonce=\"";
  for (std::size_t at = html.find(attribute); at != std::string::npos;
       at = html.find(attribute, at)) {
    at += attribute.size();
    const std::size_t end = html.find('"', at);
    ASSERT_NE(end, std::string::npos);
    nonces.push_back(html.substr(at, end - at));
    EXPECT_EQ(nonces.back().find_first_not_of("0123456789"), std::string::npos) << nonces.back();
    EXPECT_FALSE(nonces.back().empty());
  }
  ASSERT_EQ(nonces.size(), 3u);
  // Three distinct values: no two placeholders share a nonce.
  EXPECT_EQ(std::set<std::string>(nonces.begin(), nonces.end()).size(), 3u);
  EXPECT_EQ(
      parse_policy(policy),
      (Directives{{"default-src", "'self'"},
                  {"script-src", "'self' 'nonce-" + nonces[0] + "' 'nonce-" + nonces[1] + "' 'h1'"},
                  {"style-src", "'unsafe-inline' 'self' 'nonce-" + nonces[2] + "'"}}));

  // Fresh on every serving.
  std::string again = page;
  shell::complete_policy(csp, again, {});
  // Serving the same page again gives different nonces, so the filled-in text differs.
  EXPECT_NE(again, html);
}

// With no nonces and no hashes, directives come out unchanged, no 'self' is added, and the page is
// not touched.
TEST(Policy, LeavesDirectivesAloneWithoutNoncesOrHashes) {
  const shell::Csp csp = {{"default-src", "'none'"}};
  std::string html = "<p>no scripts</p>";
  EXPECT_EQ(shell::complete_policy(csp, html, {}), "default-src 'none'");
  EXPECT_EQ(html, "<p>no scripts</p>");
}

// 'self' is added only when it is not already a whole source in the directive; "'self'x" does not
// count.
TEST(Policy, KeepsSelfOnceWhenAlreadyThere) {
  const shell::Csp csp = {{"script-src", "'self' https://x.test"}};
  std::string html;
  EXPECT_EQ(shell::complete_policy(csp, html, std::vector<std::string>{"'h'"}),
            "script-src 'self' https://x.test 'h'");
  const shell::Csp lookalike = {{"script-src", "'self'x"}};
  EXPECT_EQ(shell::complete_policy(lookalike, html, std::vector<std::string>{"'h'"}),
            "script-src 'self'x 'self' 'h'");
}

}  // namespace
}  // namespace ombrelite::test
