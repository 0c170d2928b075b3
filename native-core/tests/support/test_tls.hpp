// A certificate authority made for the test run, and server certificates it
// signs, written as PEM files into a temporary folder. Loopback fakes serve
// the server certificate; clients under test trust the CA through their
// constructor parameters (never through the environment).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tesmora::testing {

struct ServerCertificate {
  std::filesystem::path certificate_file;  // PEM, the leaf only
  std::filesystem::path key_file;          // PEM, unencrypted
};

class TestCertificateAuthority {
 public:
  // A new P-256 CA valid for one day. Throws on failure (tests only).
  TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;
  ~TestCertificateAuthority();

  const std::filesystem::path& ca_file() const { return ca_file_; }

  // A server certificate for `dns_names` and the address 127.0.0.1, signed
  // by this CA, in two new files named after `label`.
  ServerCertificate issue_server(const std::string& label,
                                 const std::vector<std::string>& dns_names);

 private:
  struct Keys;
  TempDir dir_;
  std::filesystem::path ca_file_;
  Keys* keys_;
};

// One CA for the whole test program, made on first use.
TestCertificateAuthority& shared_test_ca();

}  // namespace tesmora::testing
