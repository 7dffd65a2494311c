/*
 * Makes a fresh temporary folder, writes the server's extensions there and runs openssl through
 * the shell: a self-signed CA with a P-256 key, then a server key and request for CN localhost,
 * signed by that CA with those extensions, each valid two days. The CA's PEM text is read back
 * into the result; removing the folder is left to the caller.
 */
#include "test_pki.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ombrelite::testing {

TestPki make_test_pki() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ombrelite-pki-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the folder actually made.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  TestPki pki;
  pki.dir = pattern;
  pki.ca_path = pki.dir + "/ca.pem";
  pki.cert_path = pki.dir + "/server.pem";
  pki.key_path = pki.dir + "/server.key";
  std::ofstream(pki.dir + "/server.ext") << "subjectAltName=DNS:localhost\n"
                                            "basicConstraints=CA:FALSE\n"
                                            "keyUsage=digitalSignature\n"
                                            "extendedKeyUsage=serverAuth\n";
  const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  const std::string script =
      "cd '" + pki.dir + "' && " + "openssl req -x509" + key +
      " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Throwaway Test CA'"
      " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
      " >/dev/null 2>&1 && " +
      "openssl req" + key +
      " -keyout server.key -out server.csr -subj /CN=localhost"
      " >/dev/null 2>&1 && " +
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
      " -out server.pem -days 2 -extfile server.ext >/dev/null 2>&1";
  // The steps are joined with &&, so the first failing openssl command stops the rest and gives a
  // nonzero status.
  if (std::system(script.c_str()) != 0) throw std::runtime_error("openssl failed");
  std::stringstream ca;
  ca << std::ifstream(pki.ca_path).rdbuf();
  pki.ca_pem = ca.str();
  return pki;
}

}  // namespace ombrelite::testing
