#pragma once
// The identifier by which the document service recognises this installation.
// Created once, kept in the file "device-id" of the application-data folder,
// read back at every start.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ombrelite::app {

inline constexpr std::string_view device_id_file_name = "device-id";

// The identifier for this run, from the application-data folder of the
// application `app_identifier` ("app.ombrelite.desktop"). Never fails: every
// problem leads to a new identifier. The file is written only when nothing is
// there or what is there holds no identifier; one that cannot be read (no
// access, a folder in its place) is left as it is, said so on stderr, and the
// new identifier lasts for this run only.
std::string get_device_id(std::string_view app_identifier);

// The same in a given folder; none means there is no application-data
// folder, and then nothing is created or written.
std::string get_device_id_in(const std::optional<std::filesystem::path>& folder);

// 16 to 128 characters from A-Z, a-z, 0-9, "-" and "_".
bool is_valid_device_id(std::string_view text);

// The identifier in a file's content, white space around it allowed; none
// when the content is not UTF-8 or holds no valid identifier.
std::optional<std::string> device_id_from_content(std::string_view content);

// "desktop-" and the 32 lower-case hex digits of a random version-4 UUID.
std::string new_device_id();

}  // namespace ombrelite::app
