#include "workspace/devices/device_tls.hpp"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <fmt/core.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/sha256.hpp"
#include "crypto/encrypted_envelope.hpp"
#include "fakes/memory_credential_store.hpp"
#include "platform/connection_secrets.hpp"
#include "support/matchers.hpp"
#include "support/temp_dir.hpp"
#include "workspace/devices/https_server.hpp"

namespace tesmora::workspace {
namespace {

using ::testing::ElementsAre;
using tesmora::testing::read_file;
using tesmora::testing::write_file;

using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;

std::vector<CertPtr> certificates_of(std::string_view pem) {
  std::vector<CertPtr> out;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) out.emplace_back(cert, &X509_free);
  BIO_free(bio);
  return out;
}

std::string common_name(X509* cert) {
  char text[256] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, text, sizeof text);
  return text;
}

// The alternative names as "IP:a.b.c.d" / "DNS:name", in order.
std::vector<std::string> alternative_names(X509* cert) {
  std::vector<std::string> out;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_DNS) {
      out.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName))));
    } else if (name->type == GEN_IPADD && ASN1_STRING_length(name->d.iPAddress) == 4) {
      const unsigned char* b = ASN1_STRING_get0_data(name->d.iPAddress);
      out.push_back(fmt::format("IP:{}.{}.{}.{}", b[0], b[1], b[2], b[3]));
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

// The permitted subtrees of the Name Constraints extension, as
// "IP:address/mask" or "DNS:name"; no excluded subtree may exist.
std::vector<std::string> permitted_subtrees(X509* cert) {
  std::vector<std::string> out;
  auto* constraints = static_cast<NAME_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_name_constraints, nullptr, nullptr));
  if (constraints == nullptr) return out;
  if (constraints->excludedSubtrees != nullptr && sk_GENERAL_SUBTREE_num(constraints->excludedSubtrees) > 0)
    out.push_back("excluded subtrees");
  for (int i = 0; i < sk_GENERAL_SUBTREE_num(constraints->permittedSubtrees); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_SUBTREE_value(constraints->permittedSubtrees, i)->base;
    if (name->type == GEN_DNS) {
      out.push_back("DNS:" + std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(name->d.dNSName))));
    } else if (name->type == GEN_IPADD && ASN1_STRING_length(name->d.iPAddress) == 8) {
      const unsigned char* b = ASN1_STRING_get0_data(name->d.iPAddress);
      out.push_back(fmt::format("IP:{}.{}.{}.{}/{}.{}.{}.{}", b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]));
    } else {
      out.push_back("other");
    }
  }
  NAME_CONSTRAINTS_free(constraints);
  return out;
}

std::int64_t seconds_between(const ASN1_TIME* from, const ASN1_TIME* to) {
  int days = 0;
  int seconds = 0;
  ASN1_TIME_diff(&days, &seconds, from, to);
  return std::int64_t{days} * 86400 + seconds;
}

const auto kPrivateRanges = ElementsAre("IP:10.0.0.0/255.0.0.0", "IP:172.16.0.0/255.240.0.0", "IP:192.168.0.0/255.255.0.0",
                                               "IP:100.64.0.0/255.192.0.0", "IP:127.0.0.0/255.0.0.0", "DNS:localhost");

// True when the server certificate that opens `chain` verifies at `at`
// for `address` against the authority `authority_pem` alone, as a phone that
// installed it checks the laptop.
bool verifies(const std::string& authority_pem, const std::string& chain, std::chrono::system_clock::time_point at,
              const char* address = "192.168.1.5") {
  auto authority = certificates_of(authority_pem);
  auto presented = certificates_of(chain);
  if (authority.size() != 1 || presented.empty()) return false;
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, authority[0].get());
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, presented[0].get(), nullptr);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set1_ip_asc(param, address);
  X509_VERIFY_PARAM_set_time(param, std::chrono::system_clock::to_time_t(at));
  const bool ok = X509_verify_cert(ctx) == 1;
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);
  return ok;
}

class DeviceTlsTest : public ::testing::Test {
 protected:
  DeviceTlsTest()
      : credentials_(std::make_shared<tesmora::testing::MemoryCredentialStore>()),
        secrets_(secret_store_for(credentials_, dir_.path())) {}

  Result<nlohmann::json> load(std::string_view address = "192.168.1.5") {
    return load_or_create_device_tls(dir_.path(), address, *secrets_, clock_);
  }
  std::filesystem::path file(std::string_view address = "192.168.1.5") const {
    return device_tls_path(dir_.path(), address);
  }

