// Serving requests of the asset protocol from the compiled-in context.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <thread>

#include "app/context.hpp"
#include "support.hpp"

namespace ombrelite::test {
namespace {

using namespace std::string_view_literals;

// The origin these tests send; the answer's allow-origin header is expected to echo it.
constexpr std::string_view origin = "app://localhost";

// Built once per test process and only read, so it can be shared by the threaded test.
const shell::AppContext& context() {
  static const shell::AppContext built = app::build_app_context();
  return built;
}

// One row of the request table: the URL, the ui/ file whose bytes must come back, the expected
// Content-Type, and whether a Content-Security-Policy header must be present.
struct Case {
  std::string_view url;
  std::string_view file;  // the ui/ file whose bytes come back
  std::string_view content_type;
  bool policy;
};

TEST(ServeAsset, AnswersTheTableOfRequests) {
  // Query and fragment are dropped. Percent escapes are decoded, in either case of hex digit.
  // Repeated slashes, "." segments and backslashes are folded. Lookup is case-sensitive, so
  // "APP.CSS" misses and gets the start page. A URL outside the asset origin, or an empty one,
  // counts as an empty path.
  const Case cases[] = {
      {"app://localhost", "index.html", "text/html", true},
      {"app://localhost/", "index.html", "text/html", true},
      {"app://localhost/index.html", "index.html", "text/html", true},
      {"app://localhost/index.html/", "index.html", "text/html", true},
      {"app://localhost/index", "index.html", "text/html", true},
      {"app://localhost?x=1", "index.html", "text/html", true},
      {"app://localhost#top", "index.html", "text/html", true},
      {"app://localhost/app.js", "app.js", "text/javascript", false},
      {"app://localhost/app.js?v=2#frag", "app.js", "text/javascript", false},
      {"app://localhost/app.js#a?b", "app.js", "text/javascript", false},
      {"app://localhost/app.css", "app.css", "text/css", false},
      {"app://localhost/APP.CSS", "index.html", "text/css", true},
      {"app://localhost/app%2Ejs", "app.js", "text/javascript", false},
      {"app://localhost/app%2ejs", "app.js", "text/javascript", false},
      {"app://localhost//app.js", "app.js", "text/javascript", false},
      {"app://localhost/./app.js", "app.js", "text/javascript", false},
      {"app://localhost/%5Capp.css", "app.css", "text/css", false},
      // No "/app", "/app.html" or "/app/index.html": the start page, sniffed as HTML.
      {"app://localhost/app", "index.html", "text/html", true},
      // The type follows the requested name, not the page served in its place.
      {"app://localhost/missing.js", "index.html", "text/javascript", true},
      {"app://localhost/missing.json", "index.html", "application/json", true},
      {"app://localhost/missing.bin", "index.html", "text/html", true},
      {"app://localhost/missing.weird", "index.html", "text/html", true},
      {"app://localhost/a/b/c/", "index.html", "text/html", true},
      // Not the asset origin: an empty path, so the start page.
      {"http://localhost/app.js", "index.html", "text/html", true},
      {"", "index.html", "text/html", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url));
    const shell::AssetResponse response = shell::serve_asset(context(), c.url, origin);
    // Every row succeeds: a miss is answered with the start page, not an error.
    EXPECT_EQ(response.status, 200);
    const Bytes file = read_bytes(ui_dir() / c.file);
    EXPECT_TRUE(response.body == file)
        << response.body.size() << " bytes served, " << c.file << " has " << file.size();
    // The type follows the requested name even when the start page is served, so "/APP.CSS"
    // reports text/css and "/missing.json" application/json.
    EXPECT_EQ(header(response, "Content-Type"), c.content_type);
    EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), origin);
    // The policy header follows the file actually served: any answer carrying the start page has
    // it, even under a script or stylesheet type.
    EXPECT_EQ(header(response, "Content-Security-Policy").has_value(), c.policy);
    // Content-Type and Access-Control-Allow-Origin always, plus the policy for HTML; no other
    // headers.
    EXPECT_EQ(response.headers.size(), c.policy ? 3u : 2u);
  }
}

