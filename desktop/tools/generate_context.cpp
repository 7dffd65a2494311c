// Build-time generator of the application context.
//
//   generate_context <configuration.json> <page-scripts folder> <output folder>
//
// Reads the configuration and the front-end folder it names, and writes C++
// (app_context.cpp, app_icon.cpp) that defines
// ombrelite::generated::app_context() and icon_images(): every
// front-end file as one Brotli stream under its key, the script hash lists,
// the policy, the capability, the package information, the shell's page
// scripts and the application icon's images decoded to RGBA.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Json = nlohmann::json;
namespace shell = ombrelite::shell;

namespace {

struct GeneratorError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw GeneratorError("cannot read " + path.string());
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string to_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

Bytes compress(const Bytes& input) {
  Bytes output(BrotliEncoderMaxCompressedSize(input.size()) + 16);
  std::size_t size = output.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             input.size(), input.data(), &size, output.data())) {
    throw GeneratorError("Brotli compression failed");
  }
  output.resize(size);
  return output;
}

// "'sha256-" + base64(SHA-256(text with CR LF turned into LF)) + "'".
std::string hash_source(std::string_view script) {
  std::string text;
  text.reserve(script.size());
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] == '\r' && i + 1 < script.size() && script[i + 1] == '\n') continue;
    text += script[i];
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (!EVP_Digest(text.data(), text.size(), digest.data(), &digest_size, EVP_sha256(), nullptr)) {
    throw GeneratorError("SHA-256 failed");
  }
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> base64{};
  const int length = EVP_EncodeBlock(base64.data(), digest.data(), static_cast<int>(digest_size));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(base64.data()), length) + "'";
}

// An inline script's text as the browser's HTML parser sees it, and so hashes
// it for the policy: CR LF and a lone CR both become LF.
std::string parsed_newlines(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
    } else if (i + 1 == text.size() || text[i + 1] != '\n') {
      out += '\n';
    }
  }
  return out;
}

bool ascii_iequal_at(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() < at + word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

std::size_t find_iequal(std::string_view text, std::string_view word, std::size_t from) {
  for (std::size_t at = from; at + word.size() <= text.size(); ++at) {
    if (ascii_iequal_at(text, at, word)) return at;
  }
  return std::string_view::npos;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The texts of a page's inline scripts (script elements without "src"),
// outside comments.
std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  std::size_t at = 0;
  while (at < html.size()) {
    const std::size_t comment = html.find("<!--", at);
    const std::size_t open = find_iequal(html, "<script", at);
    if (open == std::string_view::npos) break;
    if (comment < open) {
      const std::size_t end = html.find("-->", comment + 4);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    std::size_t cursor = open + 7;
    if (cursor < html.size() && !is_space(html[cursor]) && html[cursor] != '>' &&
        html[cursor] != '/') {
      at = cursor;
      continue;
    }
    // Attributes up to the closing '>', quoted values skipped whole.
    bool has_src = false;
    while (cursor < html.size() && html[cursor] != '>') {
      if (is_space(html[cursor]) || html[cursor] == '/') {
        ++cursor;
        continue;
      }
      const std::size_t name_start = cursor;
      while (cursor < html.size() && !is_space(html[cursor]) && html[cursor] != '=' &&
             html[cursor] != '>' && html[cursor] != '/') {
        ++cursor;
      }
      if (to_lower(std::string(html.substr(name_start, cursor - name_start))) == "src") {
        has_src = true;
      }
      while (cursor < html.size() && is_space(html[cursor])) ++cursor;
      if (cursor < html.size() && html[cursor] == '=') {
        ++cursor;
        while (cursor < html.size() && is_space(html[cursor])) ++cursor;
        if (cursor < html.size() && (html[cursor] == '"' || html[cursor] == '\'')) {
          const std::size_t close = html.find(html[cursor], cursor + 1);
          cursor = close == std::string_view::npos ? html.size() : close + 1;
        } else {
          while (cursor < html.size() && !is_space(html[cursor]) && html[cursor] != '>') ++cursor;
        }
      }
    }
    if (cursor >= html.size()) break;
    const std::size_t body = cursor + 1;
    const std::size_t close = find_iequal(html, "</script", body);
    const std::size_t end = close == std::string_view::npos ? html.size() : close;
    if (!has_src) scripts.emplace_back(html.substr(body, end - body));
    at = end;
  }
  return scripts;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0') || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('.', start), text.size());
    const std::string_view part = text.substr(start, end - start);
    if (part.empty()) return false;
    for (const char c : part) {
      const bool ok =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      if (!ok) return false;
    }
    start = end + 1;
  }
  return true;
}

// Semantic version "MAJOR.MINOR.PATCH[-pre][+build]".
shell::Version parse_version(std::string_view text) {
  const auto fail = [&]() -> shell::Version {
    throw GeneratorError("invalid version \"" + std::string(text) + "\"");
  };
  shell::Version version;
  std::string_view core = text;
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    version.build = core.substr(plus + 1);
    if (!valid_identifiers(version.build)) return fail();
    core = core.substr(0, plus);
  }
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    version.pre = core.substr(dash + 1);
    if (!valid_identifiers(version.pre)) return fail();
    core = core.substr(0, dash);
  }
  std::array<std::uint64_t*, 3> fields = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::size_t dot = i + 1 < fields.size() ? core.find('.') : core.size();
    if (dot == std::string_view::npos) return fail();
    const auto number = parse_number(core.substr(0, dot));
    if (!number) return fail();
    *fields[i] = *number;
    core = dot < core.size() ? core.substr(dot + 1) : std::string_view();
  }
  return version;
}

