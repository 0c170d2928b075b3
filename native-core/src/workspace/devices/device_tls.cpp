// Load or create, in this order:
//   1. an entry at the path (only "no such entry" means absent; any other
//      failure to examine it is io_error, never a new set over the file);
//   2. load: read it whole (UTF-8), open the envelope when it is one, parse
//      the JSON; a set whose server certificate or authority has expired
//      goes on to 3, a set that has not is served as it is;
//   3. sign (no entry, or an expired set): a new server key and certificate
//      for the address, signed by the first authority that serves (see
//      stored_authority): the set's own, else the newest of the other
//      addresses' sets in the folder; the authority, and so the certificate
//      phones installed and the fingerprint they compare, stays the same
//      when the laptop's address changes;
//   4. create (no authority serves): authority key and self-signed
//      certificate, then as 3. When any set stood in the folder, phones
//      trusted another authority: `new_authority` tells the status.
// The set of 3 or 4 is sealed and saved through replace_file_atomically.
// The authority's key is kept in the sealed set only so that 3 can sign
// again: phones trust the authority, and a new one would make every paired
// phone install and compare a new certificate.
//
// A phone that installs the authority trusts it for every name it signs, so
// the authority can vouch only for what this laptop may serve: a critical
// Name Constraints extension permits the private IPv4 ranges the device
// interface accepts (kPermittedNames) and "localhost", never a public name,
// and it is valid for kAuthorityValidity. An authority of an earlier set
// without exactly those limits (none, or one address) stays in use, so
// paired phones keep working, until its server certificate is renewed;
// then 3 or 4 replaces it and the status tells the user.
#include "workspace/devices/device_tls.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/sha256.hpp"
#include "core/text.hpp"
#include "crypto/encrypted_envelope.hpp"
#include "crypto/sealed_file.hpp"
#include "json/members.hpp"
#include "platform/atomic_file.hpp"
#include "platform/connection_secrets.hpp"
#include "platform/credential_store.hpp"
#include "platform/files.hpp"
#include "workspace/devices/device_address.hpp"
#include "workspace/devices/device_interface_errors.hpp"

namespace tesmora::workspace {

namespace {

// The connection-secrets entry of the sealing key, and the associated data.
constexpr std::string_view kSetKeyEntry = "device-tls-key-v1";
constexpr std::string_view kSetLabel = "cz.tesmora.desktop.devices.tls-set.v1";
// A set is a few kilobytes; sealed, its bytes are written as decimal lists.
constexpr std::size_t kMaxSetFileBytes = 262144;
// Validity of a server certificate and of an authority, from their start.
constexpr auto kServerValidity = std::chrono::days(365);
constexpr auto kAuthorityValidity = std::chrono::days(3653);  // ten years
// What an authority may vouch for: the private ranges of is_accepted_private
// (device_address.hpp), and "localhost" by name and as the loopback range.
constexpr const char* kPermittedNames =
    "critical,permitted;IP:10.0.0.0/255.0.0.0,permitted;IP:172.16.0.0/255.240.0.0,"
    "permitted;IP:192.168.0.0/255.255.0.0,permitted;IP:100.64.0.0/255.192.0.0,"
    "permitted;IP:127.0.0.0/255.0.0.0,permitted;DNS:localhost";

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using CertPtr = std::unique_ptr<X509, decltype(&X509_free)>;
using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;


crypto::SealedFile set_file(const ConnectionSecrets& secrets) {
  return crypto::SealedFile{
      .key_service = std::string(platform::kConnectionSecretsService),
      .key_account = secrets.connection_secret_entry(kSetKeyEntry),
      .label = std::string(kSetLabel),
      .max_file_bytes = kMaxSetFileBytes,
      .other_members = json::UnknownMembers::refuse,
      .open_error = invalid_data(),
      .store_error = platform::credential_store_error(),
      .file_error = io_error(),
  };
}

bool add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool added = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return added;
}

// A new certificate with a random positive 127-bit serial, version 3 and a
// subject of one UTF-8 common name; validity and issuer are set by the caller.
CertPtr new_certificate(const std::string& common_name) {
  CertPtr cert(X509_new(), &X509_free);
  if (!cert || X509_set_version(cert.get(), 2) != 1) return {nullptr, &X509_free};
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return {nullptr, &X509_free};
  serial[0] &= 0x7f;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  const bool serial_set = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get()));
  BN_free(number);
  X509_NAME* name = X509_get_subject_name(cert.get());
  if (!serial_set ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0) != 1) {
    return {nullptr, &X509_free};
  }
  return cert;
}

