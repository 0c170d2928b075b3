/*
 * Makes a throwaway certificate authority and server certificates for TLS tests on the loopback
 * address. The constructor creates a self-signed CA and writes its certificate as PEM for clients
 * to trust; issue_server then signs a fresh key's certificate with the CA key and writes both to
 * files. Certificates are built in a fixed order: fields, issuer, extensions, and the signature
 * last, because it covers all the rest. A failed check throws and names the step.
 */
#include "support/test_tls.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace tesmora::testing {

namespace {

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test TLS: ") + what);
}

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

KeyPtr new_p256_key() {
  KeyPtr key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  check(key != nullptr, "key generation");
  return key;
}

// The context gives OpenSSL the certificates that some values are derived from. "hash" digests the
// subject's public key, so that key must be set already; "keyid" copies the issuer's key
// identifier, so the CA needs that extension before it issues anything.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  X509_EXTENSION_free(ext);
}

CertPtr new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
  CertPtr cert(X509_new(), &X509_free);
  check(cert != nullptr, "certificate");
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour ago, which allows for small clock differences, until 24 hours from now. The
  // caller still has to set the issuer and sign.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "we");
  check(file != nullptr, "open PEM file");
  bool ok = true;
  if (cert) ok = PEM_write_X509(file, cert) == 1;
  if (ok && key) ok = PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // The file is closed before the result is checked, so a failed write does not leak it when check
  // throws.
  std::fclose(file);
  check(ok, "write PEM");
}

}  // namespace

struct TestCertificateAuthority::Keys {
  KeyPtr key{nullptr, &EVP_PKEY_free};
  CertPtr cert{nullptr, &X509_free};
  // The CA's own certificate has serial 1, and serials must be unique within one issuer.
  long next_serial = 2;
};

TestCertificateAuthority::TestCertificateAuthority() : keys_(new Keys) {
  keys_->key = new_p256_key();
  keys_->cert = new_certificate(keys_->key.get(), "Tesmora Test CA", 1);
  X509* cert = keys_->cert.get();
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  add_extension(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(cert, cert, NID_subject_key_identifier, "hash");
  check(X509_sign(cert, keys_->key.get(), EVP_sha256()) > 0, "sign CA");
  ca_file_ = dir_ / "ca.pem";
  write_pem(ca_file_, cert, nullptr);
}

TestCertificateAuthority::~TestCertificateAuthority() { delete keys_; }

ServerCertificate TestCertificateAuthority::issue_server(
    const std::string& label, const std::vector<std::string>& dns_names) {
  KeyPtr key = new_p256_key();
  CertPtr cert = new_certificate(key.get(), label.c_str(), keys_->next_serial++);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(keys_->cert.get()));
  std::string names = "IP:127.0.0.1";
  for (const auto& dns : dns_names) names += ",DNS:" + dns;
  add_extension(cert.get(), keys_->cert.get(), NID_subject_alt_name, names.c_str());
  add_extension(cert.get(), keys_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), keys_->cert.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), keys_->cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), keys_->cert.get(), NID_authority_key_identifier, "keyid");
  check(X509_sign(cert.get(), keys_->key.get(), EVP_sha256()) > 0, "sign server");
  // The label names the files too, so issuing twice with one label overwrites the first pair.
  ServerCertificate out{dir_ / (label + ".crt.pem"), dir_ / (label + ".key.pem")};
  write_pem(out.certificate_file, cert.get(), nullptr);
  write_pem(out.key_file, nullptr, key.get());
  return out;
}

TestCertificateAuthority& shared_test_ca() {
  // Built on the first call and shared by the whole test process, which saves making a CA for each
  // test.
  static TestCertificateAuthority ca;
  return ca;
}

}  // namespace tesmora::testing
