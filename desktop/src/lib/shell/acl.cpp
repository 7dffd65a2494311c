// Permission check of the shell's own operations against the resolved
// capability: only what it lists, from a matching window, on a local page.

#include <algorithm>
#include <string>

#include "shell/context.hpp"

namespace ombrelite::shell {
namespace {

// Glob match with '*' (any run, also empty) and '?' (one byte); every other
// byte matches itself.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

std::optional<std::string> check_acl(const AppContext& context, std::string_view operation,
                                     std::string_view window_label, bool local_page) {
  const auto admits = [&](const AllowedOperation& entry) {
    return entry.operation == operation && (local_page || !entry.local_only) &&
           std::ranges::any_of(entry.windows, [&](const std::string& pattern) {
             return glob_match(pattern, window_label);
           });
  };
  if (std::ranges::any_of(context.permissions.allowed, admits)) return std::nullopt;
  return "Command " + std::string(operation) + " not allowed by ACL";
}

}  // namespace ombrelite::shell
