// One request of the asset protocol: lookup, Brotli decompression (done per
// request), policy completion for pages.

#include <benchmark/benchmark.h>

#include <string>

#include "app/context.hpp"
#include "shell/context.hpp"

namespace ombrelite::bench {
namespace {

const shell::AppContext& context() {
  static const shell::AppContext built = app::build_app_context();
  return built;
}

void serve_asset(benchmark::State& state, std::string path) {
  const std::string url = std::string(shell::asset_origin) + path;
  std::size_t body = 0;
  for (auto _ : state) {
    shell::AssetResponse response = shell::serve_asset(context(), url, shell::asset_origin);
    body = response.body.size();
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(body));
  state.counters["body_bytes"] = static_cast<double>(body);
}
BENCHMARK_CAPTURE(serve_asset, index_html, std::string("/index.html"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(serve_asset, app_js, std::string("/app.js"))->Unit(benchmark::kMicrosecond);
// An unknown name is answered with the start page.
BENCHMARK_CAPTURE(serve_asset, unknown_name, std::string("/missing.js"))
    ->Unit(benchmark::kMicrosecond);

// The decompression alone, to set against the whole request.
void decompress_asset(benchmark::State& state, std::string key) {
  for (auto _ : state) benchmark::DoNotOptimize(context().assets.get(key));
}
BENCHMARK_CAPTURE(decompress_asset, index_html, std::string("/index.html"))
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(decompress_asset, app_js, std::string("/app.js"))->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace ombrelite::bench