// The allow-origin header copies whatever origin the request names, not a fixed value.
TEST(ServeAsset, SendsBackTheRequestingOrigin) {
  const auto response = shell::serve_asset(context(), "app://localhost/app.css", "app://other");
  EXPECT_EQ(header(response, "Access-Control-Allow-Origin"), "app://other");
}

// A table built by hand: streams made here, keys sorted.
struct HandContext {
  // Owns the compressed bytes of each file, moved in from the constructor argument.
  std::vector<Bytes> streams;
  shell::AppContext context;

  // All streams are moved into the member vector before any table entry is made. The table keeps
  // the order given, so callers list keys sorted, as each test here does.
  explicit HandContext(std::vector<std::pair<std::string_view, Bytes>> files) {
    for (auto& [key, stream] : files) streams.push_back(std::move(stream));
    for (std::size_t i = 0; i < files.size(); ++i) {
      context.assets.table.push_back({files[i].first, streams[i]});
    }
    // A single directive, enough for HTML answers to carry a policy header.
    context.config.csp = {{"default-src", "'self'"}};
  }
};

// With no index.html in the table, a miss has nothing to fall back to. It gets 500 with a
// plain-text body naming the decoded path without its leading slash, or index.html when the path
// is empty.
TEST(ServeAsset, AnswersFiveHundredWhenEvenTheStartPageIsMissing) {
  const HandContext hand({{"/app.js", brotli("let a = 1;")}});
  // %20 decodes to a space and the trailing slash is dropped. The invalid byte %FF becomes U+FFFD,
  // the UTF-8 bytes EF BF BD.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"app://localhost/", "asset not found: index.html"},
      {"app://localhost/nothing", "asset not found: nothing"},
      {"app://localhost/a%20b/", "asset not found: a b"},
      {"app://localhost/%FF", "asset not found: \xEF\xBF\xBD"},
  };
  for (const auto& [url, message] : cases) {
    SCOPED_TRACE(std::string(url));
    const auto response = shell::serve_asset(hand.context, url, origin);
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(as_text(response.body), message);
    EXPECT_EQ(response.headers, (std::vector<std::pair<std::string, std::string>>{
                                    {"Content-Type", "text/plain"},
                                    {"Access-Control-Allow-Origin", std::string(origin)}}));
  }
  // A name that is in the table is still served with 200.
  EXPECT_EQ(shell::serve_asset(hand.context, "app://localhost/app.js", origin).status, 200);
}

// Garbage bytes, a cut-off stream and a stream with one extra trailing byte all fail to
// decompress. get() returns nothing, and the request falls back to the start page while keeping
// the type of the requested name.
TEST(ServeAsset, TreatsAStreamThatDoesNotDecompressAsMissing) {
  const Bytes page = brotli("<!DOCTYPE html><p>start</p>");
  Bytes truncated = brotli("let truncated = true;");
  truncated.resize(truncated.size() / 2);
  Bytes trailing = brotli("let trailing = true;");
  trailing.push_back(0x00);
  const HandContext hand({{"/corrupt.js", {0xde, 0xad, 0xbe, 0xef}},
                          {"/index.html", page},
                          {"/trailing.js", trailing},
                          {"/truncated.js", truncated}});
  for (const std::string_view key : {"/corrupt.js", "/trailing.js", "/truncated.js"}) {
    SCOPED_TRACE(std::string(key));
    EXPECT_FALSE(hand.context.assets.get(key));
    const auto response =
        shell::serve_asset(hand.context, std::string(origin) + std::string(key), origin);
    EXPECT_EQ(as_text(response.body), "<!DOCTYPE html><p>start</p>");
    EXPECT_EQ(header(response, "Content-Type"), "text/javascript");
  }

  Bytes half_page = page;
  half_page.resize(page.size() / 2);
  // A start page that itself doesn't decompress leaves nothing to fall back to, hence 500.
  const HandContext broken_start({{"/index.html", half_page}});
  EXPECT_EQ(shell::serve_asset(broken_start.context, "app://localhost/", origin).status, 500);
}

