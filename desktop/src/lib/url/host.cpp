#include "url/host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "text/percent.hpp"
#include "text/utf8.hpp"
#include "url/code_points.hpp"

namespace ombrelite::url::detail {
namespace {

constexpr char32_t eof = 0xFFFFFFFF;

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- IPv6 ----

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::u32string_view input) {
  Ipv6 address{};
  int piece_index = 0;
  std::optional<int> compress;
  std::size_t pointer = 0;
  auto at = [&](std::size_t i) { return i < input.size() ? input[i] : eof; };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    compress = ++piece_index;
  }
  while (at(pointer) != eof) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_ascii_hex_digit(at(pointer))) {
      const char32_t c = ascii_lower(at(pointer));
      value = value * 16 + (is_ascii_digit(c) ? c - '0' : c - 'a' + 10);
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // An IPv4 address in the last 32 bits.
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != eof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) == '.' && numbers_seen < 4) {
            ++pointer;
          } else {
            return std::nullopt;
          }
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        while (is_ascii_digit(at(pointer))) {
          const unsigned number = at(pointer) - '0';
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;  // no leading zeros
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      if (at(pointer) == eof) return std::nullopt;
    } else if (at(pointer) != eof) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    int swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces is written "::".
  std::optional<int> compress;
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    std::string piece;
    for (unsigned v = address[i]; v != 0 || piece.empty(); v >>= 4)
      piece.insert(piece.begin(), hex[v & 0xF]);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- IPv4 ----

// Values above 2^32 are all equally out of range, so parsing saturates there
// (a part may hold any number of digits).
constexpr std::uint64_t ipv4_saturated = std::uint64_t{1} << 33;

std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
      digit = (c | 0x20) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= radix) return std::nullopt;
    value = std::min(value * radix + digit, ipv4_saturated);
  }
  return value;
}

std::vector<std::string_view> split_on_dots(std::string_view input) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = input.find('.');
    parts.push_back(input.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    input.remove_prefix(dot + 1);
  }
}

