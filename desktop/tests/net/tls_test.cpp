// TLS: only the roots the client was given are trusted, the name must
// match, and the handshake offers "http/1.1" as the only protocol.

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "net/builtin_roots.hpp"
#include "net/http_client.hpp"
#include "raw_server.hpp"
#include "support/env.hpp"
#include "test_pki.hpp"

namespace ombrelite::net {
namespace {

using namespace std::chrono_literals;
using ombrelite::test::ScopedEnv;

// The ALPN callback runs on the server's thread while the tests read the result on theirs, so both
// sides take alpn_mutex.
std::mutex alpn_mutex;
std::string alpn_offered;

// Keeps the client's offered protocol list exactly as sent and always selects http/1.1, whose
// length without the terminating NUL is 8.
int record_alpn(SSL*, const unsigned char** out, unsigned char* out_length, const unsigned char* in,
                unsigned int in_length, void*) {
  std::lock_guard lock(alpn_mutex);
  alpn_offered.assign(reinterpret_cast<const char*>(in), in_length);
  static const unsigned char http11[] = "http/1.1";
  *out = http11;
  *out_length = 8;
  return SSL_TLSEXT_ERR_OK;
}

class TlsTest : public ::testing::Test {
 protected:
  // The PKI is made once per suite because each make_test_pki runs openssl several times;
  // TearDownTestSuite deletes its folder.
  static void SetUpTestSuite() { pki_ = new testing::TestPki(testing::make_test_pki()); }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(pki_->dir);
    delete pki_;
  }

  void SetUp() override {
    plain_ = testing::RawServer::http(
        [](const testing::RawRequest&) { return testing::http_response(200, "plain"); });
    plain_url_ = "http://localhost:" + std::to_string(plain_->port()) + "/ok";
    server_ = std::make_unique<httplib::SSLServer>(pki_->cert_path.c_str(), pki_->key_path.c_str());
    ASSERT_TRUE(server_->is_valid());
    SSL_CTX_set_alpn_select_cb(server_->ssl_context(), record_alpn, nullptr);
    server_->Get("/ok", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("secure", "text/plain");
    });
    server_->Get("/down", [this](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(plain_url_, 302);
    });
    // /up redirects within the same https origin, the case that must still be followed.
    server_->Get("/up", [](const httplib::Request&, httplib::Response& response) {
      response.set_redirect("/ok", 302);
    });
    // bind_to_any_port picks a free port; listen_after_bind then serves on its own thread until
    // TearDown's stop lets the join return.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  void TearDown() override {
    server_->stop();
    thread_.join();
  }

  // The client trusts only the roots given and uses no proxy; host is separate from the port so a
  // test can reach the same server under a name the certificate does not hold.
  std::expected<Response, HttpError> fetch(std::string roots, const std::string& host,
                                           const std::string& path = "/ok") {
    auto client = HttpClient::build(HttpClientOptions{
        .user_agent = "Ombrelite-Desktop/0.1.0",
        .connect_timeout = 5s,
        .overall_timeout = 20s,
        .trust_roots = std::move(roots),
        .proxies = {},
        .max_body_bytes = 1 << 20,
    });
    const std::string url = "https://" + host + ":" + std::to_string(port_) + path;
    return (*client)->send((*client)->request(Method::get, url));
  }

  static testing::TestPki* pki_;
  // Where /down redirects: the same host in the clear.
  std::string plain_url_;
  std::unique_ptr<testing::RawServer> plain_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

testing::TestPki* TlsTest::pki_ = nullptr;

TEST_F(TlsTest, AServerChainingToTheGivenRootIsAccepted) {
  auto answer = fetch(pki_->ca_pem, "localhost");
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(std::string(answer->body->begin(), answer->body->end()), "secure");
  std::lock_guard lock(alpn_mutex);
  // ALPN puts a one-byte length before each protocol, so an offer of exactly "\x08http/1.1" means
  // http/1.1 was the only protocol offered.
  EXPECT_EQ(alpn_offered, std::string("\x08http/1.1"));
}

TEST_F(TlsTest, ARootThatIsNotBuiltInIsRefused) {
  // The built-in bundle does not hold the throwaway CA, so the handshake must fail.
  EXPECT_FALSE(fetch(std::string(builtin_trust_roots()), "localhost").has_value());
  // Nor is the system store consulted, even when OpenSSL's own variables
  // point at the test root.
  ScopedEnv cert_file("SSL_CERT_FILE", pki_->ca_path.c_str());
  ScopedEnv cert_dir("SSL_CERT_DIR", pki_->dir.c_str());
  EXPECT_FALSE(fetch(std::string(builtin_trust_roots()), "localhost").has_value());
  // An empty root set trusts nothing.
  EXPECT_FALSE(fetch("", "localhost").has_value());
}

// What went over TLS never goes on in the clear: a redirect from https to
// http fails the request before anything is sent there.
TEST_F(TlsTest, ARedirectToHttpIsRefused) {
  auto up = fetch(pki_->ca_pem, "localhost", "/up");
  ASSERT_TRUE(up.has_value()) << up.error().message;
  EXPECT_EQ(std::string(up->body->begin(), up->body->end()), "secure");

  EXPECT_FALSE(fetch(pki_->ca_pem, "localhost", "/down").has_value());
  // No connection on the plain server shows the refusal came before anything was sent in the
  // clear.
  EXPECT_EQ(plain_->connections(), 0);
}

TEST_F(TlsTest, ANameMismatchIsRefused) {
  EXPECT_FALSE(fetch(pki_->ca_pem, "127.0.0.1").has_value());
}

TEST(BuiltinRoots, HoldTheBundleCompiledIn) {
  const auto roots = builtin_trust_roots();
  EXPECT_TRUE(roots.starts_with("-----BEGIN CERTIFICATE-----"));
  std::size_t count = 0;
  // Each search starts one past the last match so the same marker is not counted twice.
  for (auto at = roots.find("BEGIN CERTIFICATE"); at != std::string_view::npos;
       at = roots.find("BEGIN CERTIFICATE", at + 1)) {
    ++count;
  }
  EXPECT_GT(count, 100u);
}

}  // namespace
}  // namespace ombrelite::net