// For "/x" the lookup tries "x", then "x.html", then "x/index.html", then the start page. A
// backslash counts as a slash, and every answer here is HTML, so each carries the policy.
TEST(ServeAsset, LooksUpNameThenHtmlThenFolderIndex) {
  const HandContext hand({{"/docs/index.html", brotli("<html>docs</html>")},
                          {"/index.html", brotli("<html>start</html>")},
                          {"/page.html", brotli("<html>page</html>")}});
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"app://localhost/page", "<html>page</html>"},
      {"app://localhost/docs", "<html>docs</html>"},
      {"app://localhost/docs/", "<html>docs</html>"},
      {"app://localhost/docs\\index.html", "<html>docs</html>"},
      {"app://localhost/other", "<html>start</html>"},
  };
  for (const auto& [url, body] : cases) {
    SCOPED_TRACE(std::string(url));
    const auto response = shell::serve_asset(hand.context, url, origin);
    EXPECT_EQ(as_text(response.body), body);
    EXPECT_TRUE(header(response, "Content-Security-Policy"));
  }
}

// A known extension decides first, case-insensitively, even against the content (PNG bytes named
// .svg or .txt). No extension, .bin and .dat are sniffed, falling back to
// application/octet-stream. An unknown extension gives text/html.
TEST(ContentType, FollowsTheExtensionThenTheSignature) {
  const Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0};
  const Bytes html = as_bytes("  \n<!doctype html><p>");
  const Bytes text = as_bytes("plain words");
  const struct {
    std::string_view name;
    Bytes body;
    std::string_view type;
  } cases[] = {
      {"style.LESS", text, "text/css"},
      {"a.sass", text, "text/css"},
      {"a.styl", text, "text/css"},
      {"a.csv", text, "text/csv"},
      {"a.mjs", text, "text/javascript"},
      {"a.jsonld", text, "application/ld+json"},
      {"a.svg", png, "image/svg+xml"},
      {"a.txt", png, "text/plain"},
      {"picture", png, "image/png"},
      {"picture.dat", png, "image/png"},
      {"a.bin", html, "text/html"},
      {"noext", text, "application/octet-stream"},
      {"a.bin", text, "application/octet-stream"},
      {"a.ico", text, "image/vnd.microsoft.icon"},
      {"a.mp4", text, "video/mp4"},
      {"a.rtf", text, "application/rtf"},
      {"a.xyz", text, "text/html"},
      {"dir.d/noext", text, "text/html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    EXPECT_EQ(shell::content_type_for(c.name, c.body), c.type);
  }
}