std::string der_of(X509* cert) {
  unsigned char* der = nullptr;
  const int length = i2d_X509(cert, &der);
  if (length <= 0) return {};
  std::string out(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
  OPENSSL_free(der);
  return out;
}

// The key as unencrypted PKCS#8 DER, in a buffer wiped when released.
SecretString pkcs8_der_of(EVP_PKEY* key) {
  PKCS8_PRIV_KEY_INFO* info = EVP_PKEY2PKCS8(key);
  if (info == nullptr) return SecretString();
  unsigned char* der = nullptr;
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (length <= 0) return SecretString();
  SecretString out(std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length)));
  OPENSSL_clear_free(der, static_cast<std::size_t>(length));
  return out;
}

// The first certificate of `pem`, or null when it does not parse.
CertPtr first_certificate(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
  if (!bio) return {nullptr, &X509_free};
  return CertPtr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
}

// True when `cert` ends before `at`.
bool ends_before(X509* cert, std::chrono::system_clock::time_point at) {
  time_t when = std::chrono::system_clock::to_time_t(at);
  return X509_cmp_time(X509_get0_notAfter(cert), &when) < 0;
}

// True when the first certificate of the set's chain (the server's) or its
// authority parses and has ended by `now`. What does not parse is left to
// the TLS configuration.
bool set_expired(const nlohmann::json& set, std::chrono::system_clock::time_point now) {
  for (const std::string_view member : {"chain", "certificate"}) {
    auto cert = first_certificate(json_str(set, member));
    if (cert && ends_before(cert.get(), now)) return true;
  }
  return false;
}

// True when `authority` carries the critical Name Constraints extension of
// kPermittedNames, byte for byte.
bool private_range_constrained(X509* authority) {
  const int at = X509_get_ext_by_NID(authority, NID_name_constraints, -1);
  if (at < 0) return false;
  X509_EXTENSION* present = X509_get_ext(authority, at);
  X509_EXTENSION* expected = X509V3_EXT_conf_nid(nullptr, nullptr, NID_name_constraints, kPermittedNames);
  if (expected == nullptr) return false;
  const bool same = X509_EXTENSION_get_critical(present) == 1 &&
                    ASN1_OCTET_STRING_cmp(X509_EXTENSION_get_data(present), X509_EXTENSION_get_data(expected)) == 0;
  X509_EXTENSION_free(expected);
  return same;
}

struct LoadedSet {
  nlohmann::json value;
  bool sealed = false;
};

// Step 2: the file's set, or none when no entry stands at the path.
Result<std::optional<LoadedSet>> load_set(const std::filesystem::path& path, const ConnectionSecrets& secrets) {
  std::error_code error;
  (void)std::filesystem::symlink_status(path, error);
  if (error) {
    if (error == std::errc::no_such_file_or_directory) return std::optional<LoadedSet>();
    return fail(io_error());
  }
  auto content = platform::read_file_prefix(path, kMaxSetFileBytes + 1);
  if (content.status != platform::FilePrefix::Status::read || !is_valid_utf8(content.bytes)) return fail(io_error());
  if (content.bytes.size() > kMaxSetFileBytes) return fail(invalid_data());

  LoadedSet loaded;
  std::optional<SecretString> plaintext;
  if (crypto::read_encrypted_envelope(content.bytes, json::UnknownMembers::refuse)) {
    auto opened = crypto::open_content(secrets.credential_store(), set_file(secrets), content.bytes);
    if (!opened) return fail(opened.error());
    plaintext = std::move(*opened);
    loaded.sealed = true;
  }
  const std::string_view text = plaintext ? plaintext->view() : std::string_view(content.bytes);
  loaded.value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (loaded.value.is_discarded()) return fail(invalid_data());
  return std::optional<LoadedSet>(std::move(loaded));
}

// The authority of a set: its certificate and the key that signs with it.
struct Authority {
  CertPtr certificate{nullptr, &X509_free};
  KeyPtr key{nullptr, &EVP_PKEY_free};
};

