// Completing the content security policy for one HTML page at serving time.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/random.hpp"
#include "shell/context.hpp"

namespace ombrelite::shell {
namespace {

// Builds the value from eight bytes of system randomness, the first byte ending up the most
// significant.
std::uint64_t random_u64() {
  std::array<std::uint8_t, 8> bytes;
  platform::system_random(bytes);
  std::uint64_t value = 0;
  for (const std::uint8_t byte : bytes) value = value << 8 | byte;
  return value;
}

// Replaces each occurrence of `placeholder` by a fresh nonce of its own.
std::vector<std::string> replace_nonces(std::string& html, std::string_view placeholder) {
  std::vector<std::string> nonces;
  std::size_t at = 0;
  // The search resumes after the inserted nonce, so digits just written are never scanned again,
  // and the loop stops once no placeholder is left.
  while ((at = html.find(placeholder, at)) != std::string::npos) {
    // The nonce is the decimal text of a random 64-bit value, at most 20 digits.
    std::string nonce = std::to_string(random_u64());
    html.replace(at, placeholder.size(), nonce);
    at += nonce.size();
    nonces.push_back(std::move(nonce));
  }
  return nonces;
}

// The sources are one space-separated list; only a whole token equal to `wanted` counts, so a
// source that merely contains it does not.
bool has_source(std::string_view sources, std::string_view wanted) {
  while (!sources.empty()) {
    const std::size_t space = sources.find(' ');
    if (sources.substr(0, space) == wanted) return true;
    if (space == std::string_view::npos) break;
    sources.remove_prefix(space + 1);
  }
  return false;
}

void append_source(std::string& sources, std::string_view source) {
  if (!sources.empty()) sources += ' ';
  sources += source;
}

void add_sources(Csp& csp, std::string_view directive, const std::vector<std::string>& nonces,
                 std::span<const std::string> hashes) {
  // With neither nonces nor hashes the directive is left exactly as given.
  if (nonces.empty() && hashes.empty()) return;
  std::string& sources = csp[std::string(directive)];
  // 'self' is added once, ahead of the nonces, and only when the directive does not already list
  // it.
  if (!has_source(sources, "'self'")) append_source(sources, "'self'");
  for (const std::string& nonce : nonces) append_source(sources, "'nonce-" + nonce + "'");
  for (const std::string& hash : hashes) append_source(sources, hash);
}

}  // namespace

// The caller's policy is copied, not changed, while `html` is rewritten in place; directives are
// joined as "name sources; name sources" in the Csp's own order, so a policy with only
// "script-src" and one script placeholder gives "script-src 'self' 'nonce-<digits>'".
std::string complete_policy(const Csp& csp, std::string& html,
                            std::span<const std::string> script_hashes) {
  Csp completed = csp;
  const std::vector<std::string> script_nonces = replace_nonces(html, script_nonce_placeholder);
  // Style placeholders are replaced after the script ones, each with its own fresh nonce.
  const std::vector<std::string> style_nonces = replace_nonces(html, style_nonce_placeholder);
  add_sources(completed, "script-src", script_nonces, script_hashes);
  add_sources(completed, "style-src", style_nonces, {});

  std::string text;
  for (const auto& [name, sources] : completed) {
    if (!text.empty()) text += "; ";
    text += name;
    text += ' ';
    text += sources;
  }
  return text;
}

}  // namespace ombrelite::shell
