#pragma once
// Helpers for the growth benchmarks: inputs of a chosen size, and the sizes.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrelite::bench {

// `unit` repeated until the text holds at least `size` bytes.
inline std::string repeat(std::string_view unit, std::size_t size) {
  std::string text;
  text.reserve(size + unit.size());
  while (text.size() < size) text += unit;
  return text;
}

// Sizes from 1 KiB to 1 MiB by factors of 4, with a linear fit of the times.
inline void growth(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(4)
      ->Range(1 << 10, 1 << 20)
      ->Complexity(benchmark::oN)
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace ombrelite::bench