// Steps 1-4 of creation: a new authority named after `address`, valid from
// a day before now for kAuthorityValidity, allowed to sign for
// kPermittedNames only.
Result<Authority> make_authority(std::string_view address, const SystemClock& now) {
  const std::string ip_and_localhost = "IP:" + std::string(address) + ",DNS:localhost";
  const auto start = now() - std::chrono::hours(24);
  Authority made;
  made.certificate = new_certificate("Tesmora local CA " + std::string(address));
  X509* authority = made.certificate.get();
  if (!authority || X509_set_issuer_name(authority, X509_get_subject_name(authority)) != 1 ||
      ASN1_TIME_set(X509_getm_notBefore(authority), std::chrono::system_clock::to_time_t(start)) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(authority), std::chrono::system_clock::to_time_t(start + kAuthorityValidity)) ==
          nullptr ||
      !add_extension(authority, authority, NID_subject_alt_name, ip_and_localhost.c_str()) ||
      !add_extension(authority, authority, NID_name_constraints, kPermittedNames) ||
      !add_extension(authority, authority, NID_basic_constraints, "critical,CA:TRUE") ||
      !add_extension(authority, authority, NID_key_usage, "critical,digitalSignature,keyCertSign") ||
      !add_extension(authority, authority, NID_ext_key_usage, "serverAuth")) {
    return fail(tls_authority_unavailable());
  }
  made.key.reset(EVP_EC_gen("P-256"));
  if (!made.key) return fail(tls_authority_key_unavailable());
  if (X509_set_pubkey(authority, made.key.get()) != 1 ||
      !add_extension(authority, authority, NID_subject_key_identifier, "hash") ||
      X509_sign(authority, made.key.get(), EVP_sha256()) <= 0) {
    return fail(tls_authority_unavailable());
  }
  return made;
}

// The authority a stored set can renew its server certificate with at
// `now`: its `certificate` and the `signing_key` that belongs to it. None
// when either is missing or does not parse, when they do not match (a set
// made before the key was kept, or a damaged one), when the authority lacks
// the name constraints of kPermittedNames (made before they were set, or
// limited to one address) or when it ends before a server certificate made
// now would.
std::optional<Authority> stored_authority(const nlohmann::json& set, std::chrono::system_clock::time_point now) {
  const std::string_view certificate = json_str(set, "certificate");
  const std::string_view key = json_str(set, "signing_key");
  if (certificate.empty() || key.empty()) return std::nullopt;
  BioPtr certificate_bio(BIO_new_mem_buf(certificate.data(), static_cast<int>(certificate.size())), &BIO_free);
  BioPtr key_bio(BIO_new_mem_buf(key.data(), static_cast<int>(key.size())), &BIO_free);
  if (!certificate_bio || !key_bio) return std::nullopt;
  Authority stored;
  stored.certificate.reset(PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
  stored.key.reset(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!stored.certificate || !stored.key || X509_check_private_key(stored.certificate.get(), stored.key.get()) != 1 ||
      !private_range_constrained(stored.certificate.get()) || ends_before(stored.certificate.get(), now + kServerValidity)) {
    return std::nullopt;
  }
  return stored;
}

// The set files of the other addresses in `data_dir` (named for a dotted
// address), in the folder's order.
std::vector<std::filesystem::path> other_set_files(const std::filesystem::path& data_dir,
                                                   const std::filesystem::path& own) {
  std::vector<std::filesystem::path> out;
  std::error_code error;
  for (std::filesystem::directory_iterator it(data_dir, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (it->path() == own || !name.starts_with("device-tls-") || !name.ends_with(".json")) continue;
    if (parse_dotted_ipv4(std::string_view(name).substr(11, name.size() - 11 - 5))) out.push_back(it->path());
  }
  return out;
}

// The serving authority of the sets in `files` with the latest start, or
// none. A set that cannot be read is passed over: it is not this
// address's, and its own start reports it.
std::optional<Authority> shared_authority(const std::vector<std::filesystem::path>& files,
                                          const ConnectionSecrets& secrets,
                                          std::chrono::system_clock::time_point now) {
  std::optional<Authority> newest;
  for (const auto& file : files) {
    auto loaded = load_set(file, secrets);
    if (!loaded || !*loaded) continue;
    auto authority = stored_authority((*loaded)->value, now);
    if (!authority) continue;
    if (!newest || ASN1_TIME_compare(X509_get0_notBefore(authority->certificate.get()),
                                     X509_get0_notBefore(newest->certificate.get())) > 0) {
      newest = std::move(authority);
    }
  }
  return newest;
}

// Steps 5-10 of creation: a new server key and certificate signed by
// `authority`, as the set's JSON (the authority's key kept as signing_key).
Result<nlohmann::json> sign_server_set(const Authority& authority_set, std::string_view address,
                                       const SystemClock& now) {
  X509* authority = authority_set.certificate.get();
  const std::string ip_and_localhost = "IP:" + std::string(address) + ",DNS:localhost";
  const std::string authority_der = der_of(authority);
  if (authority_der.empty()) return fail(tls_authority_unavailable());
  const std::string fingerprint = sha256_hex(authority_der);

  // The server: key, parameters, validity from two readings of the clock,
  // signature by the authority.
  KeyPtr server_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!server_key) return fail(tls_server_key_unavailable());
  CertPtr server = new_certificate("Tesmora laptop " + std::string(address));
  if (!server || X509_set_issuer_name(server.get(), X509_get_subject_name(authority)) != 1 ||
      X509_set_pubkey(server.get(), server_key.get()) != 1 ||
      !add_extension(server.get(), authority, NID_subject_alt_name, ip_and_localhost.c_str())) {
    return fail(tls_server_certificate_unavailable());
  }
  const time_t not_before = std::chrono::system_clock::to_time_t(now() - std::chrono::hours(24));
  const time_t not_after = std::chrono::system_clock::to_time_t(now() + kServerValidity);
  if (ASN1_TIME_set(X509_getm_notBefore(server.get()), not_before) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(server.get()), not_after) == nullptr ||
      !add_extension(server.get(), authority, NID_key_usage, "critical,digitalSignature") ||
      !add_extension(server.get(), authority, NID_ext_key_usage, "serverAuth") ||
      !add_extension(server.get(), authority, NID_authority_key_identifier, "keyid:always")) {
    return fail(tls_server_certificate_unavailable());
  }
  if (X509_sign(server.get(), authority_set.key.get(), EVP_sha256()) <= 0) return fail(tls_signing_unavailable());
  const std::string server_der = der_of(server.get());
  const SecretString key_der = pkcs8_der_of(server_key.get());
  const SecretString signing_der = pkcs8_der_of(authority_set.key.get());
  if (server_der.empty() || key_der.view().empty() || signing_der.view().empty()) {
    return fail(tls_signing_unavailable());
  }

  const std::string certificate = pem_block("CERTIFICATE", authority_der);
  // The five names in ascending order are also the declared order.
  return nlohmann::json{{"certificate", certificate},
                        {"chain", pem_block("CERTIFICATE", server_der) + certificate},
                        {"fingerprint", fingerprint},
                        {"key", pem_block("PRIVATE KEY", key_der.view())},
                        {"signing_key", pem_block("PRIVATE KEY", signing_der.view())}};
}

}  // namespace

