#pragma once
// Files in tests.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace ombrelite::test {

// The whole content of `path`, empty when it cannot be read.
inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace ombrelite::test
