#pragma once
// Throwaway TLS material for tests: a certificate authority and a server certificate for 127.0.0.1
// only, made with the openssl command, and the redis.conf lines that serve them. Runs a shell
// command: call it from the test's own thread.

#include <string>
#include <vector>

namespace redis::testing {

// Writes ca.crt, server.crt and server.key (and their by-products) into `dir`; false when the
// openssl command failed.
bool makeCertificates(const std::string& dir);

// The redis.conf lines that serve TLS with the files made in `dir`, client certificates not asked for.
std::vector<std::string> tlsServerLines(const std::string& dir);

}  // namespace redis::testing
