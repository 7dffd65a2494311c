// Runs a corpus of inputs through our parser and through Node's WHATWG URL
// implementation and requires the same answers, apart from the cases where
// Node lags behind the current Standard (each pinned in url_test.cpp).

#include <gtest/gtest.h>
#include <unicode/uidna.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "corpus.hpp"
#include "url/url.hpp"

namespace ombrelite::url {
namespace {

std::string base64(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t chunk = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) chunk |= static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(chunk >> 18) & 63];
    out += alphabet[(chunk >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(chunk >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
  }
  return out;
}

struct PipeCloser {
  void operator()(FILE* pipe) const { pclose(pipe); }
};

// Node's answers for `inputs`, in order: an object or null.
std::vector<nlohmann::json> node_answers(const std::vector<std::string>& inputs) {
  const auto corpus_path = std::filesystem::path(OMBRELITE_BUILD_DIR) /
                           ("url_corpus_" + std::to_string(getpid()) + ".txt");
  {
    std::ofstream corpus(corpus_path);
    for (const auto& input : inputs) corpus << '>' << base64(input) << '\n';
  }
  const std::string command = "node '" OMBRELITE_SOURCE_DIR
                              "/desktop/tests/url/node_oracle.mjs' '" +
                              corpus_path.string() + "'";
  std::unique_ptr<FILE, PipeCloser> pipe(popen(command.c_str(), "r"));
  std::string output;
  if (pipe) {
    char chunk[65536];
    for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;) {
      output.append(chunk, n);
    }
  }
  pipe.reset();
  std::filesystem::remove(corpus_path);

  std::vector<nlohmann::json> answers;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
    answers.push_back(nlohmann::json::parse(output.substr(start, end - start)));
  }
  return answers;
}

// Node 20 predates two changes of the Standard that we follow: '^' is in the
// path percent-encode set, and a space that ends an opaque path before a
// query or fragment is written "%20". This is the URL as Node 20 writes it.
Url as_node_20_writes(Url url) {
  for (auto& segment : url.path) {
    std::string written;
    std::size_t start = 0;
    for (std::size_t at; (at = segment.find("%5E", start)) != std::string::npos; start = at + 3) {
      written.append(segment, start, at - start);
      written += '^';
    }
    written.append(segment, start);
    segment = std::move(written);
  }
  if (url.opaque_path && url.opaque_path->ends_with("%20") && (url.query || url.fragment)) {
    url.opaque_path->resize(url.opaque_path->size() - 3);
    url.opaque_path->push_back(' ');
  }
  return url;
}

// Whether Node's answer holds the string `ours` at `key`. Compared as strings:
// GCC 14 finds `std::string == json` ambiguous with nlohmann-json 3.11.3.
bool holds(const nlohmann::json& node, const char* key, const std::string& ours) {
  const auto found = node.find(key);
  const auto* value = found == node.end() ? nullptr : found->get_ptr<const std::string*>();
  return value && *value == ours;
}

bool same(const Url& url, const nlohmann::json& node) {
  const std::string port = url.port ? std::to_string(*url.port) : "";
  return holds(node, "href", url.href()) && holds(node, "hostname", url.host.value_or("")) &&
         holds(node, "port", port) && holds(node, "pathname", url.pathname());
}

bool is_dot_segment(std::string_view segment) {
  std::string lower(segment);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == "." || lower == ".." || lower == "%2e" || lower == ".%2e" || lower == "%2e." ||
         lower == "%2e%2e";
}

// Whether Node's answer is ours with only the path replaced by Node's.
bool differs_only_in_path(const Url& url, const nlohmann::json& node) {
  const std::string node_path = node["pathname"];
  const std::string href = url.href();
  std::size_t path_end = href.size();
  if (url.fragment) path_end -= url.fragment->size() + 1;
  if (url.query) path_end -= url.query->size() + 1;
  const std::size_t path_start = path_end - url.pathname().size();
  return holds(node, "href", href.substr(0, path_start) + node_path + href.substr(path_end)) &&
         holds(node, "hostname", url.host.value_or("")) &&
         holds(node, "port", url.port ? std::to_string(*url.port) : "");
}