  tesmora::testing::TempDir dir_;
  std::shared_ptr<tesmora::testing::MemoryCredentialStore> credentials_;
  std::shared_ptr<const ConnectionSecrets> secrets_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
  SystemClock clock_ = [this] { return now_; };
};

TEST_F(DeviceTlsTest, FirstStartSavesASealedSetWithTheFieldsOfBothCertificates) {
  auto set = load();
  ASSERT_THAT(set, Succeeds());
  EXPECT_EQ(file().filename(), "device-tls-192.168.1.5.json");

  // Sealed: an envelope on disk, with no PEM text in clear.
  const std::string on_disk = read_file(file());
  EXPECT_TRUE(crypto::read_encrypted_envelope(on_disk, json::UnknownMembers::refuse));
  EXPECT_EQ(on_disk.find("BEGIN"), std::string::npos);
  EXPECT_EQ(credentials_->size(), 1u);

  std::vector<std::string> names;
  for (const auto& [name, value] : set->items()) names.push_back(name);
  EXPECT_THAT(names, ElementsAre("certificate", "chain", "fingerprint", "key", "signing_key"));
  const std::string certificate = (*set)["certificate"];
  const std::string chain = (*set)["chain"];
  const std::string key = (*set)["key"];
  EXPECT_TRUE(chain.ends_with(certificate));
  EXPECT_TRUE(key.starts_with("-----BEGIN PRIVATE KEY-----\r\n"));
  for (const std::string& pem : {certificate, chain, key}) {
    ASSERT_TRUE(pem.ends_with("-----\r\n"));
    std::size_t line_start = 0;
    for (std::size_t at = pem.find('\n'); at != std::string::npos; at = pem.find('\n', at + 1)) {
      ASSERT_GT(at, line_start);
      EXPECT_EQ(pem[at - 1], '\r');
      EXPECT_LE(at - 1 - line_start, 64u);
      line_start = at + 1;
    }
  }

  auto authority = certificates_of(certificate);
  auto presented = certificates_of(chain);
  ASSERT_EQ(authority.size(), 1u);
  ASSERT_EQ(presented.size(), 2u);
  unsigned char* der = nullptr;
  const int der_length = i2d_X509(authority[0].get(), &der);
  EXPECT_EQ((*set)["fingerprint"], sha256_hex(std::string_view(reinterpret_cast<char*>(der), der_length)));
  OPENSSL_free(der);

  X509* ca = authority[0].get();
  X509* server = presented[0].get();
  EXPECT_EQ(common_name(ca), "Tesmora local CA 192.168.1.5");
  EXPECT_EQ(common_name(server), "Tesmora laptop 192.168.1.5");
  EXPECT_THAT(alternative_names(ca), ElementsAre("IP:192.168.1.5", "DNS:localhost"));
  EXPECT_THAT(alternative_names(server), ElementsAre("IP:192.168.1.5", "DNS:localhost"));
  EXPECT_EQ(X509_check_ca(ca), 1);
  EXPECT_EQ(X509_check_ca(server), 0);
  EXPECT_TRUE(X509_get_key_usage(ca) & KU_KEY_CERT_SIGN);
  EXPECT_EQ(X509_get_key_usage(server), static_cast<std::uint32_t>(KU_DIGITAL_SIGNATURE));
  EXPECT_TRUE(X509_get_extended_key_usage(server) & XKU_SSL_SERVER);

  ASN1_TIME* created = ASN1_TIME_set(nullptr, std::chrono::system_clock::to_time_t(now_));
  EXPECT_EQ(seconds_between(X509_get0_notBefore(server), created), 86400);
  EXPECT_EQ(seconds_between(created, X509_get0_notAfter(server)), 365 * 86400);
  ASN1_TIME_free(created);
  // The authority: a bounded validity, and a critical Name Constraints
  // extension permitting only the private ranges and "localhost".
  EXPECT_EQ(seconds_between(X509_get0_notBefore(ca), X509_get0_notBefore(server)), 0);
  EXPECT_EQ(seconds_between(X509_get0_notBefore(ca), X509_get0_notAfter(ca)), 3653 * 86400);
  const int constraints_at = X509_get_ext_by_NID(ca, NID_name_constraints, -1);
  ASSERT_GE(constraints_at, 0);
  EXPECT_EQ(X509_EXTENSION_get_critical(X509_get_ext(ca, constraints_at)), 1);
  EXPECT_THAT(permitted_subtrees(ca), kPrivateRanges);

  // OpenSSL's own check: the chain verifies to the authority alone, for
  // the address as an IP name and for TLS servers.
  X509_STORE* store = X509_STORE_new();
  X509_STORE_add_cert(store, ca);
  X509_STORE_CTX* ctx = X509_STORE_CTX_new();
  X509_STORE_CTX_init(ctx, store, server, nullptr);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
  X509_VERIFY_PARAM_set1_ip_asc(param, "192.168.1.5");
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  EXPECT_EQ(X509_verify_cert(ctx), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
  X509_VERIFY_PARAM_set1_ip_asc(param, "192.168.1.6");
  EXPECT_NE(X509_verify_cert(ctx), 1);
  X509_STORE_CTX_free(ctx);
  X509_STORE_free(store);

  EXPECT_TRUE(usable_tls_identity(chain, key));
  // The kept signing key is the authority's.
  const std::string signing_key = (*set)["signing_key"];
  BIO* key_bio = BIO_new_mem_buf(signing_key.data(), static_cast<int>(signing_key.size()));
  EVP_PKEY* authority_key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
  BIO_free(key_bio);
  ASSERT_NE(authority_key, nullptr);
  EXPECT_EQ(X509_check_private_key(ca, authority_key), 1);
  EVP_PKEY_free(authority_key);
}

TEST_F(DeviceTlsTest, LaterStartsReuseTheSetAndAnotherAddressIsSignedByTheSameAuthority) {
  auto first = load();
  ASSERT_THAT(first, Succeeds());
  const std::string saved = read_file(file());
  auto again = load();
  ASSERT_THAT(again, Succeeds());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(read_file(file()), saved);

  // The laptop's address changed: a server certificate of its own, from the
  // authority the phones installed.
  bool new_authority = true;
  auto other = load_or_create_device_tls(dir_.path(), "10.20.30.40", *secrets_, clock_, &new_authority);
  ASSERT_THAT(other, Succeeds());
  EXPECT_FALSE(new_authority);
  EXPECT_EQ((*other)["fingerprint"], (*first)["fingerprint"]);
  EXPECT_EQ((*other)["certificate"], (*first)["certificate"]);
  EXPECT_NE((*other)["key"], (*first)["key"]);
  EXPECT_TRUE(verifies((*first)["certificate"], (*other)["chain"], now_, "10.20.30.40"));
  EXPECT_FALSE(verifies((*first)["certificate"], (*other)["chain"], now_, "192.168.1.5"));
  EXPECT_EQ(read_file(file()), saved);
  EXPECT_EQ(credentials_->size(), 1u);  // one sealing key for every set
}

TEST_F(DeviceTlsTest, AnExpiredServerCertificateIsRenewedUnderTheSameAuthority) {
  now_ -= std::chrono::days(400);
  auto old_set = load();
  ASSERT_THAT(old_set, Succeeds());
  now_ += std::chrono::days(400);
  const std::string phone_trusts = (*old_set)["certificate"];
  ASSERT_FALSE(verifies(phone_trusts, (*old_set)["chain"], now_));

  bool new_authority = true;
  auto renewed = load_or_create_device_tls(dir_.path(), "192.168.1.5", *secrets_, clock_, &new_authority);
  ASSERT_THAT(renewed, Succeeds());
  EXPECT_FALSE(new_authority);
  EXPECT_EQ((*renewed)["fingerprint"], (*old_set)["fingerprint"]);
  EXPECT_EQ((*renewed)["certificate"], phone_trusts);
  EXPECT_EQ((*renewed)["signing_key"], (*old_set)["signing_key"]);
  EXPECT_NE((*renewed)["key"], (*old_set)["key"]);
  EXPECT_TRUE(verifies(phone_trusts, (*renewed)["chain"], now_));
  EXPECT_TRUE(usable_tls_identity((*renewed)["chain"].get<std::string>(), (*renewed)["key"].get<std::string>()));
  EXPECT_TRUE(crypto::read_encrypted_envelope(read_file(file()), json::UnknownMembers::refuse));
  auto kept = load();
  ASSERT_THAT(kept, Succeeds());
  EXPECT_EQ(*kept, *renewed);
}

TEST_F(DeviceTlsTest, AnExpiredSetWithoutAUsableAuthorityKeyGetsANewAuthority) {
  const auto long_ago = [this] { return now_ - std::chrono::days(400); };
  auto old_set = create_device_tls("192.168.1.5", long_ago);
  auto other = create_device_tls("192.168.1.5", long_ago);
  ASSERT_THAT(old_set, Succeeds());
  ASSERT_THAT(other, Succeeds());
  nlohmann::json without_key = *old_set;
  without_key.erase("signing_key");  // as sets were written before it was kept
  nlohmann::json foreign_key = *old_set;
  foreign_key["signing_key"] = (*other)["signing_key"];
  for (const nlohmann::json& stored : {without_key, foreign_key}) {
    SCOPED_TRACE(stored.contains("signing_key") ? "a key of another authority" : "no key");
    write_file(file(), stored.dump());
    bool new_authority = false;
    auto replaced = load_or_create_device_tls(dir_.path(), "192.168.1.5", *secrets_, clock_, &new_authority);
    ASSERT_THAT(replaced, Succeeds());
    EXPECT_TRUE(new_authority);
    EXPECT_NE((*replaced)["fingerprint"], (*old_set)["fingerprint"]);
    EXPECT_TRUE(verifies((*replaced)["certificate"], (*replaced)["chain"], now_));
    // Loaded again, nothing is new.
    ASSERT_THAT(load_or_create_device_tls(dir_.path(), "192.168.1.5", *secrets_, clock_, &new_authority),
                Succeeds());
    EXPECT_FALSE(new_authority);
  }
}

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

KeyPtr private_key_of(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  KeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr), &EVP_PKEY_free);
  BIO_free(bio);
  return key;
}

