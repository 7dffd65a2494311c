#include "reader/handle_command.hpp"

#include <array>
#include <string_view>

#include "net/thread_pool.hpp"
#include "reader/args.hpp"
#include "reader/audit.hpp"
#include "reader/link_commands.hpp"
#include "reader/network_commands.hpp"
#include "reader/status_file.hpp"

namespace ombrelite::reader {
namespace {

enum class Runs {
  // On the calling thread, answered before handle_command returns.
  at_once,
  // The whole call, arguments unread, moved into a detached task.
  on_runtime,
};

// Reads the arguments in the command's order, runs it and answers the call.
using Run = void (*)(shell::AppHandle& app, shell::Invoke& call);

struct Command {
  std::string_view name;
  Runs runs;
  Run run;
};

void run_take_link(shell::AppHandle& app, shell::Invoke& call) {
  ArgReader args(app, call);
  app::AppState* state = args.state();
  if (!args.ok()) return args.reject();
  auto link = take_link(*state);
  // The page opens every link it takes, or shows it on the screen named with
  // it: the document to put back should the page's process end.
  if (link) state->note_open_link(*link);
  respond_link(*call.responder, link);
}

void run_check_link(shell::AppHandle& app, shell::Invoke& call) {
  ArgReader args(app, call);
  std::string input = args.text("input");
  if (!args.ok()) return args.reject();
  auto link = check_link(input);
  // The page's home form opens the link it gets here.
  if (auto* state = app.state().try_get<app::AppState>(); link && state) {
    state->note_open_link(*link);
  }
  respond_link(*call.responder, link);
}

void run_set_document_title(shell::AppHandle& app, shell::Invoke& call) {
  ArgReader args(app, call);
  auto window = args.window();
  auto name = args.optional_text("name");
  if (!args.ok()) return args.reject();
  set_document_title(*window, name);
  call.responder->resolve_json("null");
}

void run_report_state(shell::AppHandle& app, shell::Invoke& call) {
  ArgReader args(app, call);
  app::AppState* state = args.state();
  nlohmann::json status = args.value("status");
  if (!args.ok()) return args.reject();
  // The phase of the open document, should the page's process end; the page
  // reports the home screen exactly when no document is open.
  if (status.is_object()) {
    if (auto phase = status.find("phase"); phase != status.end() && phase->is_string()) {
      state->note_phase(phase->get_ref<const std::string&>());
    }
  }
  report_state(*state, std::move(status));
  call.responder->resolve_json("null");
}

// The window's own cover layer, for what the page cannot draw once the
// window is left (a minimised window's view draws no more frames).
void run_set_cover_color(shell::AppHandle& app, shell::Invoke& call) {
  ArgReader args(app, call);
  auto window = args.window();
  auto color = args.optional_text("color");
  if (!args.ok()) return args.reject();
  window->set_cover_color(color);
  call.responder->resolve_json("null");
}

void run_cover_drawn(shell::AppHandle& app, shell::Invoke& call) {
  ArgReader args(app, call);
  auto window = args.window();
  if (!args.ok()) return args.reject();
  window->cover_drawn();
  call.responder->resolve_json("null");
}

constexpr std::array commands{
    Command{"take_link", Runs::at_once, run_take_link},
    Command{"check_link", Runs::at_once, run_check_link},
    Command{"set_document_title", Runs::at_once, run_set_document_title},
    Command{"report_state", Runs::at_once, run_report_state},
    Command{"set_cover_color", Runs::at_once, run_set_cover_color},
    Command{"cover_drawn", Runs::at_once, run_cover_drawn},
    Command{"view_audit", Runs::at_once, run_view_audit},
    Command{"view_meta", Runs::on_runtime, run_view_meta},
    Command{"view_open", Runs::on_runtime, run_view_open},
    Command{"view_session", Runs::on_runtime, run_view_session},
    Command{"view_page", Runs::on_runtime, run_view_page},
};

const Command* find_command(std::string_view name) {
  for (const Command& command : commands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

bool handle_command(const std::shared_ptr<shell::AppHandle>& app, shell::Invoke call) {
  const Command* command = find_command(call.command);
  if (command == nullptr) return false;
  if (command->runs == Runs::on_runtime) {
    net::runtime().spawn(
        [app, run = command->run, call = std::move(call)]() mutable { run(*app, call); });
  } else {
    command->run(*app, call);
  }
  return true;
}

}  // namespace ombrelite::reader
