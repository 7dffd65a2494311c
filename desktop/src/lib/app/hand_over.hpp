#pragma once
// Links that arrive while the program runs: kept as the pending link, then
// announced to the page with "link-available" and the window brought forward.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/link.hpp"
#include "shell/app_handle.hpp"

namespace ombrelite::app {

// Replaces the pending link, emits "link-available" (null) and un-minimises,
// shows and focuses the main window. Failures of the last two are ignored.
void deliver_link(shell::AppHandle& app, Link link);

// A later launch of the program, handed over on the main thread: the first
// argument after the program path that is a document link is delivered;
// without one the main window is only brought forward. The working directory
// is not used.
void on_second_instance(shell::AppHandle& app, const std::vector<std::string>& args,
                        const std::string& working_directory);

// The web-view window labelled "main", or null.
std::shared_ptr<shell::Window> main_webview_window(shell::AppHandle& app);

// Handles the URL-scheme facility's new-URL notification: the JSON text of an
// array of absolute URLs. The first that is a document link is delivered;
// anything malformed makes the whole notification ignored.
void on_open_urls(shell::AppHandle& app, std::string_view payload);

}  // namespace ombrelite::app
