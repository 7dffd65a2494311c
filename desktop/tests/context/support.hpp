#pragma once
// Helpers shared by the context tests.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/context.hpp"
#include "support/brotli.hpp"

namespace ombrelite::test {

using Bytes = std::vector<std::uint8_t>;

inline std::filesystem::path source_dir() {
  return OMBRELITE_SOURCE_DIR;
}
inline std::filesystem::path ui_dir() {
  return source_dir() / "ui";
}

inline Bytes read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string as_text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

inline Bytes as_bytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// The value of a response header, if present.
inline std::optional<std::string> header(const shell::AssetResponse& response,
                                         std::string_view name) {
  for (const auto& [key, value] : response.headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Runs a shell command and returns its standard output.
inline std::string run_command(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* raw = popen(command.c_str(), "r");
  if (!raw) return out;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, raw)) > 0) out.append(buffer, got);
  const int code = pclose(raw);
  if (status) *status = code;
  return out;
}

// CR LF pairs turned into LF, as scripts are hashed.
inline std::string lf_normalised(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// "'sha256-…'" computed by the openssl command line over the LF-normalised text.
inline std::string openssl_hash_source(std::string_view script) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("ombrelite-hash-" + std::to_string(getpid()));
  {
    std::ofstream out(file, std::ios::binary);
    out << lf_normalised(script);
  }
  std::string digest =
      run_command("openssl dgst -sha256 -binary < '" + file.string() + "' | base64 -w0");
  std::filesystem::remove(file);
  return "'sha256-" + digest + "'";
}

}  // namespace ombrelite::test