std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  return out;
}

// A server certificate for `names` (an alternative-name value) signed with
// the set's own authority key, as someone holding that key could make.
std::string forged_chain(const nlohmann::json& set, const std::string& names) {
  auto authority = certificates_of(set["certificate"].get<std::string>());
  KeyPtr authority_key = private_key_of(set["signing_key"].get<std::string>());
  KeyPtr leaf_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  CertPtr leaf(X509_new(), &X509_free);
  X509_set_version(leaf.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(leaf.get()), 7);
  X509_set_issuer_name(leaf.get(), X509_get_subject_name(authority[0].get()));
  X509_gmtime_adj(X509_getm_notBefore(leaf.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(leaf.get()), 3600);
  X509_set_pubkey(leaf.get(), leaf_key.get());
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, authority[0].get(), leaf.get(), nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, names.c_str());
  X509_add_ext(leaf.get(), ext, -1);
  X509_EXTENSION_free(ext);
  X509_sign(leaf.get(), authority_key.get(), EVP_sha256());
  return pem_of(leaf.get());
}

TEST_F(DeviceTlsTest, TheAuthorityVouchesForNoOtherName) {
  auto set = load();
  ASSERT_THAT(set, Succeeds());
  const std::string authority = (*set)["certificate"];
  EXPECT_TRUE(verifies(authority, forged_chain(*set, "IP:192.168.1.5"), now_));
  // verifies() asks for 192.168.1.5; the forged certificate names it too, so
  // only the constraint can refuse it.
  EXPECT_FALSE(verifies(authority, forged_chain(*set, "IP:192.168.1.5,DNS:bank.example"), now_));
  EXPECT_FALSE(verifies(authority, forged_chain(*set, "IP:192.168.1.5,IP:8.8.8.8"), now_));
  EXPECT_FALSE(verifies(authority, forged_chain(*set, "IP:8.8.8.8"), now_, "8.8.8.8"));
  EXPECT_FALSE(verifies(authority, forged_chain(*set, "IP:100.128.0.1"), now_, "100.128.0.1"));
  // Any address the interface may serve on is within its limits.
  EXPECT_TRUE(verifies(authority, forged_chain(*set, "IP:172.31.0.9"), now_, "172.31.0.9"));
}

