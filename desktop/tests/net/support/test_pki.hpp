#pragma once
// A throwaway certification authority and a server certificate made with
// the openssl command at test time, in a temporary folder.

#include <string>

namespace ombrelite::testing {

struct TestPki {
  std::string dir;
  std::string ca_pem;  // the CA certificate's PEM text
  std::string ca_path;
  std::string cert_path;  // the server's certificate, for DNS name "localhost"
  std::string key_path;
};

// Throws when openssl fails.
TestPki make_test_pki();

}  // namespace ombrelite::testing
