/*
 * Creates a test certificate authority and a server certificate signed by it with one shell
 * command, and points redis.conf lines at the resulting files.
 */
#include "redis/testing/certificates.h"

#include <cstdlib>

namespace redis::testing {

bool makeCertificates(const std::string& dir) {
  // The && chain makes the exit status zero only when each step succeeded, and the subshell lets
  // one redirection silence them all.
  std::string script =
      "(cd '" + dir + "' && "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj /CN=test-ca && "
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=127.0.0.1 && "
      "printf 'subjectAltName=IP:127.0.0.1\\n' > san.ext && "
      "openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt "
      "-days 2 -extfile san.ext) >/dev/null 2>&1";
  return std::system(script.c_str()) == 0;
}

std::vector<std::string> tlsServerLines(const std::string& dir) {
  return {"tls-cert-file " + dir + "/server.crt", "tls-key-file " + dir + "/server.key",
          "tls-ca-cert-file " + dir + "/ca.crt", "tls-auth-clients no"};
}

}  // namespace redis::testing