struct PngImage {
  png_image image{};
  PngImage() { image.version = PNG_IMAGE_VERSION; }
  ~PngImage() { png_image_free(&image); }
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;
};

std::optional<shell::Icon> decode_png(const std::uint8_t* data, std::size_t size) {
  PngImage png;
  if (!png_image_begin_read_from_memory(&png.image, data, size)) return std::nullopt;
  png.image.format = PNG_FORMAT_RGBA;
  shell::Icon icon{png.image.width, png.image.height, Bytes(PNG_IMAGE_SIZE(png.image))};
  if (!png_image_finish_read(&png.image, nullptr, icon.rgba.data(), 0, nullptr)) {
    return std::nullopt;
  }
  return icon;
}

std::uint32_t read_le(const Bytes& bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = value << 8 | bytes[at + i];
  return value;
}

// The images of an icon file whose entries are stored as PNG (32 bits per
// pixel), in the file's order. Other entries are left out with a warning:
// the program then picks among the rest.
std::vector<shell::Icon> read_icon_file(const fs::path& path) {
  std::vector<shell::Icon> images;
  const Bytes file = read_file(path);
  if (file.size() < 6 || read_le(file, 0, 2) != 0 || read_le(file, 2, 2) != 1) {
    throw GeneratorError(path.string() + " is not an icon file");
  }
  const std::size_t count = read_le(file, 4, 2);
  if (file.size() < 6 + 16 * count) throw GeneratorError(path.string() + " is truncated");
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const std::size_t size = read_le(file, entry + 8, 4);
    const std::size_t offset = read_le(file, entry + 12, 4);
    std::optional<shell::Icon> image;
    if (offset <= file.size() && size <= file.size() - offset) {
      image = decode_png(file.data() + offset, size);
    }
    if (image) {
      images.push_back(std::move(*image));
    } else {
      std::cerr << "generate_context: warning: image " << i + 1 << " of " << path.string()
                << " is not a PNG image; left out\n";
    }
  }
  return images;
}

// A C++ string literal for any bytes: printable ASCII as is, everything else
// as three-digit octal escapes (never merged with a following digit).
std::string literal(std::string_view bytes) {
  std::string out = "\"";
  std::size_t line = 0;
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
      out += static_cast<char>(c);
      ++line;
    } else {
      const std::array<char, 5> escape = {'\\', static_cast<char>('0' + (c >> 6)),
                                          static_cast<char>('0' + ((c >> 3) & 7)),
                                          static_cast<char>('0' + (c & 7)), '\0'};
      out += escape.data();
      line += 4;
    }
    if (line >= 96) {
      out += "\"\n    \"";
      line = 0;
    }
  }
  return out + "\"";
}

