// The embedded page: asset lookup (decompressed per request) and the answer
// to one request of the asset protocol.

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "shell/context.hpp"
#include "text/ascii.hpp"
#include "text/percent.hpp"
#include "text/utf8.hpp"

namespace ombrelite::shell {
namespace {

// Lets a unique_ptr own a Brotli decoder, so every return from decompress destroys it.
struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

// The whole stream decoded, or nothing when it is corrupt, truncated or
// followed by stray bytes.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> stream) {
  const Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::vector<std::uint8_t> out;
  // The whole stream is offered as input at once, and the loop drains output in 16 KiB chunks
  // until the decoder stops asking for more room.
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::array<std::uint8_t, 16384> chunk;
  for (;;) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // Output from every call is kept, including the bytes written by the final, successful one.
    out.insert(out.end(), chunk.data(), next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Success with input left over means bytes follow the end of the stream, so the asset is
      // refused.
      if (available_in != 0) return std::nullopt;
      return out;
    }
    // Since all input was already given, NEEDS_MORE_INPUT can only mean truncation; it and ERROR
    // both return nothing.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

// Bytes as UTF-8 text; each maximal invalid subsequence becomes one U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> in) {
  return text::to_valid_utf8({reinterpret_cast<const char*>(in.data()), in.size()});
}

// "/" + the name's parts split at "/" and "\", without empty and "." parts.
// ".." stays a part: it can only miss in the table, never climb out of it.
std::string to_key(std::string_view name) {
  std::string key;
  std::size_t start = 0;
  // The loop runs while start <= size so that the part after the last separator is also taken. For
  // example, "a\./b//c" becomes "/a/b/c", and "" or "./" become "/".
  while (start <= name.size()) {
    const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix,
                 std::size_t offset = 0) {
  // Fails when the bytes end before offset plus the prefix length, so a short body is never read
  // past its end.
  if (bytes.size() < offset + prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), bytes.begin() + offset,
                    [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// The WHATWG MIME Sniffing Standard's HTML patterns: after leading
// whitespace, one of these tags (ASCII case-insensitive) followed by a space
// or ">".
bool looks_like_html(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<std::string_view, 17> tags = {"<!DOCTYPE HTML",
                                                            "<HTML",
                                                            "<HEAD",
                                                            "<SCRIPT",
                                                            "<IFRAME",
                                                            "<H1",
                                                            "<DIV",
                                                            "<FONT",
                                                            "<TABLE",
                                                            "<A",
                                                            "<STYLE",
                                                            "<TITLE",
                                                            "<B",
                                                            "<BODY",
                                                            "<BR",
                                                            "<P",
                                                            "<!--"};
  std::size_t at = 0;
  // Skips HTML whitespace: tab, line feed, form feed, carriage return and space.
  while (at < bytes.size() && (bytes[at] == '\t' || bytes[at] == '\n' || bytes[at] == '\f' ||
                               bytes[at] == '\r' || bytes[at] == ' ')) {
    ++at;
  }
  for (const std::string_view tag : tags) {
    // One byte beyond the tag must exist for the space or '>' test, so a body that is only "<p"
    // does not match.
    if (bytes.size() < at + tag.size() + 1) continue;
    const std::string_view start(reinterpret_cast<const char*>(bytes.data() + at), tag.size());
    const std::uint8_t next = bytes[at + tag.size()];
    // Case is ignored, so "<html>" and "  <Body " both match, but "<bodyx" fails the next-byte
    // test.
    if (text::equals_ignoring_ascii_case(start, tag) && (next == ' ' || next == '>')) return true;
  }
  return false;
}

// A magic byte string expected at a fixed offset in the body, and the content type it gives.
struct Signature {
  std::size_t offset;
  std::string_view magic;
  std::string_view type;
};

using namespace std::string_view_literals;

// Checked in order; the first match wins.
constexpr std::array signatures = {
    Signature{0, "\x89PNG\r\n\x1A\n"sv, "image/png"sv},
    Signature{0, "\xFF\xD8\xFF"sv, "image/jpeg"sv},
    Signature{0, "GIF87a"sv, "image/gif"sv},
    Signature{0, "GIF89a"sv, "image/gif"sv},
    Signature{8, "WEBP"sv, "image/webp"sv},
    Signature{0, "II*\0"sv, "image/tiff"sv},
    Signature{0, "MM\0*"sv, "image/tiff"sv},
    Signature{0, "\0\0\1\0"sv, "image/x-icon"sv},
    Signature{0, "8BPS"sv, "image/vnd.adobe.photoshop"sv},
    Signature{0, "BM"sv, "image/bmp"sv},
    Signature{8, "WAVE"sv, "audio/x-wav"sv},
    Signature{8, "AVI "sv, "video/x-msvideo"sv},
    Signature{0, "ID3"sv, "audio/mpeg"sv},
    Signature{0, "OggS"sv, "audio/ogg"sv},
    Signature{0, "fLaC"sv, "audio/x-flac"sv},
    Signature{0, "MThd"sv, "audio/midi"sv},
    Signature{4, "ftypqt  "sv, "video/quicktime"sv},
    Signature{4, "ftypM4A "sv, "audio/m4a"sv},
    Signature{4, "ftyp"sv, "video/mp4"sv},
    Signature{0, "\x1A\x45\xDF\xA3"sv, "video/x-matroska"sv},
    Signature{0, "FLV"sv, "video/x-flv"sv},
    Signature{0, "PK\3\4"sv, "application/zip"sv},
    Signature{0, "PK\5\6"sv, "application/zip"sv},
    Signature{0, "\x1F\x8B\x08"sv, "application/gzip"sv},
    Signature{0, "BZh"sv, "application/x-bzip2"sv},
    Signature{0, "7z\xBC\xAF\x27\x1C"sv, "application/x-7z-compressed"sv},
    Signature{0,
              "\xFD"
              "7zXZ\0"sv,
              "application/x-xz"sv},
    Signature{0, "Rar!\x1A\x07"sv, "application/vnd.rar"sv},
    Signature{0, "\x28\xB5\x2F\xFD"sv, "application/zstd"sv},
    Signature{257, "ustar"sv, "application/x-tar"sv},
    Signature{0, "SQLite format 3\0"sv, "application/vnd.sqlite3"sv},
    Signature{0, "%PDF"sv, "application/pdf"sv},
    Signature{0, "{\\rtf"sv, "application/rtf"sv},
    Signature{0, "%!"sv, "application/postscript"sv},
    Signature{0, "\0asm"sv, "application/wasm"sv},
    Signature{0,
              "\x7F"
              "ELF"sv,
              "application/x-executable"sv},
    Signature{0, "MZ"sv, "application/vnd.microsoft.portable-executable"sv},
    Signature{0, "\xCF\xFA\xED\xFE"sv, "application/x-mach-binary"sv},
    Signature{0, "\xCE\xFA\xED\xFE"sv, "application/x-mach-binary"sv},
    Signature{0, "wOFF"sv, "application/font-woff"sv},
    Signature{0, "wOF2"sv, "application/font-woff2"sv},
    Signature{0, "OTTO"sv, "application/font-sfnt"sv},
    Signature{0, "\0\1\0\0\0"sv, "application/font-sfnt"sv},
    Signature{0, "<?xml "sv, "text/xml"sv},
};

}  // namespace

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
  // lower_bound needs the table sorted by key in ascending order, and it stops at the first key
  // not less than the one sought. That key must then equal it exactly.
  const auto found = std::ranges::lower_bound(table, key, {}, &EmbeddedAsset::key);
  if (found == table.end() || found->key != key) return std::nullopt;
  // Each lookup decompresses anew and nothing is cached, so every caller gets its own vector to
  // change.
  return decompress(found->stream);
}

std::vector<std::string> EmbeddedAssets::script_hashes(std::string_view key) const {
  // Page-specific hashes follow the global ones, and a key with no entry of its own gets only the
  // globals.
  std::vector<std::string> hashes = global_script_hashes;
  if (const auto page = page_script_hashes.find(key); page != page_script_hashes.end()) {
    hashes.insert(hashes.end(), page->second.begin(), page->second.end());
  }
  return hashes;
}

std::optional<std::string_view> sniff_content_type(std::span<const std::uint8_t> body) {
  // RIFF containers name their form at offset 8.
  for (const Signature& signature : signatures) {
    // Signatures at offset 8 (WEBP, WAVE, AVI) count only for bodies that start with "RIFF";
    // signatures at other offsets are checked directly.
    if (signature.offset == 8 && !starts_with(body, "RIFF")) continue;
    // Order matters where magics overlap: "ftypqt  " and "ftypM4A " come before the bare "ftyp",
    // which would otherwise claim them as video/mp4.
    if (starts_with(body, signature.magic, signature.offset)) return signature.type;
  }
  // HTML is tried only when no signature has matched.
  if (looks_like_html(body)) return "text/html";
  return std::nullopt;
}

std::string content_type_for(std::string_view requested_name, std::span<const std::uint8_t> body) {
  // The extension is whatever follows the last dot anywhere in the name. So "dir.v2/file" gives
  // "v2/file", which matches none of the listed extensions.
  const std::size_t dot = requested_name.rfind('.');
  const std::string extension = dot == std::string_view::npos
                                    ? std::string()
                                    : text::to_ascii_lowercase(requested_name.substr(dot + 1));
  // These text types are decided by extension alone, before any sniffing.
  if (extension == "css" || extension == "less" || extension == "sass" || extension == "styl") {
    return "text/css";
  }
  if (extension == "csv") return "text/csv";
  if (extension == "html") return "text/html";
  if (extension == "js" || extension == "mjs") return "text/javascript";
  if (extension == "json") return "application/json";
  if (extension == "jsonld") return "application/ld+json";
  if (extension == "svg") return "image/svg+xml";
  if (extension == "txt") return "text/plain";
  // For the remaining extensions a recognized signature wins. For example, PNG bytes are image/png
  // whether the name is "logo.png" or "logo.dat".
  if (const auto sniffed = sniff_content_type(body); sniffed && *sniffed != "text/plain") {
    return std::string(*sniffed);
  }
  // With no signature match, a name without a dot or with ".bin" is served as
  // application/octet-stream.
  if (dot == std::string_view::npos || extension == "bin") return "application/octet-stream";
  if (extension == "ico") return "image/vnd.microsoft.icon";
  if (extension == "mp4") return "video/mp4";
  if (extension == "rtf") return "application/rtf";
  // Every other extension falls back to text/html, for example "page.htm", or "logo.png" whose
  // bytes match no signature.
  return "text/html";
}

AssetResponse serve_asset(const AppContext& context, std::string_view request_url,
                          std::string_view origin) {
  // The query and fragment are cut before decoding, so an encoded "%3F" stays part of the path.
  std::string_view address = request_url.substr(0, request_url.find_first_of("?#"));
  std::string_view path;
  // A URL outside asset_origin leaves the path empty, and so it serves index.html.
  if (address.starts_with(asset_origin)) path = address.substr(asset_origin.size());
  // Only one trailing slash is removed; "a//" keeps "a/", which to_key later normalizes.
  if (path.ends_with('/')) path.remove_suffix(1);
  // Decoding can produce bytes that are not UTF-8, which become U+FFFD before the name is used.
  const std::string decoded = text::to_valid_utf8(text::percent_decode(path));

  std::string name;
  if (decoded.empty()) {
    name = "index.html";
  } else {
    // The leading slash is dropped, so the name used in messages and for the content type is
    // relative.
    name = decoded.starts_with('/') ? decoded.substr(1) : decoded;
  }

  std::string key;
  std::optional<std::vector<std::uint8_t>> bytes;
  // Candidates are tried in order: the name as given, with ".html", as a directory's index.html,
  // and finally the root index.html. So an unknown path such as "/reader/42" serves the root page.
  for (const std::string& candidate :
       {name, name + ".html", name + "/index.html", std::string("index.html")}) {
    key = to_key(candidate);
    bytes = context.assets.get(key);
    if (bytes) break;
  }

  AssetResponse response;
  // Reached only when even the root index.html is absent or fails to decompress, since it is the
  // last candidate.
  if (!bytes) {
    const std::string message = "asset not found: " + name;
    // Answered with 500 and a plain-text message naming the requested asset.
    response.status = 500;
    response.headers = {{"Content-Type", "text/plain"},
                        {"Access-Control-Allow-Origin", std::string(origin)}};
    response.body.assign(message.begin(), message.end());
    return response;
  }

  std::optional<std::string> policy;
  // The key that was found, not the requested name, decides HTML handling, so "/about" served from
  // "/about.html" gets a policy.
  if (key.ends_with(".html")) {
    // complete_policy takes the configured CSP, the page text and this key's script hashes. The
    // bytes served are the html string as it stands after that call.
    std::string html = utf8_lossy(*bytes);
    policy = complete_policy(context.config.csp, html, context.assets.script_hashes(key));
    bytes->assign(html.begin(), html.end());
  }

  response.status = 200;
  response.headers = {{"Access-Control-Allow-Origin", std::string(origin)},
                      {"Content-Type", content_type_for(name, *bytes)}};
  // The policy header is present only for HTML assets.
  if (policy) response.headers.emplace_back("Content-Security-Policy", std::move(*policy));
  response.body = std::move(*bytes);
  return response;
}

}  // namespace ombrelite::shell