// Node 20's parser keeps dot segments in a path with a segment that starts
// with '.' without being one ("/.a/..", "/a/.*/.."), and drops the path of
// "sc://h/a/../.." entirely. Excused: an answer that differs from ours only
// in a path of that kind.
bool node_20_dot_segment_fault(const Url& url, const nlohmann::json& node) {
  const std::string node_path = node["pathname"];
  if (url.opaque_path) return false;
  bool unresolved = node_path.empty() && url.pathname() == "/";
  for (std::size_t start = 0; start < node_path.size() && !unresolved;) {
    const auto slash = std::min(node_path.find('/', start + 1), node_path.size());
    unresolved = is_dot_segment(std::string_view(node_path).substr(start + 1, slash - start - 1));
    start = slash;
  }
  return unresolved && differs_only_in_path(url, node);
}

// Node 20 treats a first segment such as "C:f" like a drive letter that
// ".." cannot remove; the Standard does so only for "C:" (and "C|").
bool node_20_drive_letter_fault(const Url& url, const nlohmann::json& node) {
  const std::string node_path = node["pathname"];
  const auto segment = node_path.substr(0, node_path.find('/', 1));
  return url.scheme == "file" && segment.size() > 3 &&
         std::isalpha(static_cast<unsigned char>(segment[1])) && segment[2] == ':' &&
         !url.pathname().starts_with(segment) && differs_only_in_path(url, node);
}

// Node 20's IDNA lags behind UTS #46 in three ways where ICU follows it:
// it skips the CheckBidi rule ("a\u0627", "xn--br-kve"), it accepts Punycode
// that RFC 3492 rejects ("xn---bcheva": a leading delimiter is no
// delimiter), and it accepts an ACE label that decodes to ASCII only
// ("xn--bcher-", an error since Unicode 15.1). Excused: a host that Node
// accepts and ICU rejects for those reasons alone.
bool node_20_idna_fault(const nlohmann::json& node) {
  if (node.is_null()) return false;
  const std::string host = node["hostname"];
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* idna =
      uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                          UIDNA_NONTRANSITIONAL_TO_UNICODE,
                      &status);
  std::string out(host.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  uidna_nameToASCII_UTF8(idna, host.data(), static_cast<std::int32_t>(host.size()), out.data(),
                         static_cast<std::int32_t>(out.size()), &info, &status);
  uidna_close(idna);
  const std::uint32_t ignored = UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN |
                                UIDNA_ERROR_HYPHEN_3_4 | UIDNA_ERROR_EMPTY_LABEL |
                                UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;
  const std::uint32_t lagging =
      UIDNA_ERROR_BIDI | UIDNA_ERROR_PUNYCODE | UIDNA_ERROR_INVALID_ACE_LABEL;
  const std::uint32_t errors = info.errors & ~ignored;
  return U_SUCCESS(status) && errors != 0 && (errors & ~lagging) == 0;
}

TEST(UrlDifferential, AgreesWithNode) {
  const auto inputs = testing::differential_corpus(4000);
  const auto answers = node_answers(inputs);
  ASSERT_EQ(answers.size(), inputs.size()) << "node did not answer every input";

  int mismatches = 0;
  int node_faults = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const auto ours = parse(inputs[i]);
    const auto& node = answers[i];
    if (ours ? (!node.is_null() && (same(*ours, node) || same(as_node_20_writes(*ours), node)))
             : node.is_null()) {
      continue;
    }
    if ((!ours && node_20_idna_fault(node)) ||
        (ours && !node.is_null() &&
         (node_20_dot_segment_fault(*ours, node) || node_20_drive_letter_fault(*ours, node)))) {
      ++node_faults;
      continue;
    }
    ++mismatches;
    ADD_FAILURE() << nlohmann::json(inputs[i]).dump(-1, ' ', false,
                                                    nlohmann::json::error_handler_t::replace)
                  << ": ours " << (ours ? ours->href() : "failure") << ", node " << node.dump();
    if (mismatches > 50) FAIL() << "stopping after 50 mismatches";
  }
  std::cout << inputs.size() << " inputs, " << node_faults << " on Node 20's known faults\n";
}

}  // namespace
}  // namespace ombrelite::url
