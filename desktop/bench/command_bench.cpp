// One at-once command through the dispatcher: argument reading, the link
// parser and the JSON answer, with the shell's interfaces faked.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/app_state.hpp"
#include "reader/handle_command.hpp"
#include "support/fake_shell.hpp"

namespace ombrelite::bench {
namespace {

void check_link_command(benchmark::State& state, std::string input) {
  auto app = std::make_shared<testing::FakeApp>();
  app->state().manage(app::AppState(nullptr, "desktop-0123456789abcdef0123456789abcdef"));
  auto window = std::make_shared<testing::FakeWindow>();
  app->add_window(window);
  const nlohmann::json args{{"input", input}};
  for (auto _ : state) {
    auto call = testing::make_call("check_link", args, window);
    benchmark::DoNotOptimize(reader::handle_command(app, std::move(call.invoke)));
    benchmark::DoNotOptimize(call.responder->answers());
  }
}
BENCHMARK_CAPTURE(check_link_command, link, std::string("https://docs.example.com/v/abcdefgh12"));
BENCHMARK_CAPTURE(check_link_command, not_a_link, std::string("not a link"));

}  // namespace
}  // namespace ombrelite::bench
