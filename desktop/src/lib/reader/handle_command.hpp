#pragma once
// The one door from the page to native code: the program's commands by
// name.

#include <memory>

#include "shell/app_handle.hpp"
#include "shell/invoke.hpp"

namespace ombrelite::reader {

// True when `call.command` names one of the program's commands (compared
// byte for byte): the call is then answered once, at once or later from a
// task of the async runtime. False for any other name: the call is left
// unanswered for the bridge to reject with "Command {} not found".
bool handle_command(const std::shared_ptr<shell::AppHandle>& app, shell::Invoke call);

}  // namespace ombrelite::reader
