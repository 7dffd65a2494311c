#pragma once
#include <string>
#include <vector>

namespace ombrelite::url::testing {

// Hand-picked inputs that exercise every state of the parser.
const std::vector<std::string>& tricky_inputs();

// The tricky inputs followed by `count` deterministic mutations of them
// (a fixed seed; the same corpus on every run and every platform).
std::vector<std::string> differential_corpus(std::size_t count);

}  // namespace ombrelite::url::testing
