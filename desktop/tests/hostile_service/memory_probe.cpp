// Runs the commands as the page calls them, in a process of its own so
// that its peak resident memory is theirs alone:
//
//   memory_probe BASE TOKEN CALLS OUT_FILE [COMMAND]
//
// view_meta, then view_open, then CALLS calls of COMMAND at once:
// view_session (the default), or view_page for pages 1 to CALLS. OUT_FILE
// gets one line per answer as the page receives it, then the process's peak
// resident memory in KiB (VmHWM).

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "protocol/test_state.hpp"
#include "reader/handle_command.hpp"
#include "support/fake_shell.hpp"

namespace {

using namespace ombrelite;
using nlohmann::json;

long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::cerr << "usage: memory_probe BASE TOKEN CALLS OUT_FILE [COMMAND]\n";
    return 2;
  }
  const json args = {{"base", argv[1]}, {"token", argv[2]}, {"session", "s-1"}};
  const int count = std::stoi(argv[3]);
  const std::string command = argc == 6 ? argv[5] : "view_session";
  auto app = std::make_shared<testing::FakeApp>();
  app->state().manage(testing::make_state());

  std::vector<std::string> lines;
  for (const char* command : {"view_meta", "view_open"}) {
    auto call = testing::make_call(command, args);
    reader::handle_command(app, std::move(call.invoke));
    lines.push_back(testing::answer_text(call.responder->wait()));
  }
  std::vector<testing::FakeCall> calls;
  for (int i = 0; i < count; ++i) {
    json call_args = args;
    call_args["page"] = i + 1;
    calls.push_back(testing::make_call(command, call_args));
    reader::handle_command(app, calls.back().invoke);
  }
  for (const auto& call : calls) lines.push_back(testing::answer_text(call.responder->wait()));

  std::ofstream out(argv[4]);
  for (const auto& line : lines) out << line << "\n";
  out << peak_kib() << "\n";
  return out ? 0 : 1;
}