std::filesystem::path device_tls_path(const std::filesystem::path& data_dir, std::string_view address) {
  return data_dir / ("device-tls-" + std::string(address) + ".json");
}

std::string pem_block(std::string_view label, std::string_view der) {
  const std::string encoded = base64_encode(der);
  std::string out = "-----BEGIN " + std::string(label) + "-----\r\n";
  for (std::size_t at = 0; at < encoded.size(); at += 64) {
    out.append(encoded, at, 64);
    out += "\r\n";
  }
  out += "-----END " + std::string(label) + "-----\r\n";
  return out;
}

Result<nlohmann::json> create_device_tls(std::string_view address, const SystemClock& now) {
  auto authority = make_authority(address, now);
  if (!authority) return fail(authority.error());
  return sign_server_set(*authority, address, now);
}

Result<nlohmann::json> load_or_create_device_tls(const std::filesystem::path& data_dir, std::string_view address,
                                                 const ConnectionSecrets& secrets, const SystemClock& now,
                                                 bool* new_authority) {
  if (new_authority != nullptr) *new_authority = false;
  const auto path = device_tls_path(data_dir, address);
  auto loaded = load_set(path, secrets);
  if (!loaded) return fail(loaded.error());
  if (*loaded && !set_expired((*loaded)->value, now())) {
    return std::move((*loaded)->value);
  }

  // Sign under an authority phones already trust: the set's own, else the
  // one of another address; a new authority only when none can sign.
  std::optional<Authority> authority;
  if (*loaded) authority = stored_authority((*loaded)->value, now());
  const auto others = other_set_files(data_dir, path);
  if (!authority) authority = shared_authority(others, secrets, now());
  auto set = authority ? sign_server_set(*authority, address, now) : create_device_tls(address, now);
  if (!set) return fail(set.error());
  if (new_authority != nullptr) {
    // Phones that trusted this address's set, or any set of this laptop,
    // must install the authority now signing.
    *new_authority = *loaded ? json_str((*loaded)->value, "fingerprint") != json_str(*set, "fingerprint")
                             : !authority && !others.empty();
  }
  SecretString text(set->dump());
  // A sealed set had its key; none stood before, or only a plain set, so a
  // missing key may be made.
  const bool may_create_key = !*loaded || !(*loaded)->sealed;
  auto sealed =
      crypto::seal_file_with_key_rule(secrets.credential_store(), set_file(secrets), may_create_key, text.view());
  if (!sealed) return fail(sealed.error());
  if (auto saved = replace_file_atomically(path, *sealed); !saved) return fail(saved.error());
  return set;
}

}  // namespace tesmora::workspace