bool ends_in_a_number(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_on_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
  std::uint64_t ipv4 = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((ipv4 >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// ---- Domains ----

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

const UIDNA* uts46() {
  // UTS #46 as the Standard's "domain to ASCII" asks, with beStrict false:
  // CheckBidi, CheckJoiners, nontransitional, no STD3 rules.
  static const std::unique_ptr<UIDNA, IdnaCloser> idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* made =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return std::unique_ptr<UIDNA, IdnaCloser>(U_SUCCESS(status) ? made : nullptr);
  }();
  return idna.get();
}

// ICU always checks hyphen positions and DNS lengths; the Standard runs
// UTS #46 with CheckHyphens and VerifyDnsLength off, so those are ignored.
constexpr std::uint32_t ignored_idna_errors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

bool needs_uts46(std::string_view domain) {
  // The Standard's shortcut: an ASCII domain with no "xn--" label only needs
  // lower-casing.
  for (std::size_t start = 0; start <= domain.size();) {
    const auto dot = std::min(domain.find('.', start), domain.size());
    const auto label = domain.substr(start, dot - start);
    if (label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
        label[2] == '-' && label[3] == '-') {
      return true;
    }
    start = dot + 1;
  }
  for (unsigned char c : domain) {
    if (c >= 0x80) return true;
  }
  return false;
}

struct Uts46Result {
  std::string ascii;
  std::uint32_t errors = 0;
};

std::optional<Uts46Result> run_uts46(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > INT32_MAX) return std::nullopt;
  const auto length = static_cast<std::int32_t>(domain.size());
  Uts46Result result;
  result.ascii.resize(domain.size() + 64);
  for (;;) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const std::int32_t needed =
        uidna_nameToASCII_UTF8(idna, domain.data(), length, result.ascii.data(),
                               static_cast<std::int32_t>(result.ascii.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      result.ascii.resize(static_cast<std::size_t>(needed));
      continue;
    }
    // ICU also fails here on a label of more than 1000 code points that
    // needs Punycode (its guard against quadratic time).
    if (U_FAILURE(status)) return std::nullopt;
    result.ascii.resize(static_cast<std::size_t>(needed));
    result.errors = info.errors;
    return result;
  }
}

// ICU rewrites its output string label by label, which takes quadratic time
// on a domain of very many labels. Above this size the domain goes through
// ICU in groups of whole labels instead.
constexpr std::size_t uts46_group_size = 4096;

// The byte length of the label separator at `at`: UTS #46 maps the
// ideographic, fullwidth and halfwidth full stops to '.' as well. 0 if none.
std::size_t separator_length(std::string_view domain, std::size_t at) {
  if (domain[at] == '.') return 1;
  const auto rest = domain.substr(at, 3);
  return rest == "\xE3\x80\x82" || rest == "\xEF\xBC\x8E" || rest == "\xEF\xBD\xA1" ? 3 : 0;
}

std::optional<std::string> run_uts46_in_groups(std::string_view domain) {
  struct Separator {
    std::size_t at;
    std::size_t length;
  };
  std::vector<Separator> separators;
  for (std::size_t at = 0; at < domain.size(); ++at) {
    if (const auto length = separator_length(domain, at)) {
      separators.push_back({at, length});
      at += length - 1;
    }
  }

  // Each group ends at the last separator within the group size, or at the
  // next one when a single label is longer than a group.
  std::vector<std::string_view> groups;
  std::size_t next = 0;
  for (std::size_t start = 0;;) {
    std::optional<Separator> cut;
    if (domain.size() - start > uts46_group_size) {
      while (next < separators.size() && separators[next].at <= start + uts46_group_size) {
        cut = separators[next++];
      }
      if (!cut && next < separators.size()) cut = separators[next++];
    }
    if (!cut) {
      groups.push_back(domain.substr(start));
      break;
    }
    groups.push_back(domain.substr(start, cut->at - start));
    start = cut->at + cut->length;
  }

  std::string ascii;
  bool bidi_domain = false;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const auto group = run_uts46(groups[i]);
    if (!group || (group->errors & ~ignored_idna_errors) != 0) return std::nullopt;
    if (i != 0) ascii += '.';
    ascii += group->ascii;
    // The Bidi rule binds every label once any label of the domain holds a
    // right-to-left character. ICU tells that from a leading label "1",
    // which breaks the rule only in such a domain.
    if (!bidi_domain) {
      const auto probe = run_uts46("1." + std::string(groups[i]));
      bidi_domain = probe && (probe->errors & UIDNA_ERROR_BIDI) != 0;
    }
  }
  if (bidi_domain) {
    // A leading right-to-left label (Hebrew alef) makes ICU check every
    // label of a group against the Bidi rule.
    for (std::string_view group : groups) {
      const auto checked = run_uts46("\xD7\x90." + std::string(group));
      if (!checked || (checked->errors & UIDNA_ERROR_BIDI) != 0) return std::nullopt;
    }
  }
  return ascii;
}

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  std::string result;
  if (!needs_uts46(domain)) {
    result = domain;
    for (char& c : result) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  } else if (domain.size() > uts46_group_size) {
    auto grouped = run_uts46_in_groups(domain);
    if (!grouped) return std::nullopt;
    result = std::move(*grouped);
  } else {
    auto whole = run_uts46(domain);
    if (!whole || (whole->errors & ~ignored_idna_errors) != 0) return std::nullopt;
    result = std::move(whole->ascii);
  }
  if (result.empty()) return std::nullopt;
  for (unsigned char c : result) {
    // Without errors ICU's output is ASCII; anything else is refused.
    if (c >= 0x80 || is_forbidden_domain_code_point(c)) return std::nullopt;
  }
  return result;
}

std::optional<std::string> parse_opaque_host(std::u32string_view input) {
  std::string out;
  for (char32_t c : input) {
    if (is_forbidden_host_code_point(c)) return std::nullopt;
    percent_encode(out, c, EncodeSet::c0_control);
  }
  return out;
}

}  // namespace

std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
  // 1. "[...]" is an IPv6 address, for every scheme.
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  // 2. Non-special schemes keep the host as written.
  if (is_opaque) return parse_opaque_host(input);
  // 4-6. Percent-decode, read as UTF-8, then domain to ASCII.
  const std::string domain = text::to_valid_utf8(text::percent_decode(text::utf8_encode(input)));
  auto ascii_domain = domain_to_ascii(domain);
  if (!ascii_domain) return std::nullopt;
  // 7. A domain whose last label is numeric must be an IPv4 address.
  if (ends_in_a_number(*ascii_domain)) return parse_ipv4(*ascii_domain);
  return ascii_domain;
}

}  // namespace ombrelite::url::detail