std::string literal(const Bytes& bytes) {
  return literal(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string string_list(const std::vector<std::string>& items) {
  std::string out = "{";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + literal(items[i]);
  return out + "}";
}

struct Asset {
  std::string key;
  Bytes stream;
};

struct Context {
  Json config;
  std::vector<Asset> assets;
  std::vector<std::string> global_script_hashes;
  std::map<std::string, std::vector<std::string>> page_script_hashes;
  std::vector<std::string> page_scripts;
  std::vector<shell::Icon> icons;
};

Context read_inputs(const fs::path& config_path, const fs::path& scripts_folder) {
  Context context;
  const Bytes config_bytes = read_file(config_path);
  context.config = Json::parse(config_bytes.begin(), config_bytes.end());
  const fs::path base = config_path.parent_path();

  const fs::path frontend = base / context.config.at("build").at("frontendDist").get<std::string>();
  if (!fs::is_directory(frontend)) throw GeneratorError("no front-end folder " + frontend.string());
  for (const auto& entry : fs::recursive_directory_iterator(frontend)) {
    if (!entry.is_regular_file()) continue;
    const Bytes bytes = read_file(entry.path());
    const std::string key = "/" + entry.path().lexically_relative(frontend).generic_string();
    const std::string extension = to_lower(entry.path().extension().string());
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (extension == ".js" || extension == ".mjs") {
      context.global_script_hashes.push_back(hash_source(text));
    }
    if (key.ends_with(".html")) {
      std::vector<std::string>& hashes = context.page_script_hashes[key];
      for (const std::string& script : inline_scripts(text))
        hashes.push_back(hash_source(parsed_newlines(script)));
    }
    context.assets.push_back({key, compress(bytes)});
  }
  std::ranges::sort(context.assets, {}, &Asset::key);
  // Directory order is arbitrary; keep the build reproducible.
  std::ranges::sort(context.global_script_hashes);

  if (fs::is_directory(scripts_folder)) {
    std::vector<fs::path> scripts;
    for (const auto& entry : fs::directory_iterator(scripts_folder)) {
      if (entry.is_regular_file() && entry.path().extension() == ".js") {
        scripts.push_back(entry.path());
      }
    }
    std::ranges::sort(scripts, {}, [](const fs::path& p) { return p.filename().string(); });
    for (const fs::path& script : scripts) {
      const Bytes bytes = read_file(script);
      context.page_scripts.emplace_back(bytes.begin(), bytes.end());
    }
  }

  // The application icon: the first ".ico" among the packaging icons.
  for (const Json& icon : context.config.at("bundle").at("icon")) {
    const std::string name = icon.get<std::string>();
    if (to_lower(name).ends_with(".ico")) {
      context.icons = read_icon_file(base / name);
      break;
    }
  }
  return context;
}

// The icon images, in a file of their own: they are large and seldom change,
// so a change of the page does not recompile them.
std::string generate_icons(const Context& context) {
  std::ostringstream out;
  out << "// Generated by desktop/tools/generate_context.cpp. Do not edit.\n\n"
         "#include \"generated_context.hpp\"\n\n"
         "namespace ombrelite::generated {\nnamespace {\n\n";
  for (std::size_t i = 0; i < context.icons.size(); ++i) {
    out << "constexpr unsigned char icon_" << i << "[] =\n    " << literal(context.icons[i].rgba)
        << ";\n";
  }
  out << "\nconstexpr IconImage icons[] = {\n";
  for (std::size_t i = 0; i < context.icons.size(); ++i) {
    out << "    {" << context.icons[i].width << ", " << context.icons[i].height << ", {icon_" << i
        << ", " << context.icons[i].rgba.size() << "}},\n";
  }
  if (context.icons.empty()) out << "    {0, 0, {}},\n";
  out << "};\n\n}  // namespace\n\n"
      << "std::span<const IconImage> icon_images() {\n"
      << "  return std::span(icons).first(" << context.icons.size() << ");\n}\n\n"
      << "}  // namespace ombrelite::generated\n";
  return out.str();
}

std::string generate(const Context& context) {
  const Json& config = context.config;
  const Json& security = config.at("app").at("security");
  const Json& package = config.at("package");
  const std::string version_text = config.at("version").get<std::string>();
  const shell::Version version = parse_version(version_text);

  std::ostringstream out;
  out << "// Generated by desktop/tools/generate_context.cpp. Do not edit.\n\n"
         "#include \"generated_context.hpp\"\n\n"
         "#include \"platform/fatal.hpp\"\n\n"
         "namespace ombrelite::generated {\nnamespace {\n\n";
  for (std::size_t i = 0; i < context.assets.size(); ++i) {
    out << "// " << context.assets[i].key << "\n"
        << "constexpr unsigned char asset_" << i << "[] =\n    "
        << literal(context.assets[i].stream) << ";\n";
  }
  out << "\n}  // namespace\n\n";

  out << "shell::AppContext app_context() {\n  shell::AppContext context;\n"
      << "  shell::Configuration& config = context.config;\n"
      << "  config.product_name = " << literal(config.at("productName").get<std::string>()) << ";\n"
      << "  config.version = " << literal(version_text) << ";\n"
      << "  config.identifier = " << literal(config.at("identifier").get<std::string>()) << ";\n"
      << "  config.frontend_dist = "
      << literal(config.at("build").at("frontendDist").get<std::string>()) << ";\n"
      << "  config.with_global_bridge = "
      << (config.at("app").at("withGlobalBridge").get<bool>() ? "true" : "false") << ";\n";
  for (const auto& [directive, sources] : security.at("csp").items()) {
    out << "  config.csp.emplace(" << literal(directive) << ", "
        << literal(sources.get<std::string>()) << ");\n";
  }
  out << "  config.url_scheme = nlohmann::json::parse("
      << literal(config.at("facilities").at("url-scheme").dump()) << ", nullptr, false);\n"
      << "  if (config.url_scheme.is_discarded()) "
         "platform::fatal(\"invalid URL-scheme configuration\");\n";
  out << "  config.packaging_icons = {";
  for (const Json& icon : config.at("bundle").at("icon")) {
    out << literal(icon.get<std::string>()) << ", ";
  }
  out << "};\n\n";

  out << "  context.assets.table = {\n";
  for (std::size_t i = 0; i < context.assets.size(); ++i) {
    out << "      {" << literal(context.assets[i].key) << ", {asset_" << i << ", "
        << context.assets[i].stream.size() << "}},\n";
  }
  out << "  };\n"
      << "  context.assets.global_script_hashes = " << string_list(context.global_script_hashes)
      << ";\n";
  for (const auto& [key, hashes] : context.page_script_hashes) {
    out << "  context.assets.page_script_hashes.emplace(" << literal(key)
        << ", std::vector<std::string>" << string_list(hashes) << ");\n";
  }

  out << "\n  context.package_info.name = " << literal(config.at("productName").get<std::string>())
      << ";\n"
      << "  context.package_info.version = {" << version.major << "u, " << version.minor << "u, "
      << version.patch << "u, " << literal(version.pre) << ", " << literal(version.build) << "};\n"
      << "  context.package_info.authors = " << literal(package.at("authors").get<std::string>())
      << ";\n"
      << "  context.package_info.description = "
      << literal(package.at("description").get<std::string>()) << ";\n"
      << "  context.package_info.package_name = " << literal(package.at("name").get<std::string>())
      << ";\n"
      << "  context.bridge_form = shell::BridgeForm::direct;\n\n";

  for (const Json& capability : security.at("capabilities")) {
    std::vector<std::string> windows;
    for (const Json& window : capability.at("windows"))
      windows.push_back(window.get<std::string>());
    const bool local = capability.at("local").get<bool>();
    for (const Json& operation : capability.at("operations")) {
      out << "  context.permissions.allowed.push_back({" << literal(operation.get<std::string>())
          << ", " << string_list(windows) << ", " << (local ? "true" : "false") << "});\n";
    }
  }

  out << "\n  context.page_scripts = " << string_list(context.page_scripts) << ";\n"
      << "  return context;\n}\n\n}  // namespace ombrelite::generated\n";
  return out.str();
}

// Writes only when the content differs, so that the build (which restats
// generated files) recompiles only what changed.
void write_if_changed(const fs::path& path, const std::string& content) {
  if (fs::exists(path)) {
    const Bytes existing = read_file(path);
    if (std::string_view(reinterpret_cast<const char*>(existing.data()), existing.size()) ==
        content) {
      return;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) throw GeneratorError("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: generate_context <configuration.json> <page-scripts folder> "
                 "<output folder>\n";
    return 2;
  }
  try {
    const Context context = read_inputs(argv[1], argv[2]);
    const fs::path output = argv[3];
    fs::create_directories(output);
    write_if_changed(output / "app_context.cpp", generate(context));
    write_if_changed(output / "app_icon.cpp", generate_icons(context));
  } catch (const std::exception& error) {
    std::cerr << "generate_context: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
