// The rejection texts of argument reading, for every kind of argument.

#include "reader/args.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/fake_shell.hpp"

namespace ombrelite::reader {
namespace {

using nlohmann::json;
using testing::FakeApp;
using testing::make_call;

// Reads `page` as the page-image command does and gives the rejection text.
std::string u32_error(const json& args) {
  // A new app and call are built for each value, so no reader state carries from one case to the
  // next.
  FakeApp app;
  auto call = make_call("view_page", args);
  ArgReader reader(app, call.invoke);
  reader.u32("page");
  // ok() is asked first, so an accepted value gives the empty string, which the table below reads
  // as "accepted".
  return reader.ok() ? "" : reader.error();
}

// Only whole numbers from 0 to 4294967295 pass. A number written with a fraction or an exponent
// counts as floating point even when its value is whole (1.0, 1e16). 18446744073709551616 is one
// past the largest unsigned 64-bit integer, so the JSON parser keeps it as a double; that is why
// its rejection names a float rather than an integer.
TEST(ArgReader, UnsignedThirtyTwoBitNumbers) {
  const std::string prefix = "invalid args `page` for command `view_page`: ";
  struct Case {
    std::string args;
    // The full rejection is the fixed prefix followed by this reason.
    std::string reason;  // empty: accepted
  };
  // The float texts show how a double is printed back: 1234.5e13 comes out as 1.2345e16, while
  // 1e16, 0.000015 and 1.5e-7 keep their form and whole values keep a trailing .0. An empty object
  // gives the missing-key text instead of a type text.
  const Case cases[] = {
      {R"({"page":0})", ""},
      {R"({"page":4294967295})", ""},
      {R"({"page":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"page":-9223372036854775808})",
       "invalid value: integer `-9223372036854775808`, expected u32"},
      {R"({"page":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"page":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected u32"},
      {R"({"page":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u32"},
      {R"({"page":1.5})", "invalid type: floating point `1.5`, expected u32"},
      {R"({"page":1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"page":-0.0})", "invalid type: floating point `-0.0`, expected u32"},
      {R"({"page":1e300})", "invalid type: floating point `1e300`, expected u32"},
      {R"({"page":4294967296.0})", "invalid type: floating point `4294967296.0`, expected u32"},
      {R"({"page":1e16})", "invalid type: floating point `1e16`, expected u32"},
      {R"({"page":1234.5e13})", "invalid type: floating point `1.2345e16`, expected u32"},
      {R"({"page":0.000015})", "invalid type: floating point `0.000015`, expected u32"},
      {R"({"page":1.5e-7})", "invalid type: floating point `1.5e-7`, expected u32"},
      {R"({"page":"7"})", R"(invalid type: string "7", expected u32)"},
      {R"({"page":true})", "invalid type: boolean `true`, expected u32"},
      {R"({"page":null})", "invalid type: null, expected u32"},
      {R"({"page":[1]})", "invalid type: sequence, expected u32"},
      {R"({"page":{"n":1}})", "invalid type: map, expected u32"},
      {R"({})", "command view_page missing required key page"},
  };
  for (const Case& c : cases) {
    // The prefix is added only when a reason is expected, so an accepted case compares against "".
    EXPECT_EQ(u32_error(json::parse(c.args)), c.reason.empty() ? "" : prefix + c.reason) << c.args;
  }
}

TEST(ArgReader, StringsAreQuotedWithEscapes) {
  const std::pair<json, std::string> cases[] = {
      {"x", R"(string "x")"},
      {"", R"(string "")"},
      {"a\"b\\c", R"(string "a\"b\\c")"},
      {"\n\t\r", R"(string "\n\t\r")"},
      {std::string("\0\x01\x1b\x7f", 4), R"(string "\0\u{1}\u{1b}\u{7f}")"},
      {"\xC2\x9F \xE2\x80\xAE \xEF\xBB\xBF", R"(string "\u{9f} \u{202e} \u{feff}")"},
      {"caf\xC3\xA9 \xE2\x80\x94 'q'", "string \"caf\xC3\xA9 \xE2\x80\x94 'q'\""},
      {"\xFF\xC3", "string \"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& [value, expected] : cases) EXPECT_EQ(describe_value(value), expected);
}

// After the first failed read the reader keeps that error. "base" is missing, so the wrong type of
// "token" and the negative "pageNumber" are never reported, even though both are present and bad.
TEST(ArgReader, TheFirstArgumentThatCannotBeReadDecides) {
  FakeApp app;
  auto call = make_call("view_audit", json{{"token", 5}, {"pageNumber", -1}});
  ArgReader reader(app, call.invoke);
  reader.text("base");
  reader.text("token");
  reader.u32("pageNumber");
  ASSERT_FALSE(reader.ok());
  EXPECT_EQ(reader.error(),
            "invalid args `base` for command `view_audit`: command view_audit missing required "
            "key base");
}

TEST(ArgReader, ArgumentsThatAreNotAnObjectHoldNoKeys) {
  // Each of these payloads is JSON but not an object.
  for (const char* args : {"null", "[]", "[\"https://x\"]", "\"base\"", "0", "true"}) {
    FakeApp app;
    auto call = make_call("view_meta", json::parse(args));
    ArgReader reader(app, call.invoke);
    // An optional key in a non-object payload is simply absent: no value and no error. A required
    // key then fails with the usual missing-key text.
    EXPECT_EQ(reader.optional_text("name"), std::nullopt);
    EXPECT_TRUE(reader.ok());
    reader.text("base");
    EXPECT_EQ(reader.error(),
              "invalid args `base` for command `view_meta`: command view_meta missing required "
              "key base")
        << args;
  }
}

// A bytes payload differs from a non-object JSON payload: even an optional read fails, with a text
// that names the bytes payload.
TEST(ArgReader, ARawBytesPayloadHasNoKeys) {
  FakeApp app;
  auto call = make_call("view_session", shell::Bytes{1, 2, 3});
  ArgReader reader(app, call.invoke);
  reader.optional_text("name");
  EXPECT_EQ(reader.error(),
            "invalid args `name` for command `view_session`: command view_session expected a "
            "value for key name but the IPC call used a bytes payload");
}

TEST(ArgReader, ValuesMayNestUpToTheLimit) {
  // nested(n) gives n opening brackets and then n closing ones, so nested(2) is "[[]]" and the
  // value is n levels deep.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  FakeApp app;
  auto ok = make_call("report_state", json{{"status", json::parse(nested(max_value_depth))}});
  ArgReader accepted(app, ok.invoke);
  accepted.value("status");
  EXPECT_TRUE(accepted.ok());

  // One level past max_value_depth is refused with the recursion text. The same app serves both
  // readers, so the limit does not depend on a fresh app.
  auto deep = make_call("report_state", json{{"status", json::parse(nested(max_value_depth + 1))}});
  ArgReader refused(app, deep.invoke);
  refused.value("status");
  EXPECT_EQ(refused.error(),
            "invalid args `status` for command `report_state`: recursion limit exceeded");
}

}  // namespace
}  // namespace ombrelite::reader
