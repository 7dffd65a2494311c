// The permission check of the shell's own operations.

#include <gtest/gtest.h>

#include "app/context.hpp"
#include "support.hpp"

namespace ombrelite::test {
namespace {

// Each row gives an operation, the requesting window, whether the page is local, and the expected
// verdict. Only the four event operations from exactly "main" on a local page pass. Upper case, a
// longer window name, an empty name and a non-local page all fail.
TEST(Acl, AllowsOnlyTheEventOperationsFromTheMainWindowOnALocalPage) {
  const shell::AppContext context = app::build_app_context();
  const struct {
    std::string_view operation;
    std::string_view window;
    bool local;
    bool allowed;
  } cases[] = {
      {"listen", "main", true, true},   {"unlisten", "main", true, true},
      {"emit", "main", true, true},     {"emit_to", "main", true, true},
      {"listen", "main", false, false}, {"emit", "other", true, false},
      {"listen", "mainx", true, false}, {"listen", "", true, false},
      {"close", "main", true, false},   {"get_current", "main", true, false},
      {"LISTEN", "main", true, false},  {"", "main", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.operation) + " " + std::string(c.window));
    // check_acl returns nullopt to allow, and otherwise the refusal message, which is compared in
    // full.
    const auto verdict = shell::check_acl(context, c.operation, c.window, c.local);
    if (c.allowed) {
      EXPECT_EQ(verdict, std::nullopt);
    } else {
      EXPECT_EQ(verdict, "Command " + std::string(c.operation) + " not allowed by ACL");
    }
  }
}

TEST(Acl, MatchesWindowPatternsAsGlobs) {
  shell::AppContext context;
  // A hand-made entry whose local flag is false, so a call with local set to false can still pass
  // when a pattern matches.
  context.permissions.allowed = {{"emit", {"doc-*", "?ab"}, false}};
  // '*' matches any run, including none and one with dashes ("doc-", "doc-a-b"). '?' matches
  // exactly one character, so "ab" and "xxab" fail.
  const std::pair<std::string_view, bool> cases[] = {
      {"doc-", true}, {"doc-1", true}, {"doc-a-b", true}, {"doc", false},
      {"xab", true},  {"ab", false},   {"xxab", false},
  };
  for (const auto& [window, allowed] : cases) {
    // Negating the verdict gives true exactly when no refusal came back.
    EXPECT_EQ(!shell::check_acl(context, "emit", window, false), allowed) << window;
  }
}

}  // namespace
}  // namespace ombrelite::test