// Signatures are matched at the start of the body, except that HTML may follow leading whitespace.
// RIFF needs WEBP or WAVE at offset 8, and ftyp sits at offset 4. "<htmlx>", "<p", unmatched bytes
// and an empty body give nullopt.
TEST(ContentType, RecognisesCommonSignatures) {
  const struct {
    Bytes body;
    std::optional<std::string_view> type;
  } cases[] = {
      {{0xff, 0xd8, 0xff, 0xe0}, "image/jpeg"},
      {as_bytes("GIF89a...."), "image/gif"},
      {as_bytes("RIFF\x10\0\0\0WEBPVP8 "sv), "image/webp"},
      {as_bytes("RIFF\x10\0\0\0WAVEfmt "sv), "audio/x-wav"},
      {as_bytes("WEBP at the wrong place"), std::nullopt},
      {as_bytes("%PDF-1.7"), "application/pdf"},
      {{'P', 'K', 3, 4, 20, 0}, "application/zip"},
      {{0x1f, 0x8b, 0x08, 0x00}, "application/gzip"},
      {{0x7f, 'E', 'L', 'F', 2, 1}, "application/x-executable"},
      {{0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'}, "video/mp4"},
      {as_bytes("ID3\x03\0"sv), "audio/mpeg"},
      {as_bytes("<?xml version=\"1.0\"?>"), "text/xml"},
      {as_bytes("<HTML>"), "text/html"},
      {as_bytes("\t<!-- c -->"), "text/html"},
      {as_bytes("<htmlx>"), std::nullopt},
      {as_bytes("<p"), std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(as_text(c.body));
    EXPECT_EQ(shell::sniff_content_type(c.body), c.type);
  }
}

// Whatever the address, the answer is one of the table's files or the 500
// answer: nothing outside the table, no crash.
TEST(ServeAssetBadInput, NeverServesAnythingButTheTable) {
  // Decompressed bodies of every table entry; any answer must equal one of them byte for byte.
  std::vector<Bytes> files;
  for (const auto& asset : context().assets.table)
    files.push_back(*context().assets.get(asset.key));
  const auto check = [&](std::string_view url) {
    const auto response = shell::serve_asset(context(), url, origin);
    // ASSERT inside the lambda returns from the lambda only, so a failing URL ends its own check
    // and the loop goes on.
    ASSERT_EQ(response.status, 200) << url;
    EXPECT_NE(std::ranges::find(files, response.body), files.end()) << url;
  };

  // Malformed and truncated escapes, invalid UTF-8, surrogate encodings, dot-dot traversal in
  // plain, escaped and backslash forms, NUL bytes, and URLs with no path at all.
  for (const std::string_view url : {"app://localhost/%",
                                     "app://localhost/%4",
                                     "app://localhost/%G1",
                                     "app://localhost/%%41",
                                     "app://localhost/%C3%28",
                                     "app://localhost/%FF%FE",
                                     "app://localhost/%ED%A0%80",
                                     "app://localhost/\xC3\x28",
                                     "app://localhost/../app.js",
                                     "app://localhost/..%2Fapp.js",
                                     "app://localhost/../../etc/passwd",
                                     "app://localhost/%2E%2E/%2E%2E/etc/passwd",
                                     "app://localhost/..\\..\\etc\\passwd",
                                     "app://localhost/%5C%5C..%5Capp.js",
                                     "app://localhost/%00",
                                     "app://localhost/app.js%00.html",
                                     "app://localhost////",
                                     "app://localhost/\\",
                                     "app://localhostapp.js",
                                     "app:",
                                     "?",
                                     "#",
                                     "app://localhost/index.html/../../../etc/passwd"}) {
    check(url);
  }
  // A name of 1 << 20 = 1048576 characters, 1 << 18 = 262144 slashes, and ten thousand ".."
  // segments check that length alone changes nothing.
  check("app://localhost/" + std::string(1 << 20, 'a'));
  check("app://localhost/" + std::string(1 << 18, '/') + "app.js");
  std::string dots = "app://localhost";
  for (int i = 0; i < 10000; ++i) dots += "/..";
  check(dots);

  // A fixed seed makes the random URLs the same on every run, so a failure can be reproduced.
  std::mt19937 random(20261212);
  const std::string alphabet = "/\\.%?#aAjs2eE0F\xC3\xFF\x80 ";
  for (int round = 0; round < 3000; ++round) {
    // Odd rounds start with the asset origin and even rounds have none. Rounds divisible by three
    // draw raw bytes of any value; the rest draw from the alphabet of separators, escapes, letters
    // and high bytes.
    std::string url = round % 2 ? "app://localhost/" : "";
    const std::size_t length = random() % 40;
    for (std::size_t i = 0; i < length; ++i) {
      url += round % 3 ? alphabet[random() % alphabet.size()] : static_cast<char>(random());
    }
    check(url);
  }
}

// Requests are served from pool tasks, several at once.
TEST(ServeAssetConcurrency, ServesFromManyThreadsAtOnce) {
  // Four threads each make 50 pairs of requests on the shared context. A pair counts as failed if
  // the start page isn't 200 or the app.js body differs from the file.
  const Bytes script = read_bytes(ui_dir() / "app.js");
  std::vector<std::thread> threads;
  // One counter per thread, so no two threads write the same element.
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        const auto page = shell::serve_asset(context(), "app://localhost/", origin);
        const auto code = shell::serve_asset(context(), "app://localhost/app.js", origin);
        if (page.status != 200 || code.body != script) ++failures[t];
      }
    });
  }
  // Joined before the check so every counter is final when compared.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace ombrelite::test