// An authority as earlier sets had it: the same key and names, with the
// Name Constraints `constraints` (none when null) and valid to 4096.
nlohmann::json with_earlier_authority(nlohmann::json set, const char* constraints) {
  auto authority = certificates_of(set["certificate"].get<std::string>());
  X509* ca = authority[0].get();
  X509_EXTENSION_free(X509_delete_ext(ca, X509_get_ext_by_NID(ca, NID_name_constraints, -1)));
  if (constraints != nullptr) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_name_constraints, constraints);
    X509_add_ext(ca, ext, -1);
    X509_EXTENSION_free(ext);
  }
  ASN1_TIME_set_string_X509(X509_getm_notAfter(ca), "40960101000000Z");
  X509_sign(ca, private_key_of(set["signing_key"].get<std::string>()).get(), EVP_sha256());
  std::string pem;
  for (char c : pem_of(ca)) {
    if (c == '\n') pem += '\r';
    pem += c;
  }
  std::string chain = set["chain"];
  chain.replace(chain.find(set["certificate"].get<std::string>()), std::string::npos, pem);
  set["certificate"] = pem;
  set["chain"] = chain;
  return set;
}

TEST_F(DeviceTlsTest, AnAuthorityWithoutLimitsServesUntilRenewalThenANewOneIsMade) {
  struct Case {
    const char* why;
    std::chrono::days made_ago;
    const char* earlier_constraints;  // the authority as made, when null
  };
  const Case cases[] = {
      {"an unconstrained authority", std::chrono::days(400), ""},
      {"an authority of one address", std::chrono::days(400),
       "critical,permitted;IP:192.168.1.5/255.255.255.255,permitted;DNS:localhost"},
      {"an authority that ends within the new certificate's year", std::chrono::days(3653 - 100), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::filesystem::remove(file());
    const auto made_at = now_ - c.made_ago;
    auto made = create_device_tls("192.168.1.5", [&] { return made_at; });
    ASSERT_THAT(made, Succeeds());
    const nlohmann::json stored =
        c.earlier_constraints == nullptr
            ? *made
            : with_earlier_authority(*made, *c.earlier_constraints == '\0' ? nullptr : c.earlier_constraints);
    ASSERT_TRUE(verifies(stored["certificate"], stored["chain"], made_at));
    write_file(file(), stored.dump());

    // Still valid: served as it is, so paired phones keep working.
    bool new_authority = true;
    auto kept = load_or_create_device_tls(dir_.path(), "192.168.1.5", *secrets_, [&] { return made_at; },
                                          &new_authority);
    ASSERT_THAT(kept, Succeeds());
    EXPECT_EQ(*kept, stored);
    EXPECT_FALSE(new_authority);

    // The server certificate expired: renewed under a new, limited authority.
    auto renewed = load_or_create_device_tls(dir_.path(), "192.168.1.5", *secrets_, clock_, &new_authority);
    ASSERT_THAT(renewed, Succeeds());
    EXPECT_TRUE(new_authority);
    EXPECT_NE((*renewed)["fingerprint"], stored["fingerprint"]);
    EXPECT_TRUE(verifies((*renewed)["certificate"], (*renewed)["chain"], now_));
    auto authority = certificates_of((*renewed)["certificate"].get<std::string>());
    ASSERT_EQ(authority.size(), 1u);
    EXPECT_THAT(permitted_subtrees(authority[0].get()), kPrivateRanges);
  }
}

TEST_F(DeviceTlsTest, AnotherAddressGetsANewAuthorityOnlyWhenNoKeptOneCanSignForIt) {
  // A set of the current kind whose authority is limited to its one address:
  // it cannot sign for 10.20.30.40, so that address gets a new authority and
  // phones must install it; the old address keeps its set until renewal.
  auto made = create_device_tls("192.168.1.5", clock_);
  ASSERT_THAT(made, Succeeds());
  const nlohmann::json one_address =
      with_earlier_authority(*made, "critical,permitted;IP:192.168.1.5/255.255.255.255,permitted;DNS:localhost");
  write_file(file(), one_address.dump());
  bool new_authority = false;
  auto moved = load_or_create_device_tls(dir_.path(), "10.20.30.40", *secrets_, clock_, &new_authority);
  ASSERT_THAT(moved, Succeeds());
  EXPECT_TRUE(new_authority);
  EXPECT_NE((*moved)["fingerprint"], one_address["fingerprint"]);
  EXPECT_TRUE(verifies((*moved)["certificate"], (*moved)["chain"], now_, "10.20.30.40"));
  EXPECT_EQ(read_file(file()), one_address.dump());

  // The new authority serves every later address, with nothing to install.
  auto third = load_or_create_device_tls(dir_.path(), "172.16.0.1", *secrets_, clock_, &new_authority);
  ASSERT_THAT(third, Succeeds());
  EXPECT_FALSE(new_authority);
  EXPECT_EQ((*third)["fingerprint"], (*moved)["fingerprint"]);
  EXPECT_TRUE(verifies((*moved)["certificate"], (*third)["chain"], now_, "172.16.0.1"));

  // At its renewal the old address moves onto that authority, and phones are told.
  now_ += std::chrono::days(400);
  auto renewed = load_or_create_device_tls(dir_.path(), "192.168.1.5", *secrets_, clock_, &new_authority);
  ASSERT_THAT(renewed, Succeeds());
  EXPECT_TRUE(new_authority);
  EXPECT_EQ((*renewed)["fingerprint"], (*moved)["fingerprint"]);
  EXPECT_TRUE(verifies((*moved)["certificate"], (*renewed)["chain"], now_));
}

TEST_F(DeviceTlsTest, AnUnsealedSetIsUsedAndLeftUnsealed) {
  auto made = create_device_tls("192.168.1.5", clock_);
  ASSERT_THAT(made, Succeeds());
  write_file(file(), made->dump());
  auto loaded = load();
  ASSERT_THAT(loaded, Succeeds());
  EXPECT_EQ(*loaded, *made);
  EXPECT_EQ(read_file(file()), made->dump());
  EXPECT_EQ(credentials_->size(), 0u);
}

TEST_F(DeviceTlsTest, DamagedFilesFailAndStayAsTheyWere) {
  ASSERT_THAT(load(), Succeeds());
  const std::string sealed = read_file(file());
  struct Case {
    const char* why;
    std::string content;
    const char* code;
  };
  const Case cases[] = {
      {"not JSON", "device set", "invalid_data"},
      {"not UTF-8", "{\"key\":\"\xff\"}", "io_error"},
      {"sealed with another key", "", "invalid_data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    std::string content = c.content;
    if (content.empty()) {
      // Same envelope, another key in the credential store.
      credentials_->put(std::string(platform::kConnectionSecretsService), secrets_->connection_secret_entry("device-tls-key-v1"),
                        std::string(32, 'k'));
      content = sealed;
    }
    write_file(file(), content);
    EXPECT_THAT(load(), FailsWith(c.code));
    EXPECT_EQ(read_file(file()), content);
  }

  // A parsable file is returned as it is, whatever it holds: {} is refused
  // later, by the TLS configuration.
  write_file(file(), "{}");
  auto empty = load();
  ASSERT_THAT(empty, Succeeds());
  EXPECT_EQ(*empty, nlohmann::json::object());
  EXPECT_EQ(read_file(file()), "{}");

  // Something other than a file stands at the path.
  std::filesystem::remove(file());
  std::filesystem::create_directory(file());
  EXPECT_THAT(load(), FailsWith("io_error"));
  EXPECT_TRUE(std::filesystem::is_directory(file()));
}

TEST_F(DeviceTlsTest, ALockedCredentialStoreWritesNothingAndKeepsSealedFiles) {
  credentials_->set_available(false);
  EXPECT_THAT(load(), FailsWith("credential_store"));
  EXPECT_FALSE(std::filesystem::exists(file()));

  credentials_->set_available(true);
  ASSERT_THAT(load(), Succeeds());
  const std::string sealed = read_file(file());
  credentials_->set_available(false);
  EXPECT_THAT(load(), FailsWith("credential_store"));
  EXPECT_EQ(read_file(file()), sealed);
}

TEST_F(DeviceTlsTest, OnlyAChainWithExactlyOneMatchingKeyIsUsable) {
  auto set = create_device_tls("192.168.1.5", clock_);
  auto other = create_device_tls("192.168.1.5", clock_);
  ASSERT_THAT(set, Succeeds());
  ASSERT_THAT(other, Succeeds());
  const std::string chain = (*set)["chain"];
  const std::string key = (*set)["key"];

  // The same key as a SEC1 block.
  BIO* in = BIO_new_mem_buf(key.data(), static_cast<int>(key.size()));
  EVP_PKEY* parsed = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey_traditional(out, parsed, nullptr, nullptr, 0, nullptr, nullptr);
  char* sec1_data = nullptr;
  const long sec1_length = BIO_get_mem_data(out, &sec1_data);
  const std::string sec1(sec1_data, static_cast<std::size_t>(sec1_length));
  BIO_free(out);
  BIO_free(in);
  EVP_PKEY_free(parsed);
  ASSERT_TRUE(sec1.starts_with("-----BEGIN EC PRIVATE KEY-----"));

  struct Case {
    const char* why;
    std::string chain;
    std::string key;
    bool usable;
  };
  const Case cases[] = {
      {"as made", chain, key, true},
      {"SEC1 key", chain, sec1, true},
      {"no certificate", "", key, false},
      {"no key", chain, "", false},
      {"two key blocks", chain, key + key, false},
      {"key of another set", chain, (*other)["key"], false},
      {"garbage", "certificate", "key", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(usable_tls_identity(c.chain, c.key), c.usable);
  }
}

}  // namespace
}  // namespace tesmora::workspace
