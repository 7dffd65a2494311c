#pragma once
// The status file: the page's state, written for an automated capture test
// when "OMBRELITE_STATUS_FILE" names a file.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "app/app_state.hpp"

namespace ombrelite::reader {

inline constexpr const char* status_file_variable = "OMBRELITE_STATUS_FILE";

// Where a report is written before it replaces the status file: the path
// with its file name's extension replaced by "tmp" (status.json ->
// status.tmp, status -> status.tmp, .status -> .status.tmp). A path without
// a file name (empty, a root, ending in "..") stays as it is.
std::string status_temp_path(std::string_view path);

// Writes `status` to the status file, with the native side's members added
// when it is an object. Does nothing while the variable is unset; every
// failure is ignored.
void report_state(const app::AppState& state, nlohmann::json status);

}  // namespace ombrelite::reader
