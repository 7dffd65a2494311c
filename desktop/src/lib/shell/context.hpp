#pragma once
// The application context: everything the shell must know before any window
// exists, fixed when the program is built (see desktop/tools/), plus the
// GTK-free serving of the embedded page, the policy completion and the
// permission check of the shell's own operations.

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrelite::shell {

// The asset protocol's origin; every embedded file is served below it.
inline constexpr std::string_view asset_origin = "app://localhost";

// Placeholders a page may carry; each occurrence is replaced by a fresh nonce
// when the page is served, and the nonce is added to the policy.
inline constexpr std::string_view script_nonce_placeholder = "{{ombrelite-script-nonce}}";
inline constexpr std::string_view style_nonce_placeholder = "{{ombrelite-style-nonce}}";

// Content security policy: directive name -> sources separated by single
// spaces. The order of directives carries no meaning.
using Csp = std::map<std::string, std::string, std::less<>>;

struct Configuration {
  std::string product_name;
  std::string version;
  std::string identifier;
  // Where the build takes the page from, relative to the configuration's folder.
  std::string frontend_dist;
  // Always none: the page comes from the embedded assets only.
  std::optional<std::string> dev_url;
  // The page reaches the script bridge through a global object.
  bool with_global_bridge = false;
  Csp csp;
  // The URL-scheme facility's value: {"desktop": {"schemes": [...]}}.
  nlohmann::json url_scheme;
  // Relative to the configuration's folder, in the configured order.
  std::vector<std::string> packaging_icons;
};

// One file of the front-end folder: its key ("/" + relative path) and its
// bytes as one Brotli stream. The stream is static data of the program (or of
// the test that built the table).
struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> stream;
};

struct EmbeddedAssets {
  // Sorted by key (byte order): lookups are exact matches by binary search.
  std::vector<EmbeddedAsset> table;
  // Hash source expressions ("'sha256-…'") of every script file.
  std::vector<std::string> global_script_hashes;
  // Per HTML page: the hash source expressions of its inline scripts.
  std::map<std::string, std::vector<std::string>, std::less<>> page_script_hashes;

  // The decompressed bytes in a buffer of their own; nothing when the key is
  // not in the table or its stream does not decompress completely.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // The global list followed by the page's own list (if it has one).
  std::vector<std::string> script_hashes(std::string_view key) const;
};

// An RGBA image: rows top to bottom, each pixel red, green, blue, alpha.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;
  std::string build;
  friend bool operator==(const Version&, const Version&) = default;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The page talks to the script bridge itself; no isolating frame between.
enum class BridgeForm { direct };

// One shell operation that the resolved capability allows.
struct AllowedOperation {
  // Operation identifier as the script bridge names it ("listen", …).
  std::string operation;
  // Glob patterns ('*', '?') over the calling window's label.
  std::vector<std::string> windows;
  // Only pages of the asset origin.
  bool local_only = true;
};

struct PermissionTables {
  std::vector<AllowedOperation> allowed;
};

struct AppContext {
  Configuration config;
  EmbeddedAssets assets;
  std::optional<Icon> default_window_icon;
  PackageInfo package_info;
  BridgeForm bridge_form = BridgeForm::direct;
  PermissionTables permissions;
  // JavaScript sources run at document start, before the page's own, in order.
  std::vector<std::string> page_scripts;
};

struct AssetResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// Answers one request of the asset protocol. `origin` is the requesting
// window's origin, sent back in "Access-Control-Allow-Origin". Thread-safe.
AssetResponse serve_asset(const AppContext& context, std::string_view request_url,
                          std::string_view origin);

// Replaces every nonce placeholder in `html` by a fresh nonce and returns the
// policy text for the page: the directives, with "'self'", the nonces and the
// hashes added to "script-src"/"style-src" where there is any.
std::string complete_policy(const Csp& csp, std::string& html,
                            std::span<const std::string> script_hashes);

// The content type for a requested name, from its extension, else from the
// content's signature, else a fallback by extension.
std::string content_type_for(std::string_view requested_name, std::span<const std::uint8_t> body);

// The type recognised from the leading bytes, if any.
std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> body);

// Checks a call of one of the shell's own operations: nullopt when allowed,
// else "Command {operation} not allowed by ACL".
std::optional<std::string> check_acl(const AppContext& context, std::string_view operation,
                                     std::string_view window_label, bool local_page);

}  // namespace ombrelite::shell
