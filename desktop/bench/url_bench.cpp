// url::parse on the links people paste, and on inputs of growing size.

#include <benchmark/benchmark.h>

#include <string>

#include "inputs.hpp"
#include "url/url.hpp"

namespace ombrelite::bench {
namespace {

// Each iteration parses the captured string; DoNotOptimize keeps the result so the call stays in
// the loop.
void url_parse(benchmark::State& state, std::string input) {
  for (auto _ : state) benchmark::DoNotOptimize(url::parse(input));
}
BENCHMARK_CAPTURE(url_parse, document_link, std::string("https://docs.example.com/v/abcdefgh12"));
BENCHMARK_CAPTURE(url_parse, loopback_port, std::string("http://127.0.0.1:8080/v/Token_-123"));
// Userinfo, a mixed-case host, port 443, . and .. segments, a query and a fragment, all in one
// link.
BENCHMARK_CAPTURE(url_parse, full,
                  std::string("https://user:pw@Docs.Example.COM:443/a/./b/../c?q=1#frag"));
// Split after the escape so the c of cher is not read as a further hex digit of it.
BENCHMARK_CAPTURE(url_parse, unicode_domain,
                  std::string("https://b\xC3\xBC"
                              "cher.example/v/abcdefgh12"));
BENCHMARK_CAPTURE(url_parse, ipv6, std::string("https://[2001:db8::1]:8443/v/abcdefgh12"));
BENCHMARK_CAPTURE(url_parse, own_scheme, std::string("ombrelite://localhost:8080/v/abcdefgh12"));
BENCHMARK_CAPTURE(url_parse, not_a_url, std::string("not a url"));

using Make = std::string (*)(std::size_t size);

// SetComplexityN passes the requested size to the oN fit set up by growth, while bytes processed
// count the built input, which can run a few bytes longer.
void url_parse_growth(benchmark::State& state, Make make) {
  const std::string input = make(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(url::parse(input));
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}

std::string long_path(std::size_t n) {
  return "https://example.com/" + repeat("a", n);
}
std::string many_segments(std::size_t n) {
  return "https://example.com" + repeat("/a", n);
}
// Each ".." removes the segment before it: the path shrinks as it grows.
std::string dot_segments(std::size_t n) {
  // The five-byte unit overshoots: for 1024, 205 copies make 1025 bytes.
  return "https://example.com" + repeat("/a/..", n);
}
// Every byte of "é " is percent-encoded.
std::string encoded_path(std::size_t n) {
  // Three bytes per unit: for 1024, 342 units make 1026 bytes.
  return "https://example.com/" + repeat("\xC3\xA9 ", n);
}
std::string long_query(std::size_t n) {
  // Four bytes per pair: 256 query pairs at a size of 1024.
  return "https://example.com/?" + repeat("q=1&", n);
}
std::string many_labels(std::size_t n) {
  return "https://" + repeat("a.", n) + "com/";
}
std::string unicode_labels(std::size_t n) {
  // Three bytes per label with its dot, so 342 labels at a size of 1024.
  return "https://" + repeat("\xC3\xBC.", n) + "com/";
}
std::string percent_encoded_host(std::size_t n) {
  // Each label is one percent-escape of four bytes with its dot: 256 labels at a size of 1024.
  return "https://" + repeat("%61.", n) + "com/";
}
std::string own_scheme_path(std::size_t n) {
  // The path ends in a slash, with one segment for every two bytes.
  return "ombrelite://h/" + repeat("a/", n);
}

BENCHMARK_CAPTURE(url_parse_growth, long_path, long_path)->Apply(growth);
BENCHMARK_CAPTURE(url_parse_growth, many_segments, many_segments)->Apply(growth);
BENCHMARK_CAPTURE(url_parse_growth, dot_segments, dot_segments)->Apply(growth);
BENCHMARK_CAPTURE(url_parse_growth, encoded_path, encoded_path)->Apply(growth);
BENCHMARK_CAPTURE(url_parse_growth, long_query, long_query)->Apply(growth);
BENCHMARK_CAPTURE(url_parse_growth, many_labels, many_labels)->Apply(growth);
BENCHMARK_CAPTURE(url_parse_growth, unicode_labels, unicode_labels)->Apply(growth);
BENCHMARK_CAPTURE(url_parse_growth, percent_encoded_host, percent_encoded_host)->Apply(growth);
BENCHMARK_CAPTURE(url_parse_growth, own_scheme_path, own_scheme_path)->Apply(growth);

}  // namespace
}  // namespace ombrelite::bench
