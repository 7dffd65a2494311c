// app::parse_link on the texts a user pastes or a launch hands over, and on
// inputs of growing size.

#include <benchmark/benchmark.h>

#include <string>

#include "app/link.hpp"
#include "inputs.hpp"

namespace ombrelite::bench {
namespace {

// DoNotOptimize keeps each result alive so the parse is not optimised away; the string is captured
// once per benchmark, so only the call is timed.
void parse_link(benchmark::State& state, std::string input) {
  for (auto _ : state) benchmark::DoNotOptimize(app::parse_link(input));
}
BENCHMARK_CAPTURE(parse_link, https_link, std::string("https://docs.example.com/v/abcdefgh12"));
BENCHMARK_CAPTURE(parse_link, own_scheme, std::string("ombrelite://localhost:8080/v/Token_-123"));
// Surrounding spaces, double quotes, a trailing newline, a mixed-case host and an explicit port
// 443, all in one input.
BENCHMARK_CAPTURE(parse_link, quoted_and_spaced,
                  std::string("  \"https://Docs.Example.com:443/v/abcdefgh12\"\n"));
BENCHMARK_CAPTURE(parse_link, without_scheme, std::string("docs.example.com/v/abcdefgh12"));
// The literal is split after the escape because C++ would read the following c as one more hex
// digit of it.
BENCHMARK_CAPTURE(parse_link, unicode_domain,
                  std::string("https://b\xC3\xBC"
                              "cher.example/v/abcdefgh12"));
BENCHMARK_CAPTURE(parse_link, not_a_link, std::string("not a link"));

using Make = std::string (*)(std::size_t size);

// The input is built once per size, outside the timed loop; bytes processed use its real length,
// which exceeds range(0) because repeat overshoots and the link is added.
void parse_link_growth(benchmark::State& state, Make make) {
  const std::string input = make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(app::parse_link(input));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

constexpr std::string_view link = "https://docs.example.com/v/abcdefgh12";

std::string leading_spaces(std::size_t n) {
  return repeat(" ", n) + std::string(link);
}
// U+3000, the last of the white-space forms tried.
std::string ideographic_spaces(std::size_t n) {
  return repeat("\xE3\x80\x80", n) + std::string(link) + repeat("\xE3\x80\x80", n);
}
std::string wrapping_quotes(std::size_t n) {
  // Half the size goes on each side: for 1024, 512 bytes of "< pairs, the 37-byte link and 512
  // bytes of >" make 1061 bytes in all.
  return repeat("\"<", n / 2) + std::string(link) + repeat(">\"", n / 2);
}
std::string long_query(std::size_t n) {
  return std::string(link) + "?" + repeat("q", n);
}
// No URL as written: parsed a second time with "https://" in front.
std::string plain_text(std::size_t n) {
  return repeat("a", n);
}
std::string many_labels(std::size_t n) {
  // Each one-letter label takes two bytes, so a size of 1024 gives 512 labels before example.
  return "https://" + repeat("a.", n) + "example/v/abcdefgh12";
}
std::string long_token(std::size_t n) {
  return "https://docs.example.com/v/" + repeat("a", n);
}

// growth runs each of these at 1 KiB, 4 KiB and so on up to 1 MiB, six sizes in all.
BENCHMARK_CAPTURE(parse_link_growth, leading_spaces, leading_spaces)->Apply(growth);
BENCHMARK_CAPTURE(parse_link_growth, ideographic_spaces, ideographic_spaces)->Apply(growth);
BENCHMARK_CAPTURE(parse_link_growth, wrapping_quotes, wrapping_quotes)->Apply(growth);
BENCHMARK_CAPTURE(parse_link_growth, long_query, long_query)->Apply(growth);
BENCHMARK_CAPTURE(parse_link_growth, plain_text, plain_text)->Apply(growth);
BENCHMARK_CAPTURE(parse_link_growth, many_labels, many_labels)->Apply(growth);
BENCHMARK_CAPTURE(parse_link_growth, long_token, long_token)->Apply(growth);

}  // namespace
}  // namespace ombrelite::bench
